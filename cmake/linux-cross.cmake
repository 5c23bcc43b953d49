# What the Linux cross builds share; each target's toolchain file sets
# MOMENTS_TRIPLET (Debian's name for the toolchain), MOMENTS_QEMU and
# MOMENTS_PD_EXTENSION (the name Pd for that processor tries first) and
# includes this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MOMENTS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MOMENTS_TRIPLET}-g++)

# libraries and packages of the target only; programs (pkg-config, Pd's
# headers found through it) from the host
set(CMAKE_FIND_ROOT_PATH /usr/${MOMENTS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user with the cross toolchain's libraries as
# their root; binfmt_misc is not relied on, so the emulator is named.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MOMENTS_QEMU} -L /usr/${MOMENTS_TRIPLET})
set(PD_EXTENSION ${MOMENTS_PD_EXTENSION} CACHE STRING "file extension Pd loads externals with")
