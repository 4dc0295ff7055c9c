// Drives the real launcher binaries in a private tree (bin/, lib/uvo/) with a
// fake backend in place of the GTK one; no display needed.

#include "build_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// The defaults stand for a process that has not ended within the limit. One killed by a signal
// gives the same values, so `exited` is true only for a normal exit.
struct Exit {
    bool exited { false };
    int status { -1 };
};

// Gives each test its own tree under /tmp, holding the launcher, the backend, the runtime folder,
// the record and the stderr files. Tests start processes with start() or run(), then follow them
// through their exit and the lines the fake backend records.
class LauncherTree : public testing::Test {
protected:
    void SetUp() override
    {
        // An array and not a literal pointer, because mkdtemp writes the chosen name over the X's.
        char pattern[] = "/tmp/uvo-launcher-test-XXXXXX";
        m_root = ::mkdtemp(pattern);
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "lib/uvo");
        fs::create_directories(m_root / "run");
        // Set explicitly, since the mode given by create_directories depends on the umask and a
        // runtime folder must belong to its user alone.
        fs::permissions(m_root / "run", fs::perms::owner_all);
        install(UVO_TEST_E2E_LAUNCHER, UVO_TEST_FAKE_BACKEND);
    }

    // Ends whatever a test left running, including after a failed ASSERT. SIGKILL also ends a
    // process stopped by SIGSTOP, and each one is reaped before its tree is removed.
    void TearDown() override
    {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(m_root);
    }

    // Copies a launcher under its own file name, so m_launcher changes with the binary, and the
    // backend under the one name the launcher loads. A null backend leaves the library out.
    void install(char const* launcher, char const* backend)
    {
        m_launcher = m_root / "bin" / fs::path(launcher).filename();
        fs::copy_file(launcher, m_launcher, fs::copy_options::overwrite_existing);
        // Needed before the copy below, which has no overwrite option and would throw on an
        // existing file.
        fs::remove(m_root / "lib/uvo/libuvo-gtk.so");
        if (backend != nullptr)
            fs::copy_file(backend, m_root / "lib/uvo/libuvo-gtk.so");
    }

    // Starts the installed launcher with a clean environment: the tree's runtime
    // folder, the record file, and `env` on top.
    pid_t start(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        std::vector<std::string> environment { "UVO_FAKE_RECORD=" + record_path().string() };
        if (m_with_runtime_folder)
            environment.push_back("XDG_RUNTIME_DIR=" + (m_root / "run").string());
        environment.insert(environment.end(), env.begin(), env.end());
        args.insert(args.begin(), m_launcher.string());
        // Named before the fork so that parent and child agree on it. Each start gets its own
        // file, and last_stderr() reads that of the latest start only.
        std::string const err = (m_root / ("stderr-" + std::to_string(m_started++))).string();
        m_last_stderr = err;
        pid_t const pid = ::fork();
        if (pid == 0) {
            // Opened before the change of user, so the other user needs no right to create files
            // in the tree.
            int const fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            // The order matters: once setuid has given up root, the process could no longer change
            // its groups. Exit codes 121, 120 and 127 tell a failed change of user, a failed chdir
            // and a failed exec apart from the launcher's own statuses.
            if (m_run_as && (::setgroups(0, nullptr) != 0 || ::setgid(*m_run_as) != 0 || ::setuid(*m_run_as) != 0))
                ::_exit(121);
            // The forwarded launches report this folder as their cwd, which the tests compare with
            // m_root.
            if (::chdir(m_root.c_str()) != 0)
                ::_exit(120);
            // Both arrays point into the strings of `args` and `environment`, which stay alive
            // until execve replaces the process. execve needs the null at the end of each.
            std::vector<char*> argv, envp;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : environment)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // Stays listed until wait_exit() reaps it; what is left is killed by TearDown().
        m_pids.push_back(pid);
        return pid;
    }

    // Polls every 5 ms instead of blocking, so a launcher that hangs fails the test rather than
    // stalling it. On timeout the process stays in m_pids and can be waited for again.
    Exit wait_exit(pid_t pid, std::chrono::milliseconds limit = 10s)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the number may be given to another process, which TearDown() must
                // not kill.
                std::erase(m_pids, pid);
                return { WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
            }
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    Exit run(std::vector<std::string> args, std::vector<std::string> env = {}) { return wait_exit(start(std::move(args), std::move(env))); }

    fs::path record_path() const { return m_root / "record"; }

    // Reads the record afresh on each call, as other processes add to it. A missing file gives an
    // empty list, and the default prefix matches every line.
    std::vector<std::string> lines(std::string_view prefix = "") const
    {
        std::vector<std::string> out;
        std::ifstream in(record_path());
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                out.push_back(line);
        return out;
    }

    // Returns as soon as there are at least `count` lines. Tests that need an exact number compare
    // the size themselves afterwards.
    bool wait_for_lines(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit = 10s) const
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (lines(prefix).size() >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string last_stderr() const
    {
        std::ifstream in(m_last_stderr);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
    fs::path m_launcher;
    std::string m_last_stderr;
    std::vector<pid_t> m_pids;
    int m_started { 0 };
    // When false, start() leaves XDG_RUNTIME_DIR out of the environment altogether.
    bool m_with_runtime_folder { true };
    std::optional<uid_t> m_run_as;  // root only: start the launcher as this user
};

// Runs both launchers, which differ here in the app URL they are expected to pass. Without
// UVO_FAKE_SERVE the backend returns right after "ready", and 7 cannot be mistaken for an ordinary
// success or failure status.
TEST_F(LauncherTree, FirstInstanceHandsTheBackendTheConfigurationAndTheEndpoint)
{
    struct {
        char const* launcher;
        std::string_view app_url;
    } const launchers[] = { { UVO_TEST_LAUNCHER, uvo::test::kAppUrl }, { UVO_TEST_E2E_LAUNCHER, uvo::test::kE2eAppUrl } };
    for (auto const& l : launchers) {
        install(l.launcher, UVO_TEST_FAKE_BACKEND);
        // The record is appended to, so the first launcher's lines would otherwise precede the
        // second's.
        fs::remove(record_path());
        Exit const exit = run({ "--au-demarrage", "a|b" }, { "UVO_FAKE_STATUS=7" });
        ASSERT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 7) << "the backend's status is the process's";
        std::vector<std::string> const expected {
            "abi 2",
            "argc 3",
            "argv " + m_launcher.string(),
            "argv --au-demarrage",
            "argv a|b",
            "exe " + m_launcher.string(),
            "fd listening nonblocking cloexec",
            "product Uvo",
            "version 0.1.0",
            "identifier " + std::string(uvo::test::kIdentifier),
            "app_url " + std::string(l.app_url),
            "scheme uvo",
            "ready",
        };
        EXPECT_EQ(lines(), expected) << l.launcher;
    }
}

