// The release uvo.exe, unmodified, against the stand-in of the WebView2
// Runtime (WebView2Loader.dll beside it in the test folder), under Wine: the
// tests give the page's actions as steps and read back, from the stand-in's
// log, what uvo.exe did in reply. The system opener is real: ShellExecuteW
// reaches a recording handler registered for the four schemes it passes on.

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <uvo/core/bridge.h>
#include <uvo/core/main_window.h>
#include <uvo/core/page_errors.h>
#include <uvo/core/popups.h>
#include <uvo/url/url.h>

#include "test_support.h"
#include "win32_text.h"

namespace uvo::windows_backend::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The build machine's folders, seen through Wine's Z: drive.
fs::path host_path(char const* path)
{
    // Joins the drive letter to an absolute path of the host: "/build/app" becomes "Z:/build/app".
    // The path must begin with a slash, or Windows would read it as relative to the current folder
    // of Z:.
    return fs::path(std::string("Z:") + path);
}

std::string app_origin()
{
    // The result has no trailing slash, so callers append a path directly, as in app +
    // "/page2.html". The parse result is used unchecked: the address compiled in as
    // UVO_TEST_APP_URL has to be a valid one.
    return url::parse(UVO_TEST_APP_URL)->origin().serialize();
}

// The handler that ShellExecuteW finds for the opener's schemes: the
// recorder, which appends each address to UVO_RECORDER_LOG. Restored after.
class RecordingOpener {
public:
    // Both the constructor and, through m_saved, the destructor work from this list; a scheme
    // added here is redirected and restored with no other change.
    static constexpr wchar_t const* kSchemes[] = { L"http", L"https", L"mailto", L"tel" };

    // Runs before uvo.exe is started, because Uvo holds this object as a member and launches in
    // its constructor's body. The variable and the registry keys are therefore in place when the
    // first address can be opened.
    explicit RecordingOpener(fs::path log)
        : m_log(std::move(log))
    {
        ::SetEnvironmentVariableW(L"UVO_RECORDER_LOG", m_log.c_str());
        // The program's path is quoted so that a space in it doesn't split the command, and %1 is
        // quoted so that the shell passes the whole address as one argument.
        std::wstring const command = L"\"" + (program_folder() / L"uvo_test_recorder.exe").wstring() + L"\" \"%1\"";
        for (wchar_t const* scheme : kSchemes) {
            std::wstring const key = command_key(scheme);
            wchar_t buffer[1024] {};
            DWORD size = sizeof buffer;
            // The old default value is read before the key is written below. Reversing the two
            // would save the recorder's own command and leave it registered after the test.
            bool const existed = ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS;
            m_saved.push_back({ scheme, existed, buffer });
            HKEY created = nullptr;
            ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
            ::RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(command.c_str()), static_cast<DWORD>((command.size() + 1) * 2));
            ::RegCloseKey(created);
        }
    }
    ~RecordingOpener()
    {
        // Undoes the constructor scheme by scheme. Two recorders alive at once unwind correctly as
        // long as the later one dies first: it puts back the earlier one's command, and the
        // earlier one then puts back what the machine had.
        for (auto const& saved : m_saved) {
            // Creating the command key also created the missing keys above it, so a scheme that
            // had no command loses its whole class key, not just the value.
            if (!saved.existed) {
                ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + saved.scheme).c_str());
                continue;
            }
            HKEY key = nullptr;
            // The key is opened, not created: the constructor made it, and if something removed it
            // since, it isn't brought back.
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, command_key(saved.scheme).c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
                ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(saved.command.c_str()),
                    static_cast<DWORD>((saved.command.size() + 1) * 2));
                ::RegCloseKey(key);
            }
        }
    }
    // A copy would restore the registry a second time, perhaps while the other object still counts
    // on the recorder being registered.
    RecordingOpener(RecordingOpener const&) = delete;
    RecordingOpener& operator=(RecordingOpener const&) = delete;

    // Reads the log afresh at each call, one address per line in the order the recorder was run,
    // so it can be polled while uvo.exe is working.
    [[nodiscard]] std::vector<std::string> opened() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file(m_log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    // For "http" this gives Software\Classes\http\shell\open\command, the key whose default value
    // is the command line that the shell runs for the scheme.
    static std::wstring command_key(std::wstring const& scheme) { return L"Software\\Classes\\" + scheme + L"\\shell\\open\\command"; }

    // What one scheme had before the test. When existed is false, command is not used and the
    // destructor deletes instead of writing.
    struct Saved {
        std::wstring scheme;
        bool existed;
        std::wstring command;
    };
    fs::path m_log;
    std::vector<Saved> m_saved;
};

// A file type whose program is the recorder, through a class of the test's
// own, while this lives; the type's previous class comes back after.
class RecordedFileType {
public:
    explicit RecordedFileType(std::wstring extension)
        : m_type_key(L"Software\\Classes\\" + std::move(extension))
    {
        wchar_t buffer[1024] {};
        DWORD size = sizeof buffer;
        m_existed = ::RegGetValueW(HKEY_LOCAL_MACHINE, m_type_key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS;
        m_class = buffer;
        std::wstring const command = L"\"" + (program_folder() / L"uvo_test_recorder.exe").wstring() + L"\" \"%1\"";
        set_default(std::wstring(L"Software\\Classes\\") + kClass + L"\\shell\\open\\command", command);
        set_default(m_type_key, kClass);
    }
    ~RecordedFileType()
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + kClass).c_str());
        if (!m_existed)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_type_key.c_str());
        else
            set_default(m_type_key, m_class);
    }
    RecordedFileType(RecordedFileType const&) = delete;
    RecordedFileType& operator=(RecordedFileType const&) = delete;

private:
    static constexpr wchar_t const* kClass = L"uvo-test.recorded";
    static void set_default(std::wstring const& key, std::wstring const& value)
    {
        HKEY created = nullptr;
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
        ::RegSetValueExW(created, nullptr, 0, REG_SZ, reinterpret_cast<BYTE const*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2));
        ::RegCloseKey(created);
    }
    std::wstring m_type_key;
    bool m_existed { false };
    std::wstring m_class;
};

