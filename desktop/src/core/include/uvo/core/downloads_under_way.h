#pragma once

// The downloads under way, from the engine's first word of one to its end:
// which may go on (downloads.h: the app's pages' only), the free name it is
// given in the download folder (an empty file holds it), the private folder
// beside it that the engine writes in, the finished file's move to its name
// and the notification of its end. A failed or cancelled download leaves
// nothing under its name, nor beside it; what a run killed mid-download left
// beside one goes when the next one starts while none is under way
// (downloads.h: remove_abandoned_downloads).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include <uvo/core/downloads.h>
#include <uvo/core/notifications.h>
#include <uvo/shell/types.h>
#include <uvo/url/url.h>

namespace uvo::core {

class DownloadsUnderWay {
public:
    // `app_address` and `notifications` outlive the downloads.
    DownloadsUnderWay(url::Url const& app_address, DesktopNotifications& notifications)
        : m_address(app_address)
        , m_notifications(notifications)
    {
    }

    // The Events of a download, in their order (events.h).
    [[nodiscard]] bool started(shell::DownloadStart const& download);
    [[nodiscard]] std::optional<std::filesystem::path> destination(std::uint64_t id, std::string_view suggested_name, shell::DownloadPlaces const& places);
    void ended(std::uint64_t id, shell::DownloadEnd end);

private:
    struct Transfer {
        StagedDownload staged;  // empty until the download has its places
        bool told { false };    // its failure was told already
    };

    url::Url const& m_address;
    DesktopNotifications& m_notifications;
    std::map<std::uint64_t, Transfer> m_transfers;
};

}  // namespace uvo::core
