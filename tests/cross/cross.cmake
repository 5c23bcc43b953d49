# What the tests need in a cross build, where they run under the emulator
# CMAKE_CROSSCOMPILING_EMULATOR names.
include(${CMAKE_CURRENT_LIST_DIR}/googletest.cmake)

# The real Pd: Debian's build for the target, unpacked by `make deps`
# (scripts/unpack_pd.sh) into MOMENTS_PD_ROOT and run by the emulator
# through the script build/pd, which the tests take for the pd command.
set(MOMENTS_PD_ROOT ${CMAKE_BINARY_DIR}/pd-root CACHE PATH
    "root of Pd unpacked for the target")
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 MOMENTS_EMULATOR)
set(MOMENTS_PD_HOME ${CMAKE_BINARY_DIR}/pd-home)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pd.in ${CMAKE_CURRENT_BINARY_DIR}/pd @ONLY)
file(COPY ${CMAKE_CURRENT_BINARY_DIR}/pd DESTINATION ${CMAKE_BINARY_DIR}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
set(PD_EXECUTABLE ${CMAKE_BINARY_DIR}/pd CACHE FILEPATH "the pd command the tests run" FORCE)
# the tests that run it are skipped while it is not unpacked
set(MOMENTS_PD_NEEDS ${MOMENTS_PD_ROOT}/usr/bin/puredata)
