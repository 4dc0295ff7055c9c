// Who may change a file or a folder, on POSIX systems: root alone when root
// owns it and neither its group nor the others may write. lstat, so that a
// link is judged as what it is: the caller walks resolved paths and a link
// in one is refused rather than followed.

#include <uvo/system/ownership.h>

#include <sys/stat.h>

namespace uvo::system {

Result<bool> only_administrators_may_change(std::filesystem::path const& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::unexpected(Error::from_errno(path.string()));
    if (S_ISLNK(status.st_mode))
        return false;
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace uvo::system
