#include <uvo/core/downloads_under_way.h>

#include <string>
#include <system_error>
#include <utility>

#include <uvo/core/downloads.h>

namespace uvo::core {

bool DownloadsUnderWay::started(shell::DownloadStart const& download)
{
    if (!download_allowed(m_address, download.uri, download.page_uri))
        return false;
    m_transfers[download.id] = {};
    return true;
}

std::optional<std::filesystem::path> DownloadsUnderWay::destination(std::uint64_t id, std::string_view suggested_name, shell::DownloadPlaces const& places)
{
    auto found = m_transfers.find(id);
    if (found == m_transfers.end())
        return std::nullopt;
    auto const name = plain_download_name(suggested_name);
    auto reserved = reserve_download_file(download_folder(places.user_download_folder, places.home), name);
    if (!reserved) {
        found->second.told = true;
        m_notifications.download_failed(name);
        return std::nullopt;
    }
    found->second.reserved = *reserved;
    return *reserved;
}

void DownloadsUnderWay::ended(std::uint64_t id, shell::DownloadEnd end)
{
    auto found = m_transfers.find(id);
    if (found == m_transfers.end())
        return;
    auto const transfer = std::move(found->second);
    m_transfers.erase(found);
    if (end == shell::DownloadEnd::Finished) {
        if (!transfer.reserved.empty())
            m_notifications.download_finished(transfer.reserved);
        return;
    }
    // Nothing is left under the final name.
    if (!transfer.reserved.empty()) {
        std::error_code ec;
        std::filesystem::remove(transfer.reserved, ec); // already gone is as good
    }
    if (end == shell::DownloadEnd::Failed && !transfer.told)
        m_notifications.download_failed(transfer.reserved.empty() ? std::string(kDefaultDownloadName) : transfer.reserved.filename().string());
}

}  // namespace uvo::core
