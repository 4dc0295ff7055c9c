#include <uvo/core/page_errors.h>

#include <array>
#include <string_view>

namespace uvo::core {

namespace {

struct TlsText {
    TlsProblem bit;
    std::string_view text;
};

constexpr std::array<TlsText, 7> kTlsTexts { {
    { kTlsUnknownIssuer, "son certificat n'est pas signé par une autorité reconnue" },
    { kTlsBadIdentity, "son certificat est émis pour un autre nom que celui du serveur" },
    { kTlsNotActivated, "son certificat n'est pas encore valide" },
    { kTlsExpired, "son certificat a expiré" },
    { kTlsRevoked, "son certificat a été révoqué" },
    { kTlsInsecure, "son certificat utilise un algorithme qui n'est plus sûr" },
    { kTlsGenericError, "son certificat n'a pas pu être vérifié" },
} };

// The host as the user knows it: "uvo.app", "127.0.0.1:47815".
std::string shown_host(url::Url const& target)
{
    auto host = target.host();
    return host.empty() ? target.href() : host;
}

std::string tls_reasons(std::uint16_t problems)
{
    std::string out;
    std::size_t count = 0;
    for (auto const& entry : kTlsTexts) {
        if ((problems & entry.bit) == 0)
            continue;
        if (count++ > 0)
            out += ", ";
        out += entry.text;
    }
    if (out.empty())
        out = "la connexion sécurisée n'a pas pu être établie";
    return out;
}

// One page shape for every case: a heading, the cause, what to do, a button
// that reloads the address shown (the failed one) and the engine's own words
// in small print. Security failures are drawn in red, the rest in blue.
std::string page(std::string_view heading, std::string_view cause, std::string_view advice,
    std::string_view button, std::string_view detail, std::string_view target, bool security, bool retry_when_online)
{
    std::string const accent = security ? "#b3261e" : "#1a5fb4";
    std::string html;
    html.reserve(2048);
    html += "<!doctype html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += html_escape(heading);
    html += "</title>\n<meta name=\"color-scheme\" content=\"light\">\n<style>\n"
            "html, body { height: 100%; margin: 0; }\n"
            "body { font-family: system-ui, sans-serif; background: #f6f5f4; color: #241f31; display: flex; align-items: center; justify-content: center; }\n"
            "main { max-width: 34em; padding: 2em; }\n"
            "h1 { font-size: 1.6em; font-weight: 600; margin: 0 0 .6em; color: " + accent + "; }\n"
            "p { font-size: 1.05em; line-height: 1.45; margin: 0 0 .8em; }\n"
            "#detail { font-size: .85em; color: #5e5c64; margin-top: 1.5em; word-break: break-word; }\n"
            "button { font: inherit; font-size: 1.05em; margin-top: 1em; padding: .55em 1.6em; border: 0; border-radius: 6px; background: " + accent + "; color: #fff; cursor: pointer; }\n"
            "button:focus-visible { outline: 3px solid #241f31; outline-offset: 2px; }\n"
            "</style>\n</head>\n<body>\n<main>\n<h1>";
    html += html_escape(heading);
    html += "</h1>\n<p id=\"cause\">";
    html += html_escape(cause);
    html += "</p>\n<p>";
    html += html_escape(advice);
    // The button opens the address again as a new load in place of this
    // page (a reload would only show this page again).
    html += "</p>\n<button id=\"retry\" autofocus data-href=\"";
    html += html_escape(target);
    html += "\" onclick=\"location.replace(this.dataset.href)\">";
    html += html_escape(button);
    html += "</button>\n";
    if (!detail.empty()) {
        html += "<p id=\"detail\">Détail technique : ";
        html += html_escape(detail);
        html += "</p>\n";
    }
    html += "</main>\n";
    if (retry_when_online)
        html += "<script>addEventListener('online', () => location.replace(document.getElementById('retry').dataset.href));</script>\n";
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace

std::string html_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string load_failure_sentence(url::Url const& target, LoadFailureFacts const& facts)
{
    std::string const host = "« " + shown_host(target) + " »";
    switch (facts.kind) {
    case LoadFailure::Offline:
        return "Cet ordinateur n'est connecté à aucun réseau.";
    case LoadFailure::HostNotFound:
        return "Le serveur " + host + " est introuvable : son nom ne correspond à aucune adresse.";
    case LoadFailure::Refused:
        return "Le serveur " + host + " a refusé la connexion.";
    case LoadFailure::TimedOut:
        return "Le serveur " + host + " n'a pas répondu à temps.";
    case LoadFailure::Tls:
        return "La connexion sécurisée à " + host + " a été refusée : " + tls_reasons(facts.tls_problems) + ".";
    case LoadFailure::HttpStatus:
        return "Le serveur " + host + " a répondu par une erreur (HTTP " + std::to_string(facts.http_status) + ").";
    case LoadFailure::Other:
    case LoadFailure::Stopped:
        break;
    }
    return "Le chargement depuis " + host + " a échoué.";
}

std::string load_error_page(url::Url const& target, LoadFailureFacts const& facts)
{
    bool const security = facts.kind == LoadFailure::Tls;
    std::string_view advice;
    switch (facts.kind) {
    case LoadFailure::Offline:
        advice = "Vérifiez le Wi-Fi ou le câble réseau. La page se rechargera d'elle-même au retour du réseau.";
        break;
    case LoadFailure::Tls:
        advice = "Quelqu'un pourrait tenter d'intercepter vos données : Uvo n'ouvrira pas cette connexion. Réessayez plus tard ou contactez votre administrateur réseau.";
        break;
    default:
        advice = "Vérifiez votre connexion à Internet, puis réessayez.";
        break;
    }
    // The engine's own words (in English) only where ours say nothing precise.
    std::string_view const detail = facts.kind == LoadFailure::Other ? std::string_view(facts.detail) : std::string_view();
    return page(security ? "Connexion non sécurisée" : "Impossible d'accéder à Uvo",
        load_failure_sentence(target, facts), advice, "Réessayer", detail, target.href(), security, true);
}

std::string renderer_gone_page(url::Url const& target, RendererEnd cause, bool again)
{
    std::string cause_text = cause == RendererEnd::OutOfMemory
        ? "La page a utilisé plus de mémoire que permis et a été arrêtée."
        : "Le processus qui affiche la page s'est arrêté de façon inattendue.";
    if (again)
        cause_text += " C'est la deuxième fois de suite, juste après le rechargement.";
    return page("La page a rencontré un problème", cause_text,
        again ? "Vous pouvez réessayer ; si le problème continue, quittez Uvo puis relancez-le."
              : "Rechargez-la pour reprendre où vous en étiez.",
        "Recharger", {}, target.href(), false, false);
}

shell::PermissionQuestion unresponsive_page_bar()
{
    return {
        "La page ne répond plus. Vous pouvez attendre qu'elle reprenne, ou la recharger.",
        "Recharger",
        "Attendre",
        shell::PermissionAnswer::Refuse,
        shell::PermissionAnswer::Refuse,
    };
}

RendererVerdict RendererCrashGuard::decide(Clock::time_point now, RendererEnd cause)
{
    bool const again = m_last && now - *m_last < kRendererAgainWindow;
    m_last = now;
    if (cause == RendererEnd::Crashed && !again)
        return { RendererAction::Reload, false };
    return { RendererAction::ShowPage, again };
}

std::optional<std::string> ReplacedPageGuard::decide(Clock::time_point now, std::string_view page, url::Url const& home)
{
    bool const again = m_last_load && now - *m_last_load < kAgainWindow;
    if (again && m_went_home)
        return std::nullopt;
    if (!again && page.empty())
        return std::nullopt;
    m_last_load = now;
    m_went_home = again;
    return again ? home.href() : std::string(page);
}

shell::ReplacedPageAnswer ReplacedPageGuard::answer(Clock::time_point now, shell::ReplacedPage const& page, url::Url const& home)
{
    if (page.kept)
        return { shell::ReplacedPageAction::BackToKeptPage, {} };
    auto address = decide(now, page.url_text, home);
    if (!address)
        return {};
    return { shell::ReplacedPageAction::Load, std::move(*address) };
}

}  // namespace uvo::core
