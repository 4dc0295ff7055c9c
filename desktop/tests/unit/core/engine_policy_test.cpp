#include <gtest/gtest.h>

#include "fake_shell.h"

namespace uvo::core {
namespace {

// Every window the core makes, the main one and a page's popup alike, asks
// its engine for no preconnect, the growing hold on a hidden page's timers,
// the memory cache dropped when hidden, and dev tools in debug builds only.
TEST(EnginePolicy, EveryWindowAsksTheSame)
{
#ifdef NDEBUG
    bool const debug_build = false;
#else
    bool const debug_build = true;
#endif
    shell::EnginePolicy const expected {
        .link_preconnect = false,
        .growing_hidden_timer_hold = true,
        .drop_memory_cache_when_hidden = true,
        .dev_tools = debug_build,
    };
    testing::FakeApp app;
    auto application = testing::make_application(app);
    application->on_ready();
    ASSERT_TRUE(app.last_spec);
    EXPECT_EQ(app.last_spec->label, "main");
    EXPECT_EQ(app.last_spec->engine, expected);

    auto* popup = application->on_new_window(*app.main_window(), { shell::NewWindowSource::Script, true, "" });
    ASSERT_TRUE(popup);
    EXPECT_EQ(app.last_spec->label, popup->label());
    EXPECT_EQ(app.last_spec->engine, expected);
}

}  // namespace
}  // namespace uvo::core
