# Linux on 32-bit ARM with hardware floating point (Raspberry Pi OS 32-bit
# and the like), one build for every such Pi: ARMv6 code with VFPv2, in ARM
# state, which the ARM1176 of a Pi Zero or Pi 1 runs and every ARMv7 and
# ARMv8 processor runs too.  Debian's armhf compiler targets ARMv7 (Thumb-2,
# VFPv3-D16) unless told otherwise.
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MOMENTS_TRIPLET arm-linux-gnueabihf)
set(MOMENTS_QEMU qemu-arm)
set(MOMENTS_PD_EXTENSION l_arm)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=hard -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=hard -marm")
# Debian's start files (crti.o, crtn.o, crtbeginS.o) are ARMv7 Thumb-2 code;
# an external needs nothing of theirs (no static destructor, no __dso_handle)
set(MOMENTS_EXTERNAL_LINK_OPTIONS -nostartfiles)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
