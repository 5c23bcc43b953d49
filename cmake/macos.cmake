# macOS on Intel and Apple Silicon, cross-built:
#   cmake -S . -B build-macos -DCMAKE_TOOLCHAIN_FILE=cmake/macos.cmake
# Zig (fetched by `make deps` into MOMENTS_ZIG_DIR, see mk/macos.mk)
# compiles, with its clang and the macOS headers it ships; each external
# is compiled once per processor and linked by Debian's clang and lld (Zig's
# own Mach-O linker makes no bundle, see cmake/macos_link.cmake), and
# llvm-lipo joins the two into one universal file.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR universal)
set(MOMENTS_ZIG_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-macos/toolchain CACHE PATH
    "the unpacked Zig package and its wrappers (scripts/fetch_zig.sh)")
set(CMAKE_CXX_COMPILER ${MOMENTS_ZIG_DIR}/zig-c++)
# each target names its processor; the compiler is only identified here,
# by compiling, never by linking a program for a Mac
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-target x86_64-macos.11.0")
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
# no Apple SDK, and none is looked for
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
