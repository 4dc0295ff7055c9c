#include <uvo/core/downloads.h>

#include <array>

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

bool same_origin(url::Url const& a, url::Url const& b)
{
    auto const oa = a.origin();
    auto const ob = b.origin();
    return !oa.opaque && !ob.opaque && oa == ob;
}

}  // namespace

std::string plain_download_name(std::string_view suggested)
{
    if (auto const slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name += c;
    }
    auto const first = name.find_first_not_of(". ");
    if (first == std::string::npos)
        return std::string(kDefaultDownloadName);
    name.erase(0, first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    if (name.size() > kMaxDownloadNameBytes) {
        std::string_view const view(name);
        auto const ext_at = extension_start(view);
        auto extension = view.substr(ext_at);
        if (extension.size() > 32)
            extension = {};
        auto const stem = cut_utf8(view.substr(0, ext_at), kMaxDownloadNameBytes - extension.size());
        name = std::string(stem) + std::string(extension);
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
        return page && same_origin(app_address, *page);
    }
    // A blob: address's origin is the one it was made in.
    return same_origin(app_address, *download);
}

std::filesystem::path download_folder(std::optional<std::filesystem::path> const& user_download_dir, std::filesystem::path const& home)
{
    if (user_download_dir && !user_download_dir->empty())
        return *user_download_dir;
    return home;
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
