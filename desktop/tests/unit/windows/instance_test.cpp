// The single instance with real processes: uvo_instance_probe.exe (the guard
// of uvo.exe recording what it receives) as the first instance, uvo.exe or
// more probes as second launches, and raw WM_COPYDATA messages sent from
// here. Every process started is ended by the test that started it.

#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "instance.h"
#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

GuardNames names()
{
    return GuardNames::for_identifier(UVO_TEST_IDENTIFIER);
}

HWND hand_over_window()
{
    GuardNames const n = names();
    return ::FindWindowW(n.window_class.c_str(), n.window_title.c_str());
}

class Instances : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = testing::fresh_temp_folder(L"uvo-instance-");
        ASSERT_FALSE(m_folder.empty());
        m_log = m_folder / L"probe.jsonl";
        ASSERT_TRUE(::SetEnvironmentVariableW(L"UVO_PROBE_LOG", m_log.c_str()));
        // A first instance killed by the test before may take a moment to go.
        ASSERT_TRUE(testing::wait_until([] { return hand_over_window() == nullptr; }, 10'000)) << "another first instance runs";
    }
    void TearDown() override
    {
        for (auto& process : m_processes)
            testing::kill_process(process);
        testing::wait_until([] { return hand_over_window() == nullptr; }, 10'000);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    testing::Process& start(std::wstring const& program, std::vector<std::wstring> const& arguments, testing::StartOptions const& options = {})
    {
        m_processes.push_back(testing::start_process((testing::program_folder() / program).wstring(), arguments, options));
        return m_processes.back();
    }
    testing::Process& start_command_line(std::wstring const& program, std::wstring const& command_line)
    {
        m_processes.push_back(testing::start_command_line(program, command_line));
        return m_processes.back();
    }
    // Returns once the probe is the first instance: its window exists and it
    // has written its start record, which it does just after the window, so
    // a test that kills it right away still finds that record.
    testing::Process& start_first_probe(std::vector<std::wstring> const& arguments = { L"premier" })
    {
        std::size_t const before = first_records();
        testing::Process& probe = start(L"uvo_instance_probe.exe", arguments);
        EXPECT_TRUE(testing::wait_until([&] { return hand_over_window() != nullptr && first_records() > before; }, 20'000))
            << "log: " << testing::read_file(m_log);
        return probe;
    }
    [[nodiscard]] std::size_t first_records() const
    {
        auto const all = records();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](json const& record) { return record.contains("first"); }));
    }
    [[nodiscard]] std::vector<json> records() const
    {
        std::vector<json> lines;
        std::string const text = testing::read_file(m_log);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(json::parse(text.substr(start, end - start)));
        return lines;
    }
    [[nodiscard]] std::vector<json> hand_overs() const
    {
        std::vector<json> result;
        for (auto const& record : records())
            if (record.contains("cwd"))
                result.push_back(record);
        return result;
    }
    bool wait_for_hand_overs(std::size_t count)
    {
        return testing::wait_until([&] { return hand_overs().size() >= count; }, 20'000);
    }

    fs::path m_folder;
    fs::path m_log;
    std::vector<testing::Process> m_processes;
};

TEST_F(Instances, TheFirstInstanceHoldsTheNamedMutexAndTheHandOverWindow)
{
    start_first_probe();
    HWND const window = hand_over_window();
    ASSERT_NE(window, nullptr);
    wchar_t text[256];
    ASSERT_GT(::GetClassNameW(window, text, 256), 0);
    EXPECT_EQ(std::wstring(text), widen(std::string(UVO_TEST_IDENTIFIER) + "-sic"));
    ASSERT_GT(::GetWindowTextW(window, text, 256), 0);
    EXPECT_EQ(std::wstring(text), widen(std::string(UVO_TEST_IDENTIFIER) + "-siw"));
    // Windows adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & ~static_cast<DWORD>(WS_CLIPSIBLINGS), 0x90000000u);
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)), static_cast<DWORD>(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT));
    // Created at (0, 0), 0 × 0; the system may grow it to the smallest size
    // of a captioned window (created with no style), but a layered window
    // without layer attributes is never drawn.
    RECT rect {};
    ASSERT_TRUE(::GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(::GetParent(window), nullptr);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HICON), 0);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HCURSOR), 0);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND), 0);
    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_MENUNAME), 0);

    HANDLE const mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, names().mutex.c_str());
    EXPECT_NE(mutex, nullptr) << "the mutex " << narrow(names().mutex) << " lives in the session's local namespace";
    if (mutex != nullptr)
        ::CloseHandle(mutex);
}

