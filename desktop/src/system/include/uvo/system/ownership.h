#pragma once

// Who may change a file or a folder, as the system records it: the check
// behind a machine-wide login item, which every account then starts, so that
// it is written only for a program no ordinary account can replace.
// ownership_posix.cpp and ownership_windows.cpp, one per family of systems.
// Standard library only here.

#include <filesystem>

#include <uvo/base/error.h>

namespace uvo::system {

// Whether only the system's administrators may change `path` itself: write
// into it, replace or remove what it holds, change its permissions or its
// owner. Nothing above it is looked at.
//   POSIX: owned by root, with neither the group's nor the others' write bit
//   (an access list that lets anyone else write shows in the group bits); a
//   symbolic link is never counted, since what it names is not looked at.
//   Windows: owned by Administrators, SYSTEM or TrustedInstaller, and an
//   access list in which no one else is allowed a right that changes the
//   object (for a folder: adding a file, removing a child; for a file:
//   writing or appending; for both: deleting it, its permissions, its owner).
//   An entry that only passes down to objects made later does not count; a
//   missing access list lets everyone in.
// An error when the system cannot tell (the path is missing, its security
// unreadable).
[[nodiscard]] Result<bool> only_administrators_may_change(std::filesystem::path const& path);

// Whether only the administrators may replace `file`: it and every folder
// above it, up to the root, pass only_administrators_may_change. A relative
// path never does; the first step that does not pass, or that the system
// cannot judge, ends the walk with its answer.
[[nodiscard]] Result<bool> only_administrators_may_replace(std::filesystem::path const& file);

}  // namespace uvo::system
