#include <uvo/instance/instance.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace uvo::instance;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/uvo-instance-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

GuardConfig test_config(std::string const& runtime_dir)
{
    GuardConfig config;
    config.identifier = "app.test.desktop";
    config.runtime_dir = runtime_dir;
    config.uid = ::getuid();
    config.connect_attempts = 4;
    config.connect_interval = 5ms;
    config.ack_timeout = 2s;
    return config;
}

UniqueFd connect_to(std::string const& path)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

FirstInstance claim_first(GuardConfig const& config)
{
    auto claim = claim_instance(config);
    EXPECT_TRUE(claim) << (claim ? "" : claim.error().message);
    EXPECT_TRUE(claim && std::holds_alternative<FirstInstance>(*claim));
    return std::get<FirstInstance>(std::move(*claim));
}

void send_all(int fd, std::string_view bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Bytes that arrived within a short wait; the acknowledgements are written
// before on_connection_readable returns, so nothing more is on its way.
std::string drain(int fd)
{
    std::string got;
    char buffer[64];
    pollfd entry { fd, POLLIN, 0 };
    while (::poll(&entry, 1, 20) > 0) {
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// A first instance's endpoint driven by hand, recording what it delivers.
struct Receiver {
    explicit Receiver(UniqueFd listen, EndpointLimits limits = {})
        : endpoint(std::move(listen), ::getuid(), [this](ForwardedLaunch const& f) { launches.push_back(f); }, limits)
    {
    }

    // Accepts and reads until nothing is left to do, as a main loop would.
    void pump()
    {
        for (int round = 0; round < 50; ++round) {
            auto changes = endpoint.on_listen_readable();
            for (int fd : changes.closed) {
                std::erase(fds, fd);
                ++removed;
            }
            fds.insert(fds.end(), changes.opened.begin(), changes.opened.end());
            std::vector<pollfd> entries;
            for (int fd : fds)
                entries.push_back({ fd, POLLIN, 0 });
            if (entries.empty() || ::poll(entries.data(), entries.size(), 10) <= 0)
                return;
            for (auto const& entry : entries) {
                if (entry.revents != 0 && endpoint.on_connection_readable(entry.fd) == InstanceEndpoint::Watch::Remove) {
                    std::erase(fds, entry.fd);
                    ++removed;
                }
            }
        }
    }

    // Serves from another thread until `done`: with no connection open it
    // waits on the listening socket, so a launch that connects late (a
    // loaded machine) is still served. Bounded: about ten seconds at most.
    void serve_until(std::atomic<bool> const& done)
    {
        for (int round = 0; round < 1000 && !done; ++round) {
            if (fds.empty()) {
                pollfd entry { endpoint.listen_fd(), POLLIN, 0 };
                (void)::poll(&entry, 1, 10);
            }
            pump();
        }
    }

    // Sends through a non-blocking client while pumping, for messages larger
    // than the socket's buffer.
    void send_pumping(int client, std::string_view bytes)
    {
        ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
        for (int round = 0; round < 100000 && !bytes.empty(); ++round) {
            ssize_t const n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            pump();
        }
        ASSERT_TRUE(bytes.empty());
    }

    InstanceEndpoint endpoint;
    std::vector<ForwardedLaunch> launches;
    std::vector<int> fds;
    int removed { 0 };
};

// ---- The private folder ----

TEST(PrivateFolder, CreatedWithModeSevenHundredUnderTheRuntimeFolder)
{
    TempDir runtime;
    ::umask(0);
    auto paths = prepare_private_folder(test_config(runtime.path()));
    ::umask(022);
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths->folder, runtime.path() + "/app.test.desktop");
    EXPECT_EQ(paths->lock, paths->folder + "/app.test.desktop-sim");
    EXPECT_EQ(paths->endpoint, paths->folder + "/app.test.desktop-sic");
    struct stat status {};
    ASSERT_EQ(::stat(paths->folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(prepare_private_folder(test_config(runtime.path()))) << "an existing good folder is reused";
}

TEST(PrivateFolder, FallsBackToAFolderNamedWithTheUserWhenNoRuntimeFolder)
{
    TempDir parent;
    for (std::string runtime : { "", "relative/dir" }) {
        auto config = test_config(runtime);
        config.fallback_parent = parent.path();
        auto paths = prepare_private_folder(config);
        ASSERT_TRUE(paths) << paths.error().message;
        EXPECT_EQ(paths->folder, parent.path() + "/app.test.desktop-" + std::to_string(::getuid()));
    }
}

TEST(PrivateFolder, RefusesALinkAnOpenFolderAndAnotherOwner)
{
    TempDir parent;
    auto config = test_config("");
    config.fallback_parent = parent.path();
    std::string const folder = parent.path() + "/app.test.desktop-" + std::to_string(::getuid());
    fs::create_directory(parent.path() + "/elsewhere");
    ::chmod((parent.path() + "/elsewhere").c_str(), 0700);

    ASSERT_EQ(::symlink((parent.path() + "/elsewhere").c_str(), folder.c_str()), 0);
    auto const link = prepare_private_folder(config);
    EXPECT_FALSE(link) << "a link, even to a good folder";
    ::unlink(folder.c_str());

    ::mkdir(folder.c_str(), 0700);
    for (mode_t mode : { 0750, 0701, 0707, 0710 }) {
        ::chmod(folder.c_str(), mode);
        EXPECT_FALSE(prepare_private_folder(config)) << std::oct << mode;
    }
    ::chmod(folder.c_str(), 0700);
    ASSERT_TRUE(prepare_private_folder(config));

    // The folder belongs to the running user; a guard for another user refuses it.
    auto other = config;
    other.uid = ::getuid() == kNobody ? 0 : kNobody;
    std::string const others_folder = parent.path() + "/app.test.desktop-" + std::to_string(other.uid);
    ::mkdir(others_folder.c_str(), 0700);
    auto const owner = prepare_private_folder(other);
    ASSERT_FALSE(owner);
    EXPECT_NE(owner.error().message.find("autre utilisateur"), std::string::npos) << owner.error().message;

    ::close(::open((parent.path() + "/plain").c_str(), O_CREAT | O_WRONLY, 0600));
    auto file = config;
    file.runtime_dir = parent.path();
    file.identifier = "plain";
    EXPECT_FALSE(prepare_private_folder(file)) << "a file where the folder should be";
}

// ---- Without a runtime folder: the cache folder and a linked socket ----

class LinkedRendezvous : public testing::Test {
protected:
    LinkedRendezvous()
    {
        ::chmod(m_tmp.path().c_str(), 01777);  // stands for /tmp
        m_config = test_config("");
        m_config.cache_home = m_cache.path() + "/.cache";
        m_config.fallback_parent = m_tmp.path();
    }

    // The folder that anyone could have taken first in /tmp.
    std::string squatted_name() const { return m_tmp.path() + "/app.test.desktop-" + std::to_string(::getuid()); }

    TempDir m_tmp;
    TempDir m_cache;
    GuardConfig m_config;
};

TEST_F(LinkedRendezvous, AFolderSquattedInTmpByAnotherUserDoesNotStopTheStart)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another owner";
    ASSERT_EQ(::mkdir(squatted_name().c_str(), 0777), 0);
    ASSERT_EQ(::chown(squatted_name().c_str(), kNobody, kNobody), 0);

    auto first = claim_first(m_config);
    EXPECT_EQ(first.paths.folder, m_config.cache_home + "/app.test.desktop/instance");
    EXPECT_EQ(first.paths.lock, first.paths.folder + "/app.test.desktop-sim");
    EXPECT_TRUE(fs::is_symlink(first.paths.rendezvous));
    EXPECT_EQ(fs::read_symlink(first.paths.rendezvous), first.paths.endpoint);
    std::string const socket_folder = fs::path(first.paths.endpoint).parent_path();
    EXPECT_TRUE(socket_folder.starts_with(m_tmp.path() + "/app.test.desktop-")) << socket_folder;
    struct stat status {};
    ASSERT_EQ(::lstat(socket_folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::getuid());
    for (std::string folder : { m_config.cache_home + "/app.test.desktop", first.paths.folder }) {
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 077, 0u) << folder;
    }

    // A second launch finds the socket through the link and hands over.
    Receiver receiver(std::move(first.listen));
    std::atomic<bool> done { false };
    std::thread serve([&] { receiver.serve_until(done); });
    auto second = claim_or_hand_over(m_config, "/ici");
    done = true;
    serve.join();
    ASSERT_TRUE(second);
    auto const* handed = std::get_if<HandedOver>(&*second);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->outcome, ForwardOutcome::Acknowledged);
    ASSERT_EQ(receiver.launches.size(), 1u);

    // The next first instance makes a new socket folder and removes the old one.
    first.lock.reset();
    auto next = claim_first(m_config);
    EXPECT_NE(next.paths.endpoint, first.paths.endpoint);
    EXPECT_FALSE(fs::exists(socket_folder));
    EXPECT_EQ(fs::read_symlink(next.paths.rendezvous), next.paths.endpoint);
    EXPECT_TRUE(connect_to(next.paths.rendezvous)) << "through the link";
}

TEST_F(LinkedRendezvous, ASocketFolderThatIsNotTheUsersOwnIsNeverTalkedTo)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to make a folder of another owner";
    auto first = claim_first(m_config);
    std::string const socket_folder = fs::path(first.paths.endpoint).parent_path();
    auto quick = m_config;
    quick.connect_attempts = 2;

    // Its folder emptied from /tmp (a cleaner) and made again by someone
    // else, with a listener in it: the link's target is not followed.
    first.listen.reset();
    fs::remove_all(socket_folder);
    ASSERT_EQ(::mkdir(socket_folder.c_str(), 0700), 0);
    UniqueFd impostor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first.paths.endpoint.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(impostor.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(impostor.get(), 8), 0);
    EXPECT_TRUE(std::get<SecondLaunch>(*claim_instance(quick)).connection) << "reachable while the folder is ours";

    struct {
        char const* what;
        uid_t owner;
        mode_t mode;
    } const cases[] = {
        { "another owner", kNobody, 0700 },
        { "open to others", ::getuid(), 0755 },
    };
    for (auto const& c : cases) {
        ASSERT_EQ(::chown(socket_folder.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(socket_folder.c_str(), c.mode), 0);
        auto claim = claim_instance(quick);
        ASSERT_TRUE(claim);
        auto const* second = std::get_if<SecondLaunch>(&*claim);
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->connection) << c.what;
    }

    // A link that points anywhere else is not followed either.
    fs::remove(first.paths.rendezvous);
    fs::create_symlink(first.paths.endpoint + "x", first.paths.rendezvous);
    EXPECT_FALSE(std::get<SecondLaunch>(*claim_instance(quick)).connection);
}

// ---- Claiming ----

TEST(Claim, FirstTakesTheLockAndListensThenOthersConnect)
{
    TempDir runtime;
    auto const config = test_config(runtime.path());
    auto first = claim_first(config);
    for (int fd : { first.lock.get(), first.listen.get() })
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "never inherited by children";
    EXPECT_TRUE(::fcntl(first.listen.get(), F_GETFL) & O_NONBLOCK);

    auto again = claim_instance(config);
    ASSERT_TRUE(again);
    auto* second = std::get_if<SecondLaunch>(&*again);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->connection) << second->reason;
}