TEST_F(LauncherTree, SecondLaunchForwardsWithoutLoadingTheBackendAndEndsWithZero)
{
    pid_t const first = start({}, { "UVO_FAKE_SERVE=1" });
    ASSERT_TRUE(wait_for_lines("ready", 1));

    // With both variables set, the Wayland token is the one expected. The empty argument must
    // survive as an argument, hence the two separators in a row in the expected line.
    Exit exit = run({ "x|y", "", "uvo://auth?code=1" }, { "XDG_ACTIVATION_TOKEN=wayland-token", "DESKTOP_STARTUP_ID=x11-id" });
    EXPECT_TRUE(exit.exited && exit.status == 0);
    exit = run({ "--au-demarrage" }, { "DESKTOP_STARTUP_ID=x11-id" });
    EXPECT_TRUE(exit.exited && exit.status == 0);
    exit = run({});
    EXPECT_TRUE(exit.exited && exit.status == 0);

    std::string const cwd = "launch cwd=" + m_root.string();
    std::string const exe = m_launcher.string();
    std::vector<std::string> const expected {
        cwd + " token=wayland-token args=" + exe + "\\x1fx|y\\x1f\\x1fuvo://auth?code=1",
        cwd + " token=x11-id args=" + exe + "\\x1f--au-demarrage",
        cwd + " token= args=" + exe,
    };
    EXPECT_EQ(lines("launch"), expected);
    // Each run of the fake backend writes one "abi" line, so their number is the number of
    // backends run.
    EXPECT_EQ(lines("abi").size(), 1u) << "only the first instance loaded the backend";

    EXPECT_EQ(run({ "--fake-quit" }).status, 0);
    Exit const ended = wait_exit(first);
    EXPECT_TRUE(ended.exited && ended.status == 0);
}

