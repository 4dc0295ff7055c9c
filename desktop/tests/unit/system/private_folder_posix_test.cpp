// A folder made the user's alone (make_private_folder): the modes of what
// it creates and what it tightens, and what it refuses, on POSIX systems.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <uvo/system/files.h>

namespace uvo::system {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kMode = 0700;

unsigned mode_of(fs::path const& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class PrivateFolderPosix : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "uvo-private-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path m_root;
};

TEST_F(PrivateFolderPosix, MadeOrTightenedToTheMode)
{
    // What exists beforehand, and its mode: nothing (with missing parents),
    // an older version's open folder, a private one, one without the
    // user's own write bit.
    struct Case {
        char const* name;
        int existing_mode;  // -1: missing
    };
    Case const cases[] = { { "missing", -1 }, { "open", 0755 }, { "private", 0700 }, { "read-only", 0500 } };
    ::umask(022);
    for (auto const& c : cases) {
        fs::path const base = m_root / c.name;
        fs::path const folder = base / "share" / "app.uvo.desktop";
        if (c.existing_mode >= 0) {
            fs::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        ASSERT_TRUE(make_private_folder(folder, kMode)) << c.name;
        EXPECT_EQ(mode_of(folder), 0700u) << c.name;
        if (c.existing_mode < 0)
            EXPECT_EQ(mode_of(base / "share"), 0700u) << "a missing parent, as the XDG folders want it";
    }
}

TEST_F(PrivateFolderPosix, TheContentOfAnOpenFolderIsKept)
{
    fs::path const folder = m_root / "data";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::ofstream(folder / "cookies.sqlite") << "session";
    ASSERT_TRUE(make_private_folder(folder, kMode));
    EXPECT_EQ(mode_of(folder), 0700u);
    std::ifstream in(folder / "cookies.sqlite");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "session");
}

TEST_F(PrivateFolderPosix, AFileInItsPlaceIsAnError)
{
    fs::path const file = m_root / "app.uvo.desktop";
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_FALSE(make_private_folder(file, kMode));
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(PrivateFolderPosix, AFolderOfAnotherAccountIsAnError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another account";
    fs::path const folder = m_root / "app.uvo.desktop";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto const made = make_private_folder(folder, kMode);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("autre utilisateur"), std::string::npos) << made.error().message;
    EXPECT_EQ(mode_of(folder), 0755u);
}

}  // namespace
}  // namespace uvo::system
