#pragma once

// Downloads of every window, from the web context's "download-started".
//
// Each download is checked first (core::download_allowed: the app's origin,
// its blob: addresses, data: addresses made by its pages); any other is
// cancelled before a byte is written. The destination is decided when WebKit
// knows the suggested name: core::reserve_download_file creates an empty file
// under the first free name in the download folder (G_USER_DIRECTORY_DOWNLOAD,
// else home), and WebKit is allowed to replace that file, which it does only
// once the download is complete (it writes to "<name>.wkdownload" until then).
// A download that fails or is cancelled leaves nothing under the final name:
// the reserved file is removed. The end, good or bad, is told by a desktop
// notification: "Téléchargement terminé : export.csv" with the actions
// "Ouvrir" (the file, with its default application) and "Afficher dans le
// dossier" (org.freedesktop.FileManager1.ShowItems, else the folder itself),
// or "Échec du téléchargement : export.csv".

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include <uvo/url/url.h>

#include <uvo/linux/glib_ptr.h>
#include "notifications.h"

namespace uvo::linux_backend {

class DownloadManager {
public:
    DownloadManager(WebKitWebContext* context, url::Url app_address, DesktopNotifier& notifier);
    ~DownloadManager();
    DownloadManager(DownloadManager const&) = delete;
    DownloadManager& operator=(DownloadManager const&) = delete;

private:
    struct Transfer;
    void on_started(WebKitDownload* download);
    gboolean on_decide_destination(Transfer& transfer, char const* suggested);
    void on_failed(Transfer& transfer, GError* error);
    void on_finished(Transfer& transfer);
    void end(Transfer& transfer);
    void tell(std::string summary, std::filesystem::path const& file, bool with_actions);

    static void started_cb(WebKitWebContext*, WebKitDownload*, gpointer self) noexcept;
    static gboolean decide_destination_cb(WebKitDownload*, gchar*, gpointer transfer) noexcept;
    static void failed_cb(WebKitDownload*, GError*, gpointer transfer) noexcept;
    static void finished_cb(WebKitDownload*, gpointer transfer) noexcept;

    url::Url m_app_address;
    DesktopNotifier& m_notifier;
    ScopedSignal m_started;
    std::map<WebKitDownload*, std::unique_ptr<Transfer>> m_transfers;
};

// Opens the file with its default application; shows it in its folder.
void open_file(std::filesystem::path const& file);
void show_in_folder(std::filesystem::path const& file);

}  // namespace uvo::linux_backend
