#pragma once

// What a hidden window gives back. WebKit already tells the page that it is
// hidden when its window is unmapped (document.visibilityState, which also
// throttles its timers, more the longer it stays hidden when the core's
// engine policy asks for that) and stops painting it; on top of that, when
// the policy asks, the engine's in-memory cache of decoded resources
// (images, style sheets, scripts already parsed) is dropped when the window
// is unmapped, which WebKit refills from its disk cache when the window is
// shown again. Nothing is reloaded or navigated.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace uvo::linux_backend {

// Connects to `window`'s unmap signal for as long as the window lives; `view`
// must live as long as the window.
void release_memory_when_hidden(GtkWindow* window, WebKitWebView* view);

}  // namespace uvo::linux_backend
