/*
 * Claims a free name in the download folder by creating an empty file under it, trying numbered
 * names in turn.
 */
#include <uvo/core/downloads.h>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace uvo::core {

Result<std::filesystem::path> reserve_download_file(std::filesystem::path const& folder, std::string_view name)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail("dossier de téléchargement impossible à créer : " + ec.message());
    // Bounded: a folder with ten thousand files of one name is a fault of its own.
    for (unsigned n = 0; n < 10000; ++n) {
        auto const candidate = folder / numbered_download_name(name, n);
        // O_EXCL checks and creates in one step, so two downloads can't claim one name; an
        // existing symbolic link counts as taken.
        int const fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Another number helps only when the name is taken; other errors end the search.
        if (errno != EEXIST)
            return std::unexpected(Error::from_errno("fichier de téléchargement impossible à créer"));
    }
    return fail("aucun nom libre pour " + std::string(name));
}

}  // namespace uvo::core
