/*
 * Remembers the size, place and flags of each window by label and puts them back at the next
 * start. load reads the saved entries, on_window_ready restores or records a window and starts
 * following it, on_window_event keeps its entry current, and on_exit saves through save. m_entries
 * holds the states, m_followed the labels whose events count, and m_restoring mutes events while a
 * restore runs. Events that arrive before on_window_ready has finished for a window leave its
 * entry alone.
 */
#include <uvo/core/window_state.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <uvo/system/files.h>

namespace uvo::core {

namespace {

using nlohmann::json;

// read_entry and serialize share these names. Changing one makes read_entry reject the entries in
// existing files, and parse then discards the whole file.
constexpr std::string_view kWidth = "width";
constexpr std::string_view kHeight = "height";
constexpr std::string_view kX = "x";
constexpr std::string_view kY = "y";
constexpr std::string_view kPrevX = "prev_x";
constexpr std::string_view kPrevY = "prev_y";
constexpr std::string_view kMaximized = "maximized";
constexpr std::string_view kVisible = "visible";
constexpr std::string_view kDecorated = "decorated";
constexpr std::string_view kFullscreen = "fullscreen";

// Resets a flag when the scope ends, however it ends.
class FlagScope {
public:
    explicit FlagScope(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    // Clears the flag instead of putting back its earlier value, so two scopes on the same flag
    // must not nest.
    ~FlagScope() { m_flag = false; }
    // A copy would clear the flag when it is destroyed, while the first scope is still running.
    FlagScope(FlagScope const&) = delete;
    FlagScope& operator=(FlagScope const&) = delete;

private:
    bool& m_flag;
};

// The pointer refers into the object, so it is valid only while the object lives unchanged.
json const* member(json const& object, std::string_view name)
{
    auto const found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// JSON integers only (no fractions or exponents), within the target's range.
template<typename T>
std::optional<T> integer_member(json const& object, std::string_view name)
{
    json const* value = member(object, name);
    if (!value)
        return std::nullopt;
    // The unsigned test comes first because is_number_integer is true for unsigned values as well,
    // and one above the int64 maximum would not survive the signed read below.
    if (value->is_number_unsigned()) {
        auto const n = value->get<std::uint64_t>();
        // The range is checked in 64 bits before narrowing: 4294967296 cast to a 32-bit unsigned
        // type would become 0.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(n);
    }
    if (value->is_number_integer()) {
        auto const n = value->get<std::int64_t>();
        // For an unsigned T the minimum is 0, so a width of -1 is rejected here.
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) || n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(n);
    }
    return std::nullopt;
}

std::optional<bool> bool_member(json const& object, std::string_view name)
{
    json const* value = member(object, name);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// All ten members must be present with the right type and range; there is no partial entry.
// Members with other names are ignored.
std::optional<WindowStateEntry> read_entry(json const& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto width = integer_member<std::uint32_t>(object, kWidth);
    auto height = integer_member<std::uint32_t>(object, kHeight);
    auto x = integer_member<std::int32_t>(object, kX);
    auto y = integer_member<std::int32_t>(object, kY);
    auto prev_x = integer_member<std::int32_t>(object, kPrevX);
    auto prev_y = integer_member<std::int32_t>(object, kPrevY);
    auto maximized = bool_member(object, kMaximized);
    auto visible = bool_member(object, kVisible);
    auto decorated = bool_member(object, kDecorated);
    auto fullscreen = bool_member(object, kFullscreen);
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen)
        return std::nullopt;
    // The values are matched to the fields by position. Several neighbours share a type, so a
    // swapped pair would still compile.
    return WindowStateEntry { *width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen };
}

// The right and bottom edges are excluded: a monitor at 0 with width 1920 contains 1919 but not
// 1920. The 64-bit values keep the sums from overflowing.
bool corner_on_monitor(std::int64_t x, std::int64_t y, shell::Monitor const& monitor)
{
    std::int64_t const left = monitor.position.x;
    std::int64_t const top = monitor.position.y;
    return left <= x && x < left + monitor.size.width && top <= y && y < top + monitor.size.height;
}

// One corner on one monitor is enough, so a window partly off the screen can still count. An empty
// monitor list gives false.
bool rectangle_touches_a_monitor(shell::Position corner, shell::Size size, std::vector<shell::Monitor> const& monitors)
{
    std::int64_t const left = corner.x;
    std::int64_t const top = corner.y;
    std::int64_t const right = left + size.width;
    std::int64_t const bottom = top + size.height;
    for (auto const& monitor : monitors) {
        if (corner_on_monitor(left, top, monitor) || corner_on_monitor(right, top, monitor) || corner_on_monitor(left, bottom, monitor) || corner_on_monitor(right, bottom, monitor))
            return true;
    }
    return false;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, WindowStateMap entries)
    : m_file(std::move(file))
    , m_entries(std::move(entries))
{
}

WindowStateStore WindowStateStore::load(std::filesystem::path file)
{
    // Anything but a small regular file (missing, a folder, a FIFO, a device,
    // too large, unreadable) is as good as no file.
    auto text = system::read_regular_file(file, kMaxStateFileBytes);
    if (!text)
        return WindowStateStore(std::move(file));
    auto entries = parse(*text);
    if (!entries)
        return WindowStateStore(std::move(file)); // a bad file is as good as none; the next exit rewrites it
    return WindowStateStore(std::move(file), std::move(*entries));
}

// One bad entry fails the whole text, so the caller gets either a complete map or an error. An
// empty object is valid and gives an empty map.
Result<WindowStateMap> WindowStateStore::parse(std::string_view text)
{
    // The parser keeps the last of two equal members; the callback sees every
    // key first, so that a duplicate anywhere rejects the file.
    std::vector<std::vector<std::string>> open_objects;
    // The list above works as a stack with the keys seen at each open level. "width" under two
    // different labels is therefore no duplicate, but "width" twice in the same entry is.
    bool duplicate = false;
    json::parser_callback_t const watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // Arrays get a level too, though they have no keys of their own, so that each end
            // event pops the level its start pushed.
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string()) {
                auto& keys = open_objects.back();
                auto const& key = parsed.get_ref<std::string const&>();
                if (std::find(keys.begin(), keys.end(), key) != keys.end())
                    duplicate = true;
                else
                    keys.push_back(key);
            }
            break;
        case json::parse_event_t::value:
            break;
        }
        return true;
    };
    // The callback keeps every value and only sets the flag, so duplicates are judged after the
    // parse. A syntax error comes back as a discarded document and is reported first.
    json const document = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return fail("état des fenêtres illisible : JSON invalide");
    if (duplicate)
        return fail("état des fenêtres illisible : membre en double");
    if (!document.is_object())
        return fail("état des fenêtres illisible : objet attendu");
    WindowStateMap entries;
    for (auto const& [label, value] : document.items()) {
        auto entry = read_entry(value);
        if (!entry)
            return fail("état des fenêtres illisible : entrée « " + label + " » incomplète");
        entries.emplace(label, *entry);
    }
    return entries;
}

