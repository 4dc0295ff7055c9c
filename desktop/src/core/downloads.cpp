#include <uvo/core/downloads.h>

#include <array>
#include <system_error>
#include <utility>

#include <uvo/core/app_address.h>
#include <uvo/core/shown_text.h>
#include <uvo/system/files.h>

namespace uvo::core {

namespace {

// Extensions that go together: "archive (1).tar.gz", not "archive.tar (1).gz".
constexpr std::array<std::string_view, 5> kDoubleExtensions { ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz" };

std::size_t extension_start(std::string_view name)
{
    for (auto ext : kDoubleExtensions) {
        if (name.size() > ext.size() && name.ends_with(ext))
            return name.size() - ext.size();
    }
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name.size();
    return dot;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void trim_trailing_dots_and_spaces(std::string& name)
{
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
}

}  // namespace

std::string plain_download_name(std::string_view suggested)
{
    if (auto const slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    // The name is shown in texts.
    std::string name = without_hidden_characters(suggested);
    auto const first = name.find_first_not_of(". ");
    if (first == std::string::npos)
        return std::string(kDefaultDownloadName);
    name.erase(0, first);
    trim_trailing_dots_and_spaces(name);
    if (name.size() > kMaxDownloadNameBytes) {
        std::string_view const view(name);
        auto const ext_at = extension_start(view);
        auto extension = view.substr(ext_at);
        if (extension.size() > 32)
            extension = {};
        auto const stem = cut_utf8(view.substr(0, ext_at), kMaxDownloadNameBytes - extension.size());
        name = std::string(stem) + std::string(extension);
        // Without its extension the cut may end the name on a dot or a space.
        trim_trailing_dots_and_spaces(name);
    }
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned n)
{
    if (n == 0)
        return std::string(name);
    auto const at = extension_start(name);
    return std::string(name.substr(0, at)) + " (" + std::to_string(n) + ")" + std::string(name.substr(at));
}

bool download_allowed(url::Url const& app_address, std::string_view download_uri, std::string_view page_uri)
{
    auto download = url::parse(download_uri);
    if (!download)
        return false;
    if (download->scheme() == "data") {
        auto page = url::parse(page_uri);
        return page && same_origin_as_app(app_address, *page);
    }
    // A blob: address's origin is the one it was made in.
    return same_origin_as_app(app_address, *download);
}

namespace {

// Bounded: a folder with ten thousand files of one name is a fault of its own.
constexpr unsigned kMaxAlternatives = 10000;

}  // namespace

Result<ReservedName> reserve_download_file(std::filesystem::path const& folder, std::string_view name)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("dossier de téléchargement impossible à créer : " + ec.message());
    for (unsigned n = 0; n < kMaxAlternatives; ++n) {
        auto const candidate = folder / numbered_download_name(name, n);
        auto created = system::create_new_file(candidate);
        if (!created)
            return fail("fichier de téléchargement impossible à créer : " + created.error().message);
        if (*created)
            return ReservedName { candidate, n };
    }
    return fail("aucun nom libre pour " + std::string(name));
}

Result<StagedDownload> stage_download(std::filesystem::path const& folder, std::string_view name)
{
    auto reserved = reserve_download_file(folder, name);
    if (!reserved)
        return std::unexpected(reserved.error());
    auto private_folder = system::create_private_folder(folder, kPrivateFolderPrefix);
    if (!private_folder) {
        (void)system::remove_empty_file(reserved->file); // the name is free again, or someone else's
        return fail("dossier de téléchargement privé impossible à créer : " + private_folder.error().message);
    }
    // Held from now on. A sweep in another Uvo at this very instant could
    // still take the folder, empty: the engine's write then fails, and the
    // download says so.
    auto hold = system::hold_private_folder(*private_folder);
    if (!hold) {
        std::error_code ignored;
        std::filesystem::remove(*private_folder, ignored); // empty; one left is clutter only
        (void)system::remove_empty_file(reserved->file); // the name is free again, or someone else's
        return fail("dossier de téléchargement privé impossible à créer : " + hold.error().message);
    }
    return StagedDownload { std::string(name), *reserved, *private_folder, *hold };
}

void remove_abandoned_downloads(std::filesystem::path const& folder)
{
    (void)system::remove_abandoned_private_folders(folder, kPrivateFolderPrefix); // what is left stays as it was
}

Result<std::filesystem::path> finish_download(StagedDownload const& download)
{
    // A reservation that cannot be released (on Windows, a reader that holds
    // it open without sharing its removal) counts as taken, as one replaced.
    auto const released = system::remove_empty_file(download.reserved.file);
    bool const free = released && *released;
    auto const folder = download.reserved.file.parent_path();
    for (unsigned n = download.reserved.number; n < kMaxAlternatives; ++n) {
        if (n == download.reserved.number && !free)
            continue; // something else stands on the reserved name now
        auto const candidate = folder / numbered_download_name(download.name, n);
        auto moved = system::move_without_replacing(download.engine_file(), candidate);
        if (!moved)
            return std::unexpected(moved.error());
        if (*moved) {
            std::error_code ignored;
            std::filesystem::remove_all(download.private_folder, ignored); // empty now; one left is clutter only
            return candidate;
        }
    }
    return fail("aucun nom libre pour " + download.name);
}

void abandon_download(StagedDownload const& download)
{
    std::error_code ignored;
    std::filesystem::remove_all(download.private_folder, ignored); // one left is clutter only
    (void)system::remove_empty_file(download.reserved.file); // what stands there is someone else's
}

std::filesystem::path download_folder(std::optional<std::filesystem::path> const& user_download_dir, std::filesystem::path const& home)
{
    // Compared as folders: "/home/u/" is "/home/u".
    auto const as_folder = [](std::filesystem::path const& p) { return (p / "").lexically_normal(); };
    if (user_download_dir && !user_download_dir->empty() && as_folder(*user_download_dir) != as_folder(home))
        return *user_download_dir;
    return home / "Downloads";
}

std::string download_finished_summary(std::string_view file_name)
{
    return "Téléchargement terminé : " + std::string(file_name);
}

std::string download_failed_summary(std::string_view file_name)
{
    return "Échec du téléchargement : " + std::string(file_name);
}

}  // namespace uvo::core
