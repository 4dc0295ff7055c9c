#pragma once

// COM handler objects around a function, for the engine's completion and
// event handlers and the system's event sinks: com_callback<ICoreWebView2…
// Handler>(iid, body) makes an object of that interface whose Invoke calls
// `body` with Invoke's arguments. A sink whose one method has another name
// derives from ComHandler and forwards that method to call() (see
// network_list.cpp); make_com_handler makes it.
//
// The object counts its references (atomically: COM lets any thread call
// AddRef and Release) and deletes itself, and the body with what it
// captured, on its last Release. It answers QueryInterface for IUnknown and
// for `iid`: mingw-w64 has no __uuidof for the engine's interfaces, so the
// caller gives the ID its header declares. The body runs inside
// core::guarded: an exception that escaped it stops the process, as at every
// other place where C calls the application, rather than unwinding into the
// engine or the system.

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include <uvo/core/fatal.h>

namespace uvo::windows_backend {

// COM interfaces have no virtual destructor by design: the object is
// deleted through its own virtual one, on its last Release.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The reference counting and QueryInterface of a handler of `Interface`
// whose one method takes `Args`. x86-64 has one calling convention:
// STDMETHODCALLTYPE names none here.
template<typename Interface, typename... Args>
class ComHandler : public Interface {
public:
    using Body = std::function<HRESULT(Args...)>;
    using InterfaceType = Interface;

    ComHandler(GUID const& iid, Body body)
        : m_iid(iid)
        , m_body(std::move(body))
    {
    }
    ComHandler(ComHandler const&) = delete;
    ComHandler& operator=(ComHandler const&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Only Release deletes.
    virtual ~ComHandler() = default;

    // What the interface's one method does: the body, guarded.
    HRESULT call(Args... args) noexcept
    {
        return core::guarded([&] { return m_body(args...); });
    }

private:
    GUID m_iid;
    Body m_body;
    std::atomic<ULONG> m_references { 1 };
};

template<typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class ComCallback;

template<typename Interface, typename Declaring, typename... Args>
class ComCallback<Interface, HRESULT (Declaring::*)(Args...)> final : public ComHandler<Interface, Args...> {
public:
    using ComHandler<Interface, Args...>::ComHandler;

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override { return this->call(args...); }

private:
    ~ComCallback() override = default;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A new handler object of type `Handler`, seen as its interface, holding
// its one reference. Not through ComPtr::Attach: mingw-w64's adds a reference,
// where the real one takes over the given one, and the object would then
// never be deleted.
template<typename Handler>
[[nodiscard]] Microsoft::WRL::ComPtr<typename Handler::InterfaceType> make_com_handler(GUID const& iid, typename Handler::Body body)
{
    Microsoft::WRL::ComPtr<typename Handler::InterfaceType> object;
    *object.ReleaseAndGetAddressOf() = new Handler(iid, std::move(body));
    return object;
}

// A new handler object of `Interface`, whose Invoke calls `body`.
template<typename Interface>
[[nodiscard]] Microsoft::WRL::ComPtr<Interface> com_callback(GUID const& iid, typename ComCallback<Interface>::Body body)
{
    return make_com_handler<ComCallback<Interface>>(iid, std::move(body));
}

}  // namespace uvo::windows_backend
