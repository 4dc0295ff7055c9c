#pragma once

// The stand-in's environment and everything it makes: the controller, the
// web view and its settings, the event arguments, the web resource request
// and response. The steps a test gives (steps.jsonl), one JSON object each:
// - {"step": "navigate", "uri": U, "user": false, "redirects": [U2, …],
//    "error": "CONNECTION_RESET", "answered": true, "http_status": 200,
//    "finishes": true, "stopped_as": "OPERATION_CANCELED", "download":
//    {…}}: the page goes to U (a script when "user" is false, a click when
//    true); each address of "redirects" is a server redirect of the one
//    before; "error" (a COREWEBVIEW2_WEB_ERROR_STATUS name without its
//    prefix) makes the last one fail; "answered" false makes its server
//    take the request and never answer (the navigation stays under way
//    until Stop or a newer one); "http_status" is the answer's status;
//    "finishes" false keeps the load of the document under way once it
//    came; "stopped_as" is the code Stop ends it with; "download" (the
//    fields of a download step) makes the answer a download;
// - {"step": "stop"}: the page calls window.stop();
// - {"step": "new_window", "uri": U, "user": true, "features": {"left": X,
//    "top": Y, "width": W, "height": H}}: window.open (with its features,
//    each optional) or a link with a target;
// - {"step": "close"}: the page runs window.close();
// - {"step": "title", "title": T}: the page's document title becomes T;
// - {"step": "request", "uri": U, "context": "IMAGE"}: the page requests a
//    resource (a name of COREWEBVIEW2_WEB_RESOURCE_CONTEXT without its
//    prefix; DOCUMENT by default);
// - {"step": "permission", "kind": "CAMERA", "uri": U, "user": true}: the
//    page, or a frame of U, asks (a COREWEBVIEW2_PERMISSION_KIND name);
// - {"step": "download", "uri": U, "suggested": "export.csv", "content":
//    "…", "end": "COMPLETED" or "INTERRUPTED"}: a download starts, the
//    default path being the Downloads folder and the suggested name;
// - {"step": "process_failed", "kind": "RENDER_PROCESS_EXITED"}: a process
//    of the Runtime dies (a COREWEBVIEW2_PROCESS_FAILED_KIND name);
// - {"step": "hang", "reports": 3, "every_ms": 200}: the page's script
//    loops; the Runtime reports RENDER_PROCESS_UNRESPONSIVE at once and
//    then every_ms apart, `reports` times in all; scripts sent meanwhile
//    complete only once the hang ends: {"step": "answer"} (the page answers
//    again), or a Reload or Navigate of the view;
// - {"step": "key", "vk": 81, "modifiers": ["control"]}: a key the page
//    did not handle, raised as AcceleratorKeyPressed on the controller;
// - {"step": "notification", "origin": O, "title": T, "body": B}: the page
//    shows a web notification.
// Every step goes to the web view its "view" names (the number its
// ControllerCompleted line gives, 1 the first made), by default to the
// first one not closed that is no request's new window.

#include <optional>

#include "standin.h"

namespace uvo::webview2_standin {

[[nodiscard]] ComPtr<ICoreWebView2Environment> make_environment(std::optional<HRESULT> controller_failure);

}  // namespace uvo::webview2_standin
