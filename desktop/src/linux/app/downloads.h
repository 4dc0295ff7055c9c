#pragma once

// Downloads of every window, from the web context's "download-started",
// translated for the core.
//
// Each download goes to Events::on_download_started first (with its address
// and the page that started it), which may cancel it before a byte is
// written. Once WebKit knows the suggested name, Events::on_download_destination
// names the file WebKit writes (in a private folder the core made for it,
// where WebKit writes "<name>.wkdownload" and renames it to "<name>" when
// complete; overwriting stays off) or cancels it. The end, whatever it is,
// goes to Events::on_download_ended once, after WebKit's rename: WebKit's
// "failed" (a cancel included) is followed by its "finished"; the core then
// gives the file its final name.

#include <cstdint>
#include <map>
#include <memory>

#include <webkit2/webkit2.h>

#include <uvo/shell/events.h>

#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {

class DownloadManager {
public:
    DownloadManager(WebKitWebContext* context, shell::Events& events);
    ~DownloadManager();
    DownloadManager(DownloadManager const&) = delete;
    DownloadManager& operator=(DownloadManager const&) = delete;

private:
    struct Transfer;
    void on_started(WebKitWebContext*, WebKitDownload* download);
    gboolean on_decide_destination(Transfer& transfer, char const* suggested);
    void on_failed(Transfer& transfer, GError* error);
    void on_finished(Transfer& transfer);

    shell::Events& m_events;
    ScopedSignal m_started;
    std::map<WebKitDownload*, std::unique_ptr<Transfer>> m_transfers;
};

}  // namespace uvo::linux_backend
