// The window-geometry store (window_state.cpp): its file's form, its
// reading and saving in a real folder, the restore and the recording. The
// cases that need a fork, a FIFO or a link are in files_posix_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_shell.h"
#include "window_state_folder.h"

#include <uvo/core/window_state.h>
#include <uvo/system/files.h>

namespace uvo::core {
namespace {

using Calls = std::vector<std::string>;
namespace fs = std::filesystem;
using testing::kMainEntry;
using testing::WindowStateFolder;

TEST(WindowStateFile, SerialisesInTheEntryOrderWithoutFinalLineEnd)
{
    WindowStateMap const entries { { "main", { 1000, 700, -5, 40, 3, 4, false, true, true, false } } };
    EXPECT_EQ(WindowStateStore::serialize(entries), kMainEntry);
    EXPECT_EQ(WindowStateStore::serialize({}), "{}");
}

// The main entry with one member's text replaced (or removed, when empty).
std::string with_member(std::string_view name, std::string_view value)
{
    std::istringstream in(kMainEntry);
    std::string out;
    std::string line;
    std::string const key = "\"" + std::string(name) + "\": ";
    while (std::getline(in, line)) {
        auto const at = line.find(key);
        if (at != std::string::npos) {
            if (value.empty())
                continue;
            bool const comma = line.back() == ',';
            line = line.substr(0, at) + key + std::string(value) + (comma ? "," : "");
        }
        out += line + "\n";
    }
    return out;
}

TEST(WindowStateFile, ReadingRules)
{
    struct Case {
        std::string_view name;
        std::string text;
        bool valid;
    };
    Case const cases[] = {
        { "written form", kMainEntry, true },
        { "empty object", "{}", true },
        { "unknown members ignored", with_member("x", "-5, \"autre\": [1, {\"a\": 2}]"), true },
        { "extreme values", with_member("width", "4294967295"), true },
        { "lowest x", with_member("x", "-2147483648"), true },
        { "missing fullscreen", with_member("fullscreen", ""), false },
        { "width as text", with_member("width", "\"1000\""), false },
        { "width with fraction", with_member("width", "1000.0"), false },
        { "width with exponent", with_member("width", "1e3"), false },
        { "negative width", with_member("width", "-1"), false },
        { "width beyond 32 bits", with_member("width", "4294967296"), false },
        { "x beyond 32 bits", with_member("x", "2147483648"), false },
        { "maximized as number", with_member("maximized", "0"), false },
        { "visible as null", with_member("visible", "null"), false },
        { "member given twice", with_member("x", "-5, \"x\": 6"), false },
        { "label given twice", R"({"main": {}, "main": {}})", false },
        { "duplicate inside an ignored member", with_member("x", R"(-5, "autre": {"a": 1, "a": 2})"), false },
        { "entry not an object", R"({"main": []})", false },
        { "top level not an object", "[]", false },
        { "not JSON", "{\"main\": ", false },
        { "empty file", "", false },
        { "trailing text", kMainEntry + "x", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const parsed = WindowStateStore::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    }
    auto const extreme = WindowStateStore::parse(with_member("width", "4294967295"));
    ASSERT_TRUE(extreme);
    EXPECT_EQ(extreme->at("main").width, 4294967295u);
}

TEST(WindowStateFile, SaveThenLoadRoundTrip)
{
    std::mt19937 random(1543);
    auto any_u32 = [&] { return static_cast<std::uint32_t>(random()); };
    auto any_i32 = [&] { return static_cast<std::int32_t>(random()); };
    auto any_bool = [&] { return (random() & 1) != 0; };
    for (int round = 0; round < 200; ++round) {
        WindowStateMap entries;
        auto const count = random() % 4;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string label = "w" + std::to_string(random() % 100);
            if (i == 0)
                label = "é \"\\\n";
            entries[label] = { any_u32(), any_u32(), any_i32(), any_i32(), any_i32(), any_i32(), any_bool(), any_bool(), any_bool(), any_bool() };
        }
        auto const text = WindowStateStore::serialize(entries);
        auto const back = WindowStateStore::parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, entries);
    }
}

// The object of the "main" entry alone.
std::string main_body()
{
    auto const start = kMainEntry.find('{', 1);
    return kMainEntry.substr(start, kMainEntry.rfind('}') - start);
}

TEST_F(WindowStateFolder, LoadDiscardsABadFileWhole)
{
    EXPECT_TRUE(WindowStateStore::load(file).entries().empty()) << "no file";
    write(file, kMainEntry);
    EXPECT_EQ(WindowStateStore::load(file).entries().size(), 1u);
    write(file, R"({"autre": )" + main_body() + R"(, "main": {"width": 1}})");
    EXPECT_TRUE(WindowStateStore::load(file).entries().empty()) << "one bad entry discards the good one too";
    EXPECT_TRUE(WindowStateStore::load(folder).entries().empty()) << "a folder is unreadable";
}

TEST_F(WindowStateFolder, FirstRunRecordsThenSavesIntoANewFolder)
{
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.size = { 1200, 820 };
    window.position = { 30, 40 };
    auto store = WindowStateStore::load(file);
    store.on_window_ready(app, window);
    EXPECT_EQ(app.log.calls, (Calls { "main.inner_size", "main.outer_position", "main.is_maximized", "main.is_decorated", "main.is_fullscreen" })) << "nothing applied, nothing shown";
    store.on_exit(app);
    EXPECT_EQ(read(file), R"({
  "main": {
    "width": 1200,
    "height": 820,
    "x": 30,
    "y": 40,
    "prev_x": 0,
    "prev_y": 0,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
}

TEST_F(WindowStateFolder, AnUnknownPositionIsNeverSavedNorOverwritesTheSavedOne)
{
    // A display that cannot tell a window's position (Wayland): the first
    // run records the rest; a later run keeps the position saved before.
    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.size = { 1200, 820 };
    window.position = { 26, 23 };
    window.failing = { "outer_position" };
    auto first = WindowStateStore::load(file);
    first.on_window_ready(app, window);
    first.on_exit(app);
    auto saved = WindowStateStore::parse(read(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->at("main").width, 1200u);
    EXPECT_EQ(saved->at("main").height, 820u);
    EXPECT_EQ(saved->at("main").x, 0) << "the default entry's, not a made-up one";
    EXPECT_EQ(saved->at("main").y, 0);

    write(file, kMainEntry);
    auto const before = WindowStateStore::parse(kMainEntry)->at("main");
    testing::FakeApp later;
    auto& again = later.add_window("main");
    again.failing = { "outer_position" };
    auto store = WindowStateStore::load(file);
    store.on_window_ready(later, again);
    again.size = { 700, 600 };
    store.on_window_event(again, shell::WindowEvent { shell::WindowEventKind::Resized, again.size, {} });
    store.on_exit(later);
    auto const after = WindowStateStore::parse(read(file))->at("main");
    EXPECT_EQ(after.width, 700u);
    EXPECT_EQ(after.height, 600u);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
}

TEST_F(WindowStateFolder, SaveReplacesTheFileAndKeepsUnusedEntries)
{
    write(file, R"({"autre": )" + main_body() + "}");
    testing::FakeApp app;
    auto store = WindowStateStore::load(file);
    store.on_window_ready(app, app.add_window("main"));
    ASSERT_TRUE(store.save(app));
    auto const saved = WindowStateStore::parse(read(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 2u);
    EXPECT_EQ(saved->at("autre").width, 1000u);
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), ".window-state.json") << "no temporary file left";
}

TEST_F(WindowStateFolder, FailedSaveLeavesTheOldFileWhole)
{
    write(file, kMainEntry);
    // The target's name is taken by a non-empty folder: the rename fails.
    fs::path const blocked = file.parent_path() / "blocked.json";
    fs::create_directories(blocked / "x");
    WindowStateStore store(blocked, { { "main", {} } });
    testing::FakeApp app;
    EXPECT_FALSE(store.save(app));
    store.on_exit(app);
    EXPECT_EQ(read(file), kMainEntry);
    std::size_t files = 0;
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "the temporary file is removed";
}

struct Restored {
    testing::FakeApp app;
    testing::FakeWindow* window {};
    WindowStateStore store { "/nonexistent/state.json" };

    explicit Restored(WindowStateEntry const& saved, std::set<std::string> failing = {})
        : store("/nonexistent/state.json", { { "main", saved } })
    {
        window = &app.add_window("main");
        window->visible = false;
        window->failing = std::move(failing);
        window->emit = [this](shell::WindowEvent const& event) { store.on_window_event(*window, event); };
        store.on_window_ready(app, *window);
    }
};

TEST(WindowStateRestore, AppliesInOrderAndNeverShows)
{
    Restored normal({ 1000, 700, 100, 50, 3, 4, false, false, false, true });
    EXPECT_EQ(normal.app.log.calls, (Calls { "main.set_decorations false", "app.monitors", "main.set_outer_position 100,50", "main.set_inner_size 1000x700", "main.set_fullscreen true" }));
    EXPECT_FALSE(normal.window->visible);
    EXPECT_EQ(normal.store.entries().at("main"), (WindowStateEntry { 1000, 700, 100, 50, 3, 4, false, false, false, true })) << "the restore's own events are not recorded";

    Restored maximized({ 1000, 700, -8, -8, 200, 100, true, true, true, false });
    EXPECT_EQ(maximized.app.log.calls, (Calls { "main.set_decorations true", "app.monitors", "main.set_outer_position 200,100", "main.set_inner_size 1000x700", "main.maximize", "main.set_fullscreen false" }));
}

TEST(WindowStateRestore, PositionOnlyWhenACornerIsOnAMonitor)
{
    struct Case {
        shell::Position corner;
        bool moved;
    };
    Case const cases[] = {
        { { 0, 0 }, true },
        { { 1919, 1079 }, true },
        { { -1000, -700 }, true },  // only the bottom-right corner (100, 100) is on screen
        { { -1000, 1079 }, true },  // only the top-right corner
        { { 1920, 0 }, false },     // right of the monitor: its right edge is excluded
        { { -1100, -800 }, false }, // the bottom-right corner is (-100, -100)
        { { 5000, 5000 }, false },
        { { 2147483000, 2147483000 }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.corner.x) + "," + std::to_string(c.corner.y));
        Restored restored({ 1000, 700, c.corner.x, c.corner.y, 0, 0, false, true, true, false });
        auto const& calls = restored.app.log.calls;
        bool const moved = std::find(calls.begin(), calls.end(), "main.set_outer_position " + std::to_string(c.corner.x) + "," + std::to_string(c.corner.y)) != calls.end();
        EXPECT_EQ(moved, c.moved);
        EXPECT_NE(std::find(calls.begin(), calls.end(), "main.set_inner_size 1000x700"), calls.end()) << "the size is restored anyway";
    }
}

TEST(WindowStateRestore, FirstFailureSkipsTheRest)
{
    Restored restored({ 1000, 700, 100, 50, 0, 0, true, true, true, true }, { "set_inner_size" });
    EXPECT_EQ(restored.app.log.calls.back(), "main.set_inner_size 1000x700");
}

TEST(WindowStateRestore, DefaultEntryCountsAsNoStateAndFailedQueriesKeepIt)
{
    Restored defaulted(WindowStateEntry {});
    EXPECT_EQ(defaulted.store.entries().at("main"), (WindowStateEntry { 800, 600, 10, 20, 0, 0, false, true, true, false }));

    testing::FakeApp app;
    auto& window = app.add_window("main");
    window.failing = { "is_decorated" };
    WindowStateStore store("/nonexistent/state.json");
    store.on_window_ready(app, window);
    EXPECT_EQ(store.entries().at("main"), WindowStateEntry {});
}

class WindowStateRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = &app.add_window("main");
        window->size = { 1000, 700 };
        window->position = { 100, 50 };
        store.on_window_ready(app, *window);
    }
    WindowStateEntry const& entry() const { return store.entries().at("main"); }
    void resized(shell::Size size) { store.on_window_event(*window, { shell::WindowEventKind::Resized, size, {} }); }
    void moved(shell::Position position) { store.on_window_event(*window, { shell::WindowEventKind::Moved, {}, position }); }