// One uvo.exe of the test folder against the stand-in, with a fresh folder
// for the stand-in's scenario, steps and log.
class Uvo {
public:
    explicit Uvo(Json const& scenario = Json::object(), std::vector<std::wstring> const& arguments = {})
        : m_folder(fresh_temp_folder(L"uvo-webview2-"))
        , m_opener(m_folder / L"opened.txt")
    {
        if (!scenario.empty())
            std::ofstream(m_folder / L"scenario.json") << scenario.dump();
        m_process = launch(arguments);
    }
    ~Uvo()
    {
        // An accessor of the wrong type is the stand-in's fault, and would
        // have answered E_FAIL where the Runtime answers.
        EXPECT_EQ(dump().find("property_type_mismatch"), std::string::npos) << dump();
        // A new-window request left to the Runtime opens a window of its
        // own, which the application cannot control.
        EXPECT_TRUE(lines_with({ { "fault", "the Runtime opened a window of its own" } }).empty()) << dump();
        kill_process(m_process);
        if (m_stderr)
            ::CloseHandle(m_stderr);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    Uvo(Uvo const&) = delete;
    Uvo& operator=(Uvo const&) = delete;

    static fs::path executable() { return host_path(UVO_STANDIN_APP_DIR) / L"uvo.exe"; }

    // Another uvo.exe of the same folder (a second launch); returns its exit code.
    [[nodiscard]] std::optional<DWORD> second_launch(std::vector<std::wstring> const& arguments) const
    {
        Process second = start_process(executable().wstring(), arguments);
        auto const code = wait_for_exit(second, 20'000);
        kill_process(second);
        return code;
    }

    void step(Json const& step) const
    {
        // Appends, so earlier steps stay in the file. dump() without an indent puts the object on
        // one line and escapes line breaks inside strings, which keeps one step per line. The
        // temporary stream closes here, which flushes the step.
        std::ofstream(m_folder / L"steps.jsonl", std::ios::app) << step.dump() << "\n";
    }

    [[nodiscard]] std::vector<Json> log() const
    {
        std::vector<Json> lines;
        std::istringstream in(read_file(m_folder / L"log.jsonl"));
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a line that doesn't parse comes back as discarded. A last line
            // caught half written is skipped this time and read whole by a later poll.
            Json parsed = Json::parse(line, nullptr, false);
            if (!parsed.is_discarded())
                lines.push_back(std::move(parsed));
        }
        return lines;
    }
    // A line matches when it holds these fields with equal values; its other fields don't count.
    // {"call": X} thus finds the calls of X whatever their arguments, and an empty object would
    // match every line. The order is that of the log.
    [[nodiscard]] std::vector<Json> lines_with(Json const& fields) const
    {
        std::vector<Json> found;
        for (auto const& line : log()) {
            bool match = true;
            for (auto const& [key, value] : fields.items())
                match = match && line.contains(key) && line[key] == value;
            if (match)
                found.push_back(line);
        }
        return found;
    }
    // The first log line with these fields, waiting for it.
    [[nodiscard]] std::optional<Json> wait_for(Json const& fields, DWORD timeout_ms = 20'000) const
    {
        // The search starts at the top of the log at each poll, so a line from an earlier step
        // satisfies it at once. For something that happens again, tests add a distinguishing field
        // such as navigation_id, or compare the size of lines_with.
        std::optional<Json> found;
        (void)wait_until([&] {
            auto const lines = lines_with(fields);
            if (!lines.empty())
                found = lines.front();
            return found.has_value();
        }, timeout_ms);
        return found;
    }
    // The line answering an event: the next line with `reply` after the
    // event line with these fields.
    [[nodiscard]] std::optional<Json> reply_to(Json const& event_fields, std::string const& reply, DWORD timeout_ms = 20'000) const
    {
        // The search pairs lines by position. With the event at index 5 and replies of the wanted
        // name at 7 and 9, the line at 7 is returned.
        std::optional<Json> found;
        (void)wait_until([&] {
            auto const lines = log();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                bool match = true;
                for (auto const& [key, value] : event_fields.items())
                    match = match && lines[i].contains(key) && lines[i][key] == value;
                if (!match)
                    continue;
                // Looks just below the event, so a reply to an earlier event is not taken for this
                // one. A matching event with no reply yet lets the outer loop go on, and the next
                // poll tries again.
                for (std::size_t j = i + 1; j < lines.size(); ++j)
                    if (lines[j].value("reply", "") == reply) {
                        found = lines[j];
                        return true;
                    }
            }
            return false;
        }, timeout_ms);
        return found;
    }

    // A wait of 0 ms returns at once, with a value if the process has ended and none if it is
    // still alive.
    [[nodiscard]] bool running() const { return !wait_for_exit(m_process, 0).has_value(); }
    // Gives no value on a time-out, so a comparison with optional(0) fails both for another exit
    // code and for a process that hangs.
    [[nodiscard]] std::optional<DWORD> exit_code(DWORD timeout_ms = 20'000) const { return wait_for_exit(m_process, timeout_ms); }
    // Tests that check the full text wait for the exit code first, so that the process has written
    // what it will write.
    [[nodiscard]] std::string standard_error() const { return read_file(m_folder / L"stderr.txt"); }
    [[nodiscard]] RecordingOpener const& opener() const { return m_opener; }

    [[nodiscard]] HWND main_window() const { return find_window(m_process.id, L"UvoMainWindow", widen(core::kMainWindowTitle).c_str()); }
    // The windows of the app but the main one: its secondary windows.
    [[nodiscard]] std::vector<HWND> secondary_windows() const
    {
        auto windows = find_windows(m_process.id, L"UvoMainWindow");
        std::erase(windows, main_window());
        return windows;
    }
    [[nodiscard]] HWND tray_window() const { return find_window(m_process.id, L"UvoTrayWindow"); }
    // A click on an entry of the tray menu, as the menu reports it.
    void choose(UINT position) const { ::PostMessageW(tray_window(), WM_COMMAND, MAKEWPARAM(100 + position, 0), 0); }
    void press_alt_space() const
    {
        // With HWND_MESSAGE as the parent, the search covers message-only windows. The message is
        // posted as Windows posts it for a registered hot key, so the test needs no keyboard
        // input.
        HWND const hotkeys = ::FindWindowExW(HWND_MESSAGE, nullptr, L"UvoHotkeyWindow", nullptr);
        ::PostMessageW(hotkeys, WM_HOTKEY, 1, MAKELPARAM(MOD_ALT, VK_SPACE));
    }

    // Waits until the first page has loaded and the tray is there.
    void wait_ready() const
    {
        // A completion of whatever status is enough here. A fatal assertion leaves just this
        // method, not the test that called it, so the log is printed here where the failure is
        // known.
        ASSERT_TRUE(wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", 1 } })) << dump();
        ASSERT_TRUE(wait_until([&] { return tray_window() != nullptr; }, 20'000));
    }

    [[nodiscard]] std::string dump() const { return read_file(m_folder / L"log.jsonl"); }

private:
    Process launch(std::vector<std::wstring> const& arguments)
    {
        // The TRUE makes the handle inheritable, without which the child process could not write
        // to it.
        SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
        // FILE_SHARE_READ lets the test open the file for reading while this handle is held. The
        // handle stays open until the destructor closes it.
        m_stderr = ::CreateFileW((m_folder / L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        StartOptions options;
        options.standard_error = m_stderr;
        options.environment = { L"UVO_WEBVIEW2_STANDIN_DIR=" + m_folder.wstring() };
        return start_process(executable().wstring(), arguments, options);
    }

    // Members are initialised in this order, and the opener's log path is built from the folder,
    // so m_folder has to stay first. In reverse, the opener restores the registry after the
    // destructor's body has ended the process.
    fs::path m_folder;
    RecordingOpener m_opener;
    HANDLE m_stderr { nullptr };
    Process m_process;
};

// Positions for choose, which adds 100 to make the command's number: 0 is sent as 100, and 4 for
// the quit entry as 104. They have to follow the order of the tray menu.
constexpr UINT kOpen = 0;
constexpr UINT kQuit = 4;

// Wine loads no netprofm into uvo.exe while this lives (its per-program
// DLL settings; the variable WINEDLLOVERRIDES of a process started from
// here does not reach Wine's loader), so that uvo.exe finds no Network List
// Manager.
class NoNetworkListManager {
public:
    // Clears the key first, so that settings left by an earlier run don't mix with the one written
    // now.
    NoNetworkListManager() { remove(); set(); }
    // The setting is in the registry and outlives the process, so without this removal later tests
    // would run without the manager too.
    ~NoNetworkListManager() { remove(); }
    NoNetworkListManager(NoNetworkListManager const&) = delete;
    NoNetworkListManager& operator=(NoNetworkListManager const&) = delete;

    // Public and static because clean_slate calls it without an instance. Deleting a key that
    // isn't there merely returns an error code, which is ignored.
    static void remove() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

private:
    // The key is under the name uvo.exe, so the override leaves other programs alone, the test
    // itself included.
    static constexpr wchar_t const* kKey = L"Software\\Wine\\AppDefaults\\uvo.exe\\DllOverrides";
    static void set()
    {
        HKEY key = nullptr;
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        ::RegSetValueExW(key, L"netprofm", 0, REG_SZ, reinterpret_cast<BYTE const*>(L""), sizeof(wchar_t));
        ::RegCloseKey(key);
    }
};

// Called before a Uvo is built, since the program could read these leftovers as soon as it starts.
// The preferences and the kept permission answers are not cleared here; the tests that depend on
// them remove those files themselves.
void clean_slate()
{
    wchar_t roaming[MAX_PATH] {};
    ::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH);
    std::error_code ignored;
    // The error_code overload makes a missing file no error, which is the usual case on a first
    // run.
    fs::remove(fs::path(roaming) / UVO_IDENTIFIER_W / L".window-state.json", ignored);
    NoNetworkListManager::remove(); // a run stopped halfway may have left it
}

fs::path downloads_folder()
{
    PWSTR folder = nullptr;
    ::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder);
    // The path copies the text, so the buffer allocated by the system can be freed on the next
    // line; the caller of SHGetKnownFolderPath has to free it.
    fs::path const path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

// The user's Downloads folder, a fresh one of this test's while this lives
// (the user's shell folders in the registry, which SHGetKnownFolderPath
// reads, in uvo.exe and the stand-in too). Wine's own is a link to the
// machine's home folder, which every prefix's, every build's and every
// concurrent run's shares: there a run would find another's files of the
// same name, or hold them open while that run releases them.
class OwnDownloadsFolder {
public:
    OwnDownloadsFolder()
        : m_folder(fresh_temp_folder(L"uvo-downloads-"))
    {
        wchar_t buffer[MAX_PATH] {};
        DWORD size = sizeof buffer;
        m_saved = ::RegGetValueW(HKEY_CURRENT_USER, kKey, kDownloads, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, buffer, &size)
                == ERROR_SUCCESS
            ? std::optional<std::wstring>(buffer)
            : std::nullopt;
        set(m_folder.wstring());
    }
    ~OwnDownloadsFolder()
    {
        if (m_saved)
            set(*m_saved);
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kDownloads);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    OwnDownloadsFolder(OwnDownloadsFolder const&) = delete;
    OwnDownloadsFolder& operator=(OwnDownloadsFolder const&) = delete;

    [[nodiscard]] fs::path const& path() const { return m_folder; }

private:
    static constexpr wchar_t const* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr wchar_t const* kDownloads = L"{374DE290-123F-4565-9164-39C4925E467B}";
    static void set(std::wstring const& value)
    {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kDownloads, REG_EXPAND_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    fs::path m_folder;
    std::optional<std::wstring> m_saved;
};

// Shared by the tests of one run, so an id is not given twice: c1, c2 and so on. As the numbers
// only grow, an earlier address can't contain a later id by chance: c1 is not mistaken for c10,
// which comes after it.
int case_number = 0;

// The cancel flag and the opener's record are checked separately. The fourth combination, a
// navigation that goes on and is also opened outside, fails every row, because Stays requires that
// nothing was opened.
enum class Outcome {
    Stays,       // not cancelled, nothing opened
    Opened,      // cancelled, handed to the opener exactly once
    Refused,     // cancelled, nothing opened
};

// One row of the navigation table. Since the address and the redirects share the same id, the log
// and the opener's record can be searched for this row alone.
struct PolicyCase {
    char const* name;
    std::string address;                 // "{id}" becomes the case's own id
    std::vector<std::string> redirects;  // server redirects, each of the one before
    Outcome outcome;
};

// Where each row ends: the address the opener gets is the last leg's.
void expect_outcome(Uvo const& uvo, std::string const& opened_address, Outcome outcome, std::string const& id)
{
    // Counts exact matches in a fresh reading of the record, so an address opened with a changed
    // character counts as not opened.
    auto const opened_now = [&] {
        auto const opened = uvo.opener().opened();
        return std::count(opened.begin(), opened.end(), opened_address);
    };
    // Waits for the first opening, since the recorder runs as a separate process and writes some
    // time after the navigation was cancelled.
    if (outcome == Outcome::Opened) {
        EXPECT_TRUE(wait_until([&] { return opened_now() >= 1; }, 20'000)) << opened_address;
    }
    std::this_thread::sleep_for(700ms); // a second, late opening would show here
    auto const opened = uvo.opener().opened();
    if (outcome == Outcome::Opened) {
        EXPECT_EQ(std::count(opened.begin(), opened.end(), opened_address), 1) << opened_address;
    } else {
        // Searches for the id rather than the address, so an opening in an altered form is caught
        // too. Stays and Refused are the same at this point; the caller tells them apart by the
        // cancel flag or by the calls to Navigate.
        EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [&](auto const& line) { return line.find(id) != std::string::npos; }), 0)
            << opened_address;
    }
}

TEST(WebView2, TopLevelNavigationsFollowThePolicy)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = app_origin();
    std::vector<PolicyCase> const cases {
        { "same origin", app + "/page2.html?case={id}", {}, Outcome::Stays },
        { "about:blank", "about:blank", {}, Outcome::Stays },
        { "other port", app + ":8443/page2.html?case={id}", {}, Outcome::Opened },
        { "other host", "https://exemple.test/page2.html?case={id}", {}, Outcome::Opened },
        { "other scheme", "http" + app.substr(app.find(':')) + "/page2.html?case={id}", {}, Outcome::Opened },
        { "https with a fragment", "https://exemple.test/page2.html?case={id}#fragment", {}, Outcome::Opened },
        { "mailto", "mailto:quelqu.un@exemple.test?subject={id}", {}, Outcome::Opened },
        { "tel", "tel:+3312345{id}", {}, Outcome::Opened },
        { "file", "file:///C:/windows/win.ini?{id}", {}, Outcome::Refused },
        { "javascript", "javascript:void('{id}')", {}, Outcome::Refused },
        { "data", "data:text/html,<p>{id}</p>", {}, Outcome::Refused },
        { "other about", "about:{id}", {}, Outcome::Refused },
        { "own scheme", "uvo://auth?code=abcdefgh{id}", {}, Outcome::Refused },
        { "unknown scheme", "inconnu:{id}", {}, Outcome::Refused },
        { "redirect to a foreign address", app + "/redirect?case={id}", { "https://exemple.test/page2.html?case={id}" }, Outcome::Opened },
        { "redirect to data", app + "/redirect?case={id}", { "data:text/html,<p>{id}</p>" }, Outcome::Refused },
        { "redirect to the own scheme", app + "/redirect?case={id}", { "uvo://auth?code=abcdefgh{id}" }, Outcome::Refused },
        { "redirect to file", app + "/redirect?case={id}", { "file:///C:/windows/win.ini?{id}" }, Outcome::Refused },
        { "redirect within the app", app + "/redirect?case={id}", { app + "/page2.html?case={id}" }, Outcome::Stays },
    };
    // The 19 rows run twice, as a script and as a click, with the same expected outcome: who
    // started the navigation must not change the decision. The ids go on counting, so the second
    // pass begins at c20 when this test starts at c1.
    for (bool const user : { false, true }) {
        for (auto const& row : cases) {
            std::string const id = "c" + std::to_string(++case_number);
            // Replaces each "{id}"; the loop ends because an id contains no braces. The text is
            // then written back by the URL parser, so that it compares equal to the normalised
            // address in the log. An address that doesn't parse is kept as it is.
            auto with_id = [&](std::string text) {
                for (std::size_t at; (at = text.find("{id}")) != std::string::npos;)
                    text.replace(at, 4, id);
                return url::parse(text) ? url::parse(text)->href() : text;
            };
            std::string const address = with_id(row.address);
            // The chain of addresses, the step's own first. A row without redirects has one leg,
            // which is then also the last and takes the row's outcome.
            std::vector<std::string> legs { address };
            for (auto const& next : row.redirects)
                legs.push_back(with_id(next));
            SCOPED_TRACE(std::string(row.name) + (user ? ", a click" : ", a script") + ": " + address);
            Json redirects = Json::array();
            // Starts at 1 because legs[0] already goes into the step as "uri".
            for (std::size_t i = 1; i < legs.size(); ++i)
                redirects.push_back(legs[i]);
            uvo.step({ { "step", "navigate" }, { "uri", address }, { "user", user }, { "redirects", redirects } });

            // Every leg but the last goes on; the last is decided by the row.
            for (std::size_t i = 0; i < legs.size(); ++i) {
                // Each leg raises its own NavigationStarting, so each is looked up by its address.
                // Both sides of the search use the normalised form from with_id.
                auto const reply = uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", legs[i] } }, "NavigationStarting");
                ASSERT_TRUE(reply) << uvo.dump();
                bool const last = i + 1 == legs.size();
                // For a redirect to a foreign address, the first leg expects false and the second
                // true: cancelling early would stop a legitimate address, cancelling late would
                // load the foreign one.
                EXPECT_EQ((*reply)["cancel"], last && row.outcome != Outcome::Stays) << legs[i];
                if (last) {
                    // The completion is found by navigation_id, which ties it to the decision just
                    // checked and not to an earlier completion with the same status.
                    auto const completed = uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", (*reply)["navigation_id"] } });
                    ASSERT_TRUE(completed);
                    // A cancelled navigation still completes, with OPERATION_CANCELED. Waiting for
                    // it also means that the page is done with this row before the next step is
                    // written.
                    EXPECT_EQ((*completed)["status"], row.outcome == Outcome::Stays ? "SUCCESS" : "OPERATION_CANCELED");
                }
            }
            expect_outcome(uvo, legs.back(), row.outcome, id);
            if (std::string_view(row.name) == "other host" && !user) {
                std::cout << "stand-in log of a refused foreign navigation:\n";
                // Turns true at the line that records this row's step and stays true, so the
                // printed part runs from there to the end of the log.
                bool from_step = false;
                for (auto const& line : uvo.log()) {
                    from_step = from_step || (line.contains("step") && line["step"].value("uri", "") == address);
                    if (from_step)
                        std::cout << line.dump() << "\n";
                }
                std::cout << "opened: " << uvo.opener().opened().back() << "\n";
            }
        }
    }
    // A link of the own scheme inside the page is no deep link.
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } }).size() == 1) << uvo.dump();
    // After dozens of cancelled navigations and the openings they caused, the program must still
    // be up.
    EXPECT_TRUE(uvo.running());
}

std::string window_text(HWND window)
{
    wchar_t text[512] {};
    ::GetWindowTextW(window, text, 512);
    return narrow(text);
}

// The work area of the monitor holding a point, as the core is given it
// (logical pixels are physical ones at 96 DPI).
shell::WorkArea work_area_at(shell::Position place)
{
    MONITORINFO monitor {};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint({ place.x, place.y }, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT const& work = monitor.rcWork;
    return { { work.left, work.top }, { static_cast<std::uint32_t>(work.right - work.left), static_cast<std::uint32_t>(work.bottom - work.top) } };
}

// The popup the request of `reply` made: its view's number, its window
// shown at the core's size and place for what the page asked, titled with
// its page's origin.
struct OpenedPopup {
    int view { 0 };
    HWND window { nullptr };
};

OpenedPopup expect_popup(Uvo const& uvo, Json const& reply, std::string const& address, Json const& features)
{
    OpenedPopup popup;
    EXPECT_EQ(reply["new_window"], true) << reply.dump();
    EXPECT_EQ(reply["runtime_window"], false);
    popup.view = reply.value("opened_view", 0);
    EXPECT_NE(popup.view, 0) << uvo.dump();
    // Its page's window.opener is the main view's page.
    EXPECT_TRUE(uvo.wait_for({ { "event", "WindowOpened" }, { "view", popup.view }, { "opener", 1 }, { "uri", address } })) << uvo.dump();
    EXPECT_TRUE(wait_until([&] {
        auto const windows = uvo.secondary_windows();
        popup.window = windows.size() == 1 ? windows.front() : nullptr;
        return popup.window && ::IsWindowVisible(popup.window);
    }, 10'000)) << uvo.dump();
    if (!popup.window)
        return popup;
    shell::Size const asked { features.value("width", 0u), features.value("height", 0u) };
    shell::Position const place { features.value("left", 0), features.value("top", 0) };
    auto const geometry = core::popup_geometry({ asked, place, work_area_at(place) });
    RECT client {};
    ::GetClientRect(popup.window, &client);
    EXPECT_EQ(client.right - client.left, static_cast<LONG>(geometry.inner.width));
    EXPECT_EQ(client.bottom - client.top, static_cast<LONG>(geometry.inner.height));
    RECT outer {};
    ::GetWindowRect(popup.window, &outer);
    if (geometry.place) {
        EXPECT_EQ(outer.left, geometry.place->x);
        EXPECT_EQ(outer.top, geometry.place->y);
    }
    std::string const title = core::popup_title(*url::parse(address), "");
    EXPECT_TRUE(wait_until([&] { return window_text(popup.window) == title; }, 10'000)) << window_text(popup.window) << " / " << title;
    return popup;
}

// What a page's request for a new window comes to.
enum class NewWindowAnswer {
    Window,   // a secondary window, the request's NewWindow
    Opened,   // no window; handed to the system opener once
    Nothing,  // no window, nothing loaded or opened
};

struct NewWindowCase {
    char const* name;
    std::string address;  // "{id}" becomes the case's own id
    bool user;            // in a click
    Json features;        // window.open's
    NewWindowAnswer answer;
};

TEST(WebView2, NewWindowRequestsGetTheCoresAnswer)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = app_origin();
    Json const none = Json::object();
    std::vector<NewWindowCase> const cases {
        { "a click's window of another https site", "https://exemple.test/connexion?case={id}", true, none, NewWindowAnswer::Window },
        { "a click's window with its size and place", "https://exemple.test/connexion?case={id}", true,
            { { "left", 1700 }, { "top", 900 }, { "width", 500 }, { "height", 600 } }, NewWindowAnswer::Window },
        { "a click's window with a size too small", "https://exemple.test/connexion?case={id}", true, { { "width", 50 }, { "height", 40 } },
            NewWindowAnswer::Window },
        { "a click's window of the app", app + "/page2.html?case={id}", true, none, NewWindowAnswer::Window },
        { "a click's blank window", "about:blank", true, none, NewWindowAnswer::Window },
        { "a click's window of plain http elsewhere", "http://exemple.test/page2.html?case={id}", true, none, NewWindowAnswer::Opened },
        { "a click's mailto", "mailto:quelqu.un@exemple.test?subject={id}", true, none, NewWindowAnswer::Opened },
        { "a click's data", "data:text/html,<p>{id}</p>", true, none, NewWindowAnswer::Nothing },
        { "a script's blank window", "about:blank", false, none, NewWindowAnswer::Nothing },
        { "a script's data", "data:text/html,<p>{id}</p>", false, none, NewWindowAnswer::Nothing },
    };
    bool close_by_key = false;
    for (auto const& row : cases) {
        std::string const id = "c" + std::to_string(++case_number);
        std::string address = row.address;
        if (auto const at = address.find("{id}"); at != std::string::npos)
            address.replace(at, 4, id);
        address = url::parse(address)->href();
        SCOPED_TRACE(std::string(row.name) + ": " + address);
        std::size_t const navigations_before = uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } }).size();
        std::size_t const requests_before = uvo.lines_with({ { "reply", "NewWindowRequested" } }).size();
        uvo.step({ { "step", "new_window" }, { "uri", address }, { "user", row.user }, { "features", row.features } });
        ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "reply", "NewWindowRequested" } }).size() > requests_before; })) << uvo.dump();
        Json const reply = uvo.lines_with({ { "reply", "NewWindowRequested" } }).back();
        if (row.answer == NewWindowAnswer::Window) {
            auto const popup = expect_popup(uvo, reply, address, row.features);
            ASSERT_NE(popup.window, nullptr);
            if (address != "about:blank") {
                auto const started = uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", address } }, "NavigationStarting");
                ASSERT_TRUE(started) << uvo.dump();
                EXPECT_EQ((*started)["cancel"], false);
            }
            // Closed by its page's window.close(), or by Ctrl+W in it.
            std::size_t const closes = uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).size();
            if (close_by_key)
                uvo.step({ { "step", "key" }, { "vk", 'W' }, { "modifiers", { "control" } }, { "view", popup.view } });
            else
                uvo.step({ { "step", "close" }, { "view", popup.view } });
            close_by_key = !close_by_key;
            EXPECT_TRUE(wait_until([&] { return !::IsWindow(popup.window); }, 10'000)) << uvo.dump();
            EXPECT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).size() == closes + 1; }));
        } else {
            EXPECT_EQ(reply["handled"], true) << reply.dump();
            EXPECT_EQ(reply["new_window"], false);
            expect_outcome(uvo, address, row.answer == NewWindowAnswer::Opened ? Outcome::Opened : Outcome::Refused, id);
            EXPECT_TRUE(uvo.secondary_windows().empty());
        }
        // The main window keeps its page.
        EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } }).size(), navigations_before);
    }
    EXPECT_TRUE(IsWindowVisible(uvo.main_window()));
}

