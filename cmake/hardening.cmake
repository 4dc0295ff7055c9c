# The hardening of every optimised build (Release, RelWithDebInfo,
# MinSizeRel: the release, package and windows-release presets), set here
# rather than left to the packager's flags, so that every shipped binary has
# it whoever builds it. A debug build keeps the compiler's defaults:
# _FORTIFY_SOURCE needs the optimiser, and the dev trees stay as they are.
#
# ELF (GCC or Clang):
#   -fstack-protector-strong   a canary in every function with an array or an
#                              address taken of a local
#   -D_FORTIFY_SOURCE=3        checked forms of the C library's copying calls,
#                              sizes known at run time included; -U first, so
#                              that a packager's level 2 gives way
#   -fstack-clash-protection   large stack frames probed page by page
#   -fcf-protection            CET's end-branch marks and shadow-stack notes
#   -z relro -z now            every relocation resolved at start, then made
#                              read-only (full RELRO, BIND_NOW)
#   PIE                        position-independent executables (the libraries
#                              are position-independent anyway)
#   -frecord-gcc-switches      the code-generation flags recorded in the file
#                              (.GCC.command.line), so that a check of the
#                              built file sees the ones that leave no other
#                              mark (stack-clash probes, the CET flavour)
# PE (mingw-w64): the stack protector (given to the link too, so that the
# driver links libssp, statically with the rest), the fortified calls
# (mingw-w64's, also through libssp), and the image flags written
# explicitly, rather than taken from the linker's defaults: dynamic base
# (with its relocations kept), NX and high-entropy addresses.
#
# A sanitizer build is left out: the sanitizers replace the C library's
# calls that _FORTIFY_SOURCE would route around them, and it is a test build.
# desktop/tests/unit/hardening reads the flags back from the built files.

if(UVO_SANITIZE OR UVO_BUILD_FUZZERS OR MSVC)
  return()
endif()

set(uvo_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
set(uvo_fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)

if(MINGW)
  add_compile_options("$<${uvo_optimised}:-fstack-protector-strong;${uvo_fortify}>")
  add_link_options("$<${uvo_optimised}:-fstack-protector-strong;-Wl,--dynamicbase;-Wl,--nxcompat;-Wl,--high-entropy-va>")
  return()
endif()

add_compile_options("$<${uvo_optimised}:-fstack-protector-strong;${uvo_fortify};-fstack-clash-protection;-fcf-protection;-frecord-gcc-switches>")
add_link_options("$<${uvo_optimised}:-Wl,-z,relro;-Wl,-z,now>")
# With CMAKE_POSITION_INDEPENDENT_CODE on, CMake links executables as PIE
# only once it has checked that the toolchain can.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
