#pragma once

// The window-geometry store: one JSON file (".window-state.json" in the
// per-user configuration folder) mapping a window label to its geometry.
// Read once at start-up, applied when a window is ready, kept up to date from
// the window's events, written once at exit. Visibility is never applied.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>
#include <uvo/shell/types.h>
#include <uvo/shell/window.h>

namespace uvo::core {

// One window's entry; the default values form the default entry, which
// counts as no saved state.
struct WindowStateEntry {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t prev_x { 0 };
    std::int32_t prev_y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };

    friend bool operator==(WindowStateEntry const&, WindowStateEntry const&) = default;
};

using WindowStateMap = std::map<std::string, WindowStateEntry, std::less<>>;

class WindowStateStore {
public:
    explicit WindowStateStore(std::filesystem::path file, WindowStateMap entries = {});

    // Reads `file`; any failure (missing, unreadable, malformed) gives an
    // empty map and is not reported.
    [[nodiscard]] static WindowStateStore load(std::filesystem::path file);

    // The reading rules: a top-level object of entries, each with all ten
    // members of the right JSON type and range; other members ignored; a
    // member given twice, at any level, is an error.
    [[nodiscard]] static Result<WindowStateMap> parse(std::string_view text);
    // Two-space indentation, members in the entry's order, no final line end.
    [[nodiscard]] static std::string serialize(WindowStateMap const& entries);

    // The window exists and is not yet shown: restore its saved geometry, or
    // record its current one, then follow its events.
    void on_window_ready(shell::App& app, shell::Window& window);
    // Every event of every window, before the application's own handler.
    void on_window_event(shell::Window& window, shell::WindowEvent const& event);
    // After the event loop ended, windows still open: refresh them, create
    // the folder and write the file atomically. Failures are dropped.
    void on_exit(shell::App& app);
    // What on_exit does, with its error.
    [[nodiscard]] Result<> save(shell::App& app);

    [[nodiscard]] WindowStateMap const& entries() const { return m_entries; }
    [[nodiscard]] std::filesystem::path const& file() const { return m_file; }

private:
    void restore(shell::App& app, shell::Window& window, WindowStateEntry const& entry);
    static void refresh(WindowStateEntry& entry, shell::Window& window);

    std::filesystem::path m_file;
    WindowStateMap m_entries;
    std::set<std::string, std::less<>> m_followed;  // labels whose events are recorded
    bool m_restoring { false };
};

// The largest state file read; ten numbers per window need far less.
inline constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

}  // namespace uvo::core
