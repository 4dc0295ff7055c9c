#include "downloads.h"

#include <optional>
#include <utility>

#include <uvo/core/fatal.h>

namespace uvo::linux_backend {

struct DownloadManager::Transfer {
    DownloadManager* manager { nullptr };
    GObjectPtr<WebKitDownload> download;
    std::optional<shell::DownloadEnd> failure;  // from "failed", told at "finished"
    bool cancelled_for_the_core { false };
    std::vector<ScopedSignal> signals;
};

namespace {

std::uint64_t id_of(WebKitDownload* download)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(download));
}

shell::DownloadPlaces download_places()
{
    shell::DownloadPlaces places;
    char const* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (special && *special)
        places.user_download_folder = special;
    places.home = g_get_home_dir();
    return places;
}

}  // namespace

DownloadManager::DownloadManager(WebKitWebContext* context, shell::Events& events)
    : m_events(events)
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
    if (!m_events.on_download_started({ id_of(download), uri ? uri : "", page ? page : "" })) {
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
    auto const file = m_events.on_download_destination(id_of(transfer.download.get()), suggested ? suggested : "", download_places());
    if (!file) {
        transfer.cancelled_for_the_core = true;
        webkit_download_cancel(transfer.download.get());
        return TRUE;
    }
    webkit_download_set_allow_overwrite(transfer.download.get(), TRUE);
    webkit_download_set_destination(transfer.download.get(), file->c_str());
    return TRUE;
}

void DownloadManager::on_failed(Transfer& transfer, GError* error)
{
    bool const cancelled = transfer.cancelled_for_the_core || g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    transfer.failure = cancelled ? shell::DownloadEnd::Cancelled : shell::DownloadEnd::Failed;
}

void DownloadManager::on_finished(Transfer& transfer)
{
    m_events.on_download_ended(id_of(transfer.download.get()), transfer.failure.value_or(shell::DownloadEnd::Finished));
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
