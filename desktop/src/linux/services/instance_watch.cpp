#include "instance_watch.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <glib-unix.h>
#include <pthread.h>

#include <uvo/linux/glib_callback.h>

namespace uvo::linux_backend {

namespace {

struct PostedLaunch {
    std::shared_ptr<void> delivery;  // the watch's Delivery
    instance::ForwardedLaunch launch;
};

void free_posted(gpointer data)
{
    delete static_cast<PostedLaunch*>(data);
}

void free_after_launches(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

// Runs `call` on `context`'s thread after every source of its priority
// attached before: sources of one priority are dispatched in the order they
// were attached. `context` owns `data` from here on.
void post_in_order(GMainContext* context, GSourceFunc call, gpointer data, GDestroyNotify free_data)
{
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, call, data, free_data);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

InstanceWatch::InstanceWatch(instance::UniqueFd listen_fd, uid_t uid, instance::InstanceEndpoint::Callback on_launch, GMainContext* main_context)
    : m_delivery(std::make_shared<Delivery>(Delivery { std::move(on_launch) }))
    , m_main_context(main_context ? g_main_context_ref(main_context) : g_main_context_ref(g_main_context_default()))
    , m_context(g_main_context_new())
    , m_loop(g_main_loop_new(m_context, FALSE))
    , m_endpoint(std::move(listen_fd), uid, [this](instance::ForwardedLaunch const& launch) { post(launch); })
{
    watch_listen_fd();
    m_thread = std::thread([this] {
        (void)pthread_setname_np(pthread_self(), "uvo-instance");  // a name only helps debugging
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

InstanceWatch::~InstanceWatch()
{
    m_delivery->alive = false;
    stop_thread();
    // Every watch goes before the endpoint closes the descriptors.
    for (auto const& [fd, source] : m_connection_sources)
        g_source_destroy(g_main_context_find_source_by_id(m_context, source));
    for (guint source : { m_listen_source, m_deadline_source, m_resume_source }) {
        if (source)
            g_source_destroy(g_main_context_find_source_by_id(m_context, source));
    }
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    g_main_context_unref(m_main_context);
}

void InstanceWatch::stop_thread()
{
    if (!m_thread.joinable())
        return;
    // Quit from inside the loop, so that a quit before it runs is not lost;
    // a launch being read finishes first, acknowledgement and all.
    g_main_context_invoke(m_context, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
    m_thread.join();
}

void InstanceWatch::stop_taking(std::function<void()> then)
{
    stop_thread();
    // Posted like a launch, after all of them.
    auto* call = new std::function<void()>(std::move(then));
    post_in_order(m_main_context, glib_callback<&InstanceWatch::run_after_launches>, call, glib_callback<&free_after_launches>);
}

gboolean InstanceWatch::run_after_launches(gpointer call)
{
    (*static_cast<std::function<void()>*>(call))();
    return G_SOURCE_REMOVE;
}

void InstanceWatch::post(instance::ForwardedLaunch const& launch)
{
    // On the guard thread, before the acknowledgement: the launch goes to the
    // main thread, in the order the launches came.
    auto* posted = new PostedLaunch { m_delivery, launch };
    post_in_order(m_main_context, glib_callback<&InstanceWatch::deliver>, posted, glib_callback<&free_posted>);
}

gboolean InstanceWatch::deliver(gpointer posted)
{
    auto* waiting = static_cast<PostedLaunch*>(posted);
    auto* delivery = static_cast<Delivery*>(waiting->delivery.get());
    if (delivery->alive)
        delivery->on_launch(waiting->launch);
    return G_SOURCE_REMOVE;
}

guint InstanceWatch::attach(GSource* source)
{
    guint const id = g_source_attach(source, m_context);
    g_source_unref(source);
    return id;
}

void InstanceWatch::watch_listen_fd()
{
    if (m_endpoint.listen_fd() < 0)
        return;
    GSource* source = g_unix_fd_source_new(m_endpoint.listen_fd(), G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(glib_callback<&InstanceWatch::on_listen_readable>), this, nullptr);
    m_listen_source = attach(source);
}

void InstanceWatch::watch_connection(int fd)
{
    GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(glib_callback<&InstanceWatch::on_connection_readable>), this, nullptr);
    m_connection_sources[fd] = attach(source);
}

void InstanceWatch::unwatch(int fd)
{
    auto const found = m_connection_sources.find(fd);
    if (found == m_connection_sources.end())
        return;
    g_source_destroy(g_main_context_find_source_by_id(m_context, found->second));
    m_connection_sources.erase(found);
}

gboolean InstanceWatch::on_listen_readable(gint, GIOCondition)
{
    auto changes = m_endpoint.on_listen_readable();
    for (int fd : changes.closed)
        unwatch(fd);
    for (int fd : changes.opened)
        watch_connection(fd);
    if (changes.pause && m_listen_source) {
        g_source_destroy(g_main_context_find_source_by_id(m_context, m_listen_source));
        m_listen_source = 0;
        GSource* source = g_timeout_source_new(static_cast<guint>(instance::kListenPause.count()));
        g_source_set_callback(source, glib_callback<&InstanceWatch::on_resume>, this, nullptr);
        m_resume_source = attach(source);
    }
    arm_deadline();
    return G_SOURCE_CONTINUE;  // a paused watch is gone already: GLib ignores the answer
}

gboolean InstanceWatch::on_connection_readable(gint fd, GIOCondition)
{
    if (m_endpoint.on_connection_readable(fd) == instance::InstanceEndpoint::Watch::Keep)
        return G_SOURCE_CONTINUE;
    // The endpoint closed the descriptor already.
    m_connection_sources.erase(fd);
    return G_SOURCE_REMOVE;
}

void InstanceWatch::arm_deadline()
{
    // Deadlines come in acceptance order, so a timer already set is for the
    // earliest one.
    if (m_deadline_source)
        return;
    auto const next = m_endpoint.next_deadline();
    if (!next)
        return;
    auto const wait = std::chrono::ceil<std::chrono::milliseconds>(*next - instance::InstanceEndpoint::Clock::now());
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    g_source_set_callback(source, glib_callback<&InstanceWatch::on_deadline>, this, nullptr);
    m_deadline_source = attach(source);
}

gboolean InstanceWatch::on_deadline()
{
    m_deadline_source = 0;
    for (int fd : m_endpoint.expire(instance::InstanceEndpoint::Clock::now()))
        unwatch(fd);
    arm_deadline();
    return G_SOURCE_REMOVE;  // arm_deadline made a new source for the next one
}

gboolean InstanceWatch::on_resume()
{
    m_resume_source = 0;
    watch_listen_fd();
    return G_SOURCE_REMOVE;
}

}  // namespace uvo::linux_backend