// The table of new-window cases every build runs (new_window_cases.json),
// against uvo.exe: the page's request is a NewWindowRequested step as the
// Runtime raises it, and the answer is read in the stand-in's log (the new
// window's view, the main view's navigations), on the screen (the new
// window's size, place and title) and at the opener's recorder.
std::string table_answer(Uvo const& uvo, Json const& reply, std::size_t navigations_before, std::string const& address)
{
    if (reply.value("new_window", false))
        return "window";
    std::this_thread::sleep_for(700ms); // a late navigation or opening would show here
    auto const opened = uvo.opener().opened();
    if (std::count(opened.begin(), opened.end(), address) > 0)
        return "opener";
    if (uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } }).size() > navigations_before)
        return "navigation";
    return "nothing";
}

TEST(WebView2, TheTableOfNewWindowCasesGetsItsAnswers)
{
    clean_slate();
    std::ifstream in(host_path(UVO_NEW_WINDOW_CASES));
    Json const table = Json::parse(in, nullptr, false);
    ASSERT_TRUE(table.is_object() && table["cases"].is_array()) << UVO_NEW_WINDOW_CASES;
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = app_origin();
    url::Url const app_url = *url::parse(app);
    std::vector<std::pair<std::string, std::string>> const placeholders {
        { "{app}", app },
        { "{other_https}", "https://autre.exemple.test" },
        { "{other_http}", "http://autre.exemple.test" },
        // The app's host over plain http, where the app is https.
        { "{app_http}", app_url.scheme() == "https" ? "http://" + app_url.host() : "" },
        // What URL.createObjectURL gives the app's page.
        { "{app_blob}", "blob:" + app + "/6f1c2e9a-5b7d-4e0f-9a3c-2d8b1e4f7a60" },
    };
    auto fill = [&](std::string text) -> std::optional<std::string> {
        for (auto const& [name, value] : placeholders) {
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
                if (value.empty())
                    return std::nullopt;
                text.replace(at, name.size(), value);
            }
        }
        return text;
    };
    // window.open's features, as the Runtime gives them.
    auto features_of = [](std::string const& text) {
        Json features = Json::object();
        std::istringstream pairs(text);
        for (std::string pair; std::getline(pairs, pair, ',');) {
            auto const equals = pair.find('=');
            if (equals != std::string::npos)
                features[pair.substr(0, equals)] = std::stoi(pair.substr(equals + 1));
        }
        return features;
    };
    std::ostringstream answers;
    bool close_by_key = false;
    for (auto const& row : table["cases"]) {
        std::string const name = row["name"];
        std::string const request = row["request"];
        std::string const expected = row["expect"];
        SCOPED_TRACE(name);
        auto const address = fill(row["address"]);
        if (!address) {
            std::cout << "skipped " << name << ": this build has no " << row["address"] << " (its app is not https)\n";
            answers << name << " | " << expected << " | skipped (no such address)\n";
            continue;
        }
        // A link's click reaches the host as the Runtime reports it: a
        // request in a click with no features and no source, which no step
        // can tell from a click's window.open without features. The row is
        // not held to the table; what that report gets is shown.
        bool const link = request == "link";
        if (link)
            std::cout << "skipped " << name << ": the Runtime reports a target=_blank link's click as a click's window.open without "
                                               "features (IsUserInitiated, no WindowFeatures, no source), so no step can give a link as such\n";
        Json const features = features_of(row["features"]);
        std::size_t const navigations_before = uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } }).size();
        std::size_t const requests_before = uvo.lines_with({ { "reply", "NewWindowRequested" } }).size();
        std::size_t const opened_before = uvo.opener().opened().size();
        uvo.step({ { "step", "new_window" }, { "uri", *address }, { "user", request != "script_open" }, { "features", features } });
        ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "reply", "NewWindowRequested" } }).size() > requests_before; })) << uvo.dump();
        Json const reply = uvo.lines_with({ { "reply", "NewWindowRequested" } }).back();
        std::string const answer = table_answer(uvo, reply, navigations_before, *address);
        answers << name << " | " << expected << " | " << (link ? "skipped; its report as the Runtime gives it gets " : "") << answer << "\n";
        if (link) {
            if (answer == "window") {
                uvo.step({ { "step", "close" }, { "view", reply.value("opened_view", 0) } });
                EXPECT_TRUE(wait_until([&] { return uvo.secondary_windows().empty(); }, 10'000)) << uvo.dump();
            }
            continue;
        }
        EXPECT_EQ(answer, expected) << reply.dump();
        if (answer == "opener") {
            EXPECT_EQ(uvo.opener().opened().size(), opened_before + 1); // exactly once
        }
        if (answer != "window") {
            EXPECT_EQ(reply["handled"], true) << reply.dump();
            EXPECT_TRUE(uvo.secondary_windows().empty());
            continue;
        }
        EXPECT_EQ(uvo.opener().opened().size(), opened_before);
        // window.open got the new view's window, whose page's opener is the main page's.
        int const view = reply.value("opened_view", 0);
        EXPECT_TRUE(uvo.wait_for({ { "event", "WindowOpened" }, { "view", view }, { "opener", 1 } })) << uvo.dump();
        HWND popup = nullptr;
        ASSERT_TRUE(wait_until([&] {
            auto const windows = uvo.secondary_windows();
            popup = windows.size() == 1 ? windows.front() : nullptr;
            return popup && ::IsWindowVisible(popup);
        }, 10'000)) << uvo.dump();
        RECT client {};
        ::GetClientRect(popup, &client);
        EXPECT_EQ(Json::array({ client.right, client.bottom }), row["size"]);
        if (row.contains("place")) {
            RECT outer {};
            ::GetWindowRect(popup, &outer);
            EXPECT_EQ(Json::array({ outer.left, outer.top }), row["place"]);
            POINT corner {};
            ::ClientToScreen(popup, &corner);
            EXPECT_LE(corner.x - outer.left, 16);
            EXPECT_LE(corner.y - outer.top, 48);
        }
        std::string const origin = *fill(row["title_origin"]);
        std::string part = origin;
        if (origin != "about:blank") {
            part = origin.substr(origin.find("://") + 3);
            if (origin.starts_with("http:"))
                part += core::kNotSecureMark;
        }
        EXPECT_TRUE(wait_until([&] {
            std::string const title = window_text(popup);
            return title == part || title.starts_with(part + std::string(core::kTitleSeparator));
        }, 10'000)) << window_text(popup) << " / " << part;
        // Closed by its page's window.close(), or by Ctrl+W in it.
        if (close_by_key)
            uvo.step({ { "step", "key" }, { "vk", 'W' }, { "modifiers", { "control" } }, { "view", view } });
        else
            uvo.step({ { "step", "close" }, { "view", view } });
        close_by_key = !close_by_key;
        EXPECT_TRUE(wait_until([&] { return !::IsWindow(popup); }, 10'000)) << uvo.dump();
    }
    std::cout << "new-window cases: name | the table's answer | this build's\n" << answers.str();
    EXPECT_TRUE(::IsWindowVisible(uvo.main_window()));
}

// The sign-in flow of another site: a click opens its window, which keeps
// its own policy and the page's title after its origin, and closes when its
// page is done; quitting with a popup open closes it and frees everything.
TEST(WebView2, ASignInPopupOpensFromAClickShowsItsOriginAndClosesByItsPage)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    std::string const sign_in = "https://connexion.exemple.test/autoriser?client=uvo";
    uvo.step({ { "step", "new_window" }, { "uri", sign_in }, { "user", true } });
    auto const reply = uvo.reply_to({ { "event", "NewWindowRequested" }, { "uri", sign_in } }, "NewWindowRequested");
    ASSERT_TRUE(reply) << uvo.dump();
    auto const popup = expect_popup(uvo, *reply, sign_in, Json::object());
    ASSERT_NE(popup.window, nullptr);
    // The new view was made by a second controller in the same environment
    // before the request's deferral completed.
    EXPECT_EQ(uvo.lines_with({ { "call", "CreateCoreWebView2EnvironmentWithOptions" } }).size(), 1u);
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2Environment.CreateCoreWebView2Controller" } }).size(), 2u);
    auto const put = uvo.wait_for({ { "call", "ICoreWebView2NewWindowRequestedEventArgs.put_NewWindow" } });
    auto const completed = uvo.wait_for({ { "call", "ICoreWebView2Deferral.Complete" } });
    ASSERT_TRUE(put && completed) << uvo.dump();
    EXPECT_LT((*put)["seq"], (*completed)["seq"]);
    EXPECT_TRUE(uvo.lines_with({ { "refused", "put_NewWindow" } }).empty()) << uvo.dump();
    auto const loaded = uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", sign_in } }, "NavigationStarting");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", (*loaded)["navigation_id"] }, { "status", "SUCCESS" } }));

    // Its page's title, after its origin; the main window keeps its own.
    uvo.step({ { "step", "title" }, { "title", "Se connecter" }, { "view", popup.view } });
    EXPECT_TRUE(wait_until([&] { return window_text(popup.window) == "connexion.exemple.test — Se connecter"; }, 10'000)) << window_text(popup.window);
    uvo.step({ { "step", "title" }, { "title", "Autre page" } });
    ASSERT_TRUE(uvo.wait_for({ { "event", "DocumentTitleChanged" }, { "view", 1 }, { "title", "Autre page" } }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window_text(uvo.main_window()), core::kMainWindowTitle);

    // Its own navigations follow a popup's policy: a data: page is refused,
    // a mail link goes to the opener.
    std::string const data = "data:text/html,<p>piege</p>";
    uvo.step({ { "step", "navigate" }, { "uri", data }, { "view", popup.view } });
    auto const refused = uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", data } }, "NavigationStarting");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["cancel"], true);
    std::string const mail = "mailto:aide@connexion.exemple.test";
    uvo.step({ { "step", "navigate" }, { "uri", mail }, { "user", true }, { "view", popup.view } });
    expect_outcome(uvo, mail, Outcome::Opened, "aide@connexion");
    // A load of its own that fails shows the core's error page in it.
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).empty());
    uvo.step({ { "step", "navigate" }, { "uri", "https://connexion.exemple.test/suite" }, { "user", true }, { "error", "HOST_NAME_NOT_RESOLVED" },
        { "view", popup.view } });
    EXPECT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2.NavigateToString" } })) << uvo.dump();

    // Its page is done: window.close(), twice, closes it once.
    uvo.step({ { "step", "close" }, { "view", popup.view } });
    uvo.step({ { "step", "close" }, { "view", popup.view } });
    EXPECT_TRUE(wait_until([&] { return !::IsWindow(popup.window); }, 10'000)) << uvo.dump();
    EXPECT_EQ(uvo.lines_with({ { "event", "WindowCloseRequested" } }).size(), 1u);
    EXPECT_TRUE(::IsWindowVisible(uvo.main_window()));

    // A second popup, left open: the quit closes it with the main window.
    std::string const payment = "https://paiement.exemple.test/payer";
    uvo.step({ { "step", "new_window" }, { "uri", payment }, { "user", true }, { "features", { { "width", 420 }, { "height", 560 } } } });
    auto const second = uvo.reply_to({ { "event", "NewWindowRequested" }, { "uri", payment } }, "NewWindowRequested");
    ASSERT_TRUE(second) << uvo.dump();
    auto const open = expect_popup(uvo, *second, payment, { { "width", 420 }, { "height", 560 } });
    ASSERT_NE(open.window, nullptr);
    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    auto const unload = uvo.wait_for({ { "unload", true } }, 5'000);
    ASSERT_TRUE(unload) << uvo.dump();
    EXPECT_EQ((*unload)["live"], Json::object()) << unload->dump();
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).size(), 3u) << uvo.dump();
    for (auto const& line : uvo.log()) {
        if (line.contains("handler_released")) {
            EXPECT_EQ(line["references_left"], 0) << line.dump();
        }
    }
    EXPECT_EQ(uvo.standard_error(), "");
}

TEST(WebView2, TheBridgeScriptIsAddedOnceAndTheFocusEventFollowsTheTrayAndAltSpaceOnly)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    HWND const main = uvo.main_window();
    ASSERT_NE(main, nullptr);

    // The core's document-start script, kept to the top-level document.
    std::string const bridge = core::main_window_spec(*url::parse(UVO_TEST_APP_URL), UVO_TEST_VERSION, true).document_start_script;
    auto const added = uvo.lines_with({ { "call", "ICoreWebView2.AddScriptToExecuteOnDocumentCreated" } });
    ASSERT_EQ(added.size(), 1u) << uvo.dump();
    EXPECT_EQ(added[0]["script"], "if(window===window.top)" + bridge);
    EXPECT_NE(bridge.find("\"windows\""), std::string::npos) << bridge;
    // It was added before the first document, which ran it.
    auto const first = uvo.wait_for({ { "document", std::string(UVO_TEST_APP_URL).back() == '/' ? UVO_TEST_APP_URL : UVO_TEST_APP_URL "/" } });
    ASSERT_TRUE(first) << uvo.dump();
    EXPECT_LT(added[0]["seq"], (*first)["seq"]);
    EXPECT_EQ((*first)["scripts_run"], Json::array({ added[0]["id"] })) << uvo.dump();
    // The first navigation waited for the script's completion.
    auto const in_place = uvo.wait_for({ { "event", "AddScriptToExecuteOnDocumentCreatedCompleted" } });
    auto const navigations = uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } });
    ASSERT_TRUE(in_place);
    ASSERT_FALSE(navigations.empty());
    EXPECT_LT((*in_place)["seq"], navigations.front()["seq"]) << uvo.dump();

    // A release build has no dev tools.
    auto const dev_tools = uvo.lines_with({ { "call", "ICoreWebView2Settings.put_AreDevToolsEnabled" } });
    ASSERT_EQ(dev_tools.size(), 1u) << uvo.dump();
    EXPECT_EQ(dev_tools[0]["value"], false);
    EXPECT_LT(dev_tools[0]["seq"], (*first)["seq"]);

    auto focus_events = [&] { return uvo.lines_with({ { "call", "ICoreWebView2.ExecuteScript" }, { "script", core::kFocusScript } }).size(); };

    // The window hides on close; "Ouvrir Uvo" brings it back with the event.
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }, 10'000));
    uvo.choose(kOpen);
    ASSERT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    EXPECT_TRUE(wait_until([&] { return focus_events() == 1; }, 10'000)) << uvo.dump();

    // Alt+Space hides the window in front, then shows it with the event.
    ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }, 10'000));
    uvo.press_alt_space();
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }, 10'000));
    uvo.press_alt_space();
    ASSERT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    EXPECT_TRUE(wait_until([&] { return focus_events() == 2; }, 10'000)) << uvo.dump();

    // A second launch and a deep link bring the window forward without it.
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }, 10'000));
    EXPECT_EQ(uvo.second_launch({}), std::optional<DWORD>(0));
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }, 10'000));
    EXPECT_EQ(uvo.second_launch({ L"uvo://auth?code=abcdefgh" }), std::optional<DWORD>(0));
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    ASSERT_TRUE(uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", 2 } })) << uvo.dump();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(focus_events(), 2u) << uvo.dump();

    // Every document had the script; it was never added again.
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.AddScriptToExecuteOnDocumentCreated" } }).size(), 1u);
    for (auto const& document : uvo.lines_with({ { "scripts_run", Json::array({ added[0]["id"] }) } }))
        EXPECT_TRUE(document.contains("document"));
    EXPECT_EQ(uvo.lines_with({ { "scripts_run", Json::array({ added[0]["id"] }) } }).size(), 2u);

    // A quit like the tray's leaves no object of the stand-in alive.
    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    auto const unload = uvo.wait_for({ { "unload", true } }, 5'000);
    ASSERT_TRUE(unload) << uvo.dump();
    EXPECT_EQ((*unload)["live"], Json::object()) << unload->dump();
    // The window closed its web view, and every handler it had added was
    // freed with the stand-in's reference.
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).size(), 1u) << uvo.dump();
    std::size_t released = 0;
    for (auto const& line : uvo.log()) {
        if (line.contains("handler_released")) {
            ++released;
            EXPECT_EQ(line["references_left"], 0) << line.dump();
        }
    }
    EXPECT_GE(released, 3u) << uvo.dump();
    EXPECT_EQ(uvo.standard_error(), "");
}

