#include <gtest/gtest.h>

#include <string>

#include <uvo/core/web_process_sandbox.h>

namespace uvo::core {
namespace {

using Outcome = SandboxProbe::Outcome;

// Only a sandbox that starts lets a page be shown; anything else is the one
// line of the set-up failure, with the reason's first line.
TEST(WebProcessSandbox, OnlyASandboxThatStartsLetsPagesBeShown)
{
    struct Case {
        SandboxProbe probe;
        char const* failure;  // nullptr: the pages may be shown
    };
    Case const cases[] = {
        { { Outcome::Starts, "" }, nullptr },
        { { Outcome::Starts, "bwrap: whatever it printed" }, nullptr },
        { { Outcome::Refused, "bwrap: No permissions to create a new namespace, likely because the kernel does not allow "
                              "non-privileged user namespaces.\nsecond line\n" },
            "bac à sable des pages impossible : bwrap: No permissions to create a new namespace, likely because the kernel "
            "does not allow non-privileged user namespaces." },
        { { Outcome::Refused, "  \n bwrap: setting up uid map: Permission denied \r\n" },
            "bac à sable des pages impossible : bwrap: setting up uid map: Permission denied" },
        { { Outcome::Refused, "" }, "bac à sable des pages impossible : bwrap a échoué" },
        { { Outcome::Refused, " \n\n" }, "bac à sable des pages impossible : bwrap a échoué" },
        { { Outcome::ProgramMissing, "/usr/bin/xdg-dbus-proxy" },
            "bac à sable des pages impossible : /usr/bin/xdg-dbus-proxy manque (paquets bubblewrap et xdg-dbus-proxy)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.probe.detail);
        auto const shown = pages_may_be_shown(c.probe);
        if (!c.failure) {
            EXPECT_TRUE(shown.has_value());
            continue;
        }
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error().message, c.failure);
    }
}

// The dialog says why and what makes it work, then the failure's own line.
TEST(WebProcessSandbox, TheDialogSaysWhyWhatToDoAndTheReason)
{
    auto const failure = pages_may_be_shown({ Outcome::Refused, "bwrap: Creating new namespace failed" });
    ASSERT_FALSE(failure.has_value());
    auto const message = sandbox_unavailable_message(failure.error());
    EXPECT_EQ(message.title, "Uvo");
    EXPECT_EQ(message.text, "Uvo ne peut pas s'ouvrir : le bac à sable des pages ne peut pas démarrer");
    EXPECT_EQ(message.detail,
        "Uvo affiche chaque page dans un bac à sable (bubblewrap), qui demande au noyau des espaces de noms utilisateur. "
        "Installez les paquets « bubblewrap » et « xdg-dbus-proxy », permettez les espaces de noms utilisateur "
        "(sysctl user.max_user_namespaces, et sous Debian kernel.unprivileged_userns_clone), puis relancez Uvo.\n\n"
        "bac à sable des pages impossible : bwrap: Creating new namespace failed");
}

}  // namespace
}  // namespace uvo::core