TEST(Claim, StaleSocketFileIsReplaced)
{
    TempDir runtime;
    auto const config = test_config(runtime.path());
    std::string endpoint;
    {
        auto first = claim_first(config);
        endpoint = first.paths.endpoint;
    }
    // The first instance is gone, its socket file is left behind.
    ASSERT_TRUE(fs::exists(endpoint));
    EXPECT_FALSE(connect_to(endpoint));

    auto next = claim_first(config);
    EXPECT_TRUE(connect_to(endpoint)) << "the new first instance listens at the same path";
}

TEST(Claim, WithoutAListenerTheSecondLaunchGivesUpAfterItsAttempts)
{
    TempDir runtime;
    auto const config = test_config(runtime.path());
    auto paths = prepare_private_folder(config);
    ASSERT_TRUE(paths);
    // Someone holds the lock but never listens.
    UniqueFd holder(::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    auto claim = claim_instance(config);
    ASSERT_TRUE(claim);
    auto* second = std::get_if<SecondLaunch>(&*claim);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->connection);
    EXPECT_EQ(forward_launch(config, second->connection, "x"), ForwardOutcome::NotConnected);

    // The holder dies while a launch waits: the waiting launch takes over.
    auto slow = config;
    slow.connect_attempts = 200;
    std::thread release([&] {
        std::this_thread::sleep_for(30ms);
        holder.reset();
    });
    auto takeover = claim_instance(slow);
    release.join();
    ASSERT_TRUE(takeover);
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*takeover));
}

