// The cases of the kept and downloaded files that need what only POSIX
// systems have (a FIFO, a symbolic link, a mode); their suites are named
// …Posix, and the Windows suite leaves this file out.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uvo/core/downloads.h>
#include <uvo/core/preferences.h>
#include <uvo/core/window_state.h>
#include <uvo/system/files.h>

#include "fake_shell.h"
#include "started_app.h"
#include "window_state_folder.h"

namespace uvo::core {
namespace {

namespace fs = std::filesystem;
using testing::kMainEntry;

class WindowStateFolderPosix : public testing::WindowStateFolder { };

TEST(DownloadsPosix, ADanglingLinkUnderTheNextNameIsTakenTooAndNotFollowed)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-dl-posix-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "export.csv") << "earlier";
    std::filesystem::create_symlink(folder / "nowhere", folder / "export (1).csv");

    auto first = reserve_download_file(folder, "export.csv");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->file.filename(), "export (2).csv");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    std::filesystem::remove_all(folder);
}

// A download folder that someone else may write, as a shared or a
// misconfigured one is: what they plant beside the download changes nothing.
class StagedDownloadsPosix : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_outside);
        std::ofstream(m_outside / "victim") << "intact";
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    static std::string read(std::filesystem::path const& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    // What the engine does: its temporary file, then the rename to the name it was given.
    static void write_as_the_engine(StagedDownload const& staged, std::string const& content)
    {
        auto const temporary = staged.engine_file().string() + ".wkdownload";
        std::ofstream(temporary, std::ios::binary) << content;
        std::filesystem::rename(temporary, staged.engine_file());
    }

    std::filesystem::path m_root { std::filesystem::temp_directory_path() / ("uvo-staged-" + std::to_string(::getpid())) };
    std::filesystem::path m_folder { m_root / "Downloads" };
    std::filesystem::path m_outside { m_root / "outside" };
};

TEST_F(StagedDownloadsPosix, TheEngineWritesInAPrivateFolderAndTheFileLandsWholeUnderItsName)
{
    // The folder is made with the user's usual mode; the planted link waits
    // where the engine's temporary file would be beside the final name.
    auto staged = stage_download(m_folder, "export.csv");
    ASSERT_TRUE(staged) << staged.error().message;
    std::filesystem::create_symlink(m_outside / "victim", m_folder / "export.csv.wkdownload");
    EXPECT_EQ(staged->reserved.file, m_folder / "export.csv");
    EXPECT_EQ(std::filesystem::file_size(staged->reserved.file), 0u) << "the name is held";
    EXPECT_EQ(staged->private_folder.parent_path(), m_folder);
    EXPECT_TRUE(staged->private_folder.filename().string().starts_with(".uvo-"));
    EXPECT_EQ(std::filesystem::status(staged->private_folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(staged->engine_file(), staged->private_folder / "export.csv");
    EXPECT_FALSE(std::filesystem::exists(staged->engine_file()));

    std::string const content(100000, 'x');
    write_as_the_engine(*staged, content);
    auto finished = finish_download(*staged);
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(*finished, m_folder / "export.csv");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(*finished)));
    EXPECT_EQ(read(*finished), content);
    EXPECT_FALSE(std::filesystem::exists(staged->private_folder));
    EXPECT_EQ(std::filesystem::read_symlink(m_folder / "export.csv.wkdownload"), m_outside / "victim") << "the planted link is left as it was";
    EXPECT_EQ(read(m_outside / "victim"), "intact");
}

