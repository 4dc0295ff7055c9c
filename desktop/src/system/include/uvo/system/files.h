#pragma once

// The files the application keeps (the window geometry, the preferences, the
// permission answers) and the files it creates (downloads), through the
// system's own calls: files_posix.cpp and files_windows.cpp, one per family
// of systems. Standard library only here.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <uvo/base/error.h>

namespace uvo::system {

// Reads `file` when it is a regular file (a link to one is followed) of at
// most `limit` bytes. A FIFO or a device is refused without being opened for
// reading, so this never blocks; a larger file is refused unread.
[[nodiscard]] Result<std::string> read_regular_file(std::filesystem::path const& file, std::size_t limit);

// Writes `contents` to `file` through a temporary file in the same folder,
// flushed to disk, then renamed over it: a crash leaves the old file or the
// new one. Temporary files left by an interrupted earlier write are removed.
// The folder must exist.
[[nodiscard]] Result<> write_file_atomically(std::filesystem::path const& file, std::string_view contents);

// Makes the file's folder (and its parents) when missing, then writes the
// file atomically (write_file_atomically): how every kept file is saved.
[[nodiscard]] Result<> save_file(std::filesystem::path const& file, std::string_view contents);

// Creates `file` empty, only if nothing of that name exists (not even a
// dangling link): true when created, false when the name is taken; an error
// for any other failure.
[[nodiscard]] Result<bool> create_new_file(std::filesystem::path const& file);

// Makes a new folder in `parent`, named `prefix` and six random characters,
// that only this user may enter (0700 on POSIX; on Windows an access list
// for this user alone), and returns its path. The name is never one that
// existed: nothing can be waiting in it.
[[nodiscard]] Result<std::filesystem::path> create_private_folder(std::filesystem::path const& parent, std::string_view prefix);

// A hold on a private folder, for as long as a copy of it lives:
// remove_abandoned_private_folders leaves a held folder alone, whichever
// process sweeps. POSIX: a shared flock on the open folder, which the kernel
// drops when the process ends, however it ends; Windows, where nothing is
// swept, holds nothing.
using FolderHold = std::shared_ptr<void const>;
[[nodiscard]] Result<FolderHold> hold_private_folder(std::filesystem::path const& folder);

// Removes from `parent` the private folders of create_private_folder(parent,
// prefix) that nobody holds (what a download a crash or a kill interrupted
// left), each with the files in it, and returns how many. Only an entry
// named `prefix` and six characters of the creation's alphabet that is a
// folder (a link of that name is never followed), this user's, mode 0700,
// unheld, holding regular files of this user's and nothing else, is one:
// anything else is left as it is. Windows: none is removed (the folders'
// privacy there is an access list, which this does not judge).
[[nodiscard]] unsigned remove_abandoned_private_folders(std::filesystem::path const& parent, std::string_view prefix);

// Gives the file `from` the name `to` in one step (the same file system),
// only if nothing of that name exists, not even a dangling link, which is
// never followed: true when moved, false when the name is taken (`from` then
// stays as it was); an error for any other failure. POSIX: renameat2 with
// RENAME_NOREPLACE, or where the file system lacks it a hard link then the
// old name's removal; Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
[[nodiscard]] Result<bool> move_without_replacing(std::filesystem::path const& from, std::filesystem::path const& to);

// Removes `file` only while it is an empty regular file of this user's (a
// name reserved with create_new_file): true when removed or already gone,
// false when something else now stands there, which is left as it is.
[[nodiscard]] Result<bool> remove_empty_file(std::filesystem::path const& file);

// Makes `folder` a folder of this user's alone with `mode` (0700): each
// missing folder on the way is created with that mode, as the XDG base
// folders want theirs; an existing one of the user's whose mode differs is
// set to it (a link to a folder is followed: the user put it there); one of
// another account, or anything but a folder, is an error. On Windows, where
// a per-user folder is private by its access list, it only creates.
[[nodiscard]] Result<> make_private_folder(std::filesystem::path const& folder, unsigned mode);

}  // namespace uvo::system
