# Cross-compiling the Windows build (x86-64) with Debian's mingw-w64, the
# POSIX-threads flavour (std::thread and friends need it). Programs run
# under Wine through CMAKE_CROSSCOMPILING_EMULATOR, set by cmake/windows-host.cmake
# once the build folder, which holds the Wine prefix, is known.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(uvo_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${uvo_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${uvo_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${uvo_mingw_triplet}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the
# build machine's /usr; build tools (brotli, python3) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${uvo_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
