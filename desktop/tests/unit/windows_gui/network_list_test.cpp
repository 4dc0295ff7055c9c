// The network's events: the subscription to Wine's own Network List Manager,
// and a ConnectivityChanged delivered to the sink it was given. Wine's
// netprofm never raises the event, so the test calls the sink as the system
// would: through the interface the sink gave the connection point, from a
// thread of its own. The core hears it on the thread of the message loop and
// tries a failed page again.

#include <gtest/gtest.h>

#include <olectl.h>

#include <thread>

#include "network_list.h"
#include "test_app.h"
#include "win32_text.h"

namespace uvo::windows_backend::testing {
namespace {

using Microsoft::WRL::ComPtr;

// COM interfaces have no virtual destructor by design; these doubles live
// on the test's stack and count no references.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Wine's connection point of the events, with what passes through it kept.
class RecordingPoint final : public IConnectionPoint {
public:
    ComPtr<IConnectionPoint> real;
    HRESULT refuse_advise { S_OK };  // answered instead of the real Advise when failed
    ComPtr<IUnknown> sink;
    DWORD cookie { 0 };
    std::optional<HRESULT> advised;
    std::optional<HRESULT> unadvised;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override { return real->GetConnectionInterface(iid); }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override { return real->GetConnectionPointContainer(out); }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* given, DWORD* given_cookie) override
    {
        advised = FAILED(refuse_advise) ? refuse_advise : real->Advise(given, given_cookie);
        if (SUCCEEDED(*advised)) {
            sink = given;
            cookie = *given_cookie;
        }
        return *advised;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD given_cookie) override
    {
        unadvised = given_cookie == cookie ? real->Unadvise(given_cookie) : CONNECT_E_NOCONNECTION;
        sink.Reset();
        return *unadvised;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override { return real->EnumConnections(out); }
};

// Wine's Network List Manager, handing out the recording point.
class RecordingManager final : public IConnectionPointContainer {
public:
    ComPtr<IConnectionPointContainer> real;
    RecordingPoint point;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPointContainer) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override { return real->EnumConnectionPoints(out); }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override
    {
        if (HRESULT const code = real->FindConnectionPoint(iid, point.real.ReleaseAndGetAddressOf()); FAILED(code))
            return code;
        *out = &point;
        return S_OK;
    }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Runs the test with COM as uvo.exe has it on its main thread.
class NetworkList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        auto real = network_list_manager();
        ASSERT_TRUE(real) << real.error().message;
        manager.real = std::move(*real);
    }
    void TearDown() override { ::CoUninitialize(); }

    [[nodiscard]] ConnectionPointSource recording_source()
    {
        return [this]() -> Result<ComPtr<IConnectionPointContainer>> { return ComPtr<IConnectionPointContainer>(&manager); };
    }

    RecordingManager manager;
};

HWND network_window()
{
    return ::FindWindowExW(HWND_MESSAGE, nullptr, NetworkListMonitor::kClassName, nullptr);
}

TEST_F(NetworkList, UvoSubscribesToWinesNetworkListManagerAndUnsubscribesWhenItEnds)
{
    TempFolder folder;
    TestApp app(folder.path());
    {
        auto monitor = NetworkListMonitor::start(*app.application);
        ASSERT_TRUE(monitor) << monitor.error().message;
        EXPECT_NE(network_window(), nullptr);
    }
    EXPECT_EQ(network_window(), nullptr);

    {
        auto monitor = NetworkListMonitor::start(*app.application, recording_source());
        ASSERT_TRUE(monitor) << monitor.error().message;
        EXPECT_EQ(manager.point.advised, std::optional<HRESULT>(S_OK));
        ASSERT_NE(manager.point.sink, nullptr);
        // The sink answers for the events' interface, as the system asks it.
        ComPtr<INetworkListManagerEvents> events;
        EXPECT_EQ(manager.point.sink->QueryInterface(IID_INetworkListManagerEvents, reinterpret_cast<void**>(events.GetAddressOf())), S_OK);
        EXPECT_FALSE(manager.point.unadvised);
    }
    // Wine's point took the sink back with the cookie it gave.
    EXPECT_EQ(manager.point.unadvised, std::optional<HRESULT>(S_OK));
}

TEST_F(NetworkList, TheNetworkBackFromAnotherThreadRetriesTheFailedPageOnTheLoopsThread)
{
    TempFolder folder;
    TestApp app(folder.path());
    ASSERT_TRUE(app.build_main(true));
    auto monitor = NetworkListMonitor::start(*app.application, recording_source());
    ASSERT_TRUE(monitor) << monitor.error().message;
    ASSERT_EQ(app.web->navigations.size(), 1u);
    std::string const page = app.web->navigations.front();
    shell::LoadError offline;
    offline.kind = shell::LoadErrorClass::Offline;
    (void)app.application->on_load_failed(*app.main(), page, offline);

    ComPtr<INetworkListManagerEvents> sink;
    ASSERT_EQ(manager.point.sink->QueryInterface(IID_INetworkListManagerEvents, reinterpret_cast<void**>(sink.GetAddressOf())), S_OK);
    auto deliver = [&](NLM_CONNECTIVITY connectivity) {
        HRESULT answered = E_FAIL;
        std::thread([&] { answered = sink->ConnectivityChanged(connectivity); }).join();
        EXPECT_EQ(answered, S_OK);
    };

    // Gone: nothing to try.
    deliver(NLM_CONNECTIVITY_DISCONNECTED);
    pump_messages();
    EXPECT_EQ(app.web->navigations.size(), 1u);

    // Back: nothing happens on the system's thread, the loop tries again.
    deliver(static_cast<NLM_CONNECTIVITY>(NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_NOTRAFFIC));
    EXPECT_EQ(app.web->navigations.size(), 1u);
    pump_messages();
    ASSERT_EQ(app.web->navigations.size(), 2u);
    EXPECT_EQ(app.web->navigations.back(), page);
    EXPECT_EQ(app.web->navigation_threads.back(), ::GetCurrentThreadId());
}

TEST_F(NetworkList, ARefusedSubscriptionIsAnErrorAndLeavesNothingBehind)
{
    TempFolder folder;
    TestApp app(folder.path());
    manager.point.refuse_advise = CONNECT_E_CANNOTCONNECT;
    auto monitor = NetworkListMonitor::start(*app.application, recording_source());
    ASSERT_FALSE(monitor);
    EXPECT_TRUE(monitor.error().message.starts_with("abonnement aux événements du réseau refusé: ")) << monitor.error().message;
    EXPECT_EQ(network_window(), nullptr);
    EXPECT_FALSE(manager.point.unadvised);
}

TEST(NetworkAvailable, AnyReachedNetworkCountsNoTrafficDoesNot)
{
    struct Case {
        int connectivity;
        bool available;
    };
    for (auto const& [connectivity, available] : {
             Case { NLM_CONNECTIVITY_DISCONNECTED, false },
             Case { NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC, false },
             Case { NLM_CONNECTIVITY_IPV4_SUBNET, true },
             Case { NLM_CONNECTIVITY_IPV6_LOCALNETWORK, true },
             Case { NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_INTERNET, true },
         })
        EXPECT_EQ(network_available(static_cast<NLM_CONNECTIVITY>(connectivity)), available) << connectivity;
}

}  // namespace
}  // namespace uvo::windows_backend::testing
