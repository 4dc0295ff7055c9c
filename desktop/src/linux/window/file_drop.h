#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace uvo::linux_backend {

// Hands the page of `view` the files that another application drops on it
// (engine/web_process/dropped_files.cpp says why and how): this side tells the
// page's web process which files a drag carries and when it is over.
void relay_file_drops(WebKitWebView* view);

}  // namespace uvo::linux_backend
