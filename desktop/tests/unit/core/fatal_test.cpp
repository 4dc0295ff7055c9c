#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uvo/core/fatal.h>
#include <uvo/system/stderr.h>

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

// Runs `writer` in a forked child after `prepare` set up its fd 2; the child
// reports write_stderr_line's answer in its exit status. An alarm turns a
// blocked write into a failure instead of a hung test.
int run_in_child(void (*prepare)(), std::string const& line)
{
    pid_t const child = ::fork();
    if (child == 0) {
        ::alarm(5);
        ::signal(SIGPIPE, SIG_DFL);
        prepare();
        bool const written = system::write_stderr_line(line);
        ::_exit(written ? 10 : 11);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    if (!WIFEXITED(status))
        return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

TEST(StderrLine, NeverBlocksNorDies)
{
    // fd 2 closed.
    EXPECT_EQ(run_in_child([] { ::close(STDERR_FILENO); }, "ligne\n"), 11);
    // fd 2 a pipe whose read end is closed: EPIPE, not SIGPIPE.
    EXPECT_EQ(run_in_child([] {
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(12);
        ::close(fds[0]);
        ::dup2(fds[1], STDERR_FILENO);
    }, "ligne\n"), 11);
    // fd 2 a full pipe whose reader never reads.
    EXPECT_EQ(run_in_child([] {
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(12);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        std::string const block(4096, 'x');
        while (::write(fds[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
        ::dup2(fds[1], STDERR_FILENO);
    }, "ligne\n"), 11);
    // fd 2 /dev/null: written.
    EXPECT_EQ(run_in_child([] {
        int const fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, STDERR_FILENO);
    }, "ligne\n"), 10);
}

TEST(StderrLine, ConsumesItsOwnSigpipeOnly)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_FALSE(system::write_line_to(fds[1], "x\n"));
    ::close(fds[1]);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
}

TEST(StderrLine, WholeLineInOneWrite)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string const line = "[uvo] une ligne\n";
    EXPECT_TRUE(system::write_line_to(fds[1], line));
    ::close(fds[1]);
    std::string got(64, '\0');
    auto const n = ::read(fds[0], got.data(), got.size());
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, line);
}

}  // namespace
}  // namespace uvo::core
