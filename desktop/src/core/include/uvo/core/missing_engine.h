#pragma once

// What the user is told when the web engine the pages are shown with is not
// installed: the one message box of the application's own, with one text on
// every system, naming the engine and how to install it. The cause goes to
// standard error with the set-up failure that follows.

#include <cstdint>
#include <string>

namespace uvo::core {

// The web engines the backends show pages with.
enum class WebEngine : std::uint8_t {
    WebKitGtk,  // WebKitGTK 4.1, a package of the system
    WebView2,   // the Microsoft Edge WebView2 Runtime
};

// A message box with one button that closes it: its title, its main line
// and the text below.
struct CannotOpenMessage {
    std::string title;
    std::string text;
    std::string detail;
    friend bool operator==(CannotOpenMessage const&, CannotOpenMessage const&) = default;
};

[[nodiscard]] CannotOpenMessage missing_engine_message(WebEngine engine);

}  // namespace uvo::core
