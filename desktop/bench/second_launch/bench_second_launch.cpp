// Times second launches of the real `uvo` against a running first instance
// and compares them with the exec of trivial programs measured in the same
// run. The first instance is the test backend, which serves the endpoint and
// acknowledges like the real one; a second launch never loads a backend, so
// what is timed is exactly what a user's second launch costs. The three are
// timed in turn, one run of each per round. A last row
// times the same launches while 1,000 connections that never send a byte sit
// on the endpoint (topped up before each launch, since the endpoint closes
// them after their deadline).
//   bench_second_launch [runs]    (default 300)
// With --running, the first instance is one already running for the
// environment's user folders (the real application, as the soak benchmark
// starts it): LAUNCHER is timed against it, back to back and then with a
// pause between launches, beside the same two references. With --compare,
// another launcher (another build's, say) is timed in the same rounds; it
// may be given more than once.
//   bench_second_launch --running LAUNCHER [runs] [pause_ms] [--compare OTHER]...   (defaults 300, 300)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

pid_t spawn(std::vector<std::string> args, std::vector<std::string> const& env)
{
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

struct Figures {
    double median_us;
    double mean_us;
    double p90_us;
};

// Connections to the endpoint that never send anything.
class IdleFlood {
public:
    IdleFlood(std::string path, std::size_t count)
        : m_path(std::move(path))
        , m_fds(count, -1)
    {
    }
    ~IdleFlood()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    IdleFlood(IdleFlood const&) = delete;
    IdleFlood& operator=(IdleFlood const&) = delete;

    // Replaces the connections that the endpoint has closed.
    void top_up()
    {
        for (int& fd : m_fds) {
            char byte;
            if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN)
                continue;  // still open
            if (fd >= 0)
                close(fd);
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            m_path.copy(address.sun_path, sizeof address.sun_path - 1);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                fd = -1;
            }
        }
    }

private:
    std::string m_path;
    std::vector<int> m_fds;
};

struct Subject {
    std::vector<std::string> args;
    std::function<void()> before_each {};  // runs untimed before each start
};

struct Row {
    char const* name;
    Figures figures;
};

void print_rows(std::vector<Row> const& rows, std::size_t reference)
{
    for (auto const& row : rows)
        std::printf("  %-32s %8.0f us  (%8.0f us, p90 %8.0f us)  %6.2fx /bin/true\n", row.name, row.figures.median_us,
            row.figures.mean_us, row.figures.p90_us, row.figures.median_us / rows[reference].figures.median_us);
}

Figures summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    return { samples[samples.size() / 2], sum / static_cast<double>(samples.size()), samples[samples.size() * 9 / 10] };
}

// Runs each subject `runs` times, each run to its end, taking the subjects in
// turn (one run of each, then the next round), so that a drift of the
// machine's speed during the run weighs on all of them alike.
std::vector<Figures> time_interleaved(std::vector<Subject> const& subjects, std::vector<std::string> const& env, int runs)
{
    std::vector<std::vector<double>> samples(subjects.size());
    for (int i = 0; i < runs + runs / 10; ++i) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            auto const& subject = subjects[k];
            if (subject.before_each)
                subject.before_each();
            auto const start = Clock::now();
            pid_t const pid = spawn(subject.args, env);
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "%s did not end with 0\n", subject.args[0].c_str());
                std::exit(1);
            }
            auto const took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (i >= runs / 10)  // the first tenth warms the caches
                samples[k].push_back(took);
        }
    }
    std::vector<Figures> figures;
    for (auto& s : samples)
        figures.push_back(summarise(std::move(s)));
    return figures;
}

std::vector<std::string> current_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    return env;
}

