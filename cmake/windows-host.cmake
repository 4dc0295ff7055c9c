# The Windows build's settings: a self-contained uvo.exe, the Win32 API in
# its UTF-16 form, and, when cross-compiling, what the build takes from the
# build machine: Wine to run its programs (the tests, the benchmark),
# GoogleTest built from Debian's sources with mingw, and header-only
# libraries reached without exposing the build machine's /usr/include to the
# cross compiler. A native build (MSVC or clang-cl) finds GoogleTest and
# nlohmann-json with find_package, as on Linux; see the README.

# The Win32 API in its UTF-16 form, without the min/max macros, for Windows 10.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# One self-contained uvo.exe: the C++ runtime (and with mingw libgcc and
# winpthread) linked in, so the executable needs only DLLs that every
# Windows has.
if(MINGW)
  add_link_options(-static)
elseif(MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endif()

# uvo_wide_entry(<target>): the program's entry is wWinMain or wmain, so that
# the C runtime splits the UTF-16 command line. MSVC picks the entry by
# itself; mingw needs to be told.
function(uvo_wide_entry target)
  if(MINGW)
    target_link_options(${target} PRIVATE -municode)
  endif()
endfunction()

# mingw-w64's GCC 12 in C++23 mode emits std::type_info::operator== inline in
# every object that uses it, while its libstdc++.a (tinfo.o) keeps an
# out-of-line copy: the link then fails with a multiple definition of the
# same function (GCC bug 110572, fixed in GCC 13.3). The two copies are the
# same code, so letting the linker keep the first is safe.
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13.3)
  add_link_options(-Wl,--allow-multiple-definition)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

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
