// The private folders a crash or a kill left beside a download
// (remove_abandoned_private_folders): which go, and that nothing else does,
// on POSIX systems.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <uvo/system/files.h>

#include "temp_folder.h"

namespace uvo::system {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".uvo-";
constexpr uid_t kNobody = 65534;

std::string read(fs::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A folder of the pattern as the staging makes it (0700) with one file.
fs::path planted(fs::path const& parent, std::string const& name)
{
    auto const folder = parent / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder / "export.csv") << "partial";
    return folder;
}

std::set<std::string> names_in(fs::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(AbandonedPrivateFoldersPosix, OnlyUnheldFoldersOfOursHoldingFilesAloneGo)
{
    testing::TemporaryFolder const root("uvo-abandoned-");
    ASSERT_FALSE(root.path().empty());
    auto const parent = root.path() / "Downloads";
    auto const outside = root.path() / "outside";
    fs::create_directories(parent);
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(outside / "victim") << "intact";

    // Left by a crash: the engine's file and its temporary one, or nothing yet.
    auto const crashed = create_private_folder(parent, kPrefix);
    ASSERT_TRUE(crashed);
    {
        auto const hold = hold_private_folder(*crashed);
        ASSERT_TRUE(hold) << hold.error().message;
        std::ofstream(*crashed / "export.csv") << "a,b";
        std::ofstream(*crashed / "export.csv.wkdownload") << "a,b,c";
    }
    auto const crashed_empty = create_private_folder(parent, kPrefix);
    ASSERT_TRUE(crashed_empty);
    // Under way: held (here by another open of it, as another process would).
    auto const under_way = create_private_folder(parent, kPrefix);
    ASSERT_TRUE(under_way);
    auto held = hold_private_folder(*under_way);
    ASSERT_TRUE(held) << held.error().message;
    std::ofstream(*under_way / "export (1).csv") << "growing";

    // Names that are not exactly ours.
    for (char const* name : { ".uvo-ABCDE", ".uvo-ABCDEFG", "uvo-ABCDEF", ".uvo-ABC_EF", ".Uvo-ABCDEF", ".uvo-" })
        planted(parent, name);
    // Ours by name only.
    fs::create_directory_symlink(outside, parent / ".uvo-LINKED");
    fs::permissions(planted(parent, ".uvo-OPEN00"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    fs::create_directory(planted(parent, ".uvo-SUBDIR") / "inner");
    fs::create_symlink(outside / "victim", planted(parent, ".uvo-LNKINS") / "victim");
    ASSERT_EQ(::mkfifo((planted(parent, ".uvo-FIFO00") / "fifo").c_str(), 0600), 0);
    std::ofstream(parent / ".uvo-FILE00") << "a file";
    std::set<std::string> kept { ".uvo-ABCDE", ".uvo-ABCDEFG", "uvo-ABCDEF", ".uvo-ABC_EF", ".Uvo-ABCDEF", ".uvo-", ".uvo-LINKED",
        ".uvo-OPEN00", ".uvo-SUBDIR", ".uvo-LNKINS", ".uvo-FIFO00", ".uvo-FILE00", under_way->filename().string() };
    // Another account's folder, or a file of another account's inside ours.
    if (::geteuid() == 0) {
        auto const others = planted(parent, ".uvo-OTHERS");
        ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((planted(parent, ".uvo-THEIRS") / "export.csv").c_str(), kNobody, kNobody), 0);
        kept.insert({ ".uvo-OTHERS", ".uvo-THEIRS" });
    }

    EXPECT_EQ(remove_abandoned_private_folders(parent, kPrefix), 2u);
    EXPECT_EQ(names_in(parent), kept);
    EXPECT_EQ(read(*under_way / "export (1).csv"), "growing");
    EXPECT_EQ(read(outside / "victim"), "intact");
    EXPECT_EQ(names_in(outside), std::set<std::string> { "victim" });
    EXPECT_EQ(read(parent / ".uvo-SUBDIR/export.csv"), "partial") << "left whole";
    EXPECT_TRUE(fs::is_symlink(parent / ".uvo-LNKINS/victim"));

    // Once the download is over, its folder goes too.
    held->reset();
    EXPECT_EQ(remove_abandoned_private_folders(parent, kPrefix), 1u);
    EXPECT_FALSE(fs::exists(*under_way));
}

TEST(AbandonedPrivateFoldersPosix, AMissingOrUnreadableParentRemovesNothing)
{
    testing::TemporaryFolder const root("uvo-abandoned-");
    ASSERT_FALSE(root.path().empty());
    EXPECT_EQ(remove_abandoned_private_folders(root.path() / "missing", kPrefix), 0u);
    std::ofstream(root.path() / "file") << "x";
    EXPECT_EQ(remove_abandoned_private_folders(root.path() / "file", kPrefix), 0u);
    EXPECT_FALSE(hold_private_folder(root.path() / "missing"));
}

}  // namespace
}  // namespace uvo::system
