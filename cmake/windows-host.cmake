# What the Windows build takes from the build machine: Wine to run its
# programs (the tests, the benchmark), GoogleTest built from Debian's sources
# with mingw, and header-only libraries reached without exposing the build
# machine's /usr/include to the cross compiler.

find_program(UVO_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(UVO_WINEPREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
# The prefix is made by the build (about 15 s, once), not by the first test,
# so that no test's time-out includes it.
add_custom_command(OUTPUT ${UVO_WINEPREFIX}/.uvo-ready
  COMMAND ${PROJECT_BINARY_DIR}/wine-run cmd.exe /c exit
  COMMENT "Making the Wine prefix of this build folder"
  VERBATIM)
add_custom_target(uvo_wine_prefix ALL DEPENDS ${UVO_WINEPREFIX}/.uvo-ready)
# GoogleTest lists a program's tests by running it: at test time, once the
# prefix exists, rather than right after each link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Header-only libraries: a folder of links to the build machine's headers.
set(uvo_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${uvo_host_headers})
if(NOT EXISTS ${uvo_host_headers}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${uvo_host_headers}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${uvo_host_headers})
endif()

if(UVO_BUILD_TESTS AND NOT TARGET GTest::gtest_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# The Win32 API in its UTF-16 form, without the min/max macros, for Windows 10.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# mingw-w64's GCC 12 in C++23 mode emits std::type_info::operator== inline in
# every object that uses it, while its libstdc++.a (tinfo.o) keeps an
# out-of-line copy: the link then fails with a multiple definition of the
# same function (GCC bug 110572, fixed in GCC 13.3). The two copies are the
# same code, so letting the linker keep the first is safe.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13.3)
  add_link_options(-Wl,--allow-multiple-definition)
endif()
