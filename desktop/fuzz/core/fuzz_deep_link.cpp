// handle_deep_link on any link the recognition lets through: never crashes,
// navigates only to the sign-in page of the app origin, and never notifies
// the page.
#include <cstdlib>

#include "fake_shell.h"

#include <uvo/core/deep_link.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const argument(reinterpret_cast<char const*>(data), size);
    static std::vector<std::string> const schemes { "uvo" };
    static uvo::url::Url const app_address = *uvo::url::parse("https://uvo.example");
    auto const link = uvo::core::recognise_link({ "/usr/bin/uvo", argument }, schemes);
    if (!link)
        return 0;
    uvo::testing::FakeApp app;
    auto& window = app.add_window("main");
    uvo::core::handle_deep_link(app, app_address, *link);
    for (auto const& target : window.navigations) {
        if (!target.starts_with("https://uvo.example/connexion-bureau?code="))
            std::abort();
    }
    if (window.navigations.size() > 1 || !window.scripts.empty())
        std::abort();
    return 0;
}
