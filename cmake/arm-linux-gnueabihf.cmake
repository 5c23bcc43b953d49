# Linux on 32-bit ARM with hardware floating point (ARMv7, Raspberry Pi OS
# 32-bit and the like):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MOMENTS_TRIPLET arm-linux-gnueabihf)
set(MOMENTS_QEMU qemu-arm)
set(MOMENTS_PD_EXTENSION l_arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
