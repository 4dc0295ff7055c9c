#include "downloads.h"

#include <system_error>
#include <utility>

#include <uvo/core/downloads.h>

#include <uvo/core/fatal.h>

#include "system_opener.h"

namespace uvo::linux_backend {

struct DownloadManager::Transfer {
    DownloadManager* manager { nullptr };
    GObjectPtr<WebKitDownload> download;
    std::filesystem::path reserved;  // our empty file under the final name
    bool failed { false };
    bool cancelled_by_us { false };
    std::vector<ScopedSignal> signals;
};

namespace {

std::string file_uri(std::filesystem::path const& file)
{
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    return uri ? uri : "";
}

std::filesystem::path current_download_folder()
{
    char const* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::optional<std::filesystem::path> named;
    if (special && *special)
        named = special;
    return core::download_folder(named, g_get_home_dir());
}

void show_folder_of(std::filesystem::path const& file)
{
    auto const uri = file_uri(file.parent_path());
    (void)g_app_info_launch_default_for_uri(uri.c_str(), launch_context().get(), nullptr); // no file manager: nothing to show it in
}

}  // namespace

void open_file(std::filesystem::path const& file)
{
    auto const uri = file_uri(file);
    (void)g_app_info_launch_default_for_uri(uri.c_str(), launch_context().get(), nullptr); // no application for the type: nothing opens
}

void show_in_folder(std::filesystem::path const& file)
{
    GError* error = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        show_folder_of(file);
        return;
    }
    auto const uri = file_uri(file);
    char const* uris[] = { uri.c_str(), nullptr };
    // The file manager selects the file in its folder; without one, the
    // folder opens with whatever handles folders.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> shown(static_cast<std::filesystem::path*>(data));
            GError* call_error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_clear_error(&call_error);
            core::guarded([&] { show_folder_of(*shown); });
        },
        new std::filesystem::path(file));
}

DownloadManager::DownloadManager(WebKitWebContext* context, url::Url app_address, DesktopNotifier& notifier)
    : m_app_address(std::move(app_address))
    , m_notifier(notifier)
    , m_started(context, g_signal_connect(context, "download-started", G_CALLBACK(started_cb), this))
{
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::on_started(WebKitDownload* download)
{
    WebKitURIRequest* request = webkit_download_get_request(download);
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* view = webkit_download_get_web_view(download);
    char const* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!core::download_allowed(m_app_address, uri ? uri : "", page ? page : "")) {
        webkit_download_cancel(download);
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->manager = this;
    transfer->download = GObjectPtr<WebKitDownload>::retain(download);
    auto* raw = transfer.get();
    transfer->signals.emplace_back(download, g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), raw));
    transfer->signals.emplace_back(download, g_signal_connect(download, "failed", G_CALLBACK(failed_cb), raw));
    transfer->signals.emplace_back(download, g_signal_connect(download, "finished", G_CALLBACK(finished_cb), raw));
    m_transfers.emplace(download, std::move(transfer));
}

gboolean DownloadManager::on_decide_destination(Transfer& transfer, char const* suggested)
{
    auto const name = core::plain_download_name(suggested ? suggested : "");
    auto reserved = core::reserve_download_file(current_download_folder(), name);
    if (!reserved) {
        transfer.cancelled_by_us = true;
        tell(core::download_failed_summary(name), {}, false);
        webkit_download_cancel(transfer.download.get());
        return TRUE;
    }
    transfer.reserved = *reserved;
    webkit_download_set_allow_overwrite(transfer.download.get(), TRUE);
    webkit_download_set_destination(transfer.download.get(), reserved->c_str());
    return TRUE;
}

void DownloadManager::on_failed(Transfer& transfer, GError* error)
{
    transfer.failed = true;
    if (!transfer.reserved.empty()) {
        std::error_code ec;
        std::filesystem::remove(transfer.reserved, ec); // already gone is as good
    }
    bool const cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    if (!cancelled && !transfer.cancelled_by_us) {
        auto const name = transfer.reserved.empty() ? std::string(core::kDefaultDownloadName) : transfer.reserved.filename().string();
        tell(core::download_failed_summary(name), {}, false);
    }
}

void DownloadManager::on_finished(Transfer& transfer)
{
    // "finished" follows "failed" too.
    if (!transfer.failed && !transfer.reserved.empty())
        tell(core::download_finished_summary(transfer.reserved.filename().string()), transfer.reserved, true);
    end(transfer);
}

void DownloadManager::end(Transfer& transfer)
{
    // Freed from an idle: we are inside one of the download's signals.
    auto it = m_transfers.find(transfer.download.get());
    if (it == m_transfers.end())
        return;
    auto* leftover = it->second.release();
    m_transfers.erase(it);
    g_idle_add([](gpointer data) -> gboolean {
        delete static_cast<Transfer*>(data);
        return G_SOURCE_REMOVE;
    }, leftover);
}

void DownloadManager::tell(std::string summary, std::filesystem::path const& file, bool with_actions)
{
    DesktopNotification note;
    note.summary = std::move(summary);
    if (with_actions) {
        note.body = file.parent_path().string();
        note.actions = {
            { "default", std::string(core::kOpenFileActionLabel) },
            { "open", std::string(core::kOpenFileActionLabel) },
            { "show-in-folder", std::string(core::kShowInFolderActionLabel) },
        };
        note.on_action = [file](std::string const& key) {
            if (key == "show-in-folder")
                show_in_folder(file);
            else
                open_file(file);
        };
    }
    m_notifier.notify(std::move(note));
}

void DownloadManager::started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self) noexcept
{
    core::guarded([&] { static_cast<DownloadManager*>(self)->on_started(download); });
}

gboolean DownloadManager::decide_destination_cb(WebKitDownload*, gchar* suggested, gpointer data) noexcept
{
    return core::guarded([&] {
        auto* transfer = static_cast<Transfer*>(data);
        return transfer->manager->on_decide_destination(*transfer, suggested);
    });
}

void DownloadManager::failed_cb(WebKitDownload*, GError* error, gpointer data) noexcept
{
    core::guarded([&] {
        auto* transfer = static_cast<Transfer*>(data);
        transfer->manager->on_failed(*transfer, error);
    });
}

void DownloadManager::finished_cb(WebKitDownload*, gpointer data) noexcept
{
    core::guarded([&] {
        auto* transfer = static_cast<Transfer*>(data);
        transfer->manager->on_finished(*transfer);
    });
}

}  // namespace uvo::linux_backend
