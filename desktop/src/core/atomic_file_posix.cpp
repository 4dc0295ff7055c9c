#include <uvo/core/window_state.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace uvo::core {

Result<> write_file_atomically(std::filesystem::path const& file, std::string_view contents)
{
    // The temporary file sits in the target's folder, so that rename() stays
    // within one file system and replaces the target in one step.
    std::filesystem::path const folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // The name is built by appending: GCC 12 warns (-Wrestrict, a false
    // positive of its own) on "literal" + std::string&& in optimised builds.
    std::string name = ".";
    name += file.filename().string();
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    int const fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("fichier temporaire impossible à créer"));

    auto abandon = [&](std::string_view what) {
        int const code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(Error::from_errno(what, code));
    };
    std::string_view rest = contents;
    while (!rest.empty()) {
        ssize_t const n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("écriture impossible");
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0)
        return abandon("écriture sur disque impossible");
    if (::close(fd) != 0) {
        int const code = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(Error::from_errno("écriture impossible", code));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int const code = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(Error::from_errno("remplacement du fichier impossible", code));
    }
    // Makes the rename itself durable; the new content is complete either way.
    int const folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd); // a folder that cannot be synced still holds a whole file
        ::close(folder_fd);
    }
    return {};
}

}  // namespace uvo::core
