#pragma once

// The thin interfaces between the core and a backend (GTK on Linux, Win32 and
// WebView2 on Windows). The core hears every event through Events and asks
// for everything through App, Window and the services; a backend implements
// those and Backend by translating to toolkit calls, and decides nothing.
// The unit tests implement them with a recording fake. Nothing here offers
// pages a way to call the desktop: there is no command channel at all.
//
// Headers: types.h (the values), window.h (Window), app.h (App and the
// services), events.h (Events and the order of events) and this one.

#include <string>
#include <vector>

#include <uvo/base/error.h>
#include <uvo/shell/app.h>
#include <uvo/shell/events.h>

namespace uvo::shell {

// What a backend offers the core on top of the application handle: the
// desktop services, started one by one in the order the core calls them, and
// the event loop. Every start_* is called once, before run_loop; an error
// stops the start.
class Backend {
public:
    virtual ~Backend() = default;

    [[nodiscard]] virtual App& app() = 0;
    // Where every toolkit event goes from now on; called first.
    virtual void attach(Events& events) = 0;

    // Forwarded launches reach Events::on_forwarded_launch from now on (the
    // claim itself happened earlier, in the launcher or the process entry).
    [[nodiscard]] virtual Result<> start_instance_guard() = 0;
    [[nodiscard]] virtual Result<> start_url_schemes(std::vector<std::string> const& schemes) = 0;
    [[nodiscard]] virtual Result<> start_opener() = 0;
    // The login item starts the executable with `args` added.
    [[nodiscard]] virtual Result<> start_login_item(std::vector<std::string> const& args) = 0;
    // No shortcut yet: the set-up step registers the only one.
    [[nodiscard]] virtual Result<> start_shortcuts() = 0;
    // No icon yet: the set-up step creates it.
    [[nodiscard]] virtual Result<> start_tray() = 0;

    // Runs the event loop on this thread: calls Events::on_ready once when the
    // loop is ready, and returns the status given to App::exit once the loop
    // has ended.
    [[nodiscard]] virtual int run_loop() = 0;
};

}  // namespace uvo::shell
