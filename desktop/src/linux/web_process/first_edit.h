#pragma once

// What the web process extension and the UI process share so that spelling
// waits for the first field (first_edit.cpp says why). No toolkit here: the
// UI process includes it beside WebKit's UI headers.

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace uvo::linux_backend {

// Web process → UI process, no parameter: an editable element of a page of
// this process took the focus for the first time.
inline constexpr char kFirstEditMessage[] = "uvo.premiere-saisie";

// Web process: arms the watch in every frame of every page.
void watch_first_edit(WebKitWebExtension* extension);

}  // namespace uvo::linux_backend
