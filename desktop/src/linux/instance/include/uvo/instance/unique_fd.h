/*
 * Passes one descriptor between owners by move alone: release() empties the source and reset()
 * closes what the target held, so a single object closes each.
 */
#pragma once

// An owned file descriptor, closed on destruction.

#include <unistd.h>

namespace uvo::instance {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return m_fd; }
    // The caller must now close the returned descriptor.
    [[nodiscard]] int release() noexcept
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // `fd` must not be the descriptor already held, which would be closed and then kept.
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            (void)::close(m_fd);  // nothing to do about a failed close
        m_fd = fd;
    }
    // Descriptor 0 is valid and counts as held.
    explicit operator bool() const noexcept { return m_fd >= 0; }

private:
    int m_fd { -1 };
};

}  // namespace uvo::instance
