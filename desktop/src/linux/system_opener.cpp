/*
 * Hands a URL to GIO in a launch context built anew for each call, and turns a GError into the
 * returned Error.
 */
#include "system_opener.h"

#include <gdk/gdk.h>

#include "render_path.h"

namespace uvo::linux_backend {

GObjectPtr<GAppLaunchContext> launch_context()
{
    auto* display = gdk_display_get_default();
    if (!display)
        return {};
    auto gdk_context = GObjectPtr<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(display));
    gdk_app_launch_context_set_timestamp(gdk_context.get(), GDK_CURRENT_TIME);
    // Same object under its base type: retain adds a reference, because gdk_context drops its own
    // on return.
    auto context = GObjectPtr<GAppLaunchContext>::retain(G_APP_LAUNCH_CONTEXT(gdk_context.get()));
    keep_engine_switches_from(context.get());
    return context;
}

Result<> GioSystemOpener::open_url(std::string const& url_text)
{
    // Null without a display; GIO accepts that and launches without a context.
    auto const context = launch_context();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url_text.c_str(), context.get(), &error))
        return std::unexpected(Error::from_gerror("ouverture de " + url_text + " impossible", error));
    return {};
}

}  // namespace uvo::linux_backend
