#include <uvo/system/stderr.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace uvo::system {

namespace {

// Holds SIGPIPE back on this thread for the lifetime of the guard. A write to
// a pipe without reader then fails with EPIPE instead of ending the process;
// the SIGPIPE it raised is consumed before the old mask comes back, unless
// one was already pending before (it then stays for its owner).
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &pipe_set, &m_old_mask) == 0;
    }

    ~SigpipeGuard()
    {
        if (!m_blocked)
            return;
        if (!m_was_pending) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            timespec const no_wait {};
            while (sigtimedwait(&pipe_set, nullptr, &no_wait) == -1 && errno == EINTR) {
            }
        }
        (void)pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr); // cannot fail with a valid mask
    }

    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;

private:
    sigset_t m_old_mask {};
    bool m_blocked { false };
    bool m_was_pending { false };
};

// Whether `fd` takes data now; false for a closed descriptor, a pipe without
// reader or a full pipe, so that the write that follows cannot block.
bool ready_for_writing(int fd)
{
    pollfd entry { fd, POLLOUT, 0 };
    for (;;) {
        int const n = poll(&entry, 1, 0);
        if (n == -1 && errno == EINTR)
            continue;
        if (n != 1)
            return false;
        return (entry.revents & POLLOUT) != 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

}  // namespace

bool write_line_to(int fd, std::string_view line)
{
    SigpipeGuard const guard;
    int const saved_errno = errno;
    bool written = true;
    while (!line.empty()) {
        if (!ready_for_writing(fd)) {
            written = false;
            break;
        }
        ssize_t const n = ::write(fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            written = false;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    errno = saved_errno;
    return written;
}

bool write_stderr_line(std::string_view line)
{
    return write_line_to(STDERR_FILENO, line);
}

}  // namespace uvo::system
