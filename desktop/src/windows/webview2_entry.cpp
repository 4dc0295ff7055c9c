// uvo.exe shows its pages with WebView2.

#include "webview2/webview2_host.h"

namespace uvo::windows_backend {

WebViewFactory linked_web_view_factory()
{
    return webview2_factory();
}

}  // namespace uvo::windows_backend
