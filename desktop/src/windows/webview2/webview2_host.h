#pragma once

// The WebView2 web view of a window, and the dialog for a missing Runtime.
//
// WebView2Loader.dll is loaded from the folder of uvo.exe, by full path only
// (LoadLibraryExW; never the DLL search path), and
// CreateCoreWebView2EnvironmentWithOptions is taken from it with
// GetProcAddress. The environment keeps its data in LocalAppData\<identifier>.
// Environment and controller are created asynchronously on the main thread
// (an STA): until the controller exists, bounds and visibility are kept and
// applied when it arrives, and the first navigation waits for it. Then:
// - dev tools as the core's engine policy says (AreDevToolsEnabled);
// - the bridge script through AddScriptToExecuteOnDocumentCreated, guarded
//   so that it defines nothing in child frames, where WebView2 runs it too;
// - NavigationStarting (top-level documents only; frames have their own
//   event, which is left alone): the window's policy, cancelled unless Stay;
// - NewWindowRequested: deferred and reported as it came (the user's
//   action or not; the Runtime does not say whether a link or a script
//   asked); a secondary window the core makes for it answers it with a
//   second controller's view in the same environment (popups.cpp), any
//   other answer handles it without a view;
// - WindowCloseRequested and DocumentTitleChanged: the page's close and
//   title, the core's;
// - WebResourceRequested for the local origin (local_origin.h);
// - the focus event and other scripts through ExecuteScript, unawaited;
// - the page's other events, each the core's (shell::Events): failed loads
//   (NavigationCompleted, every cancel reported as a stop) and the core's
//   error page in their place (NavigateToString, whose navigation is
//   reported under the failed page's address), a dead page process (ProcessFailed), keys
//   (AcceleratorKeyPressed), zoom (the controller's ZoomFactor), permission
//   requests (PermissionRequested, deferred while the core asks), downloads
//   (DownloadStarting) and web notifications (NotificationReceived).
// When the loader reports no Runtime (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
// a French message box says so and where to get it, then the error is
// returned: the set-up fails and no tray icon is made.

#include "web_view.h"

namespace uvo::windows_backend {

[[nodiscard]] WebViewFactory webview2_factory();

// The text of the missing-Runtime dialog.
[[nodiscard]] std::wstring missing_runtime_message();

}  // namespace uvo::windows_backend
