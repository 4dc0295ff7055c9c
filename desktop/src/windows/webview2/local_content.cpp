// The built-in page of the local origin (local_origin.h), served to the
// web view through WebResourceRequested.

#include "host_state.h"

#include <cstring>
#include <string>

#include "local_origin.h"
#include "win32_text.h"

namespace uvo::windows_backend::webview2 {

HRESULT State::on_local_request(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request || !environment)
        return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri)))
        return S_OK;
    LocalResponse const answer = local_response(take_engine_string(uri));
    // The stream owns a copy of the body, freed with it.
    ComPtr<IStream> body;
    HGLOBAL const memory = ::GlobalAlloc(GMEM_MOVEABLE, answer.body.size() ? answer.body.size() : 1);
    if (!memory)
        return S_OK;
    if (void* bytes = ::GlobalLock(memory)) {
        std::memcpy(bytes, answer.body.data(), answer.body.size());
        ::GlobalUnlock(memory);
    }
    if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &body))) {
        ::GlobalFree(memory);
        return S_OK;
    }
    ULARGE_INTEGER size {};
    size.QuadPart = answer.body.size();
    (void)body->SetSize(size); // the allocation may be larger than the body
    std::wstring const reason = widen(answer.reason);
    std::wstring const headers = widen(answer.headers);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.Get(), answer.status, reason.c_str(), headers.c_str(), &response)))
        (void)args->put_Response(response.Get());
    return S_OK;
}

}  // namespace uvo::windows_backend::webview2
