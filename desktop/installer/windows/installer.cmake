# The NSIS installer, uvo-<version>-setup.exe in the build folder, made by
# the build machine's makensis from uvo.exe, WebView2Loader.dll and the
# ".ico" of the installer icon list (desktop/icons/icons/icon.ico).
if(NOT UVO_BUILD_GUI)
  return()
endif()
find_program(UVO_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(UVO_INSTALLER ${PROJECT_BINARY_DIR}/uvo-${UVO_VERSION}-setup.exe CACHE INTERNAL "")
set(uvo_installer_script ${CMAKE_CURRENT_LIST_DIR}/uvo.nsi)
set(uvo_installer_icon ${UVO_INSTALLER_ICONS})
list(FILTER uvo_installer_icon INCLUDE REGEX "\\.ico$")
if(NOT uvo_installer_icon)
  message(FATAL_ERROR "UVO_INSTALLER_ICONS names no .ico for the installer")
endif()
list(GET uvo_installer_icon 0 uvo_installer_icon)
set(uvo_installer_icon ${PROJECT_SOURCE_DIR}/desktop/icons/${uvo_installer_icon})
add_custom_command(
  OUTPUT ${UVO_INSTALLER}
  COMMAND ${UVO_MAKENSIS} -V2 -NOCD
          -DUVO_PRODUCT_NAME=${UVO_PRODUCT_NAME} -DUVO_VERSION=${UVO_VERSION} -DUVO_IDENTIFIER=${UVO_IDENTIFIER}
          -DUVO_EXE=$<TARGET_FILE:uvo> -DUVO_LOADER=${UVO_WEBVIEW2_LOADER_DLL}
          -DUVO_ICON=${uvo_installer_icon} -DUVO_OUTPUT=${UVO_INSTALLER}
          ${uvo_installer_script}
  DEPENDS uvo ${uvo_installer_script} ${UVO_WEBVIEW2_LOADER_DLL} ${uvo_installer_icon}
  COMMENT "Making the installer uvo-${UVO_VERSION}-setup.exe"
  VERBATIM)
add_custom_target(uvo_installer ALL DEPENDS ${UVO_INSTALLER})

if(UVO_BUILD_TESTS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/installer_check.sh ${PROJECT_BINARY_DIR}/installer_check.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  add_test(NAME installer.windows.installs_and_uninstalls
    COMMAND ${PROJECT_BINARY_DIR}/installer_check.sh ${PROJECT_BINARY_DIR}/wine-run ${UVO_INSTALLER})
  set_tests_properties(installer.windows.installs_and_uninstalls PROPERTIES LABELS windows TIMEOUT 180 RESOURCE_LOCK uvo_windows_registry)
endif()
