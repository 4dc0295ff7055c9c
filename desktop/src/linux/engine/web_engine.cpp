#include "web_engine.h"

#include <uvo/linux/glib_callback.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <uvo/core/missing_engine.h>
#include <uvo/core/spelling.h>
#include <uvo/core/web_process_sandbox.h>

#include <uvo/local_content/local_content.h>
#include "sandbox_probe.h"
#include "top_level_guard.h"

namespace uvo::linux_backend {

namespace {

// uvo-local://localhost/index.html → the built-in page; any other path is an
// error reply, so no other local address has content.
void serve_local_content(WebKitURISchemeRequest* request, gpointer)
{
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto content = local_content::load_local_content(path ? path : "");
    if (!content) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, content.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto const length = static_cast<gint64>(content->bytes.size());
    GBytes* bytes = g_bytes_new(content->bytes.data(), content->bytes.size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    std::string const mime(content->mime_type);
    webkit_uri_scheme_request_finish(request, stream.get(), length, mime.c_str());
}

// The folder holding WebKitWebProcess and WebKitNetworkProcess: WEBKIT_EXEC_PATH
// when set (WebKit's own override), else "webkit2gtk-4.1" beside the library.
std::filesystem::path engine_helper_folder()
{
    if (char const* exec_path = std::getenv("WEBKIT_EXEC_PATH"); exec_path && *exec_path)
        return exec_path;
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1";
    return {};
}

// The extension in `folder`, or the error naming what is missing.
Result<> check_web_process_extension(std::filesystem::path const& folder)
{
    auto const module = folder / "libuvo-web-process.so";
    if (folder.empty() || ::access(module.c_str(), R_OK) != 0)
        return fail("module de la vue web introuvable (" + module.string() + " manque)");
    return {};
}

}  // namespace

std::filesystem::path web_process_folder_beside_backend()
{
    Dl_info info {};
    if (!dladdr(reinterpret_cast<void*>(&web_process_folder_beside_backend), &info) || !info.dli_fname)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path() / kWebProcessFolder;
}

Result<> check_web_engine_installed()
{
    auto const folder = engine_helper_folder();
    for (char const* helper : { "WebKitNetworkProcess", "WebKitWebProcess" }) {
        auto const path = folder / helper;
        if (folder.empty() || ::access(path.c_str(), X_OK) != 0)
            return fail("moteur de vue web WebKitGTK introuvable (" + path.string() + " manque)");
    }
    return {};
}

namespace {

// A modal error dialog without a parent; returns when the user dismisses it.
void show_error_dialog(std::string const& title, std::string const& text, std::string const& detail)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    (void)gtk_dialog_run(GTK_DIALOG(dialog)); // only dismissal is possible
    gtk_widget_destroy(dialog);
}

}  // namespace

void show_missing_engine_dialog()
{
    auto const message = core::missing_engine_message(core::WebEngine::WebKitGtk);
    show_error_dialog(message.title, message.text, message.detail);
}

SandboxCheck SandboxCheck::start()
{
    return SandboxCheck(PendingSandboxProbe::start(webkit_sandbox_programs()));
}

Result<> const& SandboxCheck::result()
{
    if (!m_result)
        m_result = core::pages_may_be_shown(m_probe.answer());
    return *m_result;
}

void show_sandbox_unavailable_dialog(Error const& error)
{
    auto const message = core::sandbox_unavailable_message(error);
    show_error_dialog(message.title, message.text, message.detail);
}

namespace {

constexpr char kSpellingStarted[] = "uvo-spelling-started";

}  // namespace

void WebEngine::start_network_process() const
{
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(m_context.get()));
    webkit_cookie_manager_get_accept_policy(cookies, nullptr, [](GObject* source, GAsyncResult* result, gpointer) {
        // Only the start mattered; the answer is WebKit's default.
        (void)webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    }, nullptr);
}

void start_spelling(WebKitWebContext* context)
{
    if (g_object_get_data(G_OBJECT(context), kSpellingStarted))
        return;
    g_object_set_data(G_OBJECT(context), kSpellingStarted, GINT_TO_POINTER(1));
    std::vector<std::string> names;
    for (char const* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    auto const languages = core::spelling_languages(names);
    std::vector<char const*> language_list;
    for (auto const& language : languages)
        language_list.push_back(language.c_str());
    language_list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, language_list.data());
}

Result<WebEngine> WebEngine::create(WebDataFolders const& folders)
{
    if (auto installed = check_web_engine_installed(); !installed)
        return std::unexpected(installed.error());

    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", folders.data.c_str(),
        "base-cache-directory", folders.cache.c_str(),
        nullptr));
    if (!manager)
        return fail("données de la vue web indisponibles");

    // Without its extension no top-level navigation would be held back
    // before its request is sent: no window then.
    if (auto extension = check_web_process_extension(folders.web_process); !extension)
        return std::unexpected(extension.error());

    WebEngine engine;
    engine.m_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    if (!engine.m_context)
        return fail("contexte de la vue web indisponible");
    // Before the first web process starts, so that every one is sandboxed
    // and loads the extension, whose folder is the one path of ours the
    // sandbox shows it, read-only.
    webkit_web_context_set_sandbox_enabled(engine.m_context.get(), TRUE);
    webkit_web_context_add_path_to_sandbox(engine.m_context.get(), folders.web_process.c_str(), TRUE);
    // WebKit shows the web process the compositor's socket at
    // $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY; a WAYLAND_DISPLAY that is a path
    // (libwayland takes one) would leave it without a display, so that
    // socket is shown at its path.
    if (char const* display = g_getenv("WAYLAND_DISPLAY"); display && g_path_is_absolute(display))
        webkit_web_context_add_path_to_sandbox(engine.m_context.get(), display, TRUE);
    webkit_web_context_set_web_extensions_directory(engine.m_context.get(), folders.web_process.c_str());

    auto const cookies = folders.data / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    std::string const scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(engine.m_context.get(), scheme.c_str(), glib_callback<&serve_local_content>, nullptr, nullptr);
    // Local: pages of other origins can neither link to it nor load it.
    webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(engine.m_context.get()), scheme.c_str());
    return engine;
}

}  // namespace uvo::linux_backend
