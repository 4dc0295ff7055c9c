// Who may change a file, on the real file system: modes, owners and links of
// a test folder, and the walk up to the root.

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <uvo/system/ownership.h>

#include "temp_folder.h"

namespace uvo::system {
namespace {

namespace fs = std::filesystem;

class Ownership : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    fs::path make_file(std::string const& name, ::mode_t mode)
    {
        fs::path const file = m_dir / name;
        std::ofstream(file) << "x";
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        return file;
    }

    uvo::testing::TemporaryFolder m_folder { "uvo-ownership-" };
    fs::path const& m_dir { m_folder.path() };
};

TEST_F(Ownership, RootAloneWithoutGroupOrOtherWriteBits)
{
    // What this process creates is its own: root's when the suite runs as root.
    bool const root = ::geteuid() == 0;
    struct Case {
        char const* name;
        ::mode_t mode;
        bool only_administrators;
    };
    Case const cases[] = {
        { "plain", 0755, root },
        { "read-only", 0444, root },
        { "group-writable", 0775, false },
        { "others-writable", 0757, false },
        { "setuid-but-writable", 04777, false },
    };
    for (auto const& c : cases) {
        auto const answer = only_administrators_may_change(make_file(c.name, c.mode));
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().message;
        EXPECT_EQ(*answer, c.only_administrators) << c.name;
    }

    if (root) {
        fs::path const someone_elses = make_file("someone-elses", 0755);
        ASSERT_EQ(::chown(someone_elses.c_str(), 65534, 65534), 0);
        EXPECT_EQ(only_administrators_may_change(someone_elses), false) << "owned by nobody";
    }

    // A link is never counted, whatever it names.
    fs::create_symlink("/usr/bin/env", m_dir / "link");
    EXPECT_EQ(only_administrators_may_change(m_dir / "link"), false);

    auto const missing = only_administrators_may_change(m_dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing"), std::string::npos) << missing.error().message;
}

TEST_F(Ownership, ReplacingNeedsEveryFolderUpToTheRoot)
{
    struct stat status {};
    for (fs::path p = "/usr/bin/env"; ; p = p.parent_path()) {
        if (::lstat(p.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || S_ISLNK(status.st_mode))
            GTEST_SKIP() << p << " is not root's alone on this machine";
        if (p == p.parent_path())
            break;
    }
    EXPECT_EQ(only_administrators_may_replace("/usr/bin/env"), true);
    EXPECT_EQ(only_administrators_may_replace("/usr/lib/../bin/env"), true) << "read as /usr/bin/env";
    EXPECT_EQ(only_administrators_may_replace("usr/bin/env"), false) << "a relative path never is";

    // A root-only file in a root-only folder, below a folder every account
    // may write (the temporary folder): anyone may swap the folder.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    fs::path const program = make_file("uvo", 0755);
    ASSERT_EQ(::lstat(fs::temp_directory_path().c_str(), &status), 0);
    ASSERT_NE(status.st_mode & S_IWOTH, 0U) << "the test needs a temporary folder that every account may write";
    EXPECT_EQ(only_administrators_may_replace(program), false);

    auto const missing = only_administrators_may_replace(m_dir / "missing/uvo");
    EXPECT_FALSE(missing) << "what the system cannot judge is an error";
}

}  // namespace
}  // namespace uvo::system
