#include <uvo/core/downloads_under_way.h>

#include <algorithm>
#include <string>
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
    auto const folder = download_folder(places.user_download_folder, places.home);
    // What an interrupted run left goes while none of this run's is under
    // way (the first download of a run, or after the last one ended); a
    // folder under way anywhere is held, and stays.
    if (std::ranges::none_of(m_transfers, [](auto const& transfer) { return !transfer.second.staged.private_folder.empty(); }))
        remove_abandoned_downloads(folder);
    auto staged = stage_download(folder, name);
    if (!staged) {
        found->second.told = true;
        m_notifications.download_failed(name);
        return std::nullopt;
    }
    found->second.staged = *staged;
    return staged->engine_file();
}

void DownloadsUnderWay::ended(std::uint64_t id, shell::DownloadEnd end)
{
    auto found = m_transfers.find(id);
    if (found == m_transfers.end())
        return;
    auto const transfer = std::move(found->second);
    m_transfers.erase(found);
    auto const& staged = transfer.staged;
    bool const placed = !staged.private_folder.empty();
    if (end == shell::DownloadEnd::Finished && placed) {
        auto file = finish_download(staged);
        if (file) {
            m_notifications.download_finished(*file);
            return;
        }
        end = shell::DownloadEnd::Failed; // the file could not be put in its place
    }
    if (end == shell::DownloadEnd::Finished)
        return; // cancelled before it had a place: nothing was written
    // Nothing is left under the final name, nor beside it.
    if (placed)
        abandon_download(staged);
    if (end == shell::DownloadEnd::Failed && !transfer.told)
        m_notifications.download_failed(placed ? staged.reserved.file.filename().string() : std::string(kDefaultDownloadName));
}

}  // namespace uvo::core
