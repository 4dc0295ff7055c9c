#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <uvo/linux/services.h>

#include "temp_folder.h"
#include "test_files.h"

namespace uvo::linux_backend {
namespace {

namespace fs = std::filesystem;

// The registration read back through GIO, as a desktop resolves a link, and
// the link actually reaching the registered program as its argument.
TEST(UrlSchemes, RegisteredEntryIsTheDefaultHandlerAndReceivesTheLink)
{
    testing::TemporaryFolder const dir("uvo-services-");
    // GLib reads these once, on first use; nothing in this process used them before.
    fs::path const data_home = dir.path() / "data";
    fs::path const config_home = dir.path() / "config";
    g_setenv("XDG_DATA_HOME", data_home.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", config_home.c_str(), TRUE);
    g_setenv("XDG_DATA_DIRS", (dir.path() / "none").c_str(), TRUE);
    g_setenv("XDG_CONFIG_DIRS", (dir.path() / "none").c_str(), TRUE);

    // A program that records its arguments, in a folder that needs quoting.
    fs::path const program = dir.path() / "Mes applis $1/uvo";
    fs::path const record = dir.path() / "arguments";
    test::write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);

    SchemeRegistration const registration {
        .identifier = "app.uvo.desktop",
        .product_name = "Uvo",
        .executable_path = program.string(),
        .icon = "app.uvo.desktop",
        .schemes = { "uvo" },
        .user_data_home = data_home,
        .system_data_dirs = {},
        .search_path = "",
    };
    auto result = register_url_schemes(registration);
    ASSERT_TRUE(result.has_value()) << result.error().message;

    std::string const entry = test::read_text(data_home / "applications/app.uvo.desktop.desktop");
    EXPECT_NE(entry.find("Name=Uvo\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/uvo;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=app.uvo.desktop\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << entry;

    g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme("uvo");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "app.uvo.desktop.desktop");
    std::string const command = g_app_info_get_commandline(handler);
    EXPECT_NE(command.find("%u"), std::string::npos) << command;
    EXPECT_TRUE(g_app_info_should_show(handler));

    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch_default_for_uri("uvo://auth?code=abc-DEF_12345678", nullptr, &error)) << (error ? error->message : "");
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(test::read_text(record), "uvo://auth?code=abc-DEF_12345678\n");

    // Registering again, as every start does, keeps a single default.
    ASSERT_TRUE(register_url_schemes(registration).has_value());
    std::string const mimeapps = test::read_text(config_home / "mimeapps.list");
    EXPECT_NE(mimeapps.find("[Default Applications]\nx-scheme-handler/uvo=app.uvo.desktop.desktop\n"), std::string::npos) << mimeapps;
}

// The installed entry (Exec=uvo %u, the program found on PATH) started
// through GIO, as a desktop starts it for a link: whatever the link holds,
// the program gets it as its one argument, byte for byte. GIO quotes the
// link into the command line and splits it back; nothing in it is read as
// a field code, an option or the shell's.
TEST(UrlSchemes, TheInstalledEntryHandsEachLinkOverAsItsOneArgument)
{
    testing::TemporaryFolder const dir("uvo-services-");
    ASSERT_FALSE(dir.path().empty());
    fs::path const record = dir.path() / "arguments";
    // Records its arguments' count, then each, every one ended by a NUL.
    test::write_text(dir.path() / "bin/uvo", "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > '" + record.string() + "'\n");
    fs::permissions(dir.path() / "bin/uvo", fs::perms::owner_all);
    g_setenv("PATH", (dir.path() / "bin").c_str(), TRUE);

    g_autoptr(GDesktopAppInfo) entry = g_desktop_app_info_new_from_filename(UVO_TEST_INSTALLED_ENTRY);
    ASSERT_NE(entry, nullptr) << UVO_TEST_INSTALLED_ENTRY;

    std::string const links[] = {
        "uvo://auth?code=abc-DEF_12345678",
        "uvo://auth?code=a b  c",
        "uvo:x\" --au-demarrage \"y",
        "uvo:--au-demarrage",
        "uvo://auth?code=x' --au-demarrage 'y",
        "uvo://auth?code=50%25&reste=100% %u %U %f %% %",
        "uvo://auth?code=$(touch '" + (dir.path() / "pwned").string() + "')`id`$HOME;x|y&z",
        "uvo://auth?code=\\\"\\",
        "uvo://auth?code=a\tb\nc",
        "uvo://auth?code=été ✓",
    };
    for (auto const& link : links) {
        SCOPED_TRACE(link);
        std::error_code ignored;
        fs::remove(record, ignored);
        GPid pid = 0;
        GList uris { const_cast<char*>(link.c_str()), nullptr, nullptr };
        GError* error = nullptr;
        bool const launched = g_desktop_app_info_launch_uris_as_manager(entry, &uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
            [](GDesktopAppInfo*, GPid launched_pid, gpointer data) { *static_cast<GPid*>(data) = launched_pid; }, &pid, &error);
        ASSERT_TRUE(launched) << (error ? error->message : "");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        g_spawn_close_pid(pid);
        EXPECT_EQ(test::read_text(record), "1" + std::string(1, '\0') + link + std::string(1, '\0'));
    }
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

TEST(UrlSchemes, UnwritableFolderIsAnError)
{
    testing::TemporaryFolder const dir("uvo-services-");
    test::write_text(dir.path() / "file", "x");
    auto result = register_url_schemes({
        .identifier = "app.uvo.desktop",
        .product_name = "Uvo",
        .executable_path = "/bin/true",
        .icon = "",
        .schemes = { "uvo" },
        .user_data_home = dir.path() / "file",
        .system_data_dirs = {},
        .search_path = "",
    });
    EXPECT_FALSE(result.has_value());
}

// An installed copy ships its own entry (Exec=uvo %u). Run from that copy,
// nothing is written and an entry left by an earlier run from a build folder
// is removed, so that it no longer shadows the installed one; any other run
// still needs an entry of its own.
TEST(UrlSchemes, InstalledEntryIsUsedWhenItStartsThisExecutable)
{
    testing::TemporaryFolder const dir("uvo-services-");
    fs::path const config_home = dir.path() / "config";
    g_setenv("XDG_CONFIG_HOME", config_home.c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (dir.path() / "none").c_str(), TRUE);

    // An installed prefix reached through a link as well (/bin and /usr/bin).
    fs::path const installed = dir.path() / "usr/bin/uvo";
    test::write_text(installed, "#!/bin/sh\n");
    fs::permissions(installed, fs::perms::owner_all);
    fs::create_directory_symlink(dir.path() / "usr/bin", dir.path() / "bin");
    fs::path const build = dir.path() / "build/bin/uvo";
    test::write_text(build, "#!/bin/sh\n");
    fs::permissions(build, fs::perms::owner_all);
    std::string const search_path = (dir.path() / "nowhere").string() + "::" + (dir.path() / "usr/bin").string();
    // GIO checks an entry's program on the process's own PATH when it reads it.
    g_setenv("PATH", (search_path + ":" + g_getenv("PATH")).c_str(), TRUE);

    std::string const good = "[Desktop Entry]\nType=Application\nName=Uvo\nComment=App de bureau Uvo\nExec=uvo %u\n"
                             "Icon=app.uvo.desktop\nMimeType=x-scheme-handler/uvo;\nStartupWMClass=App.uvo.desktop\n";
    auto with = [&](std::string const& from, std::string const& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        char const* what;
        std::string installed_entry;  // empty: none
        fs::path running;
        bool user_entry_needed;
    };
    Case const cases[] = {
        { "installed, run from the installed copy", good, installed, false },
        { "installed, run through a linked folder", good, dir.path() / "bin/uvo", false },
        { "installed with the full path in Exec", with("Exec=uvo", "Exec=" + installed.string()), installed, false },
        { "installed, run from a build folder", good, build, true },
        { "installed entry takes no link", with("Exec=uvo %u", "Exec=uvo"), installed, true },
        // A desktop expands the field code before it unquotes: the program would get the link in quotes.
        { "installed entry quotes its link", with("Exec=uvo %u", "Exec=uvo \"%u\""), installed, true },
        { "installed entry lacks the scheme", with("x-scheme-handler/uvo;", "x-scheme-handler/autre;"), installed, true },
        { "installed entry hidden", good + "Hidden=true\n", installed, true },
        { "installed entry names another program", with("Exec=uvo", "Exec=uvo-autre"), installed, true },
        { "nothing installed", "", installed, true },
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path const root = dir.path() / ("case" + std::to_string(index++));
        fs::path const user_entry = root / "home/applications/app.uvo.desktop.desktop";
        fs::path const system_dirs[] = { root / "local", root / "share" };
        if (!c.installed_entry.empty())
            test::write_text(system_dirs[1] / "applications/app.uvo.desktop.desktop", c.installed_entry);
        // What an earlier start from a build folder left.
        test::write_text(user_entry, "[Desktop Entry]\nType=Application\nName=Uvo\nExec=/src/build/dev/bin/uvo %u\n"
                                     "Icon=app.uvo.desktop\nTerminal=false\nMimeType=x-scheme-handler/uvo;\n");

        auto result = register_url_schemes({
            .identifier = "app.uvo.desktop",
            .product_name = "Uvo",
            .executable_path = c.running.string(),
            .icon = "app.uvo.desktop",
            .schemes = { "uvo" },
            .user_data_home = root / "home",
            .system_data_dirs = { system_dirs[0], system_dirs[1] },
            .search_path = search_path,
        });
        ASSERT_TRUE(result.has_value()) << result.error().message;
        if (c.user_entry_needed) {
            std::string const entry = test::read_text(user_entry);
            EXPECT_NE(entry.find("Exec=" + c.running.string() + " %u\n"), std::string::npos) << entry;
        } else {
            EXPECT_FALSE(fs::exists(user_entry));
        }
        std::string const mimeapps = test::read_text(config_home / "mimeapps.list");
        EXPECT_NE(mimeapps.find("x-scheme-handler/uvo=app.uvo.desktop.desktop\n"), std::string::npos) << mimeapps;
    }
}

// A user's own entry of the same id (a changed copy of the installed one) is
// theirs: it stays, and stays the handler.
TEST(UrlSchemes, UsersOwnEntryIsKeptBesideTheInstalledOne)
{
    testing::TemporaryFolder const dir("uvo-services-");
    g_setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), TRUE);
    fs::path const installed = dir.path() / "usr/bin/uvo";
    test::write_text(installed, "#!/bin/sh\n");
    fs::permissions(installed, fs::perms::owner_all);
    g_setenv("PATH", ((dir.path() / "usr/bin").string() + ":" + g_getenv("PATH")).c_str(), TRUE);
    std::string const entry = "[Desktop Entry]\nType=Application\nName=Uvo\nExec=uvo %u\nMimeType=x-scheme-handler/uvo;\nCategories=Network;\n";
    test::write_text(dir.path() / "share/applications/app.uvo.desktop.desktop", entry);
    std::string const own = "[Desktop Entry]\nType=Application\nName=Uvo (perso)\nExec=env GDK_SCALE=2 uvo %u\nMimeType=x-scheme-handler/uvo;\nCategories=Network;\n";
    fs::path const user_entry = dir.path() / "home/applications/app.uvo.desktop.desktop";
    test::write_text(user_entry, own);

