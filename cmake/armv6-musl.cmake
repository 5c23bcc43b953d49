# The suites on the processor of a Pi Zero or Pi 1 (ARM1176: ARMv6, VFPv2),
# emulated by qemu-arm -cpu arm1176, in the userland that
# scripts/build_armv6_root.sh builds from Debian's sources (musl, and Pd
# 0.57.1 in both precisions) into <build>/pd-root:
#   cmake -S . -B build-armv6 -DCMAKE_TOOLCHAIN_FILE=cmake/armv6-musl.cmake \
#         -DMOMENTS_EXTERNALS_FROM=build-armhf
# The externals are not built here: they are the armhf build's, the files
# that ship, copied in (MOMENTS_EXTERNALS_FROM).  The test programs need a
# C++ library, which Debian has for ARMv7 only: the Zig that builds the
# macOS externals builds them, for ARMv6 on musl, with its libc++ linked in.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MOMENTS_ZIG_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-macos/toolchain CACHE PATH
    "the unpacked Zig package and its wrappers (scripts/fetch_zig.sh)")
set(MOMENTS_PD_ROOT ${CMAKE_BINARY_DIR}/pd-root CACHE PATH "the ARMv6 userland")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOMENTS_ZIG_DIR MOMENTS_PD_ROOT)
set(CMAKE_C_COMPILER ${MOMENTS_ZIG_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${MOMENTS_ZIG_DIR}/zig-c++)
set(moments_zig_target "-target arm-linux-musleabihf -mcpu=arm1176jzf_s")
set(CMAKE_C_FLAGS_INIT "${moments_zig_target}")
set(CMAKE_CXX_FLAGS_INIT "${moments_zig_target}")
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
# Linked against the userland's musl and libgcc_s: so Zig links dynamically
# (it otherwise links musl in statically, where nothing can be dlopened),
# and finds the 64-bit time functions its own musl's stub lacks.  And
# without the optimisation flags, with which Zig 0.11 crashes building its
# libc++ for this target (the code is compiled -O2).
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> ${moments_zig_target} <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${MOMENTS_PD_ROOT}/usr/lib/libc.so ${MOMENTS_PD_ROOT}/usr/lib/libgcc_s.so.1")

set(CMAKE_FIND_ROOT_PATH ${MOMENTS_PD_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L ${MOMENTS_PD_ROOT})
# the Pds are musl programs loading externals built against glibc, whose
# 32-bit mmap takes the file offset otherwise (tests/armv6/glibc_mmap.c)
set(MOMENTS_PD_EMULATOR_OPTIONS "-cpu arm1176 -E LD_PRELOAD=/usr/lib/moments-glibc-mmap.so")
set(PD_EXTENSION l_arm CACHE STRING "file extension Pd loads externals with")
# the Pd here is 0.57.1: as the Pd of the tests of tests/pd (usr/bin/puredata),
# and its double build for those of tests/pd64
set(MOMENTS_OTHER_PDS "pd057-64 pd64 0.57.1 pd")
# where the userland's own compiler is (its stand-in helpers are tested)
set(MOMENTS_ARMV6_USERLAND ${CMAKE_BINARY_DIR}/userland)
