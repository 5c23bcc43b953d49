# The project built for Linux by the Zig that builds the macOS externals, so
# that the suites check that compiler's code bit for bit:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig-linux.cmake -DMOMENTS_ZIG_TARGET=<triple>
# with x86_64-linux-gnu (this machine's, run natively) or aarch64-linux-gnu
# (under qemu-user, with Debian's arm64 Pd).  Everything C++ takes Zig's
# libc++, linked in, except the externals: like the g++ builds they take
# nothrow new and delete from the system's libstdc++, the one a Pd process
# has, so that the test host's operator new reaches them as it does the g++
# builds.
set(MOMENTS_ZIG_DIR ${CMAKE_CURRENT_LIST_DIR}/../build-macos/toolchain CACHE PATH
    "the unpacked Zig package and its wrappers (scripts/fetch_zig.sh)")
set(MOMENTS_ZIG_TARGET x86_64-linux-gnu CACHE STRING "Zig's target triple")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOMENTS_ZIG_DIR MOMENTS_ZIG_TARGET)
set(CMAKE_C_COMPILER ${MOMENTS_ZIG_DIR}/zig-cc)
set(CMAKE_CXX_COMPILER ${MOMENTS_ZIG_DIR}/zig-c++)
# the baseline processor, as Debian's compilers assume, not this machine's
set(CMAKE_C_FLAGS_INIT "-target ${MOMENTS_ZIG_TARGET} -mcpu=baseline")
set(CMAKE_CXX_FLAGS_INIT "-target ${MOMENTS_ZIG_TARGET} -mcpu=baseline")
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")

if(MOMENTS_ZIG_TARGET MATCHES "^aarch64")
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
  set(PD_EXTENSION l_arm64 CACHE STRING "file extension Pd loads externals with")
  set(MOMENTS_EXTERNAL_CXX_RUNTIME -nostdlib++ /usr/aarch64-linux-gnu/lib/libstdc++.so.6)
else()
  # native: only GoogleTest must be built, Debian's being for libstdc++
  set(MOMENTS_GTEST_FROM_SOURCE ON)
  set(MOMENTS_EXTERNAL_CXX_RUNTIME -nostdlib++ /usr/lib/x86_64-linux-gnu/libstdc++.so.6)
endif()
