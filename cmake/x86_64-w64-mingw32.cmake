# Windows x64 with Debian's mingw-w64:  cmake -DCMAKE_TOOLCHAIN_FILE=<this>
#
# The win32 thread model: its libstdc++ needs no libwinpthread-1.dll, so an
# external linked with the static runtime needs nothing beside Pd.  Test
# programs run under wine in a prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MINGW_TARGET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TARGET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_TARGET}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_TARGET}-windres)
set(MINGW_DLLTOOL ${MINGW_TARGET}-dlltool)
set(MINGW_OBJDUMP ${MINGW_TARGET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