// With the argument given to the first process the window starts hidden, so a visible window at
// the end is the work of the link and not of the start.
TEST(WebView2, ASignInLinkOfASecondLaunchLoadsTheSignInPageAndBringsTheWindowForward)
{
    clean_slate();
    Uvo uvo(Json::object(), { L"--au-demarrage" });
    uvo.wait_ready();
    HWND const main = uvo.main_window();
    EXPECT_FALSE(::IsWindowVisible(main));

    EXPECT_EQ(uvo.second_launch({ L"uvo://auth?code=abcdefgh12" }), std::optional<DWORD>(0));
    std::string const sign_in = app_origin() + "/connexion-bureau?code=abcdefgh12";
    auto const navigate = uvo.wait_for({ { "call", "ICoreWebView2.Navigate" }, { "uri", sign_in } });
    ASSERT_TRUE(navigate) << uvo.dump();
    auto const started = uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", sign_in } }, "NavigationStarting");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["cancel"], false);
    EXPECT_TRUE(uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", (*started)["navigation_id"] }, { "status", "SUCCESS" } }));
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    EXPECT_TRUE(wait_until([&] { return ::GetForegroundWindow() == main; }, 10'000));
    // The link is handled inside the window; if it were passed on, the recorder would have an
    // entry.
    EXPECT_TRUE(uvo.opener().opened().empty());
    std::cout << "stand-in log of the sign-in link:\n";
    for (auto const& line : uvo.log())
        if (line.value("seq", 0) >= (*navigate)["seq"].get<int>())
            std::cout << line.dump() << "\n";
}

TEST(WebView2, TheBuiltInPageIsServedThroughWebResourceRequested)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    // The form with request sources, for every source: not the deprecated one.
    auto const filters = uvo.lines_with({ { "call", "ICoreWebView2_22.AddWebResourceRequestedFilterWithRequestSourceKinds" } });
    ASSERT_EQ(filters.size(), 1u) << uvo.dump();
    EXPECT_EQ(filters[0]["uri"], "https://uvo-local.localhost/*");
    EXPECT_EQ(filters[0]["context"], "ALL");
    EXPECT_EQ(filters[0]["source_kinds"], 0xffffffffu);
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.AddWebResourceRequestedFilter" } }).empty());

    std::ifstream in(host_path(UVO_BUILTIN_PAGE_SOURCE), std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    ASSERT_FALSE(page.str().empty());

    struct Row {
        char const* uri;
        char const* context;
        int status;
        char const* headers;
        std::size_t size;
        char const* source = "DOCUMENT";
        bool cross_origin_frame = false;
        char const* normalized = nullptr;  // the address the handler gets, when not `uri`
    };
    char const* const kPage = "Content-Type: text/html; charset=utf-8";
    for (Row const& row : {
             Row { "https://uvo-local.localhost/index.html", "DOCUMENT", 200, kPage, page.str().size() },
             Row { "https://uvo-local.localhost/index.html?x=1", "FETCH", 200, kPage, page.str().size() },
             Row { "https://uvo-local.localhost/autre.html", "IMAGE", 404, "Content-Type: text/plain; charset=utf-8", 0 },
             Row { "https://uvo-local.localhost/index.html?w=1", "FETCH", 200, kPage, page.str().size(), "SERVICE_WORKER" },
             Row { "https://uvo-local.localhost/index.html?w=2", "FETCH", 200, kPage, page.str().size(), "SHARED_WORKER" },
             Row { "https://uvo-local.localhost/index.html?f=1", "DOCUMENT", 200, kPage, page.str().size(), "DOCUMENT", true },
             Row { "HTTPS://UVO-LOCAL.localhost:443/index.html?n=1#part", "DOCUMENT", 200, kPage, page.str().size(), "DOCUMENT", false,
                 "https://uvo-local.localhost/index.html?n=1" },
         }) {
        SCOPED_TRACE(row.uri);
        uvo.step({ { "step", "request" }, { "uri", row.uri }, { "context", row.context }, { "source", row.source },
            { "cross_origin_frame", row.cross_origin_frame } });
        auto const reply = uvo.wait_for({ { "reply", "WebResourceRequested" }, { "uri", row.normalized ? row.normalized : row.uri } });
        ASSERT_TRUE(reply) << uvo.dump();
        Json const& response = (*reply)["response"];
        ASSERT_TRUE(response.is_object()) << reply->dump();
        EXPECT_EQ(response["status"], row.status);
        EXPECT_EQ(response["headers"], row.headers);
        EXPECT_EQ(response["body_size"], row.size);
    }
    // The bytes themselves, once.
    auto const reply = uvo.wait_for({ { "reply", "WebResourceRequested" }, { "uri", "https://uvo-local.localhost/index.html" } });
    std::string const expected_base64 = [&] {
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string const& bytes = page.str();
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size())
                v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size())
                v |= static_cast<unsigned char>(bytes[i + 2]);
            out += kAlphabet[v >> 18];
            out += kAlphabet[(v >> 12) & 63];
            out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
            out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        }
        return out;
    }();
    EXPECT_EQ((*reply)["response"]["body_base64"], expected_base64);

    // Outside the filter the handler is not asked.
    uvo.step({ { "step", "request" }, { "uri", app_origin() + "/image.png" }, { "context", "IMAGE" } });
    EXPECT_TRUE(uvo.wait_for({ { "not_filtered", app_origin() + "/image.png" } }));
}