// ordered_json keeps the insertion order, so the members of an entry are written in the order
// assigned here.
std::string WindowStateStore::serialize(WindowStateMap const& entries)
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (auto const& [label, entry] : entries) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object[kWidth] = entry.width;
        object[kHeight] = entry.height;
        object[kX] = entry.x;
        object[kY] = entry.y;
        object[kPrevX] = entry.prev_x;
        object[kPrevY] = entry.prev_y;
        object[kMaximized] = entry.maximized;
        // restore does not apply this flag, but read_entry rejects an entry without it.
        object[kVisible] = entry.visible;
        object[kDecorated] = entry.decorated;
        object[kFullscreen] = entry.fullscreen;
        document[label] = std::move(object);
    }
    // The replace handler substitutes invalid UTF-8 in a label; the default handler would throw.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WindowStateStore::on_window_ready(shell::App& app, shell::Window& window)
{
    // Stays set through the early returns in restore as well, since the destructor clears it.
    FlagScope const restoring(m_restoring);
    std::string const label = window.label();
    auto const found = m_entries.find(label);
    // An entry equal to the default counts as nothing saved, and the window's present state is
    // recorded instead.
    if (found != m_entries.end() && found->second != WindowStateEntry {}) {
        restore(app, window, found->second);
    } else {
        // A query that fails leaves the default entry.
        WindowStateEntry current;
        auto size = window.inner_size();
        auto position = window.outer_position();
        auto maximized = window.is_maximized();
        auto decorated = window.is_decorated();
        auto fullscreen = window.is_fullscreen();
        // The five answers are taken together or not at all. After a failure the default entry is
        // stored, which a later start treats as nothing saved.
        if (size && position && maximized && decorated && fullscreen) {
            current.width = size->width;
            current.height = size->height;
            current.x = position->x;
            current.y = position->y;
            current.maximized = *maximized;
            current.decorated = *decorated;
            current.fullscreen = *fullscreen;
        }
        m_entries[label] = current;
    }
    // Comes last, so that on_window_event accepts events for this label only once its entry is
    // settled.
    m_followed.insert(label);
}