TEST(Claim, LockOfAKilledInstanceIsReleased)
{
    TempDir runtime;
    auto const config = test_config(runtime.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t const child = ::fork();
    if (child == 0) {
        auto claim = claim_instance(config);
        char const ok = claim && std::holds_alternative<FirstInstance>(*claim) ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    auto while_alive = claim_instance(config);
    ASSERT_TRUE(while_alive);
    EXPECT_TRUE(std::holds_alternative<SecondLaunch>(*while_alive));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto after = claim_instance(config);
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*after)) << "no stale lock after kill -9";
}

TEST(HandOver, APeerThatDropsTheLaunchSendsItBackToTheLockWithinBoundedRounds)
{
    TempDir runtime;
    auto const config = test_config(runtime.path());
    auto held = claim_first(config);
    // An instance that reads each hand-over and closes without answering;
    // after `release_after` connections it dies (lock and endpoint closed).
    auto serve = [&](int release_after) {
        int served = 0;
        for (int round = 0; round < 400 && served < release_after; ++round) {
            pollfd entry { held.listen.get(), POLLIN, 0 };
            if (::poll(&entry, 1, 10) <= 0)
                continue;
            UniqueFd connection(::accept4(held.listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection)
                continue;
            pollfd data { connection.get(), POLLIN, 0 };
            (void)::poll(&data, 1, 500);
            char buffer[256];
            (void)::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            ++served;
        }
        held.listen.reset();
        held.lock.reset();
    };

    std::thread dies_after_one([&] { serve(1); });
    auto claim = claim_or_hand_over(config, "/w");
    dies_after_one.join();
    ASSERT_TRUE(claim) << claim.error().message;
    EXPECT_TRUE(std::holds_alternative<FirstInstance>(*claim)) << "the launch took the dead instance's place";

    // Alive and dropping every launch: given up after the rounds, not forever.
    held = std::get<FirstInstance>(std::move(*claim));
    std::thread keeps_dropping([&] { serve(kHandOverRounds); });
    auto const given_up = claim_or_hand_over(config, "/w");
    ASSERT_TRUE(given_up);
    auto const* handed = std::get_if<HandedOver>(&*given_up);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->outcome, ForwardOutcome::PeerGone);
    keeps_dropping.join();
}

