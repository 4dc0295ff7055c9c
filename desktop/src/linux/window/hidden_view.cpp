#include "hidden_view.h"

#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

namespace {

void unmapped_cb(GtkWidget*, gpointer view)
{
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(view));
    if (!manager)
        return;
    // Asynchronous and without a callback: a cache that stays is only memory.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

}  // namespace

void release_memory_when_hidden(GtkWindow* window, WebKitWebView* view)
{
    g_signal_connect_object(window, "unmap", G_CALLBACK(glib_callback<&unmapped_cb>), view, G_CONNECT_DEFAULT);
}

}  // namespace uvo::linux_backend