    testing::FakeApp app;
    testing::FakeWindow* window {};
    WindowStateStore store { "/nonexistent/state.json" };
};

TEST_F(WindowStateRecording, MovesAndResizes)
{
    resized({ 900, 650 });
    moved({ 120, 60 });
    EXPECT_EQ(entry(), (WindowStateEntry { 900, 650, 120, 60, 100, 50, false, true, true, false }));

    window->maximized = true;
    moved({ -8, -8 });
    resized({ 1920, 1040 });
    EXPECT_EQ(entry(), (WindowStateEntry { 900, 650, -8, -8, 120, 60, false, true, true, false })) << "maximising moves but keeps the size";

    window->maximized = false;
    window->minimized = true;
    moved({ -32000, -32000 });
    resized({ 0, 0 });
    EXPECT_EQ(entry().x, -8) << "a minimised window records nothing";
    EXPECT_EQ(entry().width, 900u);

    window->minimized = false;
    window->failing = { "is_maximized", "is_minimized" };
    resized({ 500, 600 });
    EXPECT_EQ(entry().width, 500u) << "failed queries count as no";
}

TEST_F(WindowStateRecording, OnlyWindowsMadeReadyAreFollowed)
{
    auto& other = app.add_window("autre");
    store.on_window_event(other, { shell::WindowEventKind::Resized, { 1, 1 }, {} });
    EXPECT_FALSE(store.entries().contains("autre"));
}

