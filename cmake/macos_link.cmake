# How a macOS external is made (cmake/macos.cmake is the toolchain).  Each
# processor's slice is compiled by Zig for macOS 11, the oldest its headers
# serve, and linked by Debian's clang and lld as a Mach-O bundle: Pd's API
# is left to be looked up in the Pd that loads it (-undefined
# dynamic_lookup), the C library comes from libSystem (Zig's stub of it),
# and nothrow operator new, operator delete and std::nothrow from
# /usr/lib/libc++.1.dylib, which every macOS has, through a stub of our own
# (macos-libc++.tbd); a library nothing is taken from is not loaded.  lld
# signs the arm64 slice ad hoc, as Apple Silicon requires.  The slices go
# to <processor>/ and llvm-lipo joins them into the universal file.

# every float Pd from 0.53 on tries .d_fat on either processor
set(PD_EXTENSION "d_fat" CACHE STRING "" FORCE)
find_program(MOMENTS_MACOS_LINKER clang++-14 REQUIRED)
find_program(MOMENTS_LIPO llvm-lipo-14 REQUIRED)
set(MOMENTS_MACOS_LIBRARIES
    ${MOMENTS_ZIG_DIR}/package/lib/libc/darwin/libSystem.11.tbd
    ${CMAKE_SOURCE_DIR}/cmake/macos-libc++.tbd)
set(CMAKE_CXX_CREATE_SHARED_MODULE
    "${MOMENTS_MACOS_LINKER} <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")

# Apple's name for each processor, and Zig's
set(moments_macos_processors x86_64 arm64)
set(moments_macos_zig_x86_64 x86_64)
set(moments_macos_zig_arm64 aarch64)

function(moments_macos_external target class floatsize extension)
  set(slices)
  foreach(cpu ${moments_macos_processors})
    moments_module(${target}.${cpu} ${class} ${floatsize})
    target_compile_options(${target}.${cpu} PRIVATE
                           -target ${moments_macos_zig_${cpu}}-macos.11.0)
    target_link_options(${target}.${cpu} PRIVATE
      -target ${cpu}-apple-macos11 -fuse-ld=lld -nostdlib
      -bundle -undefined dynamic_lookup -Wl,-dead_strip_dylibs
      -Wl,-exported_symbol,_${class}_setup -Wl,-exported_symbol,_${class}_new
      ${MOMENTS_MACOS_LIBRARIES})
    set_target_properties(${target}.${cpu} PROPERTIES
      PREFIX "" SUFFIX ".${extension}"
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${cpu}
      LINK_DEPENDS "${MOMENTS_MACOS_LIBRARIES}")
    list(APPEND slices $<TARGET_FILE:${target}.${cpu}>)
  endforeach()
  set(universal ${CMAKE_BINARY_DIR}/${class}.${extension})
  add_custom_command(OUTPUT ${universal}
    COMMAND ${MOMENTS_LIPO} -create ${slices} -output ${universal}
    DEPENDS ${target}.x86_64 ${target}.arm64
    COMMENT "universal ${class}.${extension}")
  add_custom_target(${target} ALL DEPENDS ${universal})
endfunction()