TEST(Claim, ListenerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root: the folder must belong to another user than the listener";
    TempDir runtime;
    auto const root_config = test_config(runtime.path());
    auto first = claim_first(root_config);  // listens as root

    // A launch of user nobody, whose folder it is, must not talk to root's listener.
    auto nobody = root_config;
    nobody.uid = kNobody;
    ASSERT_EQ(::chown(first.paths.folder.c_str(), kNobody, kNobody), 0);
    auto claim = claim_instance(nobody);
    ASSERT_TRUE(claim) << claim.error().message;
    auto* second = std::get_if<SecondLaunch>(&*claim);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->connection);
    EXPECT_NE(second->reason.find("autre utilisateur"), std::string::npos);
}

// ---- The receiving endpoint ----

class Endpoint : public testing::Test {
protected:
    Endpoint()
        : m_config(test_config(m_runtime.path()))
        , m_first(claim_first(m_config))
        , receiver(std::move(m_first.listen))
        , client(connect_to(m_first.paths.endpoint))
    {
        receiver.pump();
    }

    TempDir m_runtime;
    GuardConfig m_config;
    FirstInstance m_first;

protected:
    Receiver receiver;
    UniqueFd client;
};

TEST_F(Endpoint, DeliversAcrossPartialReadsAndSeveralMessagesInOneRead)
{
    std::string const one = frame_message(1543, "/w\0/bin/uvo\0a|b"s);
    std::string const two = frame_message(1542, "/v|/bin/uvo|c\0junk"s);
    for (char c : one) {
        send_all(client.get(), std::string(1, c));
        receiver.pump();
    }
    ASSERT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(receiver.launches[0].launch, (uvo::core::LaunchForward { "/w", { "/bin/uvo", "a|b" } }));
    EXPECT_EQ(drain(client.get()), std::string(1, kAcknowledgement));

    send_all(client.get(), two + one);
    receiver.pump();
    ASSERT_EQ(receiver.launches.size(), 3u);
    EXPECT_EQ(receiver.launches[1].launch, (uvo::core::LaunchForward { "/v", { "/bin/uvo", "c" } }));
    EXPECT_EQ(receiver.launches[2].launch.args.back(), "a|b");
    EXPECT_EQ(drain(client.get()), std::string(2, kAcknowledgement));
    EXPECT_EQ(receiver.endpoint.connection_count(), 1u);
}

