#include <gtest/gtest.h>

#include <uvo/core/missing_engine.h>

namespace uvo::core {
namespace {

// One message on every system: the same sentence naming the engine, and
// where to get it.
TEST(MissingEngine, OneMessageNamingTheEngineAndHowToGetIt)
{
    struct Case {
        WebEngine engine;
        CannotOpenMessage message;
    };
    Case const cases[] = {
        { WebEngine::WebKitGtk,
            { "Uvo", "Uvo ne peut pas s'ouvrir : le moteur de vue web WebKitGTK 4.1 n'est pas installé sur cet ordinateur.",
                "Installez le paquet « libwebkit2gtk-4.1-0 » (par exemple : sudo apt install libwebkit2gtk-4.1-0), puis relancez Uvo." } },
        { WebEngine::WebView2,
            { "Uvo", "Uvo ne peut pas s'ouvrir : le moteur de vue web Microsoft Edge WebView2 n'est pas installé sur cet ordinateur.",
                "Téléchargez-le gratuitement sur https://developer.microsoft.com/microsoft-edge/webview2/ (programme « Evergreen Bootstrapper ») "
                "et installez-le, puis relancez Uvo." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message.text);
        EXPECT_EQ(missing_engine_message(c.engine), c.message);
    }
}

}  // namespace
}  // namespace uvo::core
