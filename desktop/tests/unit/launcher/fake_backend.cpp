// A stand-in for the GUI backend, loaded by the real launcher in tests and in
// the second-launch benchmark. It records what the launcher handed it and,
// when asked, serves the single-instance endpoint like a first instance.
//
// Driven by the environment (test code only):
//   UVO_FAKE_RECORD  file that receives one line per fact and per launch
//   UVO_FAKE_SERVE   set: serve the endpoint until a launch carries
//                    "--fake-quit", SIGTERM, or 120 s
//   UVO_FAKE_STATUS  the status to return (default 0)
//   UVO_FAKE_HAND_ON_MS  milliseconds each launch takes to be handed on
//                    (recorded), as a busy first instance would

#include <uvo/instance/endpoint.h>
#include <uvo/shell/backend_entry.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Written by the SIGTERM handler that uvo_backend_run installs and read by the loop in serve(). A
// volatile sig_atomic_t is the kind of object a signal handler may portably set.
volatile std::sig_atomic_t s_stop = 0;

// Keeps every recorded fact on a single line: a newline becomes \x0a. A backslash becomes \x5c, so
// an argument holding the text "\x1f" cannot pass for the separator serve() writes. Bytes from
// 0x80 up, as in accented UTF-8, go through unchanged.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '\\') {
            // Backslash, "x", two digits and the final null make five. The cast to unsigned char
            // keeps the value at 255 or less, so there are never more than two digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The newline is added first so that text and line end go out in one write, and O_APPEND puts it
// at the current end of the file, which several processes share. Without UVO_FAKE_RECORD nothing
// is recorded.
void record(std::string line)
{
    char const* path = std::getenv("UVO_FAKE_RECORD");
    if (path == nullptr)
        return;
    line.push_back('\n');
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string listen_facts(int fd)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
    std::string facts = listening ? "listening" : "not-listening";
    facts += (::fcntl(fd, F_GETFL) & O_NONBLOCK) ? " nonblocking" : " blocking";
    facts += (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? " cloexec" : " inherited";
    return facts;
}

void serve(int listen_fd)
{
    bool quit = false;
    char const* hand_on = std::getenv("UVO_FAKE_HAND_ON_MS");
    auto const hand_on_time = std::chrono::milliseconds(hand_on != nullptr ? std::atoi(hand_on) : 0);
    uvo::instance::InstanceEndpoint endpoint(uvo::instance::UniqueFd(listen_fd), ::getuid(), [&](uvo::instance::ForwardedLaunch const& forwarded) {
        // The wait comes before the record, so an instance killed during it leaves no line for
        // that launch.
        std::this_thread::sleep_for(hand_on_time);
        std::string line = "launch cwd=" + escaped(forwarded.launch.working_directory) + " token=" + escaped(forwarded.activation_token) + " args=";
        for (std::size_t i = 0; i < forwarded.launch.args.size(); ++i) {
            // The separator is the four visible characters, not the control byte. An empty
            // argument shows as two separators in a row.
            line += i == 0 ? "" : "\\x1f";
            line += escaped(forwarded.launch.args[i]);
            // Only sets the flag: the quitting launch is still recorded in full, so it counts
            // among the "launch" lines.
            if (forwarded.launch.args[i] == "--fake-quit")
                quit = true;
        }
        record(line);
    });
    std::vector<int> connections;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!quit && !s_stop && std::chrono::steady_clock::now() < deadline) {
        // Rebuilt on each pass because the connections change. Entry 0 is the listening socket,
        // the rest follow the connections.
        std::vector<pollfd> entries { { endpoint.listen_fd(), POLLIN, 0 } };
        for (int fd : connections)
            entries.push_back({ fd, POLLIN, 0 });
        // The 100 ms timeout bounds how late the stop flag, the deadline and expiries are noticed.
        // A failed poll, such as one interrupted by SIGTERM, goes back to the loop's conditions.
        if (::poll(entries.data(), entries.size(), 100) < 0)
            continue;
        // Walks the polled entries, not the connections, so erasing here does not disturb the
        // loop.
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i].revents != 0 && endpoint.on_connection_readable(entries[i].fd) == uvo::instance::InstanceEndpoint::Watch::Remove)
                std::erase(connections, entries[i].fd);
        if (entries[0].revents != 0) {
            auto changes = endpoint.on_listen_readable();
            // Closed ones go before the opened ones are added: the kernel reuses descriptor
            // numbers, and the other order could erase a new connection bearing an old number.
            for (int fd : changes.closed)
                std::erase(connections, fd);
            connections.insert(connections.end(), changes.opened.begin(), changes.opened.end());
        }
        for (int fd : endpoint.expire(std::chrono::steady_clock::now()))
            std::erase(connections, fd);
    }
}

}  // namespace

// C linkage and default visibility keep the name findable in the shared library. The facts are
// written before "ready", so a test that has seen "ready" can read all of them.
extern "C" __attribute__((visibility("default"))) int uvo_backend_run(UvoBackendStart const* start)
{
    auto const& config = *start->config;
    auto const& identity = config.identity;
    record("abi " + std::to_string(start->abi_version));
    record("argc " + std::to_string(start->argc));
    for (int i = 0; i < start->argc; ++i)
        record("argv " + escaped(start->argv[i]));
    record("exe " + escaped(start->executable_path));
    record("fd " + listen_facts(start->instance_endpoint->listen_fd));
    record("product " + escaped(identity.product_name));
    record("version " + escaped(identity.version));
    record("identifier " + escaped(identity.identifier));
    record("app_url " + escaped(config.app_url_text));
    record("scheme " + escaped(config.schemes[0]));
    if (std::getenv("UVO_FAKE_SERVE") != nullptr) {
        // Installed before "ready" is recorded, so a test that waits for that line can send
        // SIGTERM and reach the handler.
        std::signal(SIGTERM, [](int) { s_stop = 1; });
        record("ready");
        serve(start->instance_endpoint->listen_fd);
    } else {
        record("ready");
        ::close(start->instance_endpoint->listen_fd);
    }
    char const* status = std::getenv("UVO_FAKE_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}
