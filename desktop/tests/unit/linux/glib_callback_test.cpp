#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <gio/gio.h>

#include <uvo/linux/glib_callback.h>
#include <uvo/linux/glib_ptr.h>

namespace uvo::linux_backend {
namespace {

struct Listener {
    std::string seen;
    int ticks { 0 };

    // GSimpleAction's "activate": the parameter, then the user data.
    void on_activate(GSimpleAction*, GVariant* parameter) { seen = g_variant_get_string(parameter, nullptr); }
    gboolean on_tick()
    {
        ++ticks;
        return ticks < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    void on_throw(GSimpleAction*, GVariant*) const { throw std::runtime_error("signal impossible"); }
};

// A source whose user data is a plain counter.
gboolean count_down(gpointer data)
{
    return --*static_cast<int*>(data) > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void throw_at_once(gpointer) { throw std::runtime_error("rappel impossible"); }

TEST(GlibCallback, ASignalAndASourceReachTheMemberOfTheirUserData)
{
    Listener listener;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("ouvrir", G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(glib_callback<&Listener::on_activate>), &listener);
    g_action_activate(G_ACTION(action.get()), g_variant_new_string("uvo://auth"));
    EXPECT_EQ(listener.seen, "uvo://auth");

    // A GSourceFunc's answer goes back to GLib: the source runs three times.
    g_autoptr(GMainContext) context = g_main_context_new();
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_callback(source, glib_callback<&Listener::on_tick>, &listener, nullptr);
    g_source_attach(source, context);
    for (int i = 0; i < 10 && !g_source_is_destroyed(source); ++i)
        g_main_context_iteration(context, FALSE);
    EXPECT_EQ(listener.ticks, 3);

    // A free function gets the user data as GLib gives it.
    int left = 2;
    g_autoptr(GSource) countdown = g_idle_source_new();
    g_source_set_callback(countdown, glib_callback<&count_down>, &left, nullptr);
    g_source_attach(countdown, context);
    for (int i = 0; i < 10 && !g_source_is_destroyed(countdown); ++i)
        g_main_context_iteration(context, FALSE);
    EXPECT_EQ(left, 0);
}

TEST(GlibCallback, AnExceptionStopsTheProcessInsteadOfUnwindingThroughGlib)
{
    Listener listener;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("quitter", nullptr));
    g_signal_connect(action.get(), "activate", G_CALLBACK(glib_callback<&Listener::on_throw>), &listener);
    EXPECT_EXIT(g_action_activate(G_ACTION(action.get()), nullptr), ::testing::ExitedWithCode(1),
        "^erreur interne d'Uvo: signal impossible\n$");
    EXPECT_EXIT(glib_callback<&throw_at_once>(nullptr), ::testing::ExitedWithCode(1), "^erreur interne d'Uvo: rappel impossible\n$");
}

}  // namespace
}  // namespace uvo::linux_backend