TEST_F(Endpoint, UnknownNumbersAreAcknowledgedAndIgnoredTokensGoWithTheNextLaunch)
{
    send_all(client.get(), frame_message(7, "whatever") + frame_message(kActivationTokenMessage, "token-1") + frame_message(1543, "/a") + frame_message(1543, "/b"));
    receiver.pump();
    EXPECT_EQ(drain(client.get()), std::string(4, kAcknowledgement));
    ASSERT_EQ(receiver.launches.size(), 2u);
    EXPECT_EQ(receiver.launches[0].activation_token, "token-1");
    EXPECT_EQ(receiver.launches[1].activation_token, "") << "a token serves one launch";
    EXPECT_EQ(receiver.launches[0].launch.working_directory, "/a");
}

TEST(EndpointOrder, TheLaunchIsHandedOnBeforeItsAcknowledgementLeaves)
{
    // The callback hands the launch on (the backend posts it to its main
    // thread); a first instance killed before it returns must not have
    // acknowledged, or the launcher would end with its launch lost.
    TempDir runtime;
    GuardConfig const config = test_config(runtime.path());
    FirstInstance first = claim_first(config);
    UniqueFd client;
    std::string seen_by_the_launch = "not called";
    InstanceEndpoint endpoint(std::move(first.listen), ::getuid(), [&](ForwardedLaunch const&) {
        char byte = 0;
        ssize_t const got = ::recv(client.get(), &byte, 1, MSG_DONTWAIT);
        seen_by_the_launch = got == 1 ? std::string(1, byte) : std::string("nothing");
    });
    client = connect_to(first.paths.endpoint);
    send_all(client.get(), frame_message(1543, "/w\0/bin/uvo"s));
    auto const changes = endpoint.on_listen_readable();  // what was sent is served as it is accepted
    ASSERT_EQ(changes.opened.size(), 1u);
    EXPECT_EQ(seen_by_the_launch, "nothing");
    EXPECT_EQ(drain(client.get()), std::string(1, kAcknowledgement)) << "answered before on_listen_readable returns";
}

TEST_F(Endpoint, MessageCapIsOneMebibyte)
{
    std::string const largest(kMaxMessageBytes, 'x');
    receiver.send_pumping(client.get(), frame_message(1543, largest));
    receiver.pump();
    ASSERT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(receiver.launches[0].launch.working_directory.size(), kMaxMessageBytes);

    // Only the header of an oversized message is needed to drop the connection.
    std::string header = frame_message(1543, "");
    header[4] = 1, header[5] = 0, header[6] = 0x10, header[7] = 0;  // 1 MiB + 1
    send_all(client.get(), header + "yyyy");
    receiver.pump();
    EXPECT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(receiver.endpoint.connection_count(), 0u);
    EXPECT_EQ(receiver.removed, 1);
    EXPECT_EQ(drain(client.get()), std::string(1, kAcknowledgement)) << "only the first was acknowledged";
}

TEST_F(Endpoint, ClosedPeerIsRemovedAndAHalfMessageDropped)
{
    send_all(client.get(), frame_message(1543, "/w").substr(0, 9));
    client.reset();
    receiver.pump();
    EXPECT_TRUE(receiver.launches.empty());
    EXPECT_EQ(receiver.endpoint.connection_count(), 0u);
    EXPECT_EQ(receiver.endpoint.on_connection_readable(12345), InstanceEndpoint::Watch::Remove) << "unknown fd";
}

