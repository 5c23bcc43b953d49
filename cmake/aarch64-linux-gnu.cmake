# Linux on 64-bit ARM (Raspberry Pi OS 64-bit and the like):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MOMENTS_TRIPLET aarch64-linux-gnu)
set(MOMENTS_QEMU qemu-aarch64)
set(MOMENTS_PD_EXTENSION l_arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
