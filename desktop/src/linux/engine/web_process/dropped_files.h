#pragma once

// What the UI process and the web process extension share to hand a page the
// files another application drops on it (dropped_files.cpp says why). No
// toolkit here: the UI process includes it beside WebKit's UI headers.

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace uvo::linux_backend {

// UI process → web process, parameter "as": the paths of the local files
// that the drag now over the page carries, sent before WebKit tells the page
// that the drag entered.
inline constexpr char kFilesDraggedMessage[] = "uvo.fichiers-glisses";
// UI process → web process, no parameter: that drag was dropped or left.
inline constexpr char kDragOverMessage[] = "uvo.glisser-fini";

// Web process: arms the relay on every page.
void watch_dropped_files(WebKitWebExtension* extension);

}  // namespace uvo::linux_backend