struct EngineFailure {
    char const* name;
    char const* scenario_key;
    char const* hresult;
};

TEST(WebView2, AnEngineFailingAfterTheWindowExistsIsTheSetUpFailure)
{
    // The two rows fail at successive points: the first before there is an environment, the second
    // when the environment exists and the controller is being created. Both must end in the same
    // message and exit code.
    for (EngineFailure const& row : {
             EngineFailure { "environment completion", "environment_result", "0x80004005" },
             EngineFailure { "controller completion", "controller_result", "0x80070005" },
         }) {
        SCOPED_TRACE(row.name);
        clean_slate();
        // A braced list of pairs that begin with a string becomes an object, so the first row
        // writes {"environment_result": "0x80004005"}. There is no wait_ready, as no page will
        // load.
        Uvo uvo(Json { { row.scenario_key, row.hresult } });
        EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(1));
        // The process has ended by now, so the line is either in the log already or won't come;
        // one second is plenty.
        EXPECT_TRUE(uvo.wait_for({ { "call", "CreateCoreWebView2EnvironmentWithOptions" } }, 1'000));
        std::string const error = uvo.standard_error();
        EXPECT_TRUE(error.starts_with("mise en place d'Uvo impossible: vue web WebView2 non cr\u00e9\u00e9e: ")) << error;
        std::string hex = row.hresult;
        // The code stands in brackets right before the line's end. With the count of line breaks
        // below, this shows that the message is one line that closes with the code.
        EXPECT_NE(error.find("(" + hex + ")\n"), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
}

TEST(WebView2, WithoutTheNetworksEventsUvoSaysSoInOneLineAndRunsOn)
{
    clean_slate();
    // Declared before the Uvo, so that the override is in place when the program starts and is
    // removed after the program has been ended.
    NoNetworkListManager no_manager;
    Uvo uvo;
    uvo.wait_ready();
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(uvo.main_window()) != FALSE; }, 10'000));
    uvo.choose(kQuit);
    // The program is ended before its standard error is read, so the check for a single line also
    // covers what it writes while closing.
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    std::string const error = uvo.standard_error();
    EXPECT_TRUE(error.starts_with("[uvo] suivi du r\u00e9seau indisponible : gestionnaire des r\u00e9seaux absent: ")) << error;
    EXPECT_TRUE(error.ends_with("0x80040154\n")) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

struct LoadFailureCase {
    char const* status;    // COREWEBVIEW2_WEB_ERROR_STATUS without its prefix
    char const* sentence;  // a piece of the core's French page
};

TEST(WebView2, AFailedLoadOfTheAppShowsTheCoresErrorPageWithItsRetry)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    auto const builtin = uvo.lines_with({ { "call", "ICoreWebView2Settings.put_IsBuiltInErrorPageEnabled" } });
    ASSERT_EQ(builtin.size(), 1u);
    // The Runtime's own error page has to be off, or it would compete with the page that the core
    // writes into the view.
    EXPECT_EQ(builtin[0]["value"], false);
    std::string const app = app_origin();
    for (LoadFailureCase const& row : {
             LoadFailureCase { "CANNOT_CONNECT", "R\u00e9essayer" },
             LoadFailureCase { "HOST_NAME_NOT_RESOLVED", "R\u00e9essayer" },
             LoadFailureCase { "TIMEOUT", "R\u00e9essayer" },
             LoadFailureCase { "DISCONNECTED", "R\u00e9essayer" },
             LoadFailureCase { "CERTIFICATE_EXPIRED", "certificat" },
         }) {
        SCOPED_TRACE(row.status);
        std::string const address = app + "/page-" + row.status;
        // The error pages add up over the rows, so each row waits for exactly one more than
        // before.
        std::size_t const pages_before = uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size();
        uvo.step({ { "step", "navigate" }, { "uri", address }, { "error", row.status } });
        ASSERT_TRUE(uvo.wait_for({ { "event", "NavigationCompleted" }, { "status", row.status } })) << uvo.dump();
        ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size() == pages_before + 1; }, 10'000))
            << uvo.dump();
        std::string const html = uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).back()["html"];
        EXPECT_NE(html.find(row.sentence), std::string::npos) << html;
        // The page keeps the failed address in data-href; that is where its button finds what to
        // load again.
        EXPECT_NE(html.find("data-href=\"" + address + "\""), std::string::npos) << html;
        EXPECT_NE(html.find("lang=\"fr\""), std::string::npos) << html;
    }
    // The page's own navigation is the window's, not a refused one; its
    // button loads the address again as the page's navigation.
    EXPECT_TRUE(uvo.lines_with({ { "reply", "NavigationStarting" }, { "cancel", true } }).empty()) << uvo.dump();
    std::string const again = app + "/page-CANNOT_CONNECT";
    uvo.step({ { "step", "navigate" }, { "uri", again } });
    // The first of the two comes from the failed load in the table above, the second from this
    // step.
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "event", "NavigationStarting" }, { "uri", again } }).size() == 2; }, 10'000)) << uvo.dump();
    auto const retried = uvo.lines_with({ { "event", "NavigationStarting" }, { "uri", again } }).back();
    // Matched by navigation_id, because a search by address would return the reply to the first,
    // failed attempt.
    auto const retry = uvo.wait_for({ { "reply", "NavigationStarting" }, { "navigation_id", retried["navigation_id"] } });
    ASSERT_TRUE(retry) << uvo.dump();
    EXPECT_EQ((*retry)["cancel"], false);
    // A refused navigation fails quietly: no page of the core's.
    std::size_t const pages = uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size();
    // The cancelled navigation ends in a failed completion as well. If the program took that for a
    // load error, one more call to NavigateToString would show.
    uvo.step({ { "step", "navigate" }, { "uri", "inconnu:rien" } });
    ASSERT_TRUE(uvo.reply_to({ { "event", "NavigationStarting" }, { "uri", "inconnu:rien" } }, "NavigationStarting"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size(), pages);
}

