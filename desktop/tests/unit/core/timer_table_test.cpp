#include <gtest/gtest.h>

#include <uvo/core/timer_table.h>

#include "fake_shell.h"

namespace uvo::core {
namespace {

using namespace std::chrono_literals;

TEST(TimerTable, AFiredTimerReachesItsOwnerOnceAndACancelledOneNobody)
{
    testing::FakeApp app;
    TimerTable table(app);
    auto load = table.start(30s, { "main", PageTimer::LoadTimeout });
    auto retry = table.start(1s, { "main", PageTimer::Retry });
    auto popup = table.start(30s, { "popup-1", PageTimer::LoadTimeout });
    EXPECT_EQ(app.timers.size(), 3u);

    EXPECT_EQ(table.fired(retry), (TimerOwner { "main", PageTimer::Retry }));
    EXPECT_EQ(table.fired(retry), std::nullopt) << "once";

    auto const cancelled = popup;
    table.cancel(popup);
    EXPECT_EQ(popup, 0u);
    EXPECT_FALSE(app.timers.contains(cancelled));
    EXPECT_EQ(table.fired(cancelled), std::nullopt) << "a cancelled timer that fired all the same";

    app.log.clear();
    shell::TimerId none = 0;
    table.cancel(none);
    EXPECT_TRUE(app.log.calls.empty()) << "0 is no timer";
    EXPECT_EQ(table.fired(0), std::nullopt);
    EXPECT_EQ(table.fired(load), (TimerOwner { "main", PageTimer::LoadTimeout }));
}

}  // namespace
}  // namespace uvo::core
