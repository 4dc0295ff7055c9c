#include <string>
#include <vector>

#include <glib.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <uvo/linux/services.h>

namespace uvo::linux_backend {
namespace {

TEST(ExecLine, QuotesAndEscapesByTheDesktopEntryRules)
{
    struct Case {
        std::string argument;
        std::string quoted;
    };
    std::vector<Case> const cases {
        { "/usr/bin/uvo", "/usr/bin/uvo" },
        { "--au-demarrage", "--au-demarrage" },
        { "a=b,c:d", "a=b,c:d" },
        { "", "\"\"" },
        { "/opt/Mon Uvo/uvo", "\"/opt/Mon Uvo/uvo\"" },
        { "tab\there", "\"tab\there\"" },
        { "it's", "\"it's\"" },
        { "a\"b", "\"a\\\"b\"" },
        { "a`b", "\"a\\`b\"" },
        { "$HOME", "\"\\$HOME\"" },
        { "C:\\uvo", "\"C:\\\\uvo\"" },
        { "~/uvo", "\"~/uvo\"" },
        { "a;b&c|d", "\"a;b&c|d\"" },
        { "x*?#()<>", "\"x*?#()<>\"" },
        { "100%", "100%%" },
        { "50% off", "\"50%% off\"" },
        { "\fform-feed", "\"\fform-feed\"" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;

    EXPECT_EQ(exec_line("/opt/Mon Uvo/uvo", { "--au-demarrage" }), "\"/opt/Mon Uvo/uvo\" --au-demarrage");
}

// The line written through GKeyFile and read back the way a desktop does
// (key-file unescaping, then shell-like argument splitting) gives the
// original arguments, and a backslash inside quotes is four in the file.
TEST(ExecLine, SurvivesTheKeyFileAndTheArgumentSplitting)
{
    std::vector<std::string> const paths {
        "/opt/uvo/bin/uvo",
        "/home/léa/Mes applis/uvo",
        "/tmp/a\"b`c$d\\e/uvo",
        "/tmp/line\nend/uvo",
        " /lead/space",
        "/tmp/'single'/uvo",
        "\f/form-feed/uvo",
    };
    for (auto const& path : paths) {
        g_autoptr(GKeyFile) written = g_key_file_new();
        g_key_file_set_string(written, "Desktop Entry", "Exec", exec_line(path, { "--au-demarrage" }).c_str());
        gsize length = 0;
        g_autofree gchar* text = g_key_file_to_data(written, &length, nullptr);

        g_autoptr(GKeyFile) read = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(read, text, length, G_KEY_FILE_NONE, nullptr)) << text;
        g_autofree gchar* exec = g_key_file_get_string(read, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        gint argc = 0;
        g_auto(GStrv) argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 2) << exec;
        EXPECT_EQ(argv[0], path);
        EXPECT_STREQ(argv[1], "--au-demarrage");
    }

    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_string(file, "Desktop Entry", "Exec", exec_line("/tmp/a\\b", {}).c_str());
    g_autofree gchar* text = g_key_file_to_data(file, nullptr, nullptr);
    EXPECT_NE(std::string(text).find("Exec=\"/tmp/a\\\\\\\\b\"\n"), std::string::npos) << text;
}

TEST(Accelerator, TypedAcceleratorBecomesGtkKeyAndModifiers)
{
    using shell::Key;
    using shell::Modifier;
    struct Case {
        shell::Shortcut accelerator;
        GtkAccelerator gtk;
    };
    Case const cases[] = {
        { { shell::modifiers({ Modifier::Alt }), Key::Space }, { GDK_KEY_space, GDK_MOD1_MASK } },
        { { shell::modifiers({ Modifier::Primary }), Key::Q }, { GDK_KEY_q, GDK_CONTROL_MASK } },
        { { shell::modifiers({ Modifier::Control, Modifier::Shift }), Key::A }, { GDK_KEY_a, GDK_CONTROL_MASK | GDK_SHIFT_MASK } },
        { { shell::modifiers({ Modifier::Super }), Key::Z }, { GDK_KEY_z, GDK_SUPER_MASK } },
    };
    for (auto const& c : cases) {
        auto const gtk = gtk_accelerator(c.accelerator);
        ASSERT_TRUE(gtk.has_value());
        EXPECT_EQ(*gtk, c.gtk);
    }
    EXPECT_FALSE(gtk_accelerator({ 0, Key::Other }).has_value());
}

}  // namespace
}  // namespace uvo::linux_backend
