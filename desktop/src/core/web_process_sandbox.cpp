#include <uvo/core/web_process_sandbox.h>

#include <string>
#include <string_view>

#include <uvo/core/main_window.h>

namespace uvo::core {

namespace {

constexpr std::string_view kFailure = "bac à sable des pages impossible : ";

// The first line of `said`, blanks around it trimmed.
std::string first_line(std::string_view said)
{
    constexpr std::string_view blanks = " \t\r\n";
    auto const start = said.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    said.remove_prefix(start);
    said = said.substr(0, said.find('\n'));
    return std::string(said.substr(0, said.find_last_not_of(blanks) + 1));
}

}  // namespace

Result<> pages_may_be_shown(SandboxProbe const& probe)
{
    switch (probe.outcome) {
    case SandboxProbe::Outcome::Starts:
        return {};
    case SandboxProbe::Outcome::ProgramMissing:
        return fail(std::string(kFailure) + first_line(probe.detail) + " manque (paquets bubblewrap et xdg-dbus-proxy)");
    case SandboxProbe::Outcome::Refused:
        break;
    }
    auto const reason = first_line(probe.detail);
    return fail(std::string(kFailure) + (reason.empty() ? std::string("bwrap a échoué") : reason));
}

CannotOpenMessage sandbox_unavailable_message(Error const& failure)
{
    return {
        std::string(kMainWindowTitle),
        "Uvo ne peut pas s'ouvrir : le bac à sable des pages ne peut pas démarrer",
        "Uvo affiche chaque page dans un bac à sable (bubblewrap), qui demande au noyau des espaces de noms "
        "utilisateur. Installez les paquets « bubblewrap » et « xdg-dbus-proxy », permettez les espaces de noms "
        "utilisateur (sysctl user.max_user_namespaces, et sous Debian kernel.unprivileged_userns_clone), "
        "puis relancez Uvo.\n\n"
            + failure.message,
    };
}

}  // namespace uvo::core
