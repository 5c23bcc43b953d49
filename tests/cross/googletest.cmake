# GoogleTest: Debian ships the library for the host's g++ only, so for
# another target or C++ library it is built here with the build's compiler,
# from the sources libgtest-dev installs (they name
# their targets GTest::gtest and GTest::gtest_main, as find_package does).
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the build's compiler")
set(BUILD_GMOCK OFF CACHE BOOL "")
set(INSTALL_GTEST OFF CACHE BOOL "")
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own code is not held to the project's warnings
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
