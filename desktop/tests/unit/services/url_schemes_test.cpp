#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <uvo/linux/services.h>

#include "temp_dir.h"

namespace uvo::linux_backend {
namespace {

namespace fs = std::filesystem;

// The registration read back through GIO, as a desktop resolves a link, and
// the link actually reaching the registered program as its argument.
TEST(UrlSchemes, RegisteredEntryIsTheDefaultHandlerAndReceivesTheLink)
{
    test::TempDir dir;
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

TEST(UrlSchemes, UnwritableFolderIsAnError)
{
    test::TempDir dir;
    test::write_text(dir.path() / "file", "x");
    auto result = register_url_schemes({
        .identifier = "app.uvo.desktop",
        .product_name = "Uvo",
        .executable_path = "/bin/true",
        .icon = "",
        .schemes = { "uvo" },
        .user_data_home = dir.path() / "file",
    });
    EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace uvo::linux_backend
