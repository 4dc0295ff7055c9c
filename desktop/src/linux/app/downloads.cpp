#include "downloads.h"

#include <optional>
#include <utility>

#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

struct DownloadManager::Transfer {
    DownloadManager* manager { nullptr };
    GObjectPtr<WebKitDownload> download;
    std::optional<shell::DownloadEnd> failure;  // from "failed", told at "finished"
    bool cancelled_for_the_core { false };
    std::vector<ScopedSignal> signals;

    // The download's signals, for its manager.
    gboolean on_decide_destination(WebKitDownload*, gchar* suggested) { return manager->on_decide_destination(*this, suggested); }
    void on_failed(WebKitDownload*, GError* error) { manager->on_failed(*this, error); }
    void on_finished(WebKitDownload*) { manager->on_finished(*this); }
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
    , m_started(context, g_signal_connect(context, "download-started", G_CALLBACK(glib_callback<&DownloadManager::on_started>), this))
{
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::on_started(WebKitWebContext*, WebKitDownload* download)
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
    transfer->signals.emplace_back(download, g_signal_connect(download, "decide-destination", G_CALLBACK(glib_callback<&Transfer::on_decide_destination>), raw));
    transfer->signals.emplace_back(download, g_signal_connect(download, "failed", G_CALLBACK(glib_callback<&Transfer::on_failed>), raw));
    transfer->signals.emplace_back(download, g_signal_connect(download, "finished", G_CALLBACK(glib_callback<&Transfer::on_finished>), raw));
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
    // Overwriting stays off: nothing is at that name, in a folder of ours alone.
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

}  // namespace uvo::linux_backend