TEST_F(Endpoint, ForwardLaunchSendsTokenThenPayloadAndWaitsForTheAcknowledgement)
{
    auto config = m_config;
    config.activation_token = "startup-42";
    std::atomic<bool> done { false };
    std::thread serve([&] { receiver.serve_until(done); });
    auto claim = claim_instance(config);
    ASSERT_TRUE(claim);
    auto* second = std::get_if<SecondLaunch>(&*claim);
    ASSERT_TRUE(second && second->connection);
    auto const payload = uvo::core::encode_launch_forward("/home/u", { "/usr/bin/uvo", "x|y" });
    EXPECT_EQ(forward_launch(config, second->connection, payload), ForwardOutcome::Acknowledged);
    done = true;
    serve.join();
    ASSERT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(receiver.launches[0].activation_token, "startup-42");
    EXPECT_EQ(receiver.launches[0].launch, (uvo::core::LaunchForward { "/home/u", { "/usr/bin/uvo", "x|y" } }));
}

TEST_F(Endpoint, SilentListenerTimesOut)
{
    auto config = m_config;
    config.ack_timeout = 50ms;
    // Nobody pumps the endpoint: the connection sits in the backlog unanswered.
    UniqueFd connection = connect_to(m_first.paths.endpoint);
    EXPECT_EQ(forward_launch(config, connection, "/w"), ForwardOutcome::NoAcknowledgement);
}

// ---- Bounds against peers that never finish ----

// True when the peer closed the connection (EOF or reset) within a short wait.
bool closed_by_peer(int fd)
{
    pollfd entry { fd, POLLIN, 0 };
    if (::poll(&entry, 1, 50) <= 0)
        return false;
    char byte;
    ssize_t const got = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that no
// new one can be made, for the scope's life.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int const lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest_free);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorsExhausted(DescriptorsExhausted const&) = delete;
    DescriptorsExhausted& operator=(DescriptorsExhausted const&) = delete;

private:
    rlimit m_saved {};
};

class Bounds : public testing::Test {
protected:
    Bounds()
        : m_config(test_config(m_runtime.path()))
        , m_first(claim_first(m_config))
    {
    }
    UniqueFd connect() { return connect_to(m_first.paths.endpoint); }

    TempDir m_runtime;
    GuardConfig m_config;
    FirstInstance m_first;
};

TEST_F(Bounds, ConnectionsThatDoNotDeliverInTimeAreClosedAtTheirDeadline)
{
    Receiver receiver(std::move(m_first.listen), { .connection_deadline = 2s, .max_connections = 64 });
    UniqueFd idle = connect();
    UniqueFd half = connect();
    send_all(half.get(), frame_message(1543, "/w").substr(0, 9));
    UniqueFd late = connect();
    receiver.pump();
    ASSERT_EQ(receiver.endpoint.connection_count(), 3u);
    auto const deadline = receiver.endpoint.next_deadline();
    ASSERT_TRUE(deadline);
    EXPECT_TRUE(receiver.endpoint.expire(*deadline - 1ms).empty()) << "not before the deadline";

    // Sent, but the loop was busy elsewhere until the deadline: still served.
    send_all(late.get(), frame_message(1543, "/tard"));
    auto const closed = receiver.endpoint.expire(*deadline + 1s);
    EXPECT_EQ(closed.size(), 3u);
    EXPECT_EQ(receiver.endpoint.connection_count(), 0u);
    EXPECT_FALSE(receiver.endpoint.next_deadline());
    ASSERT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(receiver.launches[0].launch.working_directory, "/tard");
    EXPECT_EQ(drain(late.get()), std::string(1, kAcknowledgement));
    EXPECT_TRUE(closed_by_peer(idle.get()));
    EXPECT_TRUE(closed_by_peer(half.get()));
}