// Any of the twenty may win, so all are started with UVO_FAKE_SERVE. The winner's own argument is
// recorded as "argv launch-N", which the "launch" prefix does not match, leaving 19 lines for the
// others.
TEST_F(LauncherTree, TwentyLaunchesAtOnceLeaveOneInstanceAndDeliverEveryOther)
{
    std::vector<pid_t> launches;
    for (int i = 0; i < 20; ++i)
        launches.push_back(start({ "launch-" + std::to_string(i) }, { "UVO_FAKE_SERVE=1" }));
    ASSERT_TRUE(wait_for_lines("ready", 1));
    ASSERT_TRUE(wait_for_lines("launch", 19)) << "every second launch is delivered";

    pid_t first = -1;
    int ended_zero = 0;
    for (pid_t pid : launches) {
        // By now every forwarded launch is recorded, so the others need little time to end. The
        // one still running after 200 ms is taken for the first instance.
        Exit const exit = wait_exit(pid, 200ms);
        if (!exit.exited)
            first = pid;  // still serving
        else if (exit.status == 0)
            ++ended_zero;
    }
    EXPECT_EQ(ended_zero, 19);
    ASSERT_NE(first, -1);
    EXPECT_EQ(lines("abi").size(), 1u);
    EXPECT_EQ(lines("launch").size(), 19u);

    EXPECT_EQ(run({ "--fake-quit" }).status, 0);
    EXPECT_TRUE(wait_exit(first).exited);
}

