#include <uvo/core/missing_engine.h>

#include <string>
#include <string_view>

#include <uvo/core/main_window.h>

namespace uvo::core {

namespace {

struct EngineFacts {
    std::string_view name;
    std::string_view how_to_install;
};

EngineFacts facts(WebEngine engine)
{
    switch (engine) {
    case WebEngine::WebKitGtk:
        return { "WebKitGTK 4.1", "Installez le paquet « libwebkit2gtk-4.1-0 » (par exemple : sudo apt install libwebkit2gtk-4.1-0)" };
    case WebEngine::WebView2:
        return { "Microsoft Edge WebView2",
            "Téléchargez-le gratuitement sur https://developer.microsoft.com/microsoft-edge/webview2/ "
            "(programme « Evergreen Bootstrapper ») et installez-le" };
    }
    return { "", "" };
}

}  // namespace

CannotOpenMessage missing_engine_message(WebEngine engine)
{
    auto const [name, how] = facts(engine);
    return {
        std::string(kMainWindowTitle),
        "Uvo ne peut pas s'ouvrir : le moteur de vue web " + std::string(name) + " n'est pas installé sur cet ordinateur.",
        std::string(how) + ", puis relancez Uvo.",
    };
}

}  // namespace uvo::core
