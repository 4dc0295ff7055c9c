#pragma once

// COM handler objects around a function, for the engine's completion and
// event handlers: com_callback<ICoreWebView2…Handler>(iid, body) makes an
// object of that interface whose Invoke calls `body` with Invoke's arguments.
//
// The object counts its references (atomically: COM lets any thread call
// AddRef and Release) and deletes itself, and the body with what it
// captured, on its last Release. It answers QueryInterface for IUnknown and
// for `iid`: mingw-w64 has no __uuidof for the engine's interfaces, so the
// caller gives the ID its header declares. Invoke runs the body inside
// core::guarded: an exception that escaped it stops the process, as at every
// other place where C calls the application, rather than unwinding into the
// engine.

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include <uvo/core/fatal.h>

namespace uvo::windows_backend {

// x86-64 has one calling convention: STDMETHODCALLTYPE names none here.
template<typename Interface, typename Invoke = decltype(&Interface::Invoke)>
class ComCallback;

// COM interfaces have no virtual destructor by design (see ~ComCallback).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

template<typename Interface, typename Declaring, typename... Args>
class ComCallback<Interface, HRESULT (Declaring::*)(Args...)> final : public Interface {
public:
    using Body = std::function<HRESULT(Args...)>;

    ComCallback(GUID const& iid, Body body)
        : m_iid(iid)
        , m_body(std::move(body))
    {
    }
    ComCallback(ComCallback const&) = delete;
    ComCallback& operator=(ComCallback const&) = delete;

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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override
    {
        return core::guarded([&] { return m_body(args...); });
    }

private:
    // Only Release deletes: COM interfaces have no virtual destructor, and
    // the object is always deleted as its own final type.
    ~ComCallback() = default;

    GUID m_iid;
    Body m_body;
    std::atomic<ULONG> m_references { 1 };
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A new handler object of `Interface`, holding its one reference. Not
// through ComPtr::Attach: mingw-w64's adds a reference, where the real one
// takes over the given one, and the object would then never be deleted.
template<typename Interface>
[[nodiscard]] Microsoft::WRL::ComPtr<Interface> com_callback(GUID const& iid, typename ComCallback<Interface>::Body body)
{
    Microsoft::WRL::ComPtr<Interface> object;
    *object.ReleaseAndGetAddressOf() = new ComCallback<Interface>(iid, std::move(body));
    return object;
}

}  // namespace uvo::windows_backend
