#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "sandbox_probe.h"
#include "temp_folder.h"

namespace uvo::linux_backend {
namespace {

using Outcome = core::SandboxProbe::Outcome;
namespace fs = std::filesystem;

void write_program(fs::path const& path, std::string const& script)
{
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// PATH for one test, restored after it.
class ScopedPath {
public:
    explicit ScopedPath(std::optional<std::string> const& value)
    {
        if (char const* old = std::getenv("PATH"))
            m_old = old;
        set(value);
    }
    ~ScopedPath() { set(m_old); }
    ScopedPath(ScopedPath const&) = delete;
    ScopedPath& operator=(ScopedPath const&) = delete;

private:
    static void set(std::optional<std::string> const& value)
    {
        if (value)
            ::setenv("PATH", value->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    std::optional<std::string> m_old;
};

// The paths probed are the ones the WebKit library carries, each as a whole
// string of its own (what WebKit runs).
TEST(SandboxProbe, ProbesTheProgramsTheWebKitLibraryRuns)
{
    std::ifstream in(UVO_TEST_WEBKIT_LIBRARY, std::ios::binary);
    ASSERT_TRUE(in) << UVO_TEST_WEBKIT_LIBRARY;
    std::string library(fs::file_size(UVO_TEST_WEBKIT_LIBRARY), '\0');
    ASSERT_TRUE(in.read(library.data(), static_cast<std::streamsize>(library.size())));
    auto const programs = webkit_sandbox_programs();
    for (auto const& program : { programs.bwrap, programs.dbus_proxy }) {
        SCOPED_TRACE(program.string());
        EXPECT_TRUE(program.is_absolute());
        EXPECT_NE(library.find('\0' + program.string() + '\0'), std::string::npos);
    }
}

// Programs of the same names first on PATH are never run, and the answer
// is the one without them.
TEST(SandboxProbe, ProgramsOfTheSameNamesOnPathChangeNothing)
{
    testing::TemporaryFolder const folder("uvo-sandbox-probe-");
    ASSERT_FALSE(folder.path().empty());
    auto const ran = folder.path() / "ran";
    for (char const* name : { "bwrap", "xdg-dbus-proxy", "true" })
        write_program(folder.path() / name, "echo \"$0\" >> '" + ran.string() + "'\nexit 0");

    auto const programs = webkit_sandbox_programs();
    auto const with_path = probe_sandbox(programs);
    std::optional<std::string> const paths[] = { folder.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""),
        folder.path().string(), std::nullopt };
    for (auto const& path : paths) {
        SCOPED_TRACE(path.value_or("(no PATH)"));
        ScopedPath const scoped(path);
        auto const probe = probe_sandbox(programs);
        EXPECT_EQ(probe.outcome, with_path.outcome);
        EXPECT_EQ(probe.detail, with_path.detail);
    }
    EXPECT_FALSE(fs::exists(ran)) << "ran a program found on PATH";
}

// A program missing or not executable is named by its path; a sandbox
// program that fails gives what it said.
TEST(SandboxProbe, AMissingProgramOrARefusalIsNamed)
{
    testing::TemporaryFolder const folder("uvo-sandbox-probe-");
    ASSERT_FALSE(folder.path().empty());
    auto const refusing = folder.path() / "refusing-bwrap";
    write_program(refusing, "echo 'bwrap: No permissions to create a new namespace' >&2\nexit 1");
    auto const silent = folder.path() / "silent-bwrap";
    write_program(silent, "exit 1");
    auto const starting = folder.path() / "starting-bwrap";
    write_program(starting, "exit 0");
    auto const plain = folder.path() / "not-executable";
    std::ofstream(plain) << "";
    auto const absent = folder.path() / "absent";
    auto const proxy = folder.path() / "proxy";
    write_program(proxy, "exit 0");

    struct Case {
        SandboxPrograms programs;
        core::SandboxProbe probe;
    };
    Case const cases[] = {
        { { absent, proxy }, { Outcome::ProgramMissing, absent.string() } },
        { { starting, absent }, { Outcome::ProgramMissing, absent.string() } },
        { { plain, proxy }, { Outcome::ProgramMissing, plain.string() } },
        { { refusing, proxy }, { Outcome::Refused, "bwrap: No permissions to create a new namespace\n" } },
        { { silent, proxy }, { Outcome::Refused, "" } },
        { { starting, proxy }, { Outcome::Starts, "" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.programs.bwrap.string() + " " + c.programs.dbus_proxy.string());
        auto const probe = probe_sandbox(c.programs);
        EXPECT_EQ(probe.outcome, c.probe.outcome);
        EXPECT_EQ(probe.detail, c.probe.detail);
    }
}

// The try runs while start-up goes on: start() returns with bwrap still
// running, and answer() waits for what it says at its end. The fake bwrap
// waits (at most 20 s) for a file that the test makes only after start()
// has returned, then refuses: a start() that waited for bwrap's end would
// see it give up waiting and succeed.
TEST(SandboxProbe, StartReturnsWhileTheTryRunsAndTheAnswerWaitsForItsEnd)
{
    testing::TemporaryFolder const folder("uvo-sandbox-probe-");
    ASSERT_FALSE(folder.path().empty());
    auto const go = folder.path() / "go";
    auto const bwrap = folder.path() / "waiting-bwrap";
    write_program(bwrap, "for i in $(seq 200); do [ -e '" + go.string() + "' ] && { echo 'bwrap: refused after the start' >&2; exit 1; }; "
        "sleep 0.1; done\nexit 0");
    auto const proxy = folder.path() / "proxy";
    write_program(proxy, "exit 0");

    auto pending = PendingSandboxProbe::start({ bwrap, proxy });
    std::ofstream(go) << "";
    auto const& answer = pending.answer();
    EXPECT_EQ(answer.outcome, Outcome::Refused);
    EXPECT_EQ(answer.detail, "bwrap: refused after the start\n");
    EXPECT_EQ(&pending.answer(), &answer) << "answered once";
}

}  // namespace
}  // namespace uvo::linux_backend