// Against the first instance that runs for this environment.
int against_running(std::string const& launcher, int runs, int pause_ms, std::vector<std::string> const& others)
{
    auto const env = current_environment();
    auto const pause = [pause_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms)); };
    std::vector<std::string> names { "/bin/true", "static empty program", "uvo, second launch" };
    for (std::size_t k = 0; k < others.size(); ++k)
        names.push_back(others.size() == 1 ? std::string("compared launcher") : "compared launcher " + std::to_string(k + 1));
    for (bool const spaced : { false, true }) {
        std::vector<Subject> subjects { { { "/bin/true" } }, { { UVO_BENCH_TRIVIAL } }, { { launcher, "uvo://bench" } } };
        for (auto const& other : others)
            subjects.push_back({ { other, "uvo://bench" } });
        if (spaced) {
            for (auto& subject : subjects)
                subject.before_each = pause;
        }
        auto const figures = time_interleaved(subjects, env, runs);
        std::vector<Row> rows;
        for (std::size_t k = 0; k < names.size(); ++k)
            rows.push_back({ names[k].c_str(), figures[k] });
        if (spaced)
            std::printf("%d runs each, %d ms between launches (medians; mean and 90th percentile in brackets)\n", runs, pause_ms);
        else
            std::printf("%d runs each, back to back (medians; mean and 90th percentile in brackets)\n", runs);
        print_rows(rows, 0);
        std::printf("second launch against the running instance / exec of /bin/true, %s: %.2fx\n",
            spaced ? "spaced" : "back to back", rows[2].figures.median_us / rows[0].figures.median_us);
        for (std::size_t k = 3; k < rows.size(); ++k)
            std::printf("second launch / %s, %s: %.2fx (median), %.2fx (90th percentile)\n", rows[k].name, spaced ? "spaced" : "back to back",
                rows[2].figures.median_us / rows[k].figures.median_us, rows[2].figures.p90_us / rows[k].figures.p90_us);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string_view(argv[1]) == "--running") {
        std::vector<std::string_view> rest;
        std::vector<std::string> others;
        for (int i = 3; i < argc; ++i) {
            if (std::string_view(argv[i]) == "--compare" && i + 1 < argc)
                others.emplace_back(argv[++i]);
            else
                rest.emplace_back(argv[i]);
        }
        int const runs = rest.size() > 0 ? std::max(10, std::atoi(rest[0].data())) : 300;
        int const pause_ms = rest.size() > 1 ? std::max(0, std::atoi(rest[1].data())) : 300;
        return against_running(argv[2], runs, pause_ms, others);
    }
    int const runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;

    char pattern[] = "/tmp/uvo-bench-XXXXXX";
    fs::path const root = mkdtemp(pattern);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/uvo");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::copy_file(UVO_BENCH_LAUNCHER, root / "bin/uvo");
    fs::copy_file(UVO_BENCH_BACKEND, root / "lib/uvo/libuvo-gtk.so");
    std::string const launcher = (root / "bin/uvo").string();
    std::vector<std::string> const env {
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "UVO_FAKE_RECORD=" + (root / "record").string(),
        "UVO_FAKE_SERVE=1",
    };

    pid_t const first = spawn({ launcher }, env);
    bool ready = false;
    for (int i = 0; i < 1000 && !ready; ++i) {
        std::ifstream record(root / "record");
        for (std::string line; std::getline(record, line);)
            ready = ready || line == "ready";
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) {
        std::fprintf(stderr, "the first instance did not start\n");
        kill(first, SIGKILL);
        return 1;
    }

    std::vector<Row> rows;
    {
        std::vector<char const*> names { "/bin/true", "static empty program", "uvo, second launch" };
        std::vector<Subject> subjects { { { "/bin/true" } }, { { UVO_BENCH_TRIVIAL } }, { { launcher, "uvo://bench" } } };
        auto const figures = time_interleaved(subjects, env, runs);
        for (std::size_t k = 0; k < names.size(); ++k)
            rows.push_back({ names[k], figures[k] });
    }
#ifdef UVO_BENCH_GTK_LINKED
    // Apart: its 80-odd ms of loading would leave the caches cold for the
    // next subject in an interleaved round.
    rows.push_back({ "program linking GTK+WebKitGTK", time_interleaved({ { { UVO_BENCH_GTK_LINKED } } }, env, runs)[0] });
#endif
    std::string endpoint;
    for (auto const& folder : fs::directory_iterator(root / "run"))
        for (auto const& entry : fs::directory_iterator(folder.path()))
            if (entry.path().string().ends_with("-sic"))
                endpoint = entry.path().string();
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::size_t const flooded_row = rows.size();
    {
        IdleFlood flood(endpoint, 1000);
        rows.push_back({ "uvo, second launch, 1000 idle", time_interleaved({ { { launcher, "uvo://bench" }, [&] { flood.top_up(); } } }, env, runs)[0] });
    }

    // Stop the first instance and check that every launch arrived.
    pid_t const quit = spawn({ launcher, "--fake-quit" }, env);
    waitpid(quit, nullptr, 0);
    int status = 0;
    waitpid(first, &status, 0);
    int delivered = 0;
    {
        std::ifstream record(root / "record");
        for (std::string line; std::getline(record, line);)
            delivered += line.find("uvo://bench") != std::string::npos;
    }
    fs::remove_all(root);

    double const reference = rows[0].figures.median_us;
    std::printf("%d runs each (medians; mean and 90th percentile in brackets)\n", runs);
    print_rows(rows, 0);
    std::printf("second launch / exec of /bin/true: %.2fx (aim: under 3x); %d of %d launches delivered\n",
        rows[2].figures.median_us / reference, delivered, 2 * (runs + runs / 10));
    std::printf("second launch among 1000 idle connections / without: %.2fx\n",
        rows[flooded_row].figures.median_us / rows[2].figures.median_us);
    return 0;
}