// The Runtime ends a stopped navigation with either cancel code.
TEST(WebView2, AnAppPageThatNeverAnswersIsStoppedAfterTheTimeOutAndFailsAsTimedOut)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    std::size_t row_number = 0;
    for (char const* stopped_as : { "OPERATION_CANCELED", "CONNECTION_ABORTED" }) {
        SCOPED_TRACE(stopped_as);
        ++row_number;
        std::size_t const pages_before = uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size();
        // Redirected once, then a server that takes the request and says nothing.
        std::string const first = app_origin() + "/avant-" + stopped_as;
        std::string const address = app_origin() + "/lent-" + stopped_as;
        uvo.step({ { "step", "navigate" }, { "uri", first }, { "redirects", { address } }, { "answered", false }, { "stopped_as", stopped_as } });
        auto const redirected = uvo.wait_for({ { "event", "NavigationStarting" }, { "uri", address }, { "redirected", true } });
        ASSERT_TRUE(redirected) << uvo.dump();
        auto const id = (*redirected)["navigation_id"];
        // The time-out: 30 s after the redirect, the core stops the navigation.
        ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2.Stop" } }).size() == row_number; }, 90'000)) << uvo.dump();
        ASSERT_TRUE(uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", id }, { "status", stopped_as } })) << uvo.dump();
        // Its cancel is the time-out's failure: the core's page, then its retry.
        ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size() == pages_before + 1; }, 20'000))
            << uvo.dump();
        shell::LoadError const timed_out { shell::LoadErrorClass::TimedOut, 0, {}, 0 };
        EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).back()["html"], core::load_error_page(*url::parse(address), timed_out));
        ASSERT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2.Navigate" }, { "uri", address } })) << uvo.dump();
        // The retry has its answer, and nothing but the unanswered load was stopped.
        ASSERT_TRUE(uvo.wait_for({ { "document", address } })) << uvo.dump();
        EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Stop" } }).size(), row_number);
    }
}

// What the Runtime reports beside success and failure: the cancels it ends
// a navigation with when a link's answer becomes a download, when a newer
// navigation takes a pending one's place, when the page runs window.stop(),
// and a server's page with an HTTP error status. None is a failure of the
// app's page: the window keeps the page it shows, as on Linux.
TEST(WebView2, TheRuntimesCancelsAndAServersErrorPageLeaveTheAppsPageInPlace)
{
    clean_slate();
    OwnDownloadsFolder const own;
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = app_origin();
    auto const pages = [&] { return uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size(); };
    // The navigation to `address` as the stand-in numbered it, and how it completed.
    auto const started = [&](std::string const& address) -> std::optional<Json> {
        auto const line = uvo.wait_for({ { "event", "NavigationStarting" }, { "uri", address } });
        return line ? std::optional<Json>((*line)["navigation_id"]) : std::nullopt;
    };
    auto const completion = [&](Json const& id) { return uvo.wait_for({ { "event", "NavigationCompleted" }, { "navigation_id", id } }); };
    auto const answered = [&](Json const& id) { return uvo.wait_for({ { "reply", "NavigationCompleted" }, { "navigation_id", id } }).has_value(); };

    {
        SCOPED_TRACE("a link whose answer is a download");
        std::size_t const before = pages();
        std::string const link = app + "/export/lien.csv";
        uvo.step({ { "step", "navigate" }, { "uri", link }, { "user", true }, { "download", { { "suggested", "lien-uvo.csv" }, { "content", "e,f\n" } } } });
        auto const id = started(link);
        ASSERT_TRUE(id) << uvo.dump();
        auto const ended = completion(*id);
        ASSERT_TRUE(ended) << uvo.dump();
        EXPECT_EQ((*ended)["status"], "CONNECTION_ABORTED");
        ASSERT_TRUE(answered(*id));
        auto const download = uvo.wait_for({ { "reply", "DownloadStarting" } });
        ASSERT_TRUE(download) << uvo.dump();
        EXPECT_EQ((*download)["cancel"], false);
        EXPECT_TRUE(wait_until([&] { return read_file(own.path() / L"lien-uvo.csv") == "e,f\n"; }, 10'000)) << uvo.dump();
        EXPECT_EQ(pages(), before) << uvo.dump();
    }
    {
        SCOPED_TRACE("a navigation of the core's in place of a pending one");
        std::size_t const before = pages();
        std::string const slow = app + "/lente";
        std::string const next = app + "/connexion-bureau?code=abcdefgh34";
        uvo.step({ { "step", "navigate" }, { "uri", slow }, { "answered", false } });
        auto const first = started(slow);
        ASSERT_TRUE(first) << uvo.dump();
        // A sign-in link: the core loads its page in the window.
        EXPECT_EQ(uvo.second_launch({ L"uvo://auth?code=abcdefgh34" }), std::optional<DWORD>(0));
        auto const second = started(next);
        ASSERT_TRUE(second) << uvo.dump();
        auto const replaced = completion(*first);
        ASSERT_TRUE(replaced) << uvo.dump();
        EXPECT_EQ((*replaced)["status"], "CONNECTION_ABORTED");
        auto const loaded = completion(*second);
        ASSERT_TRUE(loaded) << uvo.dump();
        EXPECT_EQ((*loaded)["status"], "SUCCESS");
        ASSERT_TRUE(answered(*second));
        EXPECT_EQ(pages(), before) << uvo.dump();
    }
    {
        SCOPED_TRACE("window.stop() while the page loads");
        std::size_t const before = pages();
        std::string const page = app + "/arretee";
        uvo.step({ { "step", "navigate" }, { "uri", page }, { "finishes", false } });
        auto const id = started(page);
        ASSERT_TRUE(id) << uvo.dump();
        ASSERT_TRUE(uvo.wait_for({ { "document", page } })) << uvo.dump();
        uvo.step({ { "step", "stop" } });
        auto const ended = completion(*id);
        ASSERT_TRUE(ended) << uvo.dump();
        EXPECT_EQ((*ended)["status"], "CONNECTION_ABORTED");
        ASSERT_TRUE(answered(*id));
        EXPECT_EQ(pages(), before) << uvo.dump();
        EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.Stop" } }).empty()) << "the page's stop, not the core's";
    }
    for (int const status : { 404, 500 }) {
        SCOPED_TRACE("the server's page with HTTP " + std::to_string(status));
        std::size_t const before = pages();
        std::string const page = app + "/absente-" + std::to_string(status);
        uvo.step({ { "step", "navigate" }, { "uri", page }, { "http_status", status } });
        auto const id = started(page);
        ASSERT_TRUE(id) << uvo.dump();
        auto const ended = completion(*id);
        ASSERT_TRUE(ended) << uvo.dump();
        EXPECT_EQ((*ended)["success"], false);
        EXPECT_EQ((*ended)["http_status"], status);
        ASSERT_TRUE(answered(*id));
        EXPECT_EQ(pages(), before) << uvo.dump();
    }
    EXPECT_TRUE(uvo.running());
}

TEST(WebView2, ADeadPageProcessIsReloadedOnceThenTheCrashPageComes)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = uvo.lines_with({ { "event", "NavigationStarting" }, { "navigation_id", 1 } }).at(0)["uri"];
    // The document the window ends with, once the Runtime's error page
    // (which it loads after the event) has come and gone.
    auto const settled_document = [&](std::size_t runtime_pages) {
        std::optional<Json> last;
        bool const settled = wait_until([&] {
            if (uvo.lines_with({ { "runtime_error_page", true } }).size() < runtime_pages)
                return false;
            last.reset();
            for (auto const& line : uvo.log())
                if (line.contains("document"))
                    last = line;
            return last && !last->contains("runtime_error_page");
        }, 10'000);
        return settled ? last : std::nullopt;
    };
    uvo.step({ { "step", "process_failed" }, { "kind", "RENDER_PROCESS_EXITED" } });
    auto const reloaded = settled_document(1);
    ASSERT_TRUE(reloaded) << uvo.dump();
    EXPECT_EQ((*reloaded)["document"], app) << uvo.dump();
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size(), 1u);
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).empty());
    // Another process than the page's changes nothing.
    uvo.step({ { "step", "process_failed" }, { "kind", "GPU_PROCESS_EXITED" } });
    ASSERT_TRUE(uvo.wait_for({ { "event", "ProcessFailed" }, { "kind", "GPU_PROCESS_EXITED" } }));
    // Dead again right after: the core's page, with its button, in place
    // of the Runtime's.
    uvo.step({ { "step", "process_failed" }, { "kind", "RENDER_PROCESS_EXITED" } });
    auto const crash_page = settled_document(2);
    ASSERT_TRUE(crash_page) << uvo.dump();
    EXPECT_EQ((*crash_page)["document"], "about:blank") << uvo.dump();
    auto const page = uvo.wait_for({ { "call", "ICoreWebView2.NavigateToString" } });
    ASSERT_TRUE(page) << uvo.dump();
    EXPECT_NE((*page)["html"].get<std::string>().find("Recharger"), std::string::npos) << page->dump();
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size(), 1u);
    // Neither the Runtime's page nor the core's reached the core as the
    // window's own loads: no error page of a failed load.
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size(), 1u) << uvo.dump();
    // Dead once more while the core's page shows: the next page shows under
    // the app's address still, not under the one the Runtime gives the
    // core's document.
    std::string const href = "data-href=\"" + url::parse(UVO_TEST_APP_URL)->href() + "\"";
    EXPECT_NE((*page)["html"].get<std::string>().find(href), std::string::npos) << page->dump();
    ASSERT_TRUE(uvo.wait_for({ { "document", "about:blank" } })) << uvo.dump();
    uvo.step({ { "step", "process_failed" }, { "kind", "RENDER_PROCESS_EXITED" } });
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).size() == 2; }, 10'000)) << uvo.dump();
    std::string const again = uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).back()["html"];
    EXPECT_NE(again.find(href), std::string::npos) << again;
}