TEST_F(Instances, ASecondUvoExeHandsItsCommandLineOverAndEndsWithZero)
{
    start_first_probe();
    fs::path const cwd = m_folder / L"dossier courant";
    fs::create_directory(cwd);
    std::wstring const uvo = (testing::program_folder() / L"uvo.exe").wstring();
    std::wstring const lone_surrogate { L'x', static_cast<wchar_t>(0xDC00) };
    std::vector<std::vector<std::wstring>> const launches {
        { L"uvo://auth?code=abcdefgh" },
        { L"a|b", L"", L"--au-demarrage", L"é" },
        { lone_surrogate },
        {},
    };
    for (auto const& arguments : launches) {
        testing::Process& second = start(L"uvo.exe", arguments, { .working_directory = cwd.wstring(), .standard_error = nullptr, .environment = {} });
        EXPECT_EQ(testing::wait_for_exit(second, 30'000), std::optional<DWORD>(0));
    }
    ASSERT_TRUE(wait_for_hand_overs(launches.size())) << testing::read_file(m_log);
    auto const got = hand_overs();
    ASSERT_EQ(got.size(), launches.size());
    std::vector<std::vector<std::string>> const expected_args {
        { narrow(uvo), "uvo://auth?code=abcdefgh" },
        { narrow(uvo), "a|b", "", "--au-demarrage", "\xC3\xA9" },
        { narrow(uvo), "x\xEF\xBF\xBD" },
        { narrow(uvo) },
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]["cwd"], narrow(cwd.wstring())) << i;
        EXPECT_EQ(got[i]["args"].get<std::vector<std::string>>(), expected_args[i]) << i;
    }
}

// Command lines as the shell makes them from the scheme record, the link in
// place of %1 as it is, and from the record of an older version.
TEST_F(Instances, ASecondUvoExeStartedByALinkHandsOverTheWholeLinkAndNothingElse)
{
    start_first_probe();
    std::wstring const uvo = (testing::program_folder() / L"uvo.exe").wstring();
    struct Launch {
        std::wstring arguments;
        std::string link;
    } const launches[] = {
        { L"--lien uvo:x\" --au-demarrage \"y", "uvo:x\" --au-demarrage \"y" },
        { L"--lien uvo://auth?code=abcdefgh&fin=\\", "uvo://auth?code=abcdefgh&fin=\\" },
        { L"--lien uvo://auth?code=abcdefgh --au-demarrage ", "uvo://auth?code=abcdefgh --au-demarrage " },
        { L"--lien uvo://auth?code=\u00e9t\u00e9", "uvo://auth?code=\xC3\xA9t\xC3\xA9" },
        { L"\"uvo://auth?code=abcdefgh\"", "uvo://auth?code=abcdefgh" },
    };
    for (auto const& launch : launches) {
        testing::Process& second = start_command_line(uvo, L"\"" + uvo + L"\" " + launch.arguments);
        EXPECT_EQ(testing::wait_for_exit(second, 30'000), std::optional<DWORD>(0));
    }
    ASSERT_TRUE(wait_for_hand_overs(std::size(launches))) << testing::read_file(m_log);
    auto const got = hand_overs();
    ASSERT_EQ(got.size(), std::size(launches));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i]["args"].get<std::vector<std::string>>(), (std::vector<std::string> { narrow(uvo), launches[i].link })) << i;
}

