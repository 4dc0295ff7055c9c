# cmake -DBUILD_DIR=… -DWORK=… -DIDENTIFIER=… -P install_check.cmake
# Installs the build into WORK/first/prefix, moves the prefix to
# WORK/moved/prefix, checks the layout and starts the moved launcher without
# a display.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/first/prefix"
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
file(MAKE_DIRECTORY "${WORK}/moved")
file(RENAME "${WORK}/first/prefix" "${WORK}/moved/prefix")
set(prefix "${WORK}/moved/prefix")

set(expected
  bin/uvo
  lib/uvo/libuvo-gtk.so
  lib/uvo/web-process/libuvo-web-process.so
  share/applications/${IDENTIFIER}.desktop
  share/metainfo/${IDENTIFIER}.metainfo.xml
  share/man/man1/uvo.1.gz
  share/man/fr/man1/uvo.1.gz
  share/doc/uvo/copyright
  share/doc/uvo/changelog.gz)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${IDENTIFIER}.png)
endforeach()
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# A private runtime folder, so that no running Uvo takes this start as its
# second launch; short, since the single-instance socket's path must fit in
# a socket address.
execute_process(COMMAND mktemp -d /tmp/uvo-install-check-XXXXXX OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    XDG_RUNTIME_DIR=${runtime} HOME=${WORK}/home "${prefix}/bin/uvo"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
file(REMOVE_RECURSE "${runtime}")
set(wanted "démarrage d'Uvo impossible: aucun affichage graphique disponible")
if(NOT status EQUAL 1 OR NOT errors MATCHES "${wanted}")
  message(FATAL_ERROR "the moved launcher ended with ${status}, saying:\n${errors}\n(wanted status 1 and \"${wanted}\")")
endif()
message(STATUS "moved prefix: ${errors}")
