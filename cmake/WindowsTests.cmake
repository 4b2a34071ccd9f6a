# What the tests of the Windows cross build need: GoogleTest built for Windows
# from Debian's sources (package googletest), and Wine to run the test exes.
set(TOLVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
if(NOT EXISTS ${TOLVANE_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TOLVANE_GTEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# GoogleTest is not ours: built without our warning flags (-Werror above all).
get_directory_property(_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${TOLVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_options}")
# GoogleTest's own build names them GTest::gtest, GTest::gmock, ... already.

# Every test exe runs through Wine, with a Wine prefix inside this build
# folder and without the right to set the clock, beside a broker that starts
# the Linux test servers for it (scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run
    --prefix ${CMAKE_BINARY_DIR}/wineprefix --servers ${PROJECT_SOURCE_DIR}/build-servers/root)

# Wine starts once before the tests, not in a race of the first ones run side
# by side (tests/CMakeLists.txt).
set(TOLVANE_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wineprefix)
