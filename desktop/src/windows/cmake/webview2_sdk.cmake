# The WebView2 SDK: the NuGet package Microsoft.Web.WebView2, at the version
# pinned here, restored at configure time by the ordinary dotnet client into
# the build folder (a project file with one PackageDownload) and checked
# against the SHA-512 kept here before anything of it is used. Of the package
# the build takes WebView2.h (with mingw-w64's own eventtoken.h under the name
# the header asks for) and the x64 WebView2Loader.dll, installed beside
# uvo.exe and loaded from there at run time. The static loader of the package
# is built with MSVC's runtime (its C++ operators, security cookie, control-flow
# guard) and does not link with mingw-w64.
#
# Defines the interface target uvo_webview2_sdk and UVO_WEBVIEW2_LOADER_DLL.

set(UVO_WEBVIEW2_VERSION "1.0.4314.35")
set(UVO_WEBVIEW2_SHA512 "70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433")

set(uvo_wv2_root ${PROJECT_BINARY_DIR}/webview2-sdk)
set(uvo_wv2_package ${uvo_wv2_root}/packages/microsoft.web.webview2/${UVO_WEBVIEW2_VERSION})
set(uvo_wv2_nupkg ${uvo_wv2_package}/microsoft.web.webview2.${UVO_WEBVIEW2_VERSION}.nupkg)

if(NOT EXISTS ${uvo_wv2_nupkg})
  find_program(UVO_DOTNET dotnet NO_CMAKE_FIND_ROOT_PATH)
  if(NOT UVO_DOTNET)
    message(FATAL_ERROR "The Windows build restores the WebView2 SDK with dotnet, which is not installed")
  endif()
  execute_process(COMMAND ${UVO_DOTNET} --version OUTPUT_VARIABLE uvo_dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The target framework of the restore project is the installed SDK's own,
  # so that the restore needs no other download than the package itself.
  string(REGEX MATCH "^[0-9]+" uvo_dotnet_major "${uvo_dotnet_version}")
  if(NOT uvo_dotnet_major)
    message(FATAL_ERROR "dotnet --version said '${uvo_dotnet_version}'")
  endif()
  set(UVO_DOTNET_FRAMEWORK "net${uvo_dotnet_major}.0")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/webview2-restore.csproj.in ${uvo_wv2_root}/restore.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${UVO_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${UVO_DOTNET} restore ${uvo_wv2_root}/restore.csproj --packages ${uvo_wv2_root}/packages
    RESULT_VARIABLE uvo_wv2_restore
    OUTPUT_VARIABLE uvo_wv2_log ERROR_VARIABLE uvo_wv2_log)
  if(NOT uvo_wv2_restore EQUAL 0 OR NOT EXISTS ${uvo_wv2_nupkg})
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${UVO_WEBVIEW2_VERSION} failed:\n${uvo_wv2_log}")
  endif()
endif()

file(SHA512 ${uvo_wv2_nupkg} uvo_wv2_sha512)
if(NOT uvo_wv2_sha512 STREQUAL UVO_WEBVIEW2_SHA512)
  message(FATAL_ERROR "Microsoft.Web.WebView2 ${UVO_WEBVIEW2_VERSION}: SHA-512 ${uvo_wv2_sha512}, expected ${UVO_WEBVIEW2_SHA512}; "
    "remove ${uvo_wv2_root} to fetch it again")
endif()

# WebView2.h includes "EventToken.h"; mingw-w64 ships it as eventtoken.h.
set(uvo_wv2_compat ${uvo_wv2_root}/include-compat)
if(NOT EXISTS ${uvo_wv2_compat}/EventToken.h)
  file(WRITE ${uvo_wv2_compat}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
endif()

if(NOT TARGET uvo_webview2_sdk)
  add_library(uvo_webview2_sdk INTERFACE)
  target_include_directories(uvo_webview2_sdk SYSTEM INTERFACE ${uvo_wv2_package}/build/native/include ${uvo_wv2_compat})
endif()
set(UVO_WEBVIEW2_LOADER_DLL ${uvo_wv2_package}/build/native/x64/WebView2Loader.dll)
