#pragma once

// Small helpers shared by the services that read and write desktop entries:
// atomic key-file writes that tell a refusal of the file system (no
// permission, read-only) from other failures.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <glib.h>

#include <uvo/base/error.h>

namespace uvo::linux_backend {

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// A failed file operation; `denied` when the system refused it for lack of
// permission or a read-only file system, the case in which callers fall back
// to a place of their own.
struct FileFailure {
    bool denied {};
    Error error;
};
template<typename T = void>
using FileResult = std::expected<T, FileFailure>;

// Creates the folder and its parents (0755 for new ones), then replaces the
// file atomically with the key file's text (0644).
[[nodiscard]] FileResult<> write_key_file(std::filesystem::path const& file, GKeyFile* contents);

// Removes the file; a missing file counts as removed.
[[nodiscard]] FileResult<> remove_file(std::filesystem::path const& file);

// Loads a key file; a missing file gives a null pointer, not an error.
[[nodiscard]] Result<KeyFilePtr> load_key_file(std::filesystem::path const& file);

inline constexpr char const* kDesktopGroup = G_KEY_FILE_DESKTOP_GROUP;

}  // namespace uvo::linux_backend