    auto result = register_url_schemes({
        .identifier = "app.uvo.desktop",
        .product_name = "Uvo",
        .executable_path = installed.string(),
        .icon = "app.uvo.desktop",
        .schemes = { "uvo" },
        .user_data_home = dir.path() / "home",
        .system_data_dirs = { dir.path() / "share" },
        .search_path = (dir.path() / "usr/bin").string(),
    });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(test::read_text(user_entry), own);
}

// `cmake --install --prefix ~/.local` puts the installed entry where the
// per-user one goes: it is used, never overwritten.
TEST(UrlSchemes, EntryInstalledInTheUsersPrefixIsNotOverwritten)
{
    testing::TemporaryFolder const dir("uvo-services-");
    g_setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), TRUE);
    fs::path const prefix = dir.path() / "home/.local";
    fs::path const program = prefix / "bin/uvo";
    test::write_text(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    fs::path const build = dir.path() / "build/bin/uvo";
    test::write_text(build, "#!/bin/sh\n");
    fs::permissions(build, fs::perms::owner_all);
    g_setenv("PATH", ((prefix / "bin").string() + ":" + g_getenv("PATH")).c_str(), TRUE);
    std::string const installed = "[Desktop Entry]\nType=Application\nName=Uvo\nComment=App de bureau Uvo\nExec=uvo %u\n"
                                  "Icon=app.uvo.desktop\nMimeType=x-scheme-handler/uvo;\nStartupWMClass=App.uvo.desktop\n";
    fs::path const entry = prefix / "share/applications/app.uvo.desktop.desktop";
    test::write_text(entry, installed);

    for (auto const& running : { program, build }) {
        SCOPED_TRACE(running.string());
        auto result = register_url_schemes({
            .identifier = "app.uvo.desktop",
            .product_name = "Uvo",
            .executable_path = running.string(),
            .icon = "app.uvo.desktop",
            .schemes = { "uvo" },
            .user_data_home = prefix / "share",
            .system_data_dirs = { dir.path() / "usr/share" },
            .search_path = (prefix / "bin").string(),
        });
        ASSERT_TRUE(result.has_value()) << result.error().message;
        if (running == program)
            EXPECT_EQ(test::read_text(entry), installed);
        else  // another copy still claims the scheme for itself
            EXPECT_NE(test::read_text(entry).find("Exec=" + running.string() + " %u\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace uvo::linux_backend
