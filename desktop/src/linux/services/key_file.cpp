/*
 * Writes, removes and loads key files, turning failures of the system or GLib into values the
 * caller must check. Writing and removing also sort out refusals, through one is_denial overload
 * for errno and one for GError. Loading has three outcomes: a key file, a null pointer for a
 * missing one, or an error.
 */
#include "key_file.h"

#include <cerrno>

#include <glib/gstdio.h>

namespace uvo::linux_backend {

namespace {

bool is_denial(int code) { return code == EACCES || code == EPERM || code == EROFS; }

bool is_denial(GError const* error)
{
    return error->domain == G_FILE_ERROR
        && (error->code == G_FILE_ERROR_ACCES || error->code == G_FILE_ERROR_PERM || error->code == G_FILE_ERROR_ROFS);
}

}  // namespace

FileResult<> write_key_file(std::filesystem::path const& file, GKeyFile* contents)
{
    auto const folder = file.parent_path();
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        // Saved at once: building the message allocates, and that may change errno.
        int const code = errno;
        return std::unexpected(FileFailure { is_denial(code), Error::from_errno("création du dossier " + folder.string() + " impossible", code) });
    }
    gsize length = 0;
    g_autofree gchar* text = g_key_file_to_data(contents, &length, nullptr);
    GError* error = nullptr;
    if (!g_file_set_contents_full(file.c_str(), text, static_cast<gssize>(length), G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
        // Read before from_gerror, which frees the error.
        bool const denied = is_denial(error);
        return std::unexpected(FileFailure { denied, Error::from_gerror("écriture de " + file.string() + " impossible", error) });
    }
    return {};
}

FileResult<> remove_file(std::filesystem::path const& file)
{
    if (g_unlink(file.c_str()) == 0 || errno == ENOENT)
        return {};
    int const code = errno;
    return std::unexpected(FileFailure { is_denial(code), Error::from_errno("suppression de " + file.string() + " impossible", code) });
}

Result<KeyFilePtr> load_key_file(std::filesystem::path const& file)
{
    KeyFilePtr key_file { g_key_file_new() };
    GError* error = nullptr;
    if (g_key_file_load_from_file(key_file.get(), file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, &error))
        return key_file;
    // NOTDIR means that a parent in the path is a plain file, so the key file can't exist either:
    // as missing as with NOENT.
    if (error->domain == G_FILE_ERROR && (error->code == G_FILE_ERROR_NOENT || error->code == G_FILE_ERROR_NOTDIR)) {
        g_clear_error(&error);
        return KeyFilePtr {};
    }
    return std::unexpected(Error::from_gerror("lecture de " + file.string() + " impossible", error));
}

}  // namespace uvo::linux_backend