TEST_F(StagedDownloadsPosix, ANameTakenMeanwhileGetsTheNextFreeOneAndReplacesNothing)
{
    struct Case {
        char const* what;
        std::function<void(std::filesystem::path const&)> take;
    };
    auto const outside = m_outside / "victim";
    Case const cases[] = {
        { "a link in place of the reservation", [&](auto const& name) { std::filesystem::remove(name); std::filesystem::create_symlink(outside, name); } },
        { "a file of someone's in its place", [](auto const& name) { std::ofstream(name) << "theirs"; } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_folder);
        auto staged = stage_download(m_folder, "export.csv");
        ASSERT_TRUE(staged) << staged.error().message;
        // The next name is held too, by another download.
        auto other = reserve_download_file(m_folder, "export.csv");
        ASSERT_TRUE(other);
        c.take(staged->reserved.file);
        auto const before = read(staged->reserved.file);
        write_as_the_engine(*staged, "ours");

        auto finished = finish_download(*staged);
        ASSERT_TRUE(finished) << finished.error().message;
        EXPECT_EQ(*finished, m_folder / "export (2).csv");
        EXPECT_EQ(read(*finished), "ours");
        EXPECT_EQ(read(staged->reserved.file), before) << "what stands on the reserved name is untouched";
        EXPECT_EQ(std::filesystem::file_size(other->file), 0u);
        EXPECT_EQ(read(outside), "intact");
    }
}

TEST_F(StagedDownloadsPosix, AnAbandonedDownloadLeavesNothingButWhatIsSomeoneElses)
{
    auto staged = stage_download(m_folder, "export.csv");
    ASSERT_TRUE(staged);
    std::ofstream(staged->engine_file().string() + ".wkdownload") << "partial";
    abandon_download(*staged);
    EXPECT_TRUE(std::filesystem::is_empty(m_folder)) << "neither the private folder nor the reservation";

    auto again = stage_download(m_folder, "export.csv");
    ASSERT_TRUE(again);
    std::ofstream(again->reserved.file) << "theirs";
    abandon_download(*again);
    EXPECT_EQ(read(m_folder / "export.csv"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(again->private_folder));
}

// What a run killed mid-download left beside the download goes at the next
// run's first download; a download under way (another build's, beside this
// one) and what only bears the name stay. The killed run's reservation stays
// too: an empty file under a name may as well be the user's.
TEST_F(StagedDownloadsPosix, WhatAKilledRunLeftGoesAtTheNextRunsFirstDownloadAndNothingElse)
{
    pid_t const killed = ::fork();
    if (killed == 0) {
        auto staged = stage_download(m_folder, "export.csv");
        if (staged)
            std::ofstream(staged->engine_file().string() + ".wkdownload") << "partial";
        ::_exit(staged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::filesystem::path> left;
    for (auto const& entry : std::filesystem::directory_iterator(m_folder)) {
        if (entry.path().filename().string().starts_with(".uvo-"))
            left.push_back(entry.path());
    }
    ASSERT_EQ(left.size(), 1u);
    auto under_way = stage_download(m_folder, "other.csv");
    ASSERT_TRUE(under_way);
    std::filesystem::create_directory_symlink(m_outside, m_folder / ".uvo-LINKED");

    testing::Started run;
    ASSERT_TRUE(run.application->on_download_started({ 1, "https://uvo.example/export", "https://uvo.example/" }));
    auto const written = run.application->on_download_destination(1, "export.csv", { m_folder, "/nonexistent" });
    ASSERT_TRUE(written);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(left.front()))) << "the killed run's folder goes";
    EXPECT_EQ(written->filename(), "export (1).csv") << "its reservation stays";
    EXPECT_EQ(std::filesystem::file_size(m_folder / "export.csv"), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(under_way->private_folder)) << "a download under way stays";
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder / ".uvo-LINKED"));
    EXPECT_EQ(read(m_outside / "victim"), "intact");
}

