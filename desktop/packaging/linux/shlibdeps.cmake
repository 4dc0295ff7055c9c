# Read by cpack before it builds the Debian package: the Depends field from
# the binaries, computed by dpkg-shlibdeps. (CPack's own shlibdeps option
# would also add ldconfig calls in maintainer scripts, for a library that
# only the launcher loads, by its path, and that ld.so never looks up.)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  file(REMOVE_RECURSE "${work}")
  # dpkg-shlibdeps wants a debian/control; it reads nothing from it here.
  file(WRITE "${work}/debian/control" "")
  set(args)
  foreach(binary IN LISTS CPACK_UVO_BINARIES)
    list(APPEND args "-e${binary}")
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${args}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT output MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed (${status}):\n${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${output}")
  string(STRIP "${depends}" depends)
  # The programs WebKit runs the web process's sandbox with, which no
  # binary links: without them Uvo refuses to open pages.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, bubblewrap, xdg-dbus-proxy")
  message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
