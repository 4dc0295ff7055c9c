#pragma once
// One start-up step as a GLib debug message of the "uvo-start" domain, with
// the monotonic clock in microseconds (CLOCK_MONOTONIC, which a pid namespace
// shares, so the web process's steps line up with the UI process's). GLib
// only: the web process extension logs its own start with it. Dropped unless
// G_MESSAGES_DEBUG names the domain (or "all").

#include <glib.h>

namespace uvo::linux_backend {

inline constexpr char kStartTraceDomain[] = "uvo-start";

// One step: `what` names it, `label` the window it is about, if any.
inline void trace_step(char const* what, char const* label = "")
{
    g_log(kStartTraceDomain, G_LOG_LEVEL_DEBUG, "%" G_GINT64_FORMAT " %s%s%s", g_get_monotonic_time(), what,
        *label ? " " : "", label);
}

inline bool start_trace_wanted()
{
    return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kStartTraceDomain);
}

}  // namespace uvo::linux_backend
