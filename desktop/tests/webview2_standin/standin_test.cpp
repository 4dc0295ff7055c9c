// The stand-in of the WebView2 Runtime on its own, without uvo.exe: what it
// models of new windows, the page's close and its title, driven through its
// COM interfaces as Microsoft documents them (standin.cpp cites where), so
// that a host that breaks a documented rule fails against it as it would
// against the Runtime.

#include <gtest/gtest.h>

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "com_callback.h"
#include "test_support.h"

namespace uvo::windows_backend::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Microsoft::WRL::ComPtr;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Runs the thread's messages, where the stand-in raises its events, until
// `done` (at most `timeout_ms`).
bool pump_until(std::function<bool()> const& done, DWORD timeout_ms = 10'000)
{
    // The start is kept so that each pass can subtract it. Unsigned subtraction stays right when
    // the tick counter wraps: a start of 0xFFFFFFF0 and a present count of 0x10 give 0x20, so 32
    // ms.
    DWORD const start = ::GetTickCount();
    // The condition is tested before any message runs and again before the time limit, so one that
    // came true in the last batch of messages still counts as success.
    while (!done()) {
        if (::GetTickCount() - start > timeout_ms)
            return false;
        MSG message;
        // Empties the queue before `done` is tested again, so several events may have been handled
        // by the time a caller sees its condition true.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
    return true;
}

// A web view of the stand-in in a hidden window of this process.
struct View {
    // Steps and log lines name a view by this number; it stays 0 when no completion was logged for
    // the view.
    int number { 0 };  // the stand-in's, in the order of its controllers
    HWND window { nullptr };
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    ~View()
    {
        // The controller is closed while its parent window still exists; the two COM references
        // are dropped only after this body, when the members are destroyed.
        if (controller)
            (void)controller->Close();
        if (window)
            ::DestroyWindow(window);
    }
};

// The stand-in loaded once in this process (its folder is read once), with
// its environment.
class StandIn {
public:
    // Built on the first call, on the thread that makes it; later tests share the same library,
    // folder and log, which is why they compare line counts with those taken beforehand.
    static StandIn& get()
    {
        static StandIn instance;
        return instance;
    }

    // Turns the asynchronous creation into a plain call by running messages until the handler has
    // fired. Failures are reported with EXPECT, since ASSERT needs a function returning void, so
    // callers check the result for null.
    ComPtr<ICoreWebView2Environment> make_environment()
    {
        ComPtr<ICoreWebView2Environment> made;
        bool done = false;
        auto handler = com_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, [&](HRESULT, ICoreWebView2Environment* created) {
                made = created;
                // A flag of its own ends the wait even when creation completes with a null
                // environment.
                done = true;
                return S_OK;
            });
        EXPECT_EQ(m_create(nullptr, m_folder.c_str(), nullptr, handler.Get()), S_OK);
        EXPECT_TRUE(pump_until([&] { return done; }));
        return made;
    }

    // Creates a window, asks for a controller in it and pumps until the controller arrives. The
    // View is returned even after a failure, with `view` left null, so tests assert on it before
    // use.
    std::unique_ptr<View> make_view(ICoreWebView2Environment* in)
    {
        auto made = std::make_unique<View>();
        // STATIC is a system window class and needs no registration; without WS_VISIBLE the window
        // never appears on screen.
        made->window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        auto handler = com_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [&](HRESULT, ICoreWebView2Controller* controller) {
                made->controller = controller;
                return S_OK;
            });
        EXPECT_EQ(in->CreateCoreWebView2Controller(made->window, handler.Get()), S_OK);
        EXPECT_TRUE(pump_until([&] { return made->controller != nullptr; }));
        if (made->controller)
            (void)made->controller->get_CoreWebView2(&made->view);
        // The COM interfaces don't give the number, so it is read from the log. The last
        // completion is this view's because views are made one at a time, each waited for before
        // the next.
        auto const completed = lines_with({ { "event", "ControllerCompleted" } });
        made->number = completed.empty() ? 0 : completed.back().value("view", 0);
        return made;
    }

    // Appends one step as one line: dump() without indentation puts no line break in it. The
    // temporary stream is closed at the end of the statement, which writes the line out at once.
    void step(Json const& step) const { std::ofstream(m_folder / L"steps.jsonl", std::ios::app) << step.dump() << "\n"; }

    // Reads the whole log again and returns, in log order, the lines holding at least these fields
    // with equal values; extra fields don't matter. The last element is therefore the latest
    // match.
    [[nodiscard]] std::vector<Json> lines_with(Json const& fields) const
    {
        std::vector<Json> found;
        std::istringstream in(read_file(m_folder / L"log.jsonl"));
        for (std::string text; std::getline(in, text);) {
            // Parsing without exceptions gives a discarded value for text that isn't valid JSON,
            // such as a line still being written, and that line is skipped.
            Json const line = Json::parse(text, nullptr, false);
            bool match = !line.is_discarded();
            // `contains` must come before the lookup: operator[] on a const object requires the
            // key to exist.
            for (auto const& [key, value] : fields.items())
                match = match && line.contains(key) && line[key] == value;
            if (match)
                found.push_back(line);
        }
        return found;
    }
    // Waits for a line with these fields beyond the `seen` first ones.
    bool wait_for(Json const& fields, std::size_t seen = 0) const
    {
        // With `seen` taken before a step, only a new line ends the wait: after 2 earlier matches
        // it takes a third. With the default 0, a line from an earlier test would do.
        return pump_until([&] { return lines_with(fields).size() > seen; });
    }

    // Shared by the tests, and null when the library or its entry point could not be loaded, so
    // each test asserts on it first.
    ComPtr<ICoreWebView2Environment> environment;

private:
    StandIn()
        : m_folder(fresh_temp_folder(L"uvo-standin-"))
    {
        (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ::SetEnvironmentVariableW(L"UVO_WEBVIEW2_STANDIN_DIR", m_folder.c_str());
        // The folder variable has to be set before the library is loaded, as it is read only once.
        fs::path const dll = fs::path(std::string("Z:") + UVO_STANDIN_APP_DIR) / L"WebView2Loader.dll";
        HMODULE const module = ::LoadLibraryW(dll.c_str());
        EXPECT_NE(module, nullptr) << dll;
        // Going through void* avoids the compiler's warning about casting between function types
        // with different signatures.
        m_create = module ? reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")))
                          : nullptr;
        if (m_create)
            environment = make_environment();
    }

    fs::path m_folder;
    CreateEnvironmentFn m_create { nullptr };
};

// The request of a view's page, as its handler got it.
struct Request {
    // Both references outlive the handler's call, so the test can answer the request later from
    // its own body.
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
};

EventRegistrationToken on_new_window(View const& view, std::function<void(ICoreWebView2NewWindowRequestedEventArgs*)> handle)
{
    EventRegistrationToken token {};
    auto handler = com_callback<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
        [handle = std::move(handle)](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            handle(args);
            return S_OK;
        });
    // The registration keeps its own reference to the handler, so the local pointer may go. What
    // `handle` captured by reference must live until the token is removed.
    EXPECT_EQ(view.view->add_NewWindowRequested(handler.Get(), &token), S_OK);
    return token;
}

