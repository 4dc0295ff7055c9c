// A download's system calls on the real file system: the private folder,
// the move that replaces nothing (a planted link included) and the
// reservation's release.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <uvo/system/files.h>

#include "temp_folder.h"

namespace uvo::system {
namespace {

namespace fs = std::filesystem;

class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.empty());
        std::ofstream(m_dir / "victim") << "intact";
    }
    static std::string read(fs::path const& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    fs::path write(std::string const& name, std::string const& content)
    {
        std::ofstream(m_dir / name, std::ios::binary) << content;
        return m_dir / name;
    }

    uvo::testing::TemporaryFolder m_folder { "uvo-files-" };
    fs::path const& m_dir { m_folder.path() };
};

TEST_F(DownloadFiles, APrivateFolderIsNewAndTheUsersAlone)
{
    auto first = create_private_folder(m_dir, ".uvo-");
    auto second = create_private_folder(m_dir, ".uvo-");
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_NE(*first, *second);
    for (auto const& folder : { *first, *second }) {
        EXPECT_EQ(folder.parent_path(), m_dir);
        EXPECT_TRUE(folder.filename().string().starts_with(".uvo-")) << folder;
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700U);
        EXPECT_TRUE(fs::is_empty(folder));
    }
    EXPECT_FALSE(create_private_folder(m_dir / "missing", ".uvo-"));
}

TEST_F(DownloadFiles, TheMoveNeverReplacesNorFollowsWhatIsThere)
{
    std::string const content(300000, 'z');
    struct Case {
        char const* what;
        std::function<void(fs::path const&)> plant;
    };
    Case const cases[] = {
        { "a link to another file", [&](fs::path const& name) { fs::create_symlink(m_dir / "victim", name); } },
        { "a dangling link", [&](fs::path const& name) { fs::create_symlink(m_dir / "nowhere", name); } },
        { "a file", [](fs::path const& name) { std::ofstream(name) << "theirs"; } },
        { "a folder", [](fs::path const& name) { fs::create_directory(name); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path const staged = write("staged", content);
        fs::path const target = m_dir / "export.csv";
        fs::remove_all(target);
        c.plant(target);
        auto const before = fs::symlink_status(target).type();

        EXPECT_EQ(move_without_replacing(staged, target), false);
        EXPECT_EQ(read(staged), content) << "the file stays where it was";
        EXPECT_EQ(fs::symlink_status(target).type(), before) << "what was planted stays";
        EXPECT_EQ(read(m_dir / "victim"), "intact");
        EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
        fs::remove_all(target);

        // Once the name is free the file lands whole, a regular file.
        EXPECT_EQ(move_without_replacing(staged, target), true);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(read(target), content);
        EXPECT_FALSE(fs::exists(staged));
    }
    EXPECT_FALSE(move_without_replacing(m_dir / "missing", m_dir / "elsewhere")) << "a missing source is an error";
}

TEST_F(DownloadFiles, AReservationIsReleasedOnlyWhileItIsTheEmptyFile)
{
    fs::path const reserved = m_dir / "export.csv";
    ASSERT_EQ(create_new_file(reserved), true);
    EXPECT_EQ(remove_empty_file(reserved), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(reserved)));
    EXPECT_EQ(remove_empty_file(reserved), true) << "already gone";

    write("export.csv", "theirs");
    EXPECT_EQ(remove_empty_file(reserved), false);
    EXPECT_EQ(read(reserved), "theirs");

    fs::remove(reserved);
    std::ofstream(m_dir / "empty").close();
    fs::create_symlink(m_dir / "empty", reserved);
    EXPECT_EQ(remove_empty_file(reserved), false) << "a link to an empty file is no reservation";
    EXPECT_TRUE(fs::is_symlink(reserved));
}

}  // namespace
}  // namespace uvo::system
