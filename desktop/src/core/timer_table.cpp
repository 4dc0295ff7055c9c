#include <uvo/core/timer_table.h>

#include <utility>

namespace uvo::core {

shell::TimerId TimerTable::start(std::chrono::milliseconds delay, TimerOwner owner)
{
    auto const timer = m_app.start_timer(delay);
    m_owners[timer] = std::move(owner);
    return timer;
}

void TimerTable::cancel(shell::TimerId& timer)
{
    if (!timer)
        return;
    m_owners.erase(timer);
    m_app.cancel_timer(std::exchange(timer, 0));
}

std::optional<TimerOwner> TimerTable::fired(shell::TimerId timer)
{
    auto found = m_owners.find(timer);
    if (found == m_owners.end())
        return std::nullopt;
    auto owner = std::move(found->second);
    m_owners.erase(found);
    return owner;
}

}  // namespace uvo::core
