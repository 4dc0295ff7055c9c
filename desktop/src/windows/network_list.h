#pragma once

// The network's comings and goings on Windows: the Network List Manager's
// connectivity events reach Events::on_network_changed on the main thread.
//
// The Network List Manager (CLSID_NetworkListManager, made in the main
// thread's single-threaded apartment) offers INetworkListManagerEvents
// through a connection point: Advise hands it our sink and returns a
// cookie; Unadvise with the cookie takes the sink back, which the monitor
// does when it ends, before it ends its own use of COM (it initialises COM
// on the thread itself, once more, and uninitialises it once). The system
// may call the sink from a thread of its own: the sink only posts the new
// connectivity to the monitor's message-only window, whose procedure, on the
// main thread, tells the core. The network counts as available when any
// IPv4 or IPv6 connectivity is reported, a subnet or local network
// included (the app may be served there); "no traffic" and "disconnected"
// count as gone.
//
// Each step that fails (COM, the manager, its connection point, Advise, the
// window) is an error with its HRESULT or Win32 code, and the application
// runs without the events: the core then tries a failed page again on its
// own schedule only. Wine's netprofm accepts the subscription and never
// raises the event.

#include <windows.h>

#include <netlistmgr.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <functional>
#include <memory>

#include <uvo/base/error.h>
#include <uvo/shell/events.h>

namespace uvo::windows_backend {

// The connection points the monitor subscribes through: the Network List
// Manager's, or a test's.
using ConnectionPointSource = std::function<Result<Microsoft::WRL::ComPtr<IConnectionPointContainer>>()>;

// The Network List Manager, as a connection point container.
[[nodiscard]] Result<Microsoft::WRL::ComPtr<IConnectionPointContainer>> network_list_manager();

// Whether `connectivity` reaches any network.
[[nodiscard]] bool network_available(NLM_CONNECTIVITY connectivity);

class NetworkListMonitor {
public:
    // Subscribes to the connectivity events of `source` on this thread,
    // which runs the message loop; every change goes to
    // Events::on_network_changed. `events` outlives the monitor.
    [[nodiscard]] static Result<std::unique_ptr<NetworkListMonitor>> start(shell::Events& events, ConnectionPointSource const& source = network_list_manager);
    // Unadvises, then ends the monitor's use of COM.
    ~NetworkListMonitor();
    NetworkListMonitor(NetworkListMonitor const&) = delete;
    NetworkListMonitor& operator=(NetworkListMonitor const&) = delete;

    static constexpr wchar_t const* kClassName = L"UvoNetworkWindow";

private:
    explicit NetworkListMonitor(shell::Events& events);
    [[nodiscard]] Result<> subscribe(ConnectionPointSource const& source);
    // The window's messages (window_procedure.h).
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    shell::Events& m_events;
    bool m_com_initialised { false };
    HWND m_window { nullptr };
    Microsoft::WRL::ComPtr<IConnectionPointContainer> m_manager;
    Microsoft::WRL::ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie { 0 };
};

}  // namespace uvo::windows_backend
