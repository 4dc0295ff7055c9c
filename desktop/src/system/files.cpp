/*
 * Creates the target's missing parent folders before the atomic write, whose temporary file needs
 * that folder.
 */
#include <uvo/system/files.h>

#include <system_error>

namespace uvo::system {

Result<> save_file(std::filesystem::path const& file, std::string_view contents)
{
    // A bare name has no parent; the writers then use ".".
    if (file.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error)
            return fail("dossier " + file.parent_path().string() + " impossible à créer : " + error.message());
    }
    return write_file_atomically(file, contents);
}

}  // namespace uvo::system