TEST(WebView2, ADeadBrowserProcessGivesANewViewWithThePageThenTheCrashPage)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    auto const environments = [&] { return uvo.lines_with({ { "call", "CreateCoreWebView2EnvironmentWithOptions" } }).size(); };
    ASSERT_EQ(environments(), 1u);
    // The view is gone for good: a new environment and controller, and the
    // page loaded again in them.
    uvo.step({ { "step", "process_failed" }, { "kind", "BROWSER_PROCESS_EXITED" } });
    ASSERT_TRUE(wait_until([&] { return environments() == 2; }, 10'000)) << uvo.dump();
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "event", "ControllerCompleted" } }).size() == 2; }, 10'000)) << uvo.dump();
    auto const gone = uvo.wait_for({ { "view_gone", true } });
    ASSERT_TRUE(gone);
    auto const navigations = uvo.lines_with({ { "call", "ICoreWebView2.Navigate" } });
    ASSERT_EQ(navigations.size(), 2u) << uvo.dump();
    EXPECT_GT(navigations[1]["seq"], (*gone)["seq"]);
    EXPECT_EQ(navigations[1]["uri"], navigations[0]["uri"]);
    EXPECT_TRUE(wait_until([&] { return uvo.lines_with({ { "event", "NavigationCompleted" }, { "status", "SUCCESS" } }).size() == 2; }, 10'000))
        << uvo.dump();
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).size(), 1u);
    // Dead again right after: the core's page, in a third view.
    uvo.step({ { "step", "process_failed" }, { "kind", "BROWSER_PROCESS_EXITED" } });
    auto const page = uvo.wait_for({ { "call", "ICoreWebView2.NavigateToString" } });
    ASSERT_TRUE(page) << uvo.dump();
    EXPECT_NE((*page)["html"].get<std::string>().find("Recharger"), std::string::npos) << page->dump();
    EXPECT_EQ(environments(), 3u);
    // Nothing of the dead views outlives the quit.
    uvo.choose(kQuit);
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));
    auto const unload = uvo.wait_for({ { "unload", true } }, 5'000);
    ASSERT_TRUE(unload) << uvo.dump();
    EXPECT_EQ((*unload)["live"], Json::object()) << unload->dump();
}

// The question on the window's bar; empty while it shows none.
std::wstring question_bar_text(HWND main)
{
    HWND const text = ::FindWindowExW(main, nullptr, L"Static", nullptr);
    wchar_t buffer[512] {};
    if (text && ::IsWindowVisible(text))
        ::GetWindowTextW(text, buffer, 512);
    return buffer;
}

