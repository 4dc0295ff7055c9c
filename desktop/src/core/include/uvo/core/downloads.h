#pragma once

// Downloads of the app's pages: attachment responses and <a download> links,
// blob: and data: addresses that the app's page made included. A download is
// not a navigation: the page stays, and the file lands in the user's
// download folder under a free name, never over an existing file
// ("export.csv", then "export (1).csv", "export (2).csv"…). The name is
// taken from what the server or the page suggests, reduced to a plain file
// name first (no folder part, no leading dot, no control character, no
// bidirectional mark that could show its extension as another), since the
// suggestion is outside input. When the download ends the desktop says
// so with a notification that can open the file or show it in its folder.
//
// The engine never writes under the final name, nor in the download folder
// itself, where anyone who may write there could plant a link at the name of
// the engine's temporary file ("<name>.wkdownload") and have the download
// written through it: the final name is reserved (an empty file, made
// exclusively), the engine writes in a private folder made new beside it
// (0700, ".uvo-XXXXXX"), and the finished file is moved to its reserved
// name in one step that replaces nothing. A name taken meanwhile (the
// reservation removed and something else put there) gets the next free
// alternative instead; a failed or cancelled download leaves neither the
// private folder nor the reservation.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/url/url.h>

namespace uvo::core {

// The name given when a suggestion leaves nothing usable.
inline constexpr std::string_view kDefaultDownloadName = "téléchargement";
// At most this many bytes of UTF-8 (file systems take 255).
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// A plain file name from a suggestion: the last path component (after "/"
// or "\"), as UTF-8 (a byte that is none becomes U+FFFD), without control
// characters (C0, DEL, C1) or bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), without leading dots
// or spaces and trailing dots or spaces, and cut to kMaxDownloadNameBytes on
// a character boundary, keeping the extension. Empty, "." or ".." give
// kDefaultDownloadName.
[[nodiscard]] std::string plain_download_name(std::string_view suggested);

// The n-th alternative of a name: n = 0 is the name itself, then
// "export (1).csv"; for "archive.tar.gz", "archive (1).tar.gz"; without an
// extension, "notes (1)".
[[nodiscard]] std::string numbered_download_name(std::string_view name, unsigned n);

// Whether a download that `page` started may go on: the download's own
// address is of the app's origin by the URL Standard (same_origin_as_app: a
// blob: address counts by the origin it carries), or it is a data: address made by a page of the app's origin.
// Everything else (another site's file, a foreign frame's) is cancelled.
[[nodiscard]] bool download_allowed(url::Url const& app_address, std::string_view download_uri, std::string_view page_uri);

// The folder downloads go to: the user's download folder when the desktop
// names one, else "Downloads" in the home folder, as browsers do (a
// download folder set to the home folder itself is the desktop's way of
// saying there is none).
[[nodiscard]] std::filesystem::path download_folder(std::optional<std::filesystem::path> const& user_download_dir, std::filesystem::path const& home);

// Creates an empty file under the first free alternative of `name` in
// `folder` (O_EXCL: an existing file, ours or another program's, is never
// reused) and returns its path and the alternative's number. Two downloads
// of the same name at once get two names.
struct ReservedName {
    std::filesystem::path file;
    unsigned number {};  // numbered_download_name's n
};
[[nodiscard]] Result<ReservedName> reserve_download_file(std::filesystem::path const& folder, std::string_view name);

// The private folders' names: this and six random characters.
inline constexpr std::string_view kPrivateFolderPrefix = ".uvo-";

// A download under way: its reserved final name and the private folder the
// engine writes in, held until the last copy goes.
struct StagedDownload {
    std::string name;           // the plain name, before numbering
    ReservedName reserved;      // the final name, held by an empty file
    std::filesystem::path private_folder;
    std::shared_ptr<void const> hold;  // system::hold_private_folder's
    // The file the engine writes; it does not exist yet.
    [[nodiscard]] std::filesystem::path engine_file() const { return private_folder / reserved.file.filename(); }
};

// Makes the download folder when missing (with the user's usual mode),
// reserves the final name and makes the private folder beside it.
[[nodiscard]] Result<StagedDownload> stage_download(std::filesystem::path const& folder, std::string_view name);

// Moves the engine's finished file to the reserved name without replacing
// anything and removes the private folder; returns where the file is. When
// the reservation is no longer the empty file it was, cannot be released, or
// the name is taken between its release and the move, the next free
// alternative is used.
[[nodiscard]] Result<std::filesystem::path> finish_download(StagedDownload const& download);

// Removes from `folder` the private folders that downloads a crash or a
// kill interrupted left (system::remove_abandoned_private_folders: only
// unheld folders of exactly our name, this user's, 0700, holding regular
// files only, never through a link), with the partial files in them. Their
// reservations stay: an empty file under a name may as well be the user's.
void remove_abandoned_downloads(std::filesystem::path const& folder);

// After a failure or a cancel: removes the private folder with what the
// engine left in it, and the reservation while it still is the empty file.
void abandon_download(StagedDownload const& download);

// The notification texts.
[[nodiscard]] std::string download_finished_summary(std::string_view file_name);
[[nodiscard]] std::string download_failed_summary(std::string_view file_name);
inline constexpr std::string_view kOpenFileActionLabel = "Ouvrir";
inline constexpr std::string_view kShowInFolderActionLabel = "Afficher dans le dossier";

}  // namespace uvo::core
