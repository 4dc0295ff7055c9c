#pragma once

// What the UI process and the web process extension share to hand a page the
// files another application drops on it (dropped_files.cpp says why). No
// toolkit here: the UI process includes it beside WebKit's UI headers.

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace uvo::linux_backend {

// UI process → web process, no parameter: a drag of another application's
// files is over the page, sent before WebKit tells the page that it entered.
inline constexpr char kFilesDraggedMessage[] = "uvo.fichiers-glisses";
// UI process → web process, at the user's drop on a page that took the
// drag, before WebKit's drop: the files, each as (name, MIME type or "",
// time of its last change in ms since 1970, index of the open file in the
// message's list of descriptors).
inline constexpr char kFilesDroppedMessage[] = "uvo.fichiers-deposes";
inline constexpr char kDroppedFilesType[] = "a(ssdh)";
// UI process → web process, no parameter: that drag was dropped or left.
inline constexpr char kDragOverMessage[] = "uvo.glisser-fini";

// Web process: arms the relay on every page.
void watch_dropped_files(WebKitWebExtension* extension);

}  // namespace uvo::linux_backend