// The Runtime says a page hangs every few seconds while it does, and
// nothing when it answers again: one question per hang, on the bar.
TEST(WebView2, AHungPageIsOneQuestionPerHangThatWaitsOrReloads)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    HWND const main = uvo.main_window();
    auto bar_text = [&] { return narrow(question_bar_text(main)); };
    auto asked = [&] { return bar_text().find("ne r\u00e9pond plus") != std::string::npos; };
    auto button = [&](wchar_t const* label) { return ::FindWindowExW(main, nullptr, L"Button", label); };
    auto reports = [&] { return uvo.lines_with({ { "event", "ProcessFailed" }, { "kind", "RENDER_PROCESS_UNRESPONSIVE" } }).size(); };

    // Reported eight times: asked once; Return waits (the focused button),
    // and the reports that follow in the same hang ask nothing.
    uvo.step({ { "step", "hang" }, { "reports", 8 }, { "every_ms", 250 } });
    ASSERT_TRUE(wait_until(asked, 10'000)) << uvo.dump();
    ASSERT_NE(button(L"Attendre"), nullptr);
    ASSERT_NE(button(L"Recharger"), nullptr);
    ::PostMessageW(button(L"Attendre"), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(wait_until([&] { return bar_text().empty(); }, 5'000));
    ASSERT_TRUE(wait_until([&] { return reports() == 8; }, 10'000)) << uvo.dump();
    std::this_thread::sleep_for(300ms); // a late question would show here
    EXPECT_TRUE(bar_text().empty());
    EXPECT_EQ(uvo.lines_with({ { "script_held", "0" } }).size(), 1u) << "one look at the page per hang";
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).empty());

    // The page answers; a new hang is a new question, which goes by itself
    // once the page answers again.
    uvo.step({ { "step", "answer" } });
    ASSERT_TRUE(uvo.wait_for({ { "hang_ended", "the page answers" } }));
    uvo.step({ { "step", "hang" }, { "reports", 2 }, { "every_ms", 250 } });
    ASSERT_TRUE(wait_until(asked, 10'000)) << uvo.dump();
    uvo.step({ { "step", "answer" } });
    EXPECT_TRUE(wait_until([&] { return bar_text().empty(); }, 5'000)) << "the answering page takes the question away";

    // Tab, then Return, reloads the hung page.
    uvo.step({ { "step", "hang" }, { "reports", 2 }, { "every_ms", 250 } });
    ASSERT_TRUE(wait_until(asked, 10'000)) << uvo.dump();
    ::PostMessageW(button(L"Attendre"), WM_KEYDOWN, VK_TAB, 0);
    std::this_thread::sleep_for(200ms);
    ::PostMessageW(button(L"Recharger"), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2.Reload" } })) << uvo.dump();
    ASSERT_TRUE(uvo.wait_for({ { "hang_ended", "reload" } }));
    EXPECT_TRUE(wait_until([&] { return bar_text().empty(); }, 5'000));
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size(), 1u);
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2.NavigateToString" } }).empty());
}

// The file is in the roaming folder of the program's identifier, beside the window state that
// clean_slate removes.
fs::path preferences_file()
{
    wchar_t roaming[MAX_PATH] {};
    ::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH);
    return fs::path(roaming) / UVO_IDENTIFIER_W / L".preferences.json";
}

TEST(WebView2, KeysGoThroughTheCoresKeyTable)
{
    clean_slate();
    std::error_code ignored;
    fs::remove(preferences_file(), ignored);
    Uvo uvo;
    uvo.wait_ready();
    auto const zoom_control = uvo.lines_with({ { "call", "ICoreWebView2Settings.put_IsZoomControlEnabled" } });
    ASSERT_EQ(zoom_control.size(), 1u);
    EXPECT_EQ(zoom_control[0]["value"], false);
    HWND const main = uvo.main_window();

    struct KeyCase {
        char const* name;
        UINT vk;
        std::vector<std::string> modifiers;
        bool handled;
        char const* call;  // what uvo.exe then asks of the view, if anything
    };
    for (KeyCase const& row : {
             KeyCase { "F5", VK_F5, {}, true, "ICoreWebView2.Reload" },
             KeyCase { "Ctrl+R", 'R', { "control" }, true, "ICoreWebView2.Reload" },
             KeyCase { "Ctrl+plus", VK_OEM_PLUS, { "control" }, true, "ICoreWebView2Controller.put_ZoomFactor" },
             KeyCase { "Alt+Left", VK_LEFT, { "alt" }, true, "ICoreWebView2.GoBack" },
             KeyCase { "a plain letter", 'A', {}, false, nullptr },
             KeyCase { "Ctrl+F, the Runtime's find bar", 'F', { "control" }, false, nullptr },
         }) {
        SCOPED_TRACE(row.name);
        std::size_t const calls_before = row.call ? uvo.lines_with({ { "call", row.call } }).size() + uvo.lines_with({ { "not_implemented", row.call } }).size() : 0;
        uvo.step({ { "step", "key" }, { "vk", row.vk }, { "modifiers", row.modifiers } });
        auto const reply = uvo.reply_to({ { "event", "AcceleratorKeyPressed" }, { "vk", row.vk }, { "modifiers", row.modifiers } }, "AcceleratorKeyPressed");
        ASSERT_TRUE(reply) << uvo.dump();
        EXPECT_EQ((*reply)["handled"], row.handled);
        if (row.call) {
            EXPECT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", row.call } }).size() + uvo.lines_with({ { "not_implemented", row.call } }).size() > calls_before; }, 5'000));
        }
    }
    // The zoom is kept in the preferences.
    auto const zoomed = uvo.lines_with({ { "call", "ICoreWebView2Controller.put_ZoomFactor" } });
    ASSERT_FALSE(zoomed.empty());
    EXPECT_DOUBLE_EQ(zoomed.back()["value"].get<double>(), 1.1);
    EXPECT_TRUE(wait_until([&] { return read_file(preferences_file()).find("1.1") != std::string::npos; }, 5'000)) << read_file(preferences_file());

    // A held key's repeats (the Runtime raises each) act no more: they are
    // taken, so that the Runtime does not act on them either.
    for (KeyCase const& row : {
             KeyCase { "F5 held", VK_F5, {}, true, nullptr },
             KeyCase { "Ctrl+W held", 'W', { "control" }, true, nullptr },
             KeyCase { "Ctrl+Q held", 'Q', { "control" }, true, nullptr },
         }) {
        SCOPED_TRACE(row.name);
        std::size_t const reloads_before = uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size();
        uvo.step({ { "step", "key" }, { "vk", row.vk }, { "modifiers", row.modifiers }, { "repeat", true } });
        auto const reply = uvo.reply_to({ { "event", "AcceleratorKeyPressed" }, { "vk", row.vk }, { "repeat", true } }, "AcceleratorKeyPressed");
        ASSERT_TRUE(reply) << uvo.dump();
        EXPECT_EQ((*reply)["handled"], row.handled);
        EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size(), reloads_before) << uvo.dump();
    }
    std::this_thread::sleep_for(500ms); // a late close or quit would show here
    EXPECT_TRUE(uvo.running());
    EXPECT_TRUE(::IsWindowVisible(main));

    // Ctrl+W closes like the close button: the window hides.
    ASSERT_TRUE(::IsWindowVisible(main));
    uvo.step({ { "step", "key" }, { "vk", 'W' }, { "modifiers", { "control" } } });
    EXPECT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }, 5'000));
    EXPECT_TRUE(uvo.running());
    // Ctrl+Q quits like the tray's "Quitter Uvo".
    uvo.step({ { "step", "key" }, { "vk", 'Q' }, { "modifiers", { "control" } } });
    EXPECT_EQ(uvo.exit_code(), std::optional<DWORD>(0));

    // The next start shows the page at the kept level.
    Uvo again;
    again.wait_ready();
    auto const restored = again.lines_with({ { "call", "ICoreWebView2Controller.put_ZoomFactor" } });
    ASSERT_FALSE(restored.empty()) << again.dump();
    EXPECT_DOUBLE_EQ(restored.back()["value"].get<double>(), 1.1);
}

TEST(WebView2, PermissionRequestsAreTheCoresAndForeignFramesAreRefusedWithoutAQuestion)
{
    clean_slate();
    Uvo uvo;
    uvo.wait_ready();
    // Each kind is asked for by a frame of another origin, and each must be refused at once: the
    // loop gives no answer on a question bar, so a kind that asked would run into the time-out.
    for (char const* kind : { "CAMERA", "MICROPHONE", "GEOLOCATION", "NOTIFICATIONS", "CLIPBOARD_READ", "MIDI_SYSTEM_EXCLUSIVE_MESSAGES" }) {
        SCOPED_TRACE(kind);
        std::string const frame = "https://exemple.test/cadre.html";
        uvo.step({ { "step", "permission" }, { "kind", kind }, { "uri", frame } });
        auto const reply = uvo.wait_for({ { "reply", "PermissionRequested" }, { "uri", frame }, { "kind", kind } });
        ASSERT_TRUE(reply) << uvo.dump();
        EXPECT_EQ((*reply)["state"], "DENY");
        // Handled, together with runtime_prompt below, shows that the program decided and the
        // Runtime did not ask the user itself.
        EXPECT_EQ((*reply)["handled"], true);
        // A decision saved in the Runtime's profile would be reused without raising the event, and
        // the core would lose its say over later requests.
        EXPECT_EQ((*reply)["saves_in_profile"], false);
        EXPECT_EQ((*reply)["runtime_prompt"], false);
    }
}

TEST(WebView2, DownloadsGoToTheDownloadsFolderUnderAFreeNameAndNeverOverwrite)
{
    clean_slate();
    OwnDownloadsFolder const own;
    fs::path const folder = downloads_folder();
    ASSERT_EQ(folder, own.path());
    Uvo uvo;
    uvo.wait_ready();
    std::string const app = app_origin();
    uvo.step({ { "step", "download" }, { "uri", app + "/export/rapport.csv" }, { "suggested", "rapport-uvo.csv" }, { "content", "a,b\n" } });
    auto const first = uvo.wait_for({ { "reply", "DownloadStarting" } });
    ASSERT_TRUE(first) << uvo.dump();
    EXPECT_EQ((*first)["cancel"], false);
    EXPECT_EQ((*first)["handled"], true);
    // The Runtime writes in a private folder beside the reserved name, and
    // the finished file is moved there.
    fs::path const written = widen((*first)["result_file_path"].get<std::string>());
    EXPECT_EQ(written.filename(), L"rapport-uvo.csv");
    EXPECT_EQ(written.parent_path().parent_path(), folder);
    EXPECT_EQ(written.parent_path().filename().wstring().rfind(L".uvo-", 0), 0U) << written;
    ASSERT_TRUE(uvo.wait_for({ { "event", "DownloadStateChanged" }, { "state", "COMPLETED" } }));
    // Its state handler goes with its end, not with the view, which keeps
    // the operation.
    auto const released = uvo.wait_for({ { "handler_released", "DownloadStateChanged" } }, 5'000);
    ASSERT_TRUE(released) << uvo.dump(); // from inside its own call: the raise's reference is the last
    EXPECT_TRUE(uvo.lines_with({ { "call", "ICoreWebView2Controller.Close" } }).empty());
    // Looked at without opening anything: a reader of the reserved name
    // would keep the core from releasing it (Windows' sharing rules).
    EXPECT_TRUE(wait_until([&] { return !fs::exists(written.parent_path()); }, 10'000)) << "the private folder goes" << uvo.dump();
    EXPECT_EQ(read_file(folder / L"rapport-uvo.csv"), "a,b\n");

    // The same name again: a free one, the first file kept.
    uvo.step({ { "step", "download" }, { "uri", app + "/export/rapport.csv" }, { "suggested", "rapport-uvo.csv" }, { "content", "c,d\n" } });
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "reply", "DownloadStarting" } }).size() == 2; }, 10'000)) << uvo.dump();
    auto const second = uvo.lines_with({ { "reply", "DownloadStarting" } }).back();
    fs::path const written_again = widen(second["result_file_path"].get<std::string>());
    EXPECT_EQ(written_again.filename(), L"rapport-uvo (1).csv");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(written_again.parent_path()); }, 10'000)) << uvo.dump();
    EXPECT_EQ(read_file(folder / L"rapport-uvo (1).csv"), "c,d\n");
    EXPECT_EQ(read_file(folder / L"rapport-uvo.csv"), "a,b\n");

    // A download of another origin's page is refused before a byte.
    uvo.step({ { "step", "download" }, { "uri", "https://exemple.test/piege.exe" }, { "suggested", "piege.exe" } });
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "reply", "DownloadStarting" } }).size() == 3; }, 10'000)) << uvo.dump();
    EXPECT_EQ(uvo.lines_with({ { "reply", "DownloadStarting" } }).back()["cancel"], true);
    EXPECT_FALSE(fs::exists(folder / L"piege.exe"));
    // Each reservation was released: the two files and nothing else.
    std::vector<std::wstring> files;
    for (auto const& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().wstring());
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::wstring> { L"rapport-uvo (1).csv", L"rapport-uvo.csv" }));
}

TEST(WebView2, AFinishedDownloadsBalloonOpensTheFileWithItsProgram)
{
    clean_slate();
    OwnDownloadsFolder const own;
    RecordedFileType const csv(L".csv");
    Uvo uvo;
    uvo.wait_ready();
    uvo.step({ { "step", "download" }, { "uri", app_origin() + "/export/rapport.csv" }, { "suggested", "rapport-uvo.csv" }, { "content", "a,b\n" } });
    auto const started = uvo.wait_for({ { "reply", "DownloadStarting" } });
    ASSERT_TRUE(started) << uvo.dump();
    fs::path const written = widen((*started)["result_file_path"].get<std::string>());
    ASSERT_TRUE(uvo.wait_for({ { "event", "DownloadStateChanged" }, { "state", "COMPLETED" } })) << uvo.dump();
    ASSERT_TRUE(wait_until([&] { return !fs::exists(written.parent_path()); }, 10'000)) << uvo.dump();
    fs::path const landed = own.path() / L"rapport-uvo.csv";
    ASSERT_TRUE(fs::exists(landed));
    EXPECT_TRUE(uvo.opener().opened().empty());

    // The click on the core's balloon ("Téléchargement terminé"): the file
    // under its final name reaches the type's program.
    ::PostMessageW(uvo.tray_window(), WM_APP + 1, 1, NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(wait_until([&] { return !uvo.opener().opened().empty(); }, 20'000)) << uvo.dump();
    auto const opened = uvo.opener().opened();
    ASSERT_EQ(opened.size(), 1u);
    std::error_code e;
    EXPECT_TRUE(fs::equivalent(fs::path(widen(opened.front())), landed, e)) << opened.front();
}

TEST(WebView2, TheAppsOwnRequestsAreAskedOnceOnTheQuestionBar)
{
    clean_slate();
    wchar_t local[MAX_PATH] {};
    ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    std::error_code ignored;
    fs::remove(fs::path(local) / UVO_IDENTIFIER_W / L"permissions.json", ignored);
    Uvo uvo;
    uvo.wait_ready();
    HWND const main = uvo.main_window();
    auto bar_text = [&] { return question_bar_text(main); };
    auto button = [&](wchar_t const* label) { return ::FindWindowExW(main, nullptr, L"Button", label); };
    std::string const page = app_origin() + "/";
    // The engine's answer to the request of `kind`, once it has one.
    auto answer_to = [&](std::string const& kind) {
        auto const reply = uvo.wait_for({ { "reply", "PermissionRequested" }, { "kind", kind } });
        return reply ? (*reply)["state"].get<std::string>() : "(none) " + uvo.dump();
    };

    // Return refuses.
    uvo.step({ { "step", "permission" }, { "kind", "CAMERA" }, { "uri", page } });
    ASSERT_TRUE(wait_until([&] { return !bar_text().empty(); }, 10'000)) << uvo.dump();
    std::string const question = narrow(bar_text());
    EXPECT_NE(question.find("souhaite"), std::string::npos) << question;
    EXPECT_NE(question.find("cam\u00e9ra"), std::string::npos) << question;
    ASSERT_NE(button(L"Autoriser"), nullptr);
    ASSERT_NE(button(L"Refuser"), nullptr);
    EXPECT_TRUE(uvo.lines_with({ { "reply", "PermissionRequested" } }).empty()); // pending until answered
    // The window's keys work with the focus on the bar: F5 reloads, the
    // question stays.
    std::size_t const reloads = uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size();
    ::PostMessageW(button(L"Refuser"), WM_KEYDOWN, VK_F5, 1);
    EXPECT_TRUE(wait_until([&] { return uvo.lines_with({ { "call", "ICoreWebView2.Reload" } }).size() == reloads + 1; }, 5'000)) << uvo.dump();
    EXPECT_EQ(narrow(bar_text()), question);
    ::PostMessageW(button(L"Refuser"), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_EQ(answer_to("CAMERA"), "DENY");
    EXPECT_TRUE(wait_until([&] { return bar_text().empty(); }, 5'000));

    // Tab, then Return, allows.
    uvo.step({ { "step", "permission" }, { "kind", "MICROPHONE" }, { "uri", page } });
    ASSERT_TRUE(wait_until([&] { return narrow(bar_text()).find("micro") != std::string::npos; }, 10'000)) << narrow(bar_text());
    ::PostMessageW(button(L"Refuser"), WM_KEYDOWN, VK_TAB, 0);
    std::this_thread::sleep_for(200ms);
    ::PostMessageW(button(L"Autoriser"), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_EQ(answer_to("MICROPHONE"), "ALLOW");

    // Answers are kept: the same requests again get them without a question.
    uvo.step({ { "step", "permission" }, { "kind", "MICROPHONE" }, { "uri", page } });
    uvo.step({ { "step", "permission" }, { "kind", "CAMERA" }, { "uri", page } });
    ASSERT_TRUE(wait_until([&] { return uvo.lines_with({ { "reply", "PermissionRequested" } }).size() == 4; }, 10'000)) << uvo.dump();
    auto const replies = uvo.lines_with({ { "reply", "PermissionRequested" } });
    EXPECT_EQ(replies[2]["state"], "ALLOW");
    EXPECT_EQ(replies[3]["state"], "DENY");
    EXPECT_TRUE(bar_text().empty());

    // A kind none of the core's is refused at once, without a question.
    uvo.step({ { "step", "permission" }, { "kind", "OTHER_SENSORS" }, { "uri", page } });
    EXPECT_EQ(answer_to("OTHER_SENSORS"), "DENY");
    EXPECT_TRUE(bar_text().empty());

    // Escape dismisses: refused this once, asked again the next time.
    uvo.step({ { "step", "permission" }, { "kind", "GEOLOCATION" }, { "uri", page } });
    ASSERT_TRUE(wait_until([&] { return narrow(bar_text()).find("position") != std::string::npos; }, 10'000)) << narrow(bar_text());
    ::PostMessageW(button(L"Refuser"), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_EQ(answer_to("GEOLOCATION"), "DENY");
    EXPECT_TRUE(wait_until([&] { return bar_text().empty(); }, 5'000));
    uvo.step({ { "step", "permission" }, { "kind", "GEOLOCATION" }, { "uri", page } });
    EXPECT_TRUE(wait_until([&] { return narrow(bar_text()).find("position") != std::string::npos; }, 10'000)) << "asked again";
}

TEST(WebView2, AWebNotificationIsATrayBalloonWhoseClickShowsTheWindowWithTheFocusEvent)
{
    clean_slate();
    // Starts with the window hidden, so that its showing later can be put down to the click.
    Uvo uvo(Json::object(), { L"--au-demarrage" });
    uvo.wait_ready();
    HWND const main = uvo.main_window();
    ASSERT_FALSE(::IsWindowVisible(main));
    uvo.step({ { "step", "notification" }, { "origin", app_origin() }, { "title", "Nouveau message" }, { "body", "Camille vous a écrit" } });
    auto const reply = uvo.wait_for({ { "reply", "NotificationReceived" } });
    ASSERT_TRUE(reply) << uvo.dump();
    EXPECT_EQ((*reply)["handled"], true);
    // The Runtime must not show the notification as well, or the user would see it twice.
    EXPECT_EQ((*reply)["runtime_notification"], false);
    EXPECT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2Notification.ReportShown" }, { "title", "Nouveau message" } }));
    auto focus_events = [&] { return uvo.lines_with({ { "call", "ICoreWebView2.ExecuteScript" }, { "script", core::kFocusScript } }).size(); };
    // Showing the balloon must neither focus the page nor open the window; both belong to the
    // click.
    EXPECT_EQ(focus_events(), 0u);

    // A click on the balloon, as the shell reports it to the icon's window.
    ::PostMessageW(uvo.tray_window(), WM_APP + 1, 1, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(wait_until([&] { return ::IsWindowVisible(main) != FALSE; }, 10'000));
    EXPECT_TRUE(wait_until([&] { return focus_events() == 1; }, 10'000)) << uvo.dump();
    // The page learns of the click through this report, matched by title, which is how its own
    // click handler can run.
    EXPECT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2Notification.ReportClicked" }, { "title", "Nouveau message" } })) << uvo.dump();
    // The balloon is gone after its click: the page hears that its notification closed.
    EXPECT_TRUE(uvo.wait_for({ { "call", "ICoreWebView2Notification.ReportClosed" }, { "title", "Nouveau message" } })) << uvo.dump();
    // Once: a second click has no balloon left to be on.
    ::PostMessageW(uvo.tray_window(), WM_APP + 1, 1, NIN_BALLOONUSERCLICK);
    std::this_thread::sleep_for(500ms);
    // The half second above gives a second report time to appear; the count has to stay at one.
    EXPECT_EQ(uvo.lines_with({ { "call", "ICoreWebView2Notification.ReportClicked" } }).size(), 1u);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
