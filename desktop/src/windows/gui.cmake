# The Win32 side of the Windows build: the main window and its web view, the
# tray, the global shortcut, the monitors and the local content. Included by
# this folder's CMakeLists.txt.

include(${CMAKE_CURRENT_LIST_DIR}/cmake/webview2_sdk.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cmake/brotli_decoder.cmake)

# The built-in page, Brotli-compressed by the build machine's brotli as on
# Linux, carried as bytes and decompressed when WebView2 asks for it. The
# table and its decompression are the Linux build's toolkit-free code.
find_program(UVO_BROTLI brotli REQUIRED)
set(uvo_linux_dir ${CMAKE_CURRENT_SOURCE_DIR}/../linux)
set(uvo_builtin_page ${PROJECT_SOURCE_DIR}/hors-ligne/index.html)
set(uvo_builtin_page_br ${CMAKE_CURRENT_BINARY_DIR}/index.html.br)
add_custom_command(
  OUTPUT ${uvo_builtin_page_br}
  COMMAND ${UVO_BROTLI} --best --force --no-copy-stat --output=${uvo_builtin_page_br} ${uvo_builtin_page}
  DEPENDS ${uvo_builtin_page}
  COMMENT "Compressing the built-in page"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded_page.cpp
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/embedded_page.cpp
          -DSYMBOLS=index_html_br -DINPUTS=${uvo_builtin_page_br}
          -P ${uvo_linux_dir}/cmake/embed_bytes.cmake
  DEPENDS ${uvo_builtin_page_br} ${uvo_linux_dir}/cmake/embed_bytes.cmake
  COMMENT "Embedding the built-in page"
  VERBATIM)
set(UVO_BUILTIN_PAGE_SOURCE ${uvo_builtin_page} CACHE INTERNAL "")

add_library(uvo_win32_gui STATIC
  gui.cpp
  hotkey.cpp
  local_origin.cpp
  main_window.cpp
  monitors.cpp
  tray.cpp
  window_icon.cpp
  ${uvo_linux_dir}/local_content.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/embedded_page.cpp)
target_include_directories(uvo_win32_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} PRIVATE ${uvo_linux_dir})
target_link_libraries(uvo_win32_gui
  PUBLIC uvo_core uvo_shell uvo_win32_services user32 shell32 gdi32
  PRIVATE uvo_brotli_dec uvo_warnings)

# The real web view: WebView2, through the loader beside uvo.exe.
add_library(uvo_webview2 STATIC webview2_host.cpp)
target_link_libraries(uvo_webview2 PUBLIC uvo_win32_gui PRIVATE uvo_webview2_sdk ole32 uvo_warnings)
# COM interfaces have no virtual destructor by design: a callback object
# deletes itself as its own final type on its last Release.
if(NOT MSVC)
  set_source_files_properties(webview2_host.cpp PROPERTIES COMPILE_OPTIONS -Wno-non-virtual-dtor)
endif()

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
