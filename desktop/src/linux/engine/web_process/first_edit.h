#pragma once

// What the web process extension and the UI process share so that spelling
// waits for the first selection (first_edit.cpp says why). No toolkit here: the
// UI process includes it beside WebKit's UI headers.

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace uvo::linux_backend {

// Web process → UI process, no parameter: a page of this process has a
// selection for the first time.
inline constexpr char kFirstEditMessage[] = "uvo.premiere-saisie";

// Web process: arms the watch on every page.
void watch_first_edit(WebKitWebExtension* extension);

}  // namespace uvo::linux_backend