// The order matters: place and size are set before maximizing, so that they describe the window in
// its normal state, to which it can return.
void WindowStateStore::restore(shell::App& app, shell::Window& window, WindowStateEntry const& entry)
{
    // The first failure ends the restore; what was applied stays.
    if (!window.set_decorations(entry.decorated))
        return;
    // Maximizing can itself move the window, and the Moved event then shifts the earlier corner
    // into prev_x and prev_y. A window at (100, 50) that maximizes to (0, 0) is stored with x, y =
    // (0, 0) and prev = (100, 50), and (100, 50) is the corner to restore.
    shell::Position const corner = entry.maximized ? shell::Position { entry.prev_x, entry.prev_y } : shell::Position { entry.x, entry.y };
    shell::Size const size { entry.width, entry.height };
    // If the saved place is on no present monitor, for example after one was unplugged, the
    // position is skipped but the size still applies.
    if (rectangle_touches_a_monitor(corner, size, app.monitors())) {
        if (!window.set_outer_position(corner))
            return;
    }
    if (!window.set_inner_size(size))
        return;
    if (entry.maximized && !window.maximize())
        return;
    (void)window.set_fullscreen(entry.fullscreen); // the last step: nothing left to skip
}

void WindowStateStore::on_window_event(shell::Window& window, shell::WindowEvent const& event)
{
    if (m_restoring)
        return; // the restore's own moves and resizes
    auto const found = m_entries.find(window.label());
    // Entries read from the file exist before their window is ready, so finding one is not enough;
    // the label must be followed too.
    if (found == m_entries.end() || !m_followed.contains(window.label()))
        return;
    WindowStateEntry& entry = found->second;
    switch (event.kind) {
    case shell::WindowEventKind::Resized:
        // Sizes reported while maximized or minimized would overwrite the normal size. A failed
        // query counts as neither, and the new size is then stored.
        if (!window.is_maximized().value_or(false) && !window.is_minimized().value_or(false)) {
            entry.width = event.size.width;
            entry.height = event.size.height;
        }
        break;
    case shell::WindowEventKind::Moved:
        // A maximized window is not excluded here, because restore relies on this shift to find
        // the corner from before maximizing.
        if (!window.is_minimized().value_or(false)) {
            entry.prev_x = entry.x;
            entry.prev_y = entry.y;
            entry.x = event.position.x;
            entry.y = event.position.y;
        }
        break;
    case shell::WindowEventKind::CloseRequested:
        // The window still exists at this point and can answer the queries.
        refresh(entry, window);
        break;
    }
}

void WindowStateStore::refresh(WindowStateEntry& entry, shell::Window& window)
{
    // A failed query ends the refresh; what was set before it stays.
    auto maximized = window.is_maximized();
    if (!maximized)
        return;
    // Asked before anything is written, so a failure of either of the first two queries leaves the
    // entry untouched.
    auto minimized = window.is_minimized();
    if (!minimized)
        return;
    entry.maximized = *maximized;
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen)
        return;
    entry.fullscreen = *fullscreen;
    auto decorated = window.is_decorated();
    if (!decorated)
        return;
    entry.decorated = *decorated;
    if (*maximized || *minimized)
        return; // the size and position from before stay
    auto size = window.inner_size();
    if (!size)
        return;
    // A size with a zero side is ignored and the previous one kept, but the position is still
    // updated.
    if (size->width != 0 && size->height != 0) {
        entry.width = size->width;
        entry.height = size->height;
    }
    auto position = window.outer_position();
    if (!position)
        return;
    // Unlike a Moved event, this leaves prev_x and prev_y alone, so repeated refreshes do not lose
    // the earlier corner.
    entry.x = position->x;
    entry.y = position->y;
}

// Refreshes the entries whose window still exists; the others are written as last recorded, so the
// state of a closed window is kept.
Result<> WindowStateStore::save(shell::App& app)
{
    for (auto& [label, entry] : m_entries) {
        if (shell::Window* window = app.window(label))
            refresh(entry, *window);
    }
    return system::save_file(m_file, serialize(m_entries));
}

void WindowStateStore::on_exit(shell::App& app)
{
    (void)save(app); // the process is ending; the next start reads the previous file or none
}

}  // namespace uvo::core
