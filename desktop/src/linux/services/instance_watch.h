#pragma once

// The receiving side of the single-instance guard. The launcher claimed the
// instance and hands us the listening endpoint (a Unix stream socket in the
// user's private runtime folder); a thread of the guard's own watches it and
// every accepted connection on a GLib main context of its own, never
// blocking. The guard's InstanceEndpoint does the rest: peers of another
// user are closed at once, messages over 1 MiB are dropped, unknown message
// numbers are acknowledged and ignored, and each decoded LaunchForward is
// handed to the main thread, where the callback runs, and acknowledged on
// that thread at once. So a second launch ends as soon as its message is read,
// whatever the main loop is busy with (drawing the window it just showed
// for the launch before, say), and the application's code still runs on
// the main thread alone. Two timers keep it bounded: one closes the
// connections that have not delivered within their deadline, one rests the
// listening watch for a moment when the process is out of descriptors (a
// level-triggered watch on a backlog it cannot accept would spin).
//
// `main_context` is where the callbacks run (the default one: the GTK main
// loop's); a launch still waiting for it when the watch goes is dropped.
//
// A quitting first instance calls stop_taking before its loop ends: from
// then on nothing is read or acknowledged, and the launches it took before
// reach the main context ahead of the loop's end. A launcher that connects
// after that (or had not delivered yet) stays unanswered until the watch
// goes and closes its connection with the listening socket; the launcher
// then goes back to the lock and becomes the first instance once this
// process has ended, as after a crash.

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <glib.h>
#include <sys/types.h>

#include <uvo/instance/endpoint.h>

namespace uvo::linux_backend {

class InstanceWatch {
public:
    InstanceWatch(instance::UniqueFd listen_fd, uid_t uid, instance::InstanceEndpoint::Callback on_launch,
        GMainContext* main_context = nullptr);
    ~InstanceWatch();
    InstanceWatch(InstanceWatch const&) = delete;
    InstanceWatch& operator=(InstanceWatch const&) = delete;

    // On the main thread: ends the guard thread (no launch is acknowledged
    // once this returns) and runs `then` on the main context after every
    // launch taken before has been delivered there.
    void stop_taking(std::function<void()> then);

private:
    // What a posted launch needs on the main thread; `alive` goes false when
    // the watch does, so that a launch posted before is not delivered after.
    struct Delivery {
        instance::InstanceEndpoint::Callback on_launch;
        bool alive { true };
    };

    void post(instance::ForwardedLaunch const& launch);
    void stop_thread();
    // On the main thread: a posted launch to its watch's callback, unless
    // the watch has gone (glib_callback).
    static gboolean deliver(gpointer posted);
    // On the main thread: what stop_taking was given (glib_callback).
    static gboolean run_after_launches(gpointer call);
    void watch_listen_fd();
    guint attach(GSource* source);
    void watch_connection(int fd);
    // The guard thread's sources, each the toolkit's arguments but the
    // user data (glib_callback).
    gboolean on_listen_readable(gint fd, GIOCondition condition);
    gboolean on_connection_readable(gint fd, GIOCondition condition);
    gboolean on_deadline();
    gboolean on_resume();
    void unwatch(int fd);
    void arm_deadline();

    std::shared_ptr<Delivery> m_delivery;  // read and changed on the main thread only
    GMainContext* m_main_context;
    GMainContext* m_context;  // the guard thread's
    GMainLoop* m_loop;
    instance::InstanceEndpoint m_endpoint;
    // Sources of m_context, touched on the guard thread only while it runs.
    guint m_listen_source { 0 };
    guint m_deadline_source { 0 };
    guint m_resume_source { 0 };
    std::map<int, guint> m_connection_sources;
    std::thread m_thread;
};

}  // namespace uvo::linux_backend