// The opener's handler only stores the request and takes a deferral; the test then answers it step
// by step, with three views to be refused and one to be accepted.
TEST(StandIn, ANewWindowIsAFreshViewOfTheOpenersEnvironmentSetBeforeTheDeferralCompletes)
{
    auto& standin = StandIn::get();
    ASSERT_TRUE(standin.environment);
    auto const opener = standin.make_view(standin.environment.Get());
    auto const fresh = standin.make_view(standin.environment.Get());
    auto const navigated = standin.make_view(standin.environment.Get());
    auto const elsewhere = standin.environment ? standin.make_environment() : nullptr;
    auto const foreign = standin.make_view(elsewhere.Get());
    ASSERT_TRUE(opener->view && fresh->view && navigated->view && foreign->view);

    // Counted before navigating, because the log may already hold completions from other tests.
    std::size_t const completions = standin.lines_with({ { "event", "NavigationCompleted" } }).size();
    ASSERT_EQ(navigated->view->Navigate(L"https://exemple.test/"), S_OK);
    ASSERT_TRUE(standin.wait_for({ { "event", "NavigationCompleted" } }, completions));

    Request request;
    auto const token = on_new_window(*opener, [&](ICoreWebView2NewWindowRequestedEventArgs* args) {
        // The deferral has to be taken inside the handler: without one, the request is settled
        // once the handler returns.
        request.args = args;
        EXPECT_EQ(args->GetDeferral(&request.deferral), S_OK);
    });
    std::string const address = "https://connexion.exemple.test/autoriser";
    standin.step({ { "step", "new_window" }, { "uri", address }, { "user", true },
        { "features", { { "left", 10 }, { "top", 20 }, { "width", 500 }, { "height", 600 } } }, { "view", opener->number } });
    ASSERT_TRUE(pump_until([&] { return request.args != nullptr; }));

    // window.open's features.
    ComPtr<ICoreWebView2WindowFeatures> features;
    ASSERT_EQ(request.args->get_WindowFeatures(&features), S_OK);
    BOOL has_size = FALSE, has_position = FALSE;
    UINT32 left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(features->get_HasSize(&has_size), S_OK);
    EXPECT_EQ(features->get_HasPosition(&has_position), S_OK);
    features->get_Left(&left);
    features->get_Top(&top);
    features->get_Width(&width);
    features->get_Height(&height);
    EXPECT_TRUE(has_size && has_position);
    // Four different numbers, so two getters swapped by mistake would show.
    EXPECT_EQ(std::vector<UINT32>({ left, top, width, height }), std::vector<UINT32>({ 10, 20, 500, 600 }));

    // Only a fresh view of the same environment, not the opener's own.
    EXPECT_EQ(request.args->put_NewWindow(navigated->view.Get()), E_INVALIDARG);
    EXPECT_EQ(request.args->put_NewWindow(opener->view.Get()), E_INVALIDARG);
    EXPECT_EQ(request.args->put_NewWindow(foreign->view.Get()), E_INVALIDARG);
    // Comes after the refusals, which shows that a refused view leaves the request open for
    // another.
    EXPECT_EQ(request.args->put_NewWindow(fresh->view.Get()), S_OK);
    // Nothing is read back while the deferral is open.
    std::size_t const replies = standin.lines_with({ { "reply", "NewWindowRequested" } }).size();
    // Here the timeout is the expected result: 300 ms of messages must bring no reply.
    EXPECT_FALSE(pump_until([&] { return standin.lines_with({ { "reply", "NewWindowRequested" } }).size() > replies; }, 300));
    ASSERT_EQ(request.deferral->Complete(), S_OK);
    // Read without pumping, so the reply has to be logged before Complete returns.
    auto const reply = standin.lines_with({ { "reply", "NewWindowRequested" } });
    ASSERT_EQ(reply.size(), replies + 1);
    EXPECT_EQ(reply.back()["new_window"], true);
    EXPECT_EQ(reply.back()["opened_view"], fresh->number);
    EXPECT_EQ(reply.back()["runtime_window"], false);
    // The new view is the opened window, and loads the address.
    EXPECT_EQ(standin.lines_with({ { "event", "WindowOpened" }, { "view", fresh->number }, { "opener", opener->number }, { "uri", address } }).size(), 1u);
    // No count is needed, as this address is used by this test alone.
    EXPECT_TRUE(standin.wait_for({ { "event", "NavigationStarting" }, { "uri", address } }));
    // Settled: no view any more.
    EXPECT_EQ(request.args->put_NewWindow(fresh->view.Get()), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(opener->view->remove_NewWindowRequested(token), S_OK);
}

// Neither row takes a deferral, so the request is settled from what put_Handled was given when the
// handler returns.
TEST(StandIn, ARequestNeitherHandledNorGivenAViewOpensTheRuntimesOwnWindow)
{
    auto& standin = StandIn::get();
    ASSERT_TRUE(standin.environment);
    auto const opener = standin.make_view(standin.environment.Get());
    struct Row {
        char const* name;
        bool handled;
        bool fault;
    };
    // Each row adds its own handler and removes it at the end, so the second request isn't
    // answered by the first row's handler.
    for (Row const row : { Row { "left alone", false, true }, Row { "handled", true, false } }) {
        SCOPED_TRACE(row.name);
        auto const token = on_new_window(*opener, [&](ICoreWebView2NewWindowRequestedEventArgs* args) { (void)args->put_Handled(row.handled); });
        std::size_t const faults = standin.lines_with({ { "fault", "the Runtime opened a window of its own" } }).size();
        std::size_t const replies = standin.lines_with({ { "reply", "NewWindowRequested" } }).size();
        standin.step({ { "step", "new_window" }, { "uri", "https://exemple.test/" }, { "view", opener->number } });
        ASSERT_TRUE(standin.wait_for({ { "reply", "NewWindowRequested" } }, replies));
        // The count is taken afresh for each row: the first expects one more fault, the second
        // none beyond those already there, the first row's included.
        EXPECT_EQ(standin.lines_with({ { "fault", "the Runtime opened a window of its own" } }).size(), faults + (row.fault ? 1 : 0));
        EXPECT_EQ(opener->view->remove_NewWindowRequested(token), S_OK);
    }
}

TEST(StandIn, WindowCloseIsRaisedOnceAndTheTitleFollowsTheDocument)
{
    auto& standin = StandIn::get();
    ASSERT_TRUE(standin.environment);
    auto const page = standin.make_view(standin.environment.Get());
    int closes = 0;
    std::vector<std::wstring> titles;
    EventRegistrationToken close_token {}, title_token {};
    auto on_close = com_callback<ICoreWebView2WindowCloseRequestedEventHandler>(IID_ICoreWebView2WindowCloseRequestedEventHandler,
        [&](ICoreWebView2*, IUnknown*) {
            ++closes;
            return S_OK;
        });
    auto on_title = com_callback<ICoreWebView2DocumentTitleChangedEventHandler>(IID_ICoreWebView2DocumentTitleChangedEventHandler,
        [&](ICoreWebView2* sender, IUnknown*) {
            // The string belongs to the caller: it is copied, then freed with CoTaskMemFree. The
            // null check matters because a std::wstring can't be built from a null pointer.
            LPWSTR title = nullptr;
            EXPECT_EQ(sender->get_DocumentTitle(&title), S_OK);
            titles.emplace_back(title ? title : L"");
            ::CoTaskMemFree(title);
            return S_OK;
        });
    // Both handlers are added before the navigation, so that its title change is not missed.
    ASSERT_EQ(page->view->add_WindowCloseRequested(on_close.Get(), &close_token), S_OK);
    ASSERT_EQ(page->view->add_DocumentTitleChanged(on_title.Get(), &title_token), S_OK);

    // A document without a title of its own has its address for one.
    ASSERT_EQ(page->view->Navigate(L"https://exemple.test/page"), S_OK);
    // Waits for exactly one title; two changes handled in the same batch would never match and
    // would end in a timeout.
    ASSERT_TRUE(pump_until([&] { return titles.size() == 1; }));
    EXPECT_EQ(titles.back(), L"https://exemple.test/page");
    standin.step({ { "step", "title" }, { "title", "Se connecter" }, { "view", page->number } });
    ASSERT_TRUE(pump_until([&] { return titles.size() == 2; }));
    EXPECT_EQ(titles.back(), L"Se connecter");

    // window.close() twice: one event.
    std::size_t const ignored = standin.lines_with({ { "ignored", "WindowCloseRequested" } }).size();
    standin.step({ { "step", "close" }, { "view", page->number } });
    standin.step({ { "step", "close" }, { "view", page->number } });
    // Waiting for the second close to be logged as ignored is what gives the count below its
    // meaning: checked earlier, it could be 1 merely because the second step had not been read.
    ASSERT_TRUE(standin.wait_for({ { "ignored", "WindowCloseRequested" } }, ignored));
    EXPECT_EQ(closes, 1);
    (void)page->view->remove_WindowCloseRequested(close_token);
    (void)page->view->remove_DocumentTitleChanged(title_token);
}

}  // namespace
}  // namespace uvo::windows_backend::testing
