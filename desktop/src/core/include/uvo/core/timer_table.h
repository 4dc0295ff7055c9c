#pragma once

// The application's timers and who each belongs to. Every timer the core
// starts goes through one table, which names its owner (a window's page
// session, and what the timer is for there), so that a fired timer reaches
// its owner by one look-up and a timer nobody owns any more is ignored.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <uvo/shell/app.h>
#include <uvo/shell/types.h>

namespace uvo::core {

// What a page session's timer is for.
enum class PageTimer : std::uint8_t {
    LoadTimeout,  // the top-level load has had no answer for too long
    Retry,        // the next try of a failed load of the app's page
};

struct TimerOwner {
    std::string window_label;
    PageTimer purpose {};
    friend bool operator==(TimerOwner const&, TimerOwner const&) = default;
};

class TimerTable {
public:
    explicit TimerTable(shell::App& app)
        : m_app(app)
    {
    }

    // Starts a one-shot timer of the main loop for `owner`.
    [[nodiscard]] shell::TimerId start(std::chrono::milliseconds delay, TimerOwner owner);
    // Cancels `timer` when it is one (not 0) and sets it to 0.
    void cancel(shell::TimerId& timer);
    // The owner of a timer that fired, which the table then forgets; none
    // for a timer it does not know (0, or one cancelled meanwhile).
    [[nodiscard]] std::optional<TimerOwner> fired(shell::TimerId timer);

private:
    shell::App& m_app;
    std::map<shell::TimerId, TimerOwner> m_owners;
};

}  // namespace uvo::core
