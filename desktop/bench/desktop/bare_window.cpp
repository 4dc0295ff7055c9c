// The reference the desktop benchmark measures Uvo against: a GTK window of
// the same size whose whole content is one WebKitGTK web view, with a web
// context of its own in a fresh folder and nothing else (no tray, no
// shortcut, no policy, no script). Its web process runs in WebKit's sandbox,
// as Uvo's does (bubblewrap and xdg-dbus-proxy), so that both start the same
// processes. SIGUSR1 hides the window and SIGUSR2 shows it again, so that its
// hidden costs can be measured like Uvo's.
//   bench_bare_window URL DATA_FOLDER
//   bench_bare_window --main-loop-only     (GTK initialised, no window)

#include <cstdio>
#include <cstring>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "start_trace.h"  // the steps Uvo traces, here too

namespace {

gboolean hide_cb(gpointer window)
{
    gtk_widget_hide(GTK_WIDGET(window));
    return G_SOURCE_CONTINUE;
}

gboolean show_cb(gpointer window)
{
    gtk_window_present(GTK_WINDOW(window));
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer)
{
    static constexpr char const* kLoadSteps[] = { "load-started", "load-redirected", "load-committed", "load-finished" };
    uvo::linux_backend::trace_step(kLoadSteps[load_event], "bare");
}

}  // namespace

int main(int argc, char** argv)
{
    uvo::linux_backend::trace_step("backend");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("bench_bare_window: no display\n", stderr);
        return 1;
    }
    uvo::linux_backend::trace_step("gtk-init");
    if (argc == 2 && std::strcmp(argv[1], "--main-loop-only") == 0) {
        gtk_main();
        return 0;
    }
    if (argc != 3) {
        std::fputs("usage: bench_bare_window URL DATA_FOLDER | --main-loop-only\n", stderr);
        return 2;
    }
    std::string const data = std::string(argv[2]) + "/data";
    std::string const cache = std::string(argv[2]) + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    uvo::linux_backend::trace_step("web-context", "bare");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    uvo::linux_backend::trace_step("web-view", "bare");
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_widget_realize(window);
    uvo::linux_backend::trace_first_frames(window, view, "bare");
    uvo::linux_backend::trace_step("window-show", "bare");
    gtk_widget_show_all(window);
    uvo::linux_backend::trace_step("navigate", "bare");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    uvo::linux_backend::trace_step("navigate-returned", "bare");

    g_unix_signal_add(SIGUSR1, hide_cb, window);
    g_unix_signal_add(SIGUSR2, show_cb, window);
    gtk_main();
    return 0;
}
