// The web view of uvo_test_web.exe, the variant of uvo.exe that the process
// tests drive under Wine, which has no WebView2 Runtime: everything is
// uvo.exe's but the web view, which is a child window whose text tells the
// tests what the application asked of it:
// "web|navigations=N|focus_events=N|visible=0/1|url=<last address>".

#include <windows.h>

#include <memory>
#include <string>

#include <uvo/core/bridge.h>

#include "web_view.h"
#include "win32_text.h"

namespace uvo::windows_backend {

namespace {

class ChildWindowWebView final : public WebView {
public:
    ChildWindowWebView(HWND parent, WebViewSettings settings)
        : m_settings(std::move(settings))
    {
        m_child = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        update();
    }

    void set_bounds(RECT const& bounds) override
    {
        ::MoveWindow(m_child, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
    }
    void set_visible(bool visible) override
    {
        m_visible = visible;
        update();
    }
    void take_focus() override { }
    void parent_moved() override { }
    Result<> navigate(std::string const& url_text) override
    {
        m_url = url_text;
        ++m_navigations;
        update();
        return {};
    }
    Result<> eval(std::string_view script) override
    {
        if (script == core::kFocusScript)
            ++m_focus_events;
        update();
        return {};
    }

private:
    void update()
    {
        std::string const text = "web|navigations=" + std::to_string(m_navigations) + "|focus_events=" + std::to_string(m_focus_events)
            + "|visible=" + (m_visible ? "1" : "0") + "|url=" + m_url;
        ::SetWindowTextW(m_child, widen(text).c_str());
    }

    WebViewSettings m_settings;
    HWND m_child { nullptr };
    std::string m_url;
    int m_navigations { 0 };
    int m_focus_events { 0 };
    bool m_visible { true };
};

}  // namespace

WebViewFactory linked_web_view_factory()
{
    return [](HWND parent, WebViewSettings settings) -> Result<std::unique_ptr<WebView>> {
        return std::make_unique<ChildWindowWebView>(parent, std::move(settings));
    };
}

}  // namespace uvo::windows_backend