TEST_F(Bounds, BeyondTheCapTheOldestConnectionsGoAndALaunchStillGetsThrough)
{
    Receiver receiver(std::move(m_first.listen), { .connection_deadline = 2s, .max_connections = 8 });
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(connect());
    UniqueFd launcher = connect();
    send_all(launcher.get(), frame_message(1543, "/vraie"));
    receiver.pump();
    EXPECT_EQ(receiver.endpoint.connection_count(), 8u);
    ASSERT_EQ(receiver.launches.size(), 1u);
    EXPECT_EQ(drain(launcher.get()), std::string(1, kAcknowledgement));
    int oldest_closed = 0;
    for (int i = 0; i < 13; ++i)
        oldest_closed += closed_by_peer(idle[static_cast<std::size_t>(i)].get()) ? 1 : 0;
    EXPECT_EQ(oldest_closed, 13);
    for (int i = 13; i < 20; ++i)
        EXPECT_FALSE(closed_by_peer(idle[static_cast<std::size_t>(i)].get())) << i;
}

TEST_F(Bounds, OutOfDescriptorsLaunchesAreStillServedWithoutSpinning)
{
    Receiver receiver(std::move(m_first.listen));
    // Connections of ours that it may give up, then a backlog of idle ones
    // with a launch behind them, all made while descriptors remain.
    std::vector<UniqueFd> accepted_idle;
    for (int i = 0; i < 3; ++i)
        accepted_idle.push_back(connect());
    receiver.pump();
    ASSERT_EQ(receiver.endpoint.connection_count(), 3u);
    std::vector<UniqueFd> backlog;
    for (int i = 0; i < 30; ++i)
        backlog.push_back(connect());
    UniqueFd launcher = connect();
    send_all(launcher.get(), frame_message(1543, "/sans-descripteur"));
    UniqueFd second_launcher(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    int calls = 0;
    {
        DescriptorsExhausted exhausted;
        ASSERT_LT(::open("/dev/null", O_RDONLY | O_CLOEXEC), 0) << "no descriptor left";
        for (; calls < 20 && receiver.launches.empty(); ++calls)
            (void)receiver.endpoint.on_listen_readable();
        ASSERT_EQ(receiver.launches.size(), 1u) << "served within bounded calls";
        EXPECT_EQ(receiver.launches[0].launch.working_directory, "/sans-descripteur");
        EXPECT_EQ(drain(launcher.get()), std::string(1, kAcknowledgement));

        // Nothing of ours left to give up: the spare descriptor serves the next one.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_first.paths.endpoint.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(second_launcher.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        send_all(second_launcher.get(), frame_message(1543, "/encore"));
        for (int more = 0; more < 20 && receiver.launches.size() < 2; ++more)
            (void)receiver.endpoint.on_listen_readable();
    }
    ASSERT_EQ(receiver.launches.size(), 2u);
    EXPECT_EQ(receiver.launches[1].launch.working_directory, "/encore");
    EXPECT_EQ(drain(second_launcher.get()), std::string(1, kAcknowledgement));
    EXPECT_TRUE(closed_by_peer(accepted_idle[0].get())) << "the oldest gave its descriptor";
}

TEST(EndpointPeers, PeerOfAnotherUserIsClosedUnread)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as user nobody";
    TempDir open_folder;
    ::chmod(open_folder.path().c_str(), 0777);
    std::string const path = open_folder.path() + "/endpoint";
    UniqueFd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listen.get(), 8), 0);
    ::chmod(path.c_str(), 0777);
    Receiver receiver(std::move(listen));

    pid_t const child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        UniqueFd fd = connect_to(path);
        if (!fd)
            ::_exit(3);
        std::string const frame = frame_message(1543, "/intruder");
        (void)::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
        char byte = 0;
        ssize_t const got = ::recv(fd.get(), &byte, 1, 0);
        // Closed without an answer; unread data makes the close a reset.
        ::_exit(got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 4);
    }
    int status = -1;
    pid_t ended = 0;
    for (int round = 0; round < 300 && ended == 0; ++round) {
        pollfd entry { receiver.endpoint.listen_fd(), POLLIN, 0 };
        (void)::poll(&entry, 1, 10);  // a pause between rounds either way
        receiver.pump();
        ended = ::waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(receiver.launches.empty());
    EXPECT_EQ(receiver.endpoint.connection_count(), 0u);
}

}  // namespace
