/*
 * Checks the two places where Windows calls back into C++: a COM callback built from a lambda, and
 * a window procedure that forwards messages to an owner object. The COM tests follow one callback
 * through its calls, interface queries and reference counts until the last release frees the
 * captures. The window tests create a message-only window with its owner's address as creation
 * parameter, send it messages synchronously, then clear the window's user data to detach the
 * owner. For both, an exception must end the process with status 1 and a message on standard
 * error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "com_callback.h"
#include "window_procedure.h"

namespace uvo::windows_backend {
namespace {

// A handler interface of the engine's shape: IUnknown plus one Invoke (and,
// as COM interfaces go, no virtual destructor).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct ITestHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(int value, int* out) = 0;
};
#pragma GCC diagnostic pop
constexpr GUID kTestHandlerIid { 0x1b2f6a3c, 0x5d4e, 0x4f70, { 0x9a, 0x81, 0x0c, 0x2d, 0x3e, 0x4f, 0x50, 0x61 } };
constexpr GUID kOtherIid { 0x7c1e2d3f, 0x4a5b, 0x4c6d, { 0x8e, 0x9f, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5 } };

TEST(ComCallback, InvokeCallsTheBodyAndTheLastReleaseDeletesItWithWhatItCaptured)
{
    auto captured = std::make_shared<int>(0);
    ITestHandler* raw = nullptr;
    {
        auto handler = com_callback<ITestHandler>(kTestHandlerIid, [captured](int value, int* out) -> HRESULT {
            *out = value * 2;
            ++*captured;
            return value > 0 ? S_OK : E_INVALIDARG;
        });
        int out = 0;
        EXPECT_EQ(handler->Invoke(21, &out), S_OK);
        EXPECT_EQ(out, 42);
        EXPECT_EQ(handler->Invoke(-1, &out), E_INVALIDARG);
        EXPECT_EQ(*captured, 2);

        // The engine's QueryInterface: its own ID and IUnknown, nothing else.
        void* as_itself = nullptr;
        ASSERT_EQ(handler->QueryInterface(kTestHandlerIid, &as_itself), S_OK);
        EXPECT_EQ(as_itself, handler.Get());
        void* as_unknown = nullptr;
        ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &as_unknown), S_OK);
        EXPECT_EQ(as_unknown, handler.Get());
        // Starts non-null so that the null check below proves the failed query cleared it.
        void* as_other = &out;
        EXPECT_EQ(handler->QueryInterface(kOtherIid, &as_other), E_NOINTERFACE);
        EXPECT_EQ(as_other, nullptr);
        EXPECT_EQ(handler->QueryInterface(kTestHandlerIid, nullptr), E_POINTER);

        // The engine keeps one reference beyond ours (the two taken above
        // are given back first).
        EXPECT_EQ(handler->Release(), 2u);
        // The handler's own reference plus two successful queries made three, so the releases
        // return 2, then 1.
        EXPECT_EQ(handler->Release(), 1u);
        raw = handler.Get();
        // This raises the count to 2; leaving the block drops it to 1, so the callback and its
        // capture outlive the handler.
        raw->AddRef();
        EXPECT_EQ(captured.use_count(), 2);
    }
    EXPECT_EQ(captured.use_count(), 2); // the engine's reference holds it
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(ComCallback, AnExceptionFromTheBodyStopsTheProcessInsteadOfReachingTheEngine)
{
    auto handler = com_callback<ITestHandler>(kTestHandlerIid, [](int, int*) -> HRESULT { throw std::runtime_error("état incohérent"); });
    int out = 0;
    // The call runs in a child process, so the test runner survives the exit.
    EXPECT_EXIT((void)handler->Invoke(1, &out), ::testing::ExitedWithCode(1), "^erreur interne d'Uvo: état incohérent\n$");
}

// An owner of a message-only window, as the tray and the shortcut are.
class Owner {
public:
    static constexpr wchar_t const* kClassName = L"UvoBoundaryTestWindow";
    static constexpr UINT kThrow = WM_APP + 1;

    HWND window { nullptr };
    HWND seen { nullptr };
    // Kept apart from the last message, which later creation messages overwrite.
    bool saw_nccreate { false };
    UINT last { 0 };

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
    {
        seen = hwnd;
        last = message;
        if (message == WM_NCCREATE)
            saw_nccreate = true;
        if (message == kThrow)
            throw std::runtime_error("message impossible");
        if (message == WM_APP)
            return static_cast<LRESULT>(wparam + 1);
        // WM_NCCREATE must get here too: the default handling returns TRUE, and a zero result
        // would make window creation fail.
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
};

HWND create_owned(Owner& owner)
{
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure<&Owner::handle>;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = Owner::kClassName;
    ::RegisterClassExW(&window_class); // a second test finds it registered
    // Messages sent during creation arrive before this assignment, while the owner's window is
    // still null, so the handler relies on its hwnd argument. The owner must outlive the window or
    // be detached first.
    owner.window = ::CreateWindowExW(0, Owner::kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
        ::GetModuleHandleW(nullptr), &owner);
    return owner.window;
}

TEST(WindowProcedure, TheOwnerGivenAtCreationGetsEveryMessageFromWmNcCreateOnUntilItLetsGo)
{
    Owner owner;
    HWND const hwnd = create_owned(owner);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(owner.saw_nccreate);
    // 41 + 1 = 42 can only come from the owner, since default handling returns 0 for WM_APP.
    EXPECT_EQ(::SendMessageW(hwnd, WM_APP, 41, 0), 42);
    EXPECT_EQ(owner.seen, hwnd);

    // An owner that let go: the system's default handling, and no call.
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // Erases the WM_APP recorded by the first send, so a zero afterwards proves the owner wasn't
    // called.
    owner.last = 0;
    EXPECT_EQ(::SendMessageW(hwnd, WM_APP, 41, 0), 0);
    EXPECT_EQ(owner.last, 0u);
    ::DestroyWindow(hwnd);
}

TEST(WindowProcedure, AnExceptionFromTheHandlerStopsTheProcessInsteadOfUnwindingThroughTheDispatch)
{
    Owner owner;
    HWND const hwnd = create_owned(owner);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EXIT(::SendMessageW(hwnd, Owner::kThrow, 0, 0), ::testing::ExitedWithCode(1), "^erreur interne d'Uvo: message impossible\n$");
    ::DestroyWindow(hwnd);
}

}  // namespace
}  // namespace uvo::windows_backend
