#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <uvo/linux/services.h>

#include "temp_folder.h"
#include "test_files.h"

namespace uvo::linux_backend {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// A program that only root may replace (root's, in root's folders without a
// group or other write bit), as a machine-wide install is.
constexpr char const* kMachineWideProgram = "/usr/bin/env";

class Autostart : public ::testing::Test {
protected:
    // Before the folder goes: an immutable folder would stay, with what it holds.
    ~Autostart() override { (void)test::set_immutable(system_dir() / "autostart", false); } // most tests never set it

    void SetUp() override
    {
        struct stat status {};
        for (fs::path p = kMachineWideProgram; ; p = p.parent_path()) {
            if (::lstat(p.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || S_ISLNK(status.st_mode))
                GTEST_SKIP() << p << " is not root's alone here, which the machine-wide cases need";
            if (p == p.parent_path())
                break;
        }
    }

    AutostartSettings settings(fs::path user_home, fs::path system_dir, std::string executable = kMachineWideProgram)
    {
        return AutostartSettings {
            .identifier = "app.uvo.desktop",
            .entry_name = "Uvo",
            .executable_path = std::move(executable),
            .arguments = { "--au-demarrage" },
            .icon = "/opt/Mon Uvo/uvo.png",
            .user_config_home = std::move(user_home),
            .system_config_dirs = { std::move(system_dir), m_dir.path() / "second" },
        };
    }
    std::unique_ptr<shell::LoginItemService> service() { return make_login_item_service(settings(user_home(), system_dir())); }

    fs::path user_home() const { return m_dir.path() / "config"; }
    fs::path system_dir() const { return m_dir.path() / "xdg"; }
    fs::path user_entry() const { return user_home() / "autostart/app.uvo.desktop.desktop"; }
    fs::path system_entry() const { return system_dir() / "autostart/app.uvo.desktop.desktop"; }

    static bool registered(shell::LoginItemService& item)
    {
        auto answer = item.is_registered();
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
        return answer.value_or(false);
    }

    // Makes the system folder refuse this process, root included.
    void lock_system_folder()
    {
        fs::create_directories(system_dir() / "autostart");
        if (!test::set_immutable(system_dir() / "autostart", true))
            GTEST_SKIP() << "this file system cannot make a folder immutable (chattr +i), which the refusal cases need";
    }

    testing::TemporaryFolder m_dir { "uvo-services-" };
};

std::string entry_for(std::string_view exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Uvo\n"
           "Exec=" + std::string(exec) + " --au-demarrage\n"
           "Icon=/opt/Mon Uvo/uvo.png\n"
           "X-GNOME-Autostart-enabled=true\n";
}
std::string const kEntry = entry_for(kMachineWideProgram);

TEST_F(Autostart, RegisterWritesTheSystemEntryWhenAllowedAndUnregisterRemovesIt)
{
    auto item = service();
    EXPECT_FALSE(registered(*item));

    ASSERT_TRUE(item->register_item().has_value());
    EXPECT_EQ(read_text(system_entry()), kEntry);
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_FALSE(fs::exists(m_dir.path() / "second/autostart"));
    EXPECT_TRUE(registered(*item));

    ASSERT_TRUE(item->unregister_item().has_value());
    EXPECT_FALSE(fs::exists(system_entry()));
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_FALSE(registered(*item));
    EXPECT_TRUE(item->unregister_item().has_value()) << "nothing left to remove is not an error";
}

TEST_F(Autostart, AProgramAnyAccountMayReplaceGetsTheUserEntryOnly)
{
    // The test's folder is below /tmp, which every account may write: so is a
    // per-user install, or a build folder, for another account.
    fs::path const program = m_dir.path() / "Mon Uvo/uvo";
    write_text(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    auto item = make_login_item_service(settings(user_home(), system_dir(), program.string()));

    ASSERT_TRUE(item->register_item().has_value());
    EXPECT_FALSE(fs::exists(system_entry())) << "the system folder would have let this process write";
    EXPECT_EQ(read_text(user_entry()), entry_for("\"" + program.string() + "\""));
    EXPECT_TRUE(registered(*item));

    // Unregistering is as before: both places.
    write_text(system_entry(), kEntry);
    ASSERT_TRUE(item->unregister_item().has_value());
    EXPECT_FALSE(fs::exists(system_entry()));
    EXPECT_FALSE(fs::exists(user_entry()));
    EXPECT_FALSE(registered(*item));
}

TEST_F(Autostart, UserEntryOverridesTheSystemOne)
{
    struct Case {
        char const* user_entry;
        bool registered;
    };
    Case const cases[] = {
        { "[Desktop Entry]\nType=Application\nName=Uvo\nExec=uvo\nHidden=true\n", false },
        { "[Desktop Entry]\nType=Application\nName=Uvo\nExec=uvo\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nType=Application\nName=Uvo\nExec=uvo\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true },
    };
    for (auto const& c : cases) {
        write_text(system_entry(), kEntry);
        write_text(user_entry(), c.user_entry);
        auto item = service();
        EXPECT_EQ(registered(*item), c.registered) << c.user_entry;

        // Registering again clears what the desktop's start-up settings wrote.
        ASSERT_TRUE(item->register_item().has_value());
        EXPECT_TRUE(registered(*item)) << c.user_entry;
        EXPECT_EQ(fs::exists(user_entry()), c.registered) << c.user_entry;
        fs::remove(user_entry());
    }

    // A disabled system entry with no user entry counts as not registered.
    write_text(system_entry(), std::string(kEntry) + "Hidden=true\n");
    EXPECT_FALSE(registered(*service()));
}

TEST_F(Autostart, RefusedSystemFolderFallsBackToTheUser)
{
    write_text(system_entry(), kEntry);
    lock_system_folder();
    if (IsSkipped())
        return;
    auto item = service();

    // The system entry cannot be removed: a hidden user entry stops it.
    ASSERT_TRUE(item->unregister_item().has_value());
    EXPECT_TRUE(fs::exists(system_entry()));
    EXPECT_EQ(read_text(user_entry()), std::string(kEntry) + "Hidden=true\n");
    EXPECT_FALSE(registered(*item));

    // Registering writes the user entry over it.
    ASSERT_TRUE(item->register_item().has_value());
    EXPECT_EQ(read_text(user_entry()), kEntry);
    EXPECT_TRUE(registered(*item));
}

TEST_F(Autostart, FailuresAreReturned)
{
    // Folders below a regular file cannot be created, whoever asks.
    write_text(m_dir.path() / "file", "x");
    fs::path const blocked = m_dir.path() / "file/below";

    {
        // The user's folder is unusable and the system one refuses.
        lock_system_folder();
        if (IsSkipped())
            return;
        auto item = make_login_item_service(settings(blocked, system_dir()));
        auto result = item->register_item();
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().message.find(blocked.string()), std::string::npos) << result.error().message;
        EXPECT_FALSE(item->is_registered().value_or(true));
    }
    {
        // A system folder that fails other than by refusal is an error, not a fallback.
        auto item = make_login_item_service(settings(user_home(), blocked));
        EXPECT_FALSE(item->register_item().has_value());
        EXPECT_FALSE(fs::exists(user_entry()));
    }
    {
        auto bad = settings(user_home(), system_dir());
        bad.executable_path = std::string("/opt/uvo\0x", 10);
        EXPECT_FALSE(make_login_item_service(bad)->register_item().has_value());
        bad.executable_path.clear();
        EXPECT_FALSE(make_login_item_service(bad)->register_item().has_value());
    }
    {
        write_text(user_entry(), "not a key file\n");
        EXPECT_FALSE(service()->is_registered().has_value());
    }
}

}  // namespace
}  // namespace uvo::linux_backend
