#include "network_list.h"

#include "com_callback.h"
#include "win32_text.h"
#include "window_class.h"
#include "window_procedure.h"

namespace uvo::windows_backend {

using Microsoft::WRL::ComPtr;

namespace {

// The sink's message to the window: wParam holds the NLM_CONNECTIVITY.
constexpr UINT kConnectivityMessage = WM_APP + 1;

// The one method of the events' interface, through ComHandler's guarded call.
class ConnectivitySink final : public ComHandler<INetworkListManagerEvents, NLM_CONNECTIVITY> {
public:
    using ComHandler::ComHandler;

    HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) noexcept override { return call(connectivity); }

private:
    ~ConnectivitySink() override = default;
};

}  // namespace

Result<ComPtr<IConnectionPointContainer>> network_list_manager()
{
    ComPtr<INetworkListManager> manager;
    if (HRESULT const code = ::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                                reinterpret_cast<void**>(manager.GetAddressOf()));
        FAILED(code))
        return std::unexpected(hresult_error("gestionnaire des réseaux absent", code));
    ComPtr<IConnectionPointContainer> container;
    if (HRESULT const code = manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.GetAddressOf()));
        FAILED(code))
        return std::unexpected(hresult_error("gestionnaire des réseaux sans événements", code));
    return container;
}

bool network_available(NLM_CONNECTIVITY connectivity)
{
    constexpr int kReached = NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV4_INTERNET
        | NLM_CONNECTIVITY_IPV6_SUBNET | NLM_CONNECTIVITY_IPV6_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_INTERNET;
    return (static_cast<int>(connectivity) & kReached) != 0;
}

NetworkListMonitor::NetworkListMonitor(shell::Events& events)
    : m_events(events)
{
}

Result<std::unique_ptr<NetworkListMonitor>> NetworkListMonitor::start(shell::Events& events, ConnectionPointSource const& source)
{
    std::unique_ptr<NetworkListMonitor> monitor(new NetworkListMonitor(events));
    if (auto subscribed = monitor->subscribe(source); !subscribed)
        return std::unexpected(subscribed.error()); // the destructor undoes what was done
    return monitor;
}

Result<> NetworkListMonitor::subscribe(ConnectionPointSource const& source)
{
    // RPC_E_CHANGED_MODE: the thread is in another apartment already, which
    // serves as well, and is not this monitor's to end.
    HRESULT const com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
        return std::unexpected(hresult_error("COM indisponible", com));
    m_com_initialised = SUCCEEDED(com);

    auto window = create_message_window(kClassName, window_procedure<&NetworkListMonitor::handle>, this, "fenêtre du réseau");
    if (!window)
        return std::unexpected(window.error());
    m_window = *window;

    auto manager = source();
    if (!manager)
        return std::unexpected(manager.error());
    m_manager = std::move(*manager);
    if (HRESULT const code = m_manager->FindConnectionPoint(IID_INetworkListManagerEvents, m_point.GetAddressOf()); FAILED(code))
        return std::unexpected(hresult_error("événements du réseau introuvables", code));
    // The sink holds the window's handle, not the monitor: a call that comes
    // after the monitor ended posts to no window.
    auto sink = make_com_handler<ConnectivitySink>(IID_INetworkListManagerEvents, [window = m_window](NLM_CONNECTIVITY connectivity) {
        (void)::PostMessageW(window, kConnectivityMessage, static_cast<WPARAM>(connectivity), 0); // gone with the window
        return S_OK;
    });
    if (HRESULT const code = m_point->Advise(sink.Get(), &m_cookie); FAILED(code)) {
        m_point.Reset();
        return std::unexpected(hresult_error("abonnement aux événements du réseau refusé", code));
    }
    return {};
}

NetworkListMonitor::~NetworkListMonitor()
{
    if (m_point)
        (void)m_point->Unadvise(m_cookie); // a refusal leaves nothing to undo here
    m_point.Reset();
    m_manager.Reset();
    if (m_window) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
    }
    if (m_com_initialised)
        ::CoUninitialize();
}

LRESULT NetworkListMonitor::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != kConnectivityMessage)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    m_events.on_network_changed(network_available(static_cast<NLM_CONNECTIVITY>(wparam)));
    return 0;
}

}  // namespace uvo::windows_backend