TEST_F(Instances, RawMessagesBothFormatsAndOtherDataAreAcknowledged)
{
    start_first_probe();
    HWND const window = hand_over_window();
    ASSERT_NE(window, nullptr);
    struct Message {
        ULONG_PTR format;
        std::string payload;
        bool null_data;
    } const messages[] = {
        { 1543, "", true },                              // empty payload
        { 1542, std::string("C:\\d|x||y\0ignored", 17), false },
        { 7, std::string("C:\\d\0z", 6), false },        // unknown: ignored
        { 1543, std::string("C:\\d\0\xFF\xFE\0|", 9), false },
        { 1542, "", true },
    };
    for (auto const& m : messages) {
        COPYDATASTRUCT data { m.format, static_cast<DWORD>(m.payload.size()), m.null_data ? nullptr : const_cast<char*>(m.payload.data()) };
        DWORD_PTR answer = 0;
        ASSERT_NE(::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10'000, &answer), 0);
        EXPECT_EQ(answer, 1u) << m.format;
    }
    ASSERT_TRUE(wait_for_hand_overs(4)) << testing::read_file(m_log);
    ::Sleep(200);
    auto const got = hand_overs();
    ASSERT_EQ(got.size(), 4u) << "the message of format 7 is not delivered";
    EXPECT_EQ(got[0], (json { { "cwd", "" }, { "args", json::array() } }));
    EXPECT_EQ(got[1], (json { { "cwd", "C:\\d" }, { "args", { "x", "", "y" } } }));
    EXPECT_EQ(got[2], (json { { "cwd", "C:\\d" }, { "args", { "\xEF\xBF\xBD\xEF\xBF\xBD", "|" } } }));
    EXPECT_EQ(got[3], (json { { "cwd", "" }, { "args", json::array() } }));
}

TEST_F(Instances, TwentyLaunchesAtOnceMakeOneFirstInstanceAndNineteenHandOvers)
{
    constexpr int kLaunches = 20;
    for (int i = 0; i < kLaunches; ++i)
        start(L"uvo_instance_probe.exe", { L"lancement-" + std::to_wstring(i) });
    // Nineteen end with 0; one stays, the first instance.
    ASSERT_TRUE(testing::wait_until([&] {
        return std::count_if(m_processes.begin(), m_processes.end(), [](auto const& p) { return testing::wait_for_exit(p, 0).has_value(); }) >= kLaunches - 1;
    }, 60'000));
    ::Sleep(300);
    int running = 0;
    for (auto const& process : m_processes) {
        auto const status = testing::wait_for_exit(process, 0);
        if (!status)
            ++running;
        else
            EXPECT_EQ(*status, 0u);
    }
    EXPECT_EQ(running, 1);
    ASSERT_TRUE(wait_for_hand_overs(kLaunches - 1)) << testing::read_file(m_log);

    std::set<std::string> markers;
    int firsts = 0;
    for (auto const& record : records()) {
        auto const& list = record.contains("first") ? record["first"] : record["args"];
        firsts += record.contains("first") ? 1 : 0;
        ASSERT_EQ(list.size(), 2u) << record.dump();
        EXPECT_TRUE(markers.insert(list[1].get<std::string>()).second) << "delivered twice: " << record.dump();
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(markers.size(), static_cast<std::size_t>(kLaunches)) << "every launch is either the first or delivered";
}

TEST_F(Instances, TwentyUvoExeAtOnceAgainstARunningInstanceAreAllDelivered)
{
    constexpr int kLaunches = 20;
    start_first_probe();
    std::size_t const first = m_processes.size();
    for (int i = 0; i < kLaunches; ++i)
        start(L"uvo.exe", { L"uvo://auth?code=lancement" + std::to_wstring(i) });
    for (std::size_t i = first; i < m_processes.size(); ++i)
        EXPECT_EQ(testing::wait_for_exit(m_processes[i], 60'000), std::optional<DWORD>(0)) << i;
    ASSERT_TRUE(wait_for_hand_overs(kLaunches)) << testing::read_file(m_log);
    std::set<std::string> links;
    for (auto const& record : hand_overs())
        links.insert(record["args"].at(1).get<std::string>());
    EXPECT_EQ(links.size(), static_cast<std::size_t>(kLaunches));
}

TEST_F(Instances, AKilledFirstInstanceLetsTheNextLaunchBeFirst)
{
    testing::Process& killed = start_first_probe({ L"tué" });
    testing::kill_process(killed);
    // Windows releases the mutex and destroys the window of the killed
    // process (under Wine, a moment after the process is gone).
    ASSERT_TRUE(testing::wait_until([] {
        HANDLE const mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, names().mutex.c_str());
        if (mutex != nullptr)
            ::CloseHandle(mutex);
        return mutex == nullptr && hand_over_window() == nullptr;
    }, 10'000));
    testing::Process& next = start_first_probe({ L"suivant" });
    EXPECT_FALSE(testing::wait_for_exit(next, 0).has_value()) << "the next launch stays as the first instance";
    auto const got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["first"][1], "suivant");
}

TEST_F(Instances, WithoutAHandOverWindowASecondLaunchGivesUpAndEndsWithZero)
{
    // The mutex exists, its window never comes: an instance that hangs in
    // its start-up.
    HANDLE const mutex = ::CreateMutexW(nullptr, TRUE, names().mutex.c_str());
    ASSERT_NE(mutex, nullptr);
    ULONGLONG const started = ::GetTickCount64();
    testing::Process& second = start(L"uvo.exe", { L"uvo://auth?code=abcdefgh" });
    EXPECT_EQ(testing::wait_for_exit(second, 30'000), std::optional<DWORD>(0));
    ULONGLONG const elapsed = ::GetTickCount64() - started;
    ::CloseHandle(mutex);
    EXPECT_GE(elapsed, 900u) << "40 attempts 25 ms apart";
    EXPECT_TRUE(hand_overs().empty());
}

}  // namespace
}  // namespace uvo::windows_backend
