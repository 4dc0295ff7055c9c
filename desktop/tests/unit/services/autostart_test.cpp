#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <uvo/linux/services.h>

#include "temp_dir.h"

namespace uvo::linux_backend {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class Autostart : public testing::Test {
protected:
    AutostartSettings settings(fs::path user_home, fs::path system_dir)
    {
        return AutostartSettings {
            .identifier = "app.uvo.desktop",
            .entry_name = "Uvo",
            .executable_path = "/opt/Mon Uvo/uvo",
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

    test::TempDir m_dir;
};

constexpr char const* kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Uvo\n"
    "Exec=\"/opt/Mon Uvo/uvo\" --au-demarrage\n"
    "Icon=/opt/Mon Uvo/uvo.png\n"
    "X-GNOME-Autostart-enabled=true\n";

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
