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

#include <cstdint>
#include <filesystem>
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
// names one, else the home folder.
[[nodiscard]] std::filesystem::path download_folder(std::optional<std::filesystem::path> const& user_download_dir, std::filesystem::path const& home);

// Creates an empty file under the first free alternative of `name` in
// `folder` (O_EXCL: an existing file, ours or another program's, is never
// reused) and returns its path. The download then replaces that file, so
// two downloads of the same name at once get two names.
[[nodiscard]] Result<std::filesystem::path> reserve_download_file(std::filesystem::path const& folder, std::string_view name);

// The notification texts.
[[nodiscard]] std::string download_finished_summary(std::string_view file_name);
[[nodiscard]] std::string download_failed_summary(std::string_view file_name);
inline constexpr std::string_view kOpenFileActionLabel = "Ouvrir";
inline constexpr std::string_view kShowInFolderActionLabel = "Afficher dans le dossier";

}  // namespace uvo::core
