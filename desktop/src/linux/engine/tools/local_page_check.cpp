// uvo-local-page-check: loads the built-in page through the backend's own
// local scheme in a real (offscreen) WebKitGTK web view and writes the bytes
// the web view received to standard output; then checks that another local
// path has no content. Exit 0 when both hold. Needs a display (Xvfb will
// do); the end-to-end check compares the output with hors-ligne/index.html.
//
// It exists for tests only: no page can reach the built-in page's bytes, as
// the application opens it nowhere and other origins may not load it.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "engine/web_engine.h"

namespace {

using uvo::linux_backend::kLocalScheme;
using uvo::linux_backend::WebEngine;

struct Check {
    WebKitWebView* view { nullptr };
    std::string page;
    bool page_loaded { false };
    bool other_failed { false };
    int status { 1 };
};

std::string local_uri(char const* path)
{
    return std::string(kLocalScheme) + "://localhost" + path;
}

void got_data(GObject* resource, GAsyncResult* result, gpointer data)
{
    auto* check = static_cast<Check*>(data);
    gsize length = 0;
    GError* error = nullptr;
    guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, &error);
    if (!bytes) {
        std::fprintf(stderr, "no data: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        gtk_main_quit();
        return;
    }
    check->page.assign(reinterpret_cast<char const*>(bytes), length);
    g_free(bytes);
    check->page_loaded = true;
    webkit_web_view_load_uri(check->view, local_uri("/autre.html").c_str());
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* check = static_cast<Check*>(data);
    if (event != WEBKIT_LOAD_FINISHED || check->page_loaded)
        return;
    webkit_web_resource_get_data(webkit_web_view_get_main_resource(view), nullptr, got_data, check);
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* check = static_cast<Check*>(data);
    if (check->page_loaded) {
        check->other_failed = true;
        check->status = 0;
    } else {
        std::fprintf(stderr, "%s failed: %s\n", uri, error->message);
    }
    gtk_main_quit();
    return TRUE;
}

gboolean time_out(gpointer)
{
    std::fprintf(stderr, "time-out\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main()
{
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    g_autofree char* folder = g_dir_make_tmp("uvo-local-page-XXXXXX", nullptr);
    if (!folder)
        return 2;
    auto engine = WebEngine::create({ std::filesystem::path(folder) / "data", std::filesystem::path(folder) / "cache", UVO_WEB_PROCESS_FOLDER });
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().message.c_str());
        return 2;
    }

    Check check;
    GtkWidget* window = gtk_offscreen_window_new();
    check.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(engine->context()));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(check.view));
    gtk_widget_show_all(window);
    g_signal_connect(check.view, "load-changed", G_CALLBACK(load_changed), &check);
    g_signal_connect(check.view, "load-failed", G_CALLBACK(load_failed), &check);
    g_timeout_add_seconds(30, time_out, nullptr);
    webkit_web_view_load_uri(check.view, local_uri("/index.html").c_str());
    gtk_main();

    std::fwrite(check.page.data(), 1, check.page.size(), stdout);
    std::fflush(stdout);
    if (!check.page_loaded)
        std::fprintf(stderr, "the built-in page did not load\n");
    else if (!check.other_failed)
        std::fprintf(stderr, "another local path had content\n");
    gtk_widget_destroy(window);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored); // a leftover temporary folder is harmless
    return check.status;
}
