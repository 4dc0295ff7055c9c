// The first instance's receiving side: acknowledgements come from the
// guard's thread whatever the main loop does, and the launches reach the
// main context in their order, never after the watch is gone; once told to
// stop, it acknowledges nothing more and what it took comes first.

#include "instance_watch.h"

#include <uvo/core/launch_forward.h>
#include <uvo/instance/protocol.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using uvo::instance::UniqueFd;
using uvo::linux_backend::InstanceWatch;

class InstanceWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/uvo-watch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_address.sun_family = AF_UNIX;
        std::string const path = m_folder + "/sic";
        path.copy(m_address.sun_path, sizeof m_address.sun_path - 1);
        m_main = g_main_context_new();
    }
    void TearDown() override
    {
        g_main_context_unref(m_main);
        std::filesystem::remove_all(m_folder);
    }

    UniqueFd listening()
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr const*>(&m_address), sizeof m_address), 0);
        EXPECT_EQ(::listen(fd.get(), 16), 0);
        return fd;
    }

    // Connects and sends one launch; returns the connection.
    UniqueFd send_launch(std::string const& argument)
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr const*>(&m_address), sizeof m_address), 0);
        std::string const frame = uvo::instance::frame_message(uvo::core::kLaunchForwardFormat,
            uvo::core::encode_launch_forward("/home", { "uvo", argument }));
        EXPECT_EQ(::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        return fd;
    }

    static bool acknowledged(UniqueFd const& fd, int wait_ms = 5000)
    {
        pollfd entry { fd.get(), POLLIN, 0 };
        char byte = 0;
        return ::poll(&entry, 1, wait_ms) == 1 && ::recv(fd.get(), &byte, 1, 0) == 1 && byte == uvo::instance::kAcknowledgement;
    }

    // The first instance closed the connection (or reset it) without a byte.
    static bool closed_unanswered(UniqueFd const& fd)
    {
        pollfd entry { fd.get(), POLLIN, 0 };
        char byte = 0;
        if (::poll(&entry, 1, 5000) != 1)
            return false;
        ssize_t const got = ::recv(fd.get(), &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    // Runs the main context until `count` launches arrived, for at most `limit`.
    void run_main_until(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (m_received.size() < count && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(m_main, FALSE) || (std::this_thread::sleep_for(std::chrono::milliseconds(1)), true);
    }

    uvo::instance::InstanceEndpoint::Callback record()
    {
        return [this](uvo::instance::ForwardedLaunch const& launch) {
            m_received.push_back(launch.launch.args.back());
            m_threads.push_back(std::this_thread::get_id());
        };
    }

    std::string m_folder;
    sockaddr_un m_address {};
    GMainContext* m_main { nullptr };
    std::vector<std::string> m_received;
    std::vector<std::thread::id> m_threads;
};

TEST_F(InstanceWatchTest, AcknowledgesWhileTheMainLoopIsBusyAndDeliversOnTheMainThreadInOrder)
{
    InstanceWatch watch(listening(), ::getuid(), record(), m_main);
    // The main context is not run: its loop is busy elsewhere.
    std::vector<UniqueFd> connections;
    for (char const* link : { "uvo://one", "uvo://two", "uvo://three" }) {
        connections.push_back(send_launch(link));
        EXPECT_TRUE(acknowledged(connections.back())) << link;
    }
    EXPECT_TRUE(m_received.empty());

    run_main_until(3);
    EXPECT_EQ(m_received, (std::vector<std::string> { "uvo://one", "uvo://two", "uvo://three" }));
    for (auto const& id : m_threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(InstanceWatchTest, ALaunchStillWaitingForTheMainLoopIsDroppedWithTheWatch)
{
    UniqueFd connection;
    {
        InstanceWatch watch(listening(), ::getuid(), record(), m_main);
        connection = send_launch("uvo://late");
        ASSERT_TRUE(acknowledged(connection));
    }
    run_main_until(1, std::chrono::milliseconds(300));
    EXPECT_TRUE(m_received.empty());
}

TEST_F(InstanceWatchTest, StoppedItAnswersNoMoreLaunchesAndDeliversWhatItTookBeforeItsLastCall)
{
    // What a quitting first instance does: stop taking launches, then end
    // its loop from the call, which comes after the launches it took.
    UniqueFd late;
    {
        InstanceWatch watch(listening(), ::getuid(), record(), m_main);
        std::vector<UniqueFd> taken;
        for (char const* link : { "uvo://one", "uvo://two" }) {
            taken.push_back(send_launch(link));
            ASSERT_TRUE(acknowledged(taken.back())) << link;
        }
        watch.stop_taking([this] { m_received.push_back("loop ends"); });

        late = send_launch("uvo://late");
        EXPECT_FALSE(acknowledged(late, 300));
        run_main_until(3);
        EXPECT_EQ(m_received, (std::vector<std::string> { "uvo://one", "uvo://two", "loop ends" }));
    }
    // The watch gone, the late launcher is told, unanswered, and goes back
    // to the lock; its launch never reached this instance.
    EXPECT_TRUE(closed_unanswered(late));
    run_main_until(4, std::chrono::milliseconds(300));
    EXPECT_EQ(m_received.size(), 3u);
}

}  // namespace
