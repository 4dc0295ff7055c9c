# The Win32 side of the Windows build: the main window and its web view, the
# tray, the global shortcut, the monitors, the network's events and the local
# content. Included by
# this folder's CMakeLists.txt.

include(${CMAKE_CURRENT_LIST_DIR}/cmake/webview2_sdk.cmake)

# The built-in page (uvo_local_content, ../local_content) is served when
# WebView2 asks for it (local_origin.cpp).

add_library(uvo_win32_gui STATIC
  gui.cpp
  hotkey.cpp
  key_input.cpp
  local_origin.cpp
  monitors.cpp
  network_list.cpp
  question_bar.cpp
  tray.cpp
  web_window.cpp
  window_class.cpp
  window_icon.cpp)
target_include_directories(uvo_win32_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(uvo_win32_gui
  PUBLIC uvo_core uvo_shell uvo_win32_services user32 shell32 gdi32 ole32 uuid
  PRIVATE uvo_local_content uvo_warnings)

# The real web view: WebView2, through the loader beside uvo.exe, one file
# of webview2/ per concern.
add_library(uvo_webview2 STATIC
  webview2/downloads.cpp
  webview2/engine_loader.cpp
  webview2/keys.cpp
  webview2/loads.cpp
  webview2/local_content.cpp
  webview2/permissions.cpp
  webview2/popups.cpp
  webview2/view.cpp)
target_link_libraries(uvo_webview2 PUBLIC uvo_win32_gui PRIVATE uvo_webview2_sdk ole32 uvo_warnings)

# WebView2Loader.dll beside the executables of the build folder, as the
# installer puts it beside uvo.exe.
add_custom_command(
  OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${UVO_WEBVIEW2_LOADER_DLL} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll
  DEPENDS ${UVO_WEBVIEW2_LOADER_DLL}
  COMMENT "WebView2Loader.dll beside uvo.exe"
  VERBATIM)
add_custom_target(uvo_webview2_loader ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll)

# The installer of uvo.exe.
include(${PROJECT_SOURCE_DIR}/desktop/installer/windows/installer.cmake)
