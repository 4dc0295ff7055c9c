#pragma once
// The steps from the backend's start to a window's first frames on screen,
// each a GLib debug message of its own domain carrying the monotonic clock in
// microseconds (CLOCK_MONOTONIC, which a benchmark reads too). GLib drops them
// unless G_MESSAGES_DEBUG names the domain (or "all"), and then nothing of the
// frames is even watched; nothing of the application reads that variable.
//   G_MESSAGES_DEBUG=uvo-start uvo 2>&1 | grep uvo-start

#include <gtk/gtk.h>

#include "../engine/start_step.h"

namespace uvo::linux_backend {

namespace start_trace_detail {

struct Step {
    char const* what;
    char const* label; // interned
    int left;
};

inline void count(gpointer data)
{
    auto* step = static_cast<Step*>(data);
    if (step->left > 0) {
        --step->left;
        trace_step(step->what, step->label);
    }
}

inline gboolean on_event(GtkWidget*, GdkEvent*, gpointer data)
{
    count(data);
    return FALSE;
}

inline gboolean on_draw(GtkWidget*, cairo_t*, gpointer data)
{
    count(data);
    return FALSE;
}

inline void on_clock(GdkFrameClock*, gpointer data)
{
    count(data);
}

// Owned by `owner` under the step's name.
inline Step* step_of(gpointer owner, char const* what, char const* label, int times)
{
    auto* step = new Step { what, g_intern_string(label), times };
    g_object_set_data_full(G_OBJECT(owner), what, step, [](gpointer data) { delete static_cast<Step*>(data); });
    return step;
}

}  // namespace start_trace_detail

// The window's map and its first frames: the first draws of the toplevel and
// of the web view and the first paints of the window's frame clock (the window
// must be realised for its clock to be watched).
inline void trace_first_frames(GtkWidget* window, GtkWidget* view, char const* label)
{
    using namespace start_trace_detail;
    if (!start_trace_wanted())
        return;
    constexpr int kFrames = 12;
    g_signal_connect(window, "map-event", G_CALLBACK(on_event), step_of(window, "window-mapped", label, 1));
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), step_of(window, "window-draw", label, kFrames));
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), step_of(view, "view-drawn", label, kFrames));
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(window))
        g_signal_connect(clock, "after-paint", G_CALLBACK(on_clock), step_of(clock, "frame-painted", label, kFrames));
}

}  // namespace uvo::linux_backend
