#pragma once

// The application over the fake shell with its main window made, as after
// the set-up step, for the tests that drive a window's page events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <uvo/core/app.h>
#include <uvo/shell/window.h>

#include "fake_shell.h"

namespace uvo::testing {

// The calls after the log was last cleared that start with `prefix`.
inline std::vector<std::string> calls_of(FakeApp const& app, std::string_view prefix) { return app.log.starting_with(prefix); }

// The application with its main window made, as after the set-up step.
struct Started {
    FakeApp app;
    std::unique_ptr<core::Application> application { make_application(app) };
    shell::Window& main;

    Started()
        : main(open_main(*application))
    {
        app.events = application.get();
        app.log.clear();
    }

    static shell::Window& open_main(core::Application& application)
    {
        auto opened = application.open_main_window(true);
        EXPECT_TRUE(opened);
        return **opened;
    }
    FakeWindow& window() { return *app.main_window(); }
};

}  // namespace uvo::testing