TEST_F(WindowStateRecording, CloseAndExitRefresh)
{
    window->size = { 1111, 777 };
    window->position = { 7, 8 };
    window->fullscreen = true;
    store.on_window_event(*window, { shell::WindowEventKind::CloseRequested });
    EXPECT_EQ(entry(), (WindowStateEntry { 1111, 777, 7, 8, 0, 0, false, true, true, true }));

    // Minimised at exit: the size and position from before stay.
    window->minimized = true;
    window->size = { 0, 0 };
    window->position = { -32000, -32000 };
    (void)store.save(app);
    EXPECT_EQ(entry().width, 1111u);
    EXPECT_EQ(entry().x, 7);

    // A zero size is not stored; the position is.
    window->minimized = false;
    window->position = { 9, 9 };
    (void)store.save(app);
    EXPECT_EQ(entry().width, 1111u);
    EXPECT_EQ(entry().x, 9);

    // A failing query ends the refresh where it is.
    window->fullscreen = false;
    window->decorated = false;
    window->failing = { "is_decorated" };
    store.on_window_event(*window, { shell::WindowEventKind::CloseRequested });
    EXPECT_FALSE(entry().fullscreen);
    EXPECT_TRUE(entry().decorated);
}

}  // namespace
}  // namespace uvo::core
