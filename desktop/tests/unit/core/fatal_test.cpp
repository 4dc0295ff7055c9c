// The fatal stop (fatal.cpp): its one line and its status, whatever the
// standard error stream is. The line's writer is tested in
// tests/unit/system/.

#include <gtest/gtest.h>

#include <unistd.h>

#include <uvo/core/fatal.h>

namespace uvo::core {
namespace {

TEST(FatalDeathTest, MessageColonCauseAndStatus)
{
    EXPECT_EXIT(fatal_stop(kStartupFailureMessage, "pas d'affichage"), ::testing::ExitedWithCode(1), "^démarrage d'Uvo impossible: pas d'affichage\n$");
    EXPECT_EXIT(fatal_stop("x", "y", 7), ::testing::ExitedWithCode(7), "^x: y\n$");
}

TEST(FatalDeathTest, StopsWithStandardErrorClosed)
{
    EXPECT_EXIT(
        {
            ::close(STDERR_FILENO);
            fatal_stop("x", "y", 3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace uvo::core