TEST(PreferencesPosix, AFifoInItsPlaceIsNotOpenedForReading)
{
    auto const folder = std::filesystem::temp_directory_path() / ("uvo-prefs-posix-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto const file = folder / Preferences::kFileName;
    // Opening it for reading would block.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_DOUBLE_EQ(Preferences::load(file).zoom, 1.0);
    std::filesystem::remove_all(folder);
}

// Loads `path` in a child process that may take at most three seconds:
// the number of entries loaded, or -1 when the load blocked or never ended.
int entries_loaded_within_three_seconds(fs::path const& path)
{
    pid_t const child = ::fork();
    if (child == 0) {
        ::alarm(3);
        ::_exit(static_cast<int>(WindowStateStore::load(path).entries().size()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(WindowStateFolderPosix, LoadTakesASmallRegularFileOnlyAndNeverBlocks)
{
    fs::create_directories(file.parent_path());
    fs::path const good = folder / "good.json";
    write(good, kMainEntry);
    fs::path const large = folder / "large.json";
    write(large, kMainEntry + std::string(kMaxStateFileBytes, ' '));  // valid JSON, only too long
    fs::path const fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct {
        char const* what;
        fs::path target;  // the state file is a link to it
        int entries;
    } const cases[] = {
        { "a link to a regular file is followed", good, 1 },
        { "a FIFO would block the start for good", fifo, 0 },
        { "/dev/zero would be read without end", "/dev/zero", 0 },
        { "a character device", "/dev/null", 0 },
        { "a file over the size limit", large, 0 },
    };
    for (auto const& c : cases) {
        fs::remove(file);
        fs::create_symlink(c.target, file);
        EXPECT_EQ(entries_loaded_within_three_seconds(file), c.entries) << c.what;
    }
    fs::remove(file);
    fs::copy_file(large, file);
    EXPECT_EQ(entries_loaded_within_three_seconds(file), 0) << "the size limit holds for the file itself";
    write(file, kMainEntry + std::string(kMaxStateFileBytes - kMainEntry.size(), ' '));
    EXPECT_EQ(entries_loaded_within_three_seconds(file), 1) << "exactly the limit";
}

TEST_F(WindowStateFolderPosix, SaveRemovesTemporaryFilesLeftByAnInterruptedWrite)
{
    fs::path const dir = file.parent_path();
    fs::create_directories(dir);
    // The POSIX family's temporary name is "." + the file's name + "." + six
    // characters (the Windows family's are tested in tests/unit/windows/).
    for (auto name : { "..window-state.json.Ab12Z9", "..window-state.json.XXXXXX" })
        write(dir / name, "{ half wri");
    // Not this target's temporary files: kept.
    std::vector<std::string> const kept { "..window-state.json.bak", "..window-state.json.Ab12Z9x", ".window-state.json.Ab12Z9", "..other.json.Ab12Z9", "notes.txt", "..window-state.json.Dir123" };
    for (auto const& name : kept)
        write(dir / name, "keep");
    fs::remove(dir / "..window-state.json.Dir123");
    fs::create_directory(dir / "..window-state.json.Dir123");

    WindowStateStore store(file, { { "main", {} } });
    testing::FakeApp app;
    ASSERT_TRUE(store.save(app));
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(".window-state.json");
    EXPECT_EQ(names, expected);
}

TEST_F(WindowStateFolderPosix, KilledWritesNeverTearTheFileAndLeaveNothingAfterTheNextSave)
{
    // Large enough for a kill to land inside the write now and then.
    WindowStateMap entries;
    for (int i = 0; i < 500; ++i)
        entries.emplace("fenetre-" + std::to_string(i), WindowStateEntry { 800, 600, i, -i, 0, 0, false, true, true, false });
    std::string const text = WindowStateStore::serialize(entries);
    fs::create_directories(file.parent_path());
    std::mt19937 random(7);
    std::set<std::string> left_behind;
    for (int round = 0; round < 120; ++round) {
        pid_t const child = ::fork();
        if (child == 0) {
            for (int i = 0; i < 1000; ++i)
                (void)system::write_file_atomically(file, text);
            ::_exit(0);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(100, 3000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (fs::exists(file)) {
            ASSERT_EQ(read(file), text) << "round " << round << ": a torn file";
        }
        for (auto const& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename() != ".window-state.json")
                left_behind.insert(entry.path().filename().string());
    }
    std::cout << "temporary files left by 120 kills before the next save: " << left_behind.size() << "\n";
    ASSERT_TRUE(system::write_file_atomically(file, "{}"));
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string> { ".window-state.json" });
}

}  // namespace
}  // namespace uvo::core
