#pragma once

// Which desktop entry opens the application's links on the free desktops
// (XDG), and when ours is removed: the rules against a small interface to
// where the desktop keeps the entries, so that they are tested with an
// in-memory double; the Linux services plug the real folders in, and read
// an entry as the desktop reads it (linux/services/desktop_entries.h).
//
// The application's entry of its id may be in the user's folder
// ($XDG_DATA_HOME/applications) and installed in a data folder
// ($XDG_DATA_DIRS: a package, `cmake --install` into a prefix on the
// desktop's data path, with `Exec=uvo %u`); the user's shadows the installed
// one. An entry serves when the desktop would open every scheme's links with
// it by starting this very executable with the link. Ours is one we wrote
// (it carries only the keys we write).
//
// - A user entry that is not ours and serves (what `cmake --install --prefix
//   ~/.local` puts in $XDG_DATA_HOME, or the user's own) is made the handler
//   as it stands, never overwritten.
// - Otherwise an installed entry that serves is used: nothing is written,
//   and an entry of ours in the user's folder (left by a start from a build
//   folder, say) is removed, since it would shadow the installed one; a user
//   entry that is not ours (a changed copy of the installed one) stays, and
//   is the handler, as it shadows the installed one.
// - Otherwise (a run from a build folder, a relocated prefix, no installed
//   entry that serves) our entry is written in the user's folder and made
//   the handler.
// Runs at every start, so a moved executable is registered anew.
//
// Failures: the first failure is returned (the caller discards it); an
// unreadable entry counts as one that exists and neither serves nor is ours.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>

namespace uvo::core {

enum class SchemeEntryPlace : std::uint8_t {
    User,       // $XDG_DATA_HOME/applications/<id>.desktop
    Installed,  // the first $XDG_DATA_DIRS folder that holds one
};

// What the desktop makes of an entry.
struct SchemeEntry {
    bool serves { false };  // it opens every scheme's links by starting this executable
    bool ours { false };    // we wrote it
};

// The application's entries as the desktop keeps them.
class SchemeEntries {
public:
    virtual ~SchemeEntries() = default;
    // The entry in `place`: none when there is none, an error when it exists
    // and cannot be read.
    [[nodiscard]] virtual Result<std::optional<SchemeEntry>> read(SchemeEntryPlace place) = 0;
    // Writes our entry in the user's folder.
    [[nodiscard]] virtual Result<> write_own() = 0;
    // Removes the entry in the user's folder.
    [[nodiscard]] virtual Result<> remove_own() = 0;
    // Makes the entry in `place` the default handler of every scheme.
    [[nodiscard]] virtual Result<> make_default(SchemeEntryPlace place) = 0;
};

class XdgSchemeHandler final : public shell::UrlSchemeService {
public:
    explicit XdgSchemeHandler(std::unique_ptr<SchemeEntries> entries);

    [[nodiscard]] Result<> register_schemes() override;

private:
    std::unique_ptr<SchemeEntries> m_entries;
};

}  // namespace uvo::core
