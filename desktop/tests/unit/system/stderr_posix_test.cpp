// The diagnostic line's writer on POSIX systems (stderr_posix.cpp): it never
// blocks nor dies, whatever fd 2 is, and writes a line whole.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <uvo/system/stderr.h>

namespace uvo::system {
namespace {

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
        bool const written = write_stderr_line(line);
        ::_exit(written ? 10 : 11);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    if (!WIFEXITED(status))
        return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

TEST(StderrLinePosix, NeverBlocksNorDies)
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

TEST(StderrLinePosix, ConsumesItsOwnSigpipeOnly)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_FALSE(write_line_to(fds[1], "x\n"));
    ::close(fds[1]);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
}

TEST(StderrLinePosix, WholeLineInOneWrite)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string const line = "[uvo] une ligne\n";
    EXPECT_TRUE(write_line_to(fds[1], line));
    ::close(fds[1]);
    std::string got(64, '\0');
    auto const n = ::read(fds[0], got.data(), got.size());
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, line);
}

}  // namespace
}  // namespace uvo::system
