#include <uvo/core/app.h>

#include <algorithm>

#include <uvo/core/app_address.h>
#include <uvo/core/deep_link.h>
#include <uvo/core/fatal.h>
#include <uvo/core/main_window.h>
#include <uvo/core/shortcut.h>
#include <uvo/core/tray.h>

namespace uvo::core {

bool started_at_login(std::vector<std::string> const& args)
{
    return std::find(args.begin(), args.end(), kStartupFlag) != args.end();
}

Result<> set_up_app(shell::App& app)
{
    url::Url const address = app_url(app.config());
    bool const at_login = started_at_login(app.args());
    if (auto built = build_main_window(app, address, !at_login); !built)
        return built;
    if (auto tray = build_tray(app); !tray)
        return tray;
    claim_shortcut(app);
    set_up_deep_links(app);
    return {};
}

void set_up_or_stop(shell::App& app)
{
    auto set_up = set_up_app(app);
    if (!set_up)
        fatal_stop(kSetUpFailureMessage, set_up.error().message);
}

void on_second_launch(shell::App& app, std::vector<std::string> const& args, std::string const& working_directory)
{
    (void)working_directory; // links are absolute; nothing is resolved against it
    app.url_schemes().hand_over(args);
    show_main_window(app, false);
}

void on_quit_request(shell::App& app)
{
    app.exit(0);
}

}  // namespace uvo::core