TEST_F(LauncherTree, SecondLaunchWithNoAnsweringInstanceStillEndsWithZero)
{
    // A first instance that holds the lock and never listens.
    fs::path const folder = m_root / "run" / uvo::test::kIdentifier;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // O_CLOEXEC matters for the test itself: a flock is shared with forked children, and without
    // it the launcher would inherit the very lock it is meant to find taken.
    int const lock = ::open((folder / (std::string(uvo::test::kIdentifier) + "-sim")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    Exit const exit = run({ "x" });
    ::close(lock);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    // No backend ran, neither in an earlier instance nor in this launch, so nothing was recorded.
    EXPECT_TRUE(lines().empty());
}

TEST_F(LauncherTree, FirstInstanceKilledDuringAHandOverLeavesItsPlaceToTheLaunch)
{
    pid_t const first = start({}, { "UVO_FAKE_SERVE=1" });
    ASSERT_TRUE(wait_for_lines("ready", 1));
    // Stopped, the first instance leaves the launch's connection unanswered;
    // killed then, it resets it.
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    // The kernel still completes connections to a stopped process's listening socket, so the
    // launch can connect though nobody reads it.
    pid_t const launch = start({ "pendant-la-remise" }, { "UVO_FAKE_SERVE=1" });
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(wait_exit(launch, 0ms).exited) << "waits for the acknowledgement";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    (void)wait_exit(first);

    // One "ready" came from the killed instance, the second can only come from the launch.
    ASSERT_TRUE(wait_for_lines("ready", 2)) << "the launch became the first instance";
    EXPECT_EQ(lines("argv pendant-la-remise").size(), 1u);
    EXPECT_FALSE(wait_exit(launch, 0ms).exited);
    EXPECT_EQ(run({ "--fake-quit" }).status, 0);
    EXPECT_TRUE(wait_exit(launch).exited);
}

// Each round must end in one of two ways: the launch exits and its argument is in the last
// "launch" line, or it runs the backend itself and serves the next round.
TEST_F(LauncherTree, LaunchesRacingAKill9AreNeverLost)
{
    // Each round starts a launch, then kills the first instance 0 to 30 ms
    // later: the launch is delivered to the dying instance or takes its place.
    std::mt19937 random(11);
    pid_t first = start({}, { "UVO_FAKE_SERVE=1" });
    ASSERT_TRUE(wait_for_lines("ready", 1));
    // Counts the "ready" lines seen so far, one per first instance, to tell a new instance from
    // the earlier ones.
    std::size_t ready = 1;
    std::vector<int> lost;
    for (int round = 0; round < 30; ++round) {
        std::string const arg = "course-" + std::to_string(round);
        pid_t const launch = start({ arg }, { "UVO_FAKE_SERVE=1" });
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
        ::kill(first, SIGKILL);
        (void)wait_exit(first);

        bool delivered = false;
        bool became_first = false;
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (!delivered && !became_first && std::chrono::steady_clock::now() < deadline) {
            delivered = wait_exit(launch, 5ms).exited;
            // The argument must match as well as the count. Prefixes do not clash as rounds go up:
            // in round 1 "course-1" is looked for before any "course-10" exists.
            became_first = lines("ready").size() > ready && !lines("argv " + arg).empty();
        }
        // The launch is already serving, so it is the one the next round kills and no other is
        // started.
        if (became_first) {
            ++ready;
            first = launch;
            continue;
        }
        // An exit alone is not enough: without its argument in the last recorded launch, it counts
        // as lost.
        if (!delivered || lines("launch").empty() || lines("launch").back().find(arg) == std::string::npos)
            lost.push_back(round);
        // Nothing runs any more: a new first instance for the next round.
        first = start({}, { "UVO_FAKE_SERVE=1" });
        ASSERT_TRUE(wait_for_lines("ready", ++ready));
    }
    // Compares the list rather than a count, so a failure prints the rounds that lost a launch.
    EXPECT_EQ(lost, std::vector<int> {});
    EXPECT_EQ(run({ "--fake-quit" }).status, 0);
    EXPECT_TRUE(wait_exit(first).exited);
}

TEST_F(LauncherTree, ALaunchAcknowledgedByAFirstInstanceKilledAtOnceWasTakenByIt)
{
    // The first instance takes 200 ms to take each launch; it is killed the
    // moment the launch ends. Acknowledged, the launch must be recorded.
    pid_t first = start({}, { "UVO_FAKE_SERVE=1", "UVO_FAKE_HAND_ON_MS=200" });
    ASSERT_TRUE(wait_for_lines("ready", 1));
    for (int round = 0; round < 3; ++round) {
        std::string const arg = "remise-" + std::to_string(round);
        // Returns within about 5 ms of the launch's end, well inside the 200 ms hand-over. An
        // acknowledgement sent before the hand-over would therefore leave no line once the
        // instance is killed.
        Exit const exit = wait_exit(start({ arg }));
        ::kill(first, SIGKILL);
        (void)wait_exit(first);
        ASSERT_TRUE(exit.exited && exit.status == 0);
        ASSERT_FALSE(lines("launch").empty()) << arg << " acknowledged, never taken";
        EXPECT_NE(lines("launch").back().find(arg), std::string::npos) << arg;
        first = start({}, { "UVO_FAKE_SERVE=1", "UVO_FAKE_HAND_ON_MS=200" });
        // One "ready" from before the loop and one per round: after round 0 the total is 2, after
        // round 2 it is 4.
        ASSERT_TRUE(wait_for_lines("ready", static_cast<std::size_t>(round) + 2));
    }
    EXPECT_EQ(run({ "--fake-quit" }).status, 0);
    EXPECT_TRUE(wait_exit(first).exited);
}

TEST_F(LauncherTree, WithoutARuntimeFolderAFolderSquattedInTmpDoesNotStopTheStart)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    // A user of our own making, and a home of theirs; no XDG_RUNTIME_DIR.
    uid_t const user = 40000 + static_cast<uid_t>(::getpid() % 20000);
    // mkdtemp makes the folder for its owner alone. The other user must be able to enter it to run
    // the launcher and load the backend.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(m_root / "home");
    ASSERT_EQ(::chown((m_root / "home").c_str(), user, user), 0);
    ::close(::open(record_path().c_str(), O_CREAT | O_WRONLY, 0600));
    // The tree belongs to root, so the user could not create the record there. It is made
    // beforehand and given to them.
    ASSERT_EQ(::chown(record_path().c_str(), user, user), 0);
    m_with_runtime_folder = false;
    m_run_as = user;
    // Another local user (root here) took the name first.
    fs::path const squatted = "/tmp/" + std::string(uvo::test::kIdentifier) + "-" + std::to_string(user);
    fs::remove_all(squatted);
    ASSERT_TRUE(fs::create_directory(squatted));
    fs::permissions(squatted, fs::perms::owner_all);

    std::vector<std::string> const env { "HOME=" + (m_root / "home").string() };
    pid_t const first = start({}, { "UVO_FAKE_SERVE=1", env[0] });
    // Kept in a variable rather than asserted at once: an early return would leave the squatted
    // folder behind, since TearDown() removes only m_root.
    bool const ready = wait_for_lines("ready", 1, 5s);
    fs::path const link = m_root / "home/.cache" / uvo::test::kIdentifier / "instance" / (std::string(uvo::test::kIdentifier) + "-sic");
    std::error_code error;
    // Read while the first instance is still running; the result is checked after the clean-up.
    fs::path const socket = fs::read_symlink(link, error);
    if (ready) {
        EXPECT_EQ(run({ "deuxieme" }, env).status, 0);
        EXPECT_EQ(run({ "--fake-quit" }, env).status, 0);
    }
    Exit const ended = wait_exit(first);
    fs::remove_all(squatted);
    ASSERT_TRUE(ready) << last_stderr();
    EXPECT_TRUE(ended.exited && ended.status == 0);
    // "deuxieme" and "--fake-quit" are both forwarded launches.
    EXPECT_EQ(lines("launch").size(), 2u);
    ASSERT_FALSE(error) << "the endpoint is a link in the cache folder";
    EXPECT_TRUE(socket.string().starts_with("/tmp/" + std::string(uvo::test::kIdentifier) + "-")) << socket;
    EXPECT_FALSE(fs::exists(socket.parent_path())) << "the socket folder goes at the end";
}

// Three starts that must end with status 1 and a message on stderr: no library, a library without
// the entry point, and a folder open to others. The first two also check that the message names
// what was missing.
TEST_F(LauncherTree, FatalStartFailures)
{
    install(UVO_TEST_E2E_LAUNCHER, nullptr);
    Exit exit = run({});
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(last_stderr().starts_with("démarrage d'Uvo impossible: ")) << last_stderr();
    EXPECT_NE(last_stderr().find("libuvo-gtk.so"), std::string::npos) << "the loader's reason";

    install(UVO_TEST_E2E_LAUNCHER, UVO_TEST_NO_ENTRY_BACKEND);
    exit = run({});
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(last_stderr().starts_with("démarrage d'Uvo impossible: ")) << last_stderr();
    EXPECT_NE(last_stderr().find("uvo_backend_run"), std::string::npos) << last_stderr();

    // A private folder that others can enter.
    install(UVO_TEST_E2E_LAUNCHER, UVO_TEST_FAKE_BACKEND);
    fs::create_directory(m_root / "run" / uvo::test::kIdentifier);
    ::chmod((m_root / "run" / uvo::test::kIdentifier).c_str(), 0755);
    exit = run({});
    EXPECT_EQ(exit.status, 1);
    EXPECT_TRUE(last_stderr().starts_with("démarrage d'Uvo impossible: dossier ")) << last_stderr();
    EXPECT_TRUE(lines().empty()) << "the backend never ran";
}

}  // namespace
