/*
 * Checks the words and the HTML shown in place of a page that failed to load or whose renderer
 * died, and the guard that chooses between a reload and such a page. Load failures go through
 * load_failure_sentence, whose text load_error_page then embeds escaped; dead renderers go through
 * renderer_gone_page. RendererCrashGuard keeps state between calls, so its steps have to be played
 * in order, each with its own time.
 */
#include <gtest/gtest.h>

#include <uvo/core/page_errors.h>

namespace uvo::core {
namespace {

url::Url parsed(std::string_view text)
{
    auto u = url::parse(text);
    EXPECT_TRUE(u.has_value()) << text;
    return *u;
}

bool contains(std::string const& haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string::npos;
}

TEST(PageErrors, EachFailureSaysWhatHappenedInPlainWords)
{
    auto const target = parsed("https://uvo.app/tableau?x=1");
    struct Case {
        LoadFailureFacts facts;
        std::string_view expected;
    };
    // The TLS flags add up: two bits give two reasons joined by a comma, and no bit at all falls
    // back to a general reason. The engine's own text, such as "boom", stays out of the sentence
    // even for Other.
    Case const cases[] = {
        { { LoadFailure::Offline, 0, {} }, "Cet ordinateur n'est connecté à aucun réseau." },
        { { LoadFailure::HostNotFound, 0, {} }, "Le serveur « uvo.app » est introuvable : son nom ne correspond à aucune adresse." },
        { { LoadFailure::Refused, 0, {} }, "Le serveur « uvo.app » a refusé la connexion." },
        { { LoadFailure::TimedOut, 0, {} }, "Le serveur « uvo.app » n'a pas répondu à temps." },
        { { LoadFailure::Tls, kTlsExpired, {} }, "La connexion sécurisée à « uvo.app » a été refusée : son certificat a expiré." },
        { { LoadFailure::Tls, kTlsUnknownIssuer | kTlsBadIdentity, {} },
            "La connexion sécurisée à « uvo.app » a été refusée : son certificat n'est pas signé par une autorité reconnue, "
            "son certificat est émis pour un autre nom que celui du serveur." },
        { { LoadFailure::Tls, 0, {} }, "La connexion sécurisée à « uvo.app » a été refusée : la connexion sécurisée n'a pas pu être établie." },
        { { LoadFailure::Other, 0, "boom" }, "Le chargement depuis « uvo.app » a échoué." },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(load_failure_sentence(target, c.facts), c.expected);
        // The page carries the same sentence.
        EXPECT_TRUE(contains(load_error_page(target, c.facts), html_escape(c.expected))) << c.expected;
    }
    // A port is part of what the user knows the server by.
    EXPECT_EQ(load_failure_sentence(parsed("http://127.0.0.1:47815/"), { LoadFailure::Refused, 0, {} }),
        "Le serveur « 127.0.0.1:47815 » a refusé la connexion.");
}

TEST(PageErrors, ThePageRetriesTheFailedAddressAndOffersNoWayPastACertificate)
{
    auto const target = parsed("https://uvo.app/a?b=1#c");
    auto const tls = load_error_page(target, { LoadFailure::Tls, kTlsUnknownIssuer, "Unacceptable TLS certificate" });
    EXPECT_TRUE(contains(tls, ">Réessayer</button>"));
    // The button has to carry the query and the fragment too, or a retry would land on another
    // place than the one that failed.
    EXPECT_TRUE(contains(tls, "data-href=\"https://uvo.app/a?b=1#c\""));
    EXPECT_TRUE(contains(tls, "location.replace(this.dataset.href)"));
    EXPECT_TRUE(contains(tls, "<html lang=\"fr\">"));
    // One button only, and the engine's English words are not shown.
    EXPECT_EQ(tls.find("<button"), tls.rfind("<button"));
    EXPECT_FALSE(contains(tls, "Unacceptable"));
    EXPECT_TRUE(contains(tls, "#b3261e"));
    // This colour sets a TLS failure apart, so a plain refused connection must not have it.
    EXPECT_FALSE(contains(load_error_page(target, { LoadFailure::Refused, 0, {} }), "#b3261e"));
}

TEST(PageErrors, OutsideTextIsEscaped)
{
    // A quote in the address and markup in the engine's message.
    auto const target = parsed("http://uvo.app/x'\"><script>");
    // Unlike the TLS page above, the page for Other does show the engine's message, which is why
    // it has to be escaped.
    auto const html = load_error_page(target, { LoadFailure::Other, 0, "<img src=x onerror=alert(1)>&" });
    EXPECT_FALSE(contains(html, "<img"));
    EXPECT_TRUE(contains(html, "&lt;img src=x onerror=alert(1)&gt;&amp;"));
    // The first script tag must be the page's own, the one that begins with addEventListener. A
    // raw tag from the address or the message placed before it would be found first and make the
    // two positions differ.
    EXPECT_EQ(html.find("<script>"), html.find("<script>addEventListener"));
    auto const attr = html.find("data-href=\"");
    ASSERT_NE(attr, std::string::npos);
    // The opening text data-href=" is 11 characters long, so the value starts at attr + 11 and
    // runs to the next double quote. An unescaped quote inside the address would cut it short and
    // fail the comparison.
    auto const end = html.find('"', attr + 11);
    EXPECT_EQ(html.substr(attr + 11, end - attr - 11), html_escape(target.href()));
    EXPECT_EQ(html_escape("a&<>\"'b"), "a&amp;&lt;&gt;&quot;&#39;b");
}

TEST(PageErrors, RendererPageNamesTheCauseAndTheRepeat)
{
    auto const target = parsed("https://uvo.app/doc");
    auto const first = renderer_gone_page(target, RendererEnd::Crashed, false);
    EXPECT_TRUE(contains(first, html_escape("s'est arrêté de façon inattendue")));
    EXPECT_TRUE(contains(first, ">Recharger</button>"));
    EXPECT_TRUE(contains(first, "data-href=\"https://uvo.app/doc\""));
    EXPECT_FALSE(contains(first, "deuxième fois"));
    // No automatic reload of any kind on this page.
    EXPECT_FALSE(contains(first, "addEventListener"));
    // The last argument says that the renderer died again shortly before; it adds the "deuxième
    // fois" wording, while the cause picks the rest of the sentence.
    EXPECT_TRUE(contains(renderer_gone_page(target, RendererEnd::OutOfMemory, true), "plus de mémoire"));
    EXPECT_TRUE(contains(renderer_gone_page(target, RendererEnd::Crashed, true), "deuxième fois"));
}

TEST(PageErrors, CrashGuardReloadsOnceThenShowsThePage)
{
    using namespace std::chrono_literals;
    using A = RendererAction;
    RendererCrashGuard guard;
    // The guard is handed its times instead of reading a clock, so the steps below cover a minute
    // without waiting.
    auto const t0 = RendererCrashGuard::Clock::time_point {} + 1000s;
    struct Step {
        std::chrono::seconds at;
        RendererEnd cause;
        A action;
        bool again;
    };
    // The death at 12 s is 12 s after the first but 9 s after the second, and still counts as a
    // repeat; the one at 30 s comes 18 s after the last and does not. At 60 s the action and the
    // flag part ways: the page is shown although nothing is repeated.
    Step const steps[] = {
        { 0s, RendererEnd::Crashed, A::Reload, false },     // first: back at once
        { 3s, RendererEnd::Crashed, A::ShowPage, true },    // again right away: no loop
        { 12s, RendererEnd::Crashed, A::ShowPage, true },   // each death restarts the window
        { 30s, RendererEnd::Crashed, A::Reload, false },    // long after: back at once
        { 60s, RendererEnd::OutOfMemory, A::ShowPage, false },  // a reload would only repeat it
        { 61s, RendererEnd::OutOfMemory, A::ShowPage, true },
    };
    for (auto const& step : steps) {
        // One guard serves the whole table, so every verdict depends on the deaths fed to it
        // before.
        auto const verdict = guard.decide(t0 + step.at, step.cause);
        EXPECT_EQ(verdict.action, step.action) << step.at.count();
        EXPECT_EQ(verdict.again, step.again) << step.at.count();
    }
}

}  // namespace
}  // namespace uvo::core
