// A web view's downloads: each started, placed and ended at the core's word,
// never through the Runtime's own download bubble.

#include "host_state.h"

#include <shlobj.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "win32_text.h"

namespace uvo::windows_backend::webview2 {

HRESULT State::on_download(ICoreWebView2DownloadStartingEventArgs* args)
{
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(&operation)) || !operation || !has_core())
        return S_OK;
    (void)args->put_Handled(TRUE); // the core tells the user, not the Runtime's download bubble
    LPWSTR uri = nullptr;
    std::string const address = SUCCEEDED(operation->get_Uri(&uri)) ? take_engine_string(uri) : std::string();
    std::uint64_t const id = ++last_id;
    shell::Events& events = *settings.events;
    if (!events.on_download_started({ id, address, page_address() })) {
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    // The Runtime's suggestion is a whole path in the Downloads folder:
    // its file name is the suggested name.
    LPWSTR suggested_path = nullptr;
    std::string const suggested = SUCCEEDED(args->get_ResultFilePath(&suggested_path))
        ? narrow(std::filesystem::path(widen(take_engine_string(suggested_path))).filename().wstring())
        : std::string();
    shell::DownloadPlaces places;
    PWSTR folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)))
        places.user_download_folder = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)))
        places.home = std::filesystem::path(folder);
    ::CoTaskMemFree(folder);
    auto const destination = events.on_download_destination(id, suggested, places);
    if (!destination) {
        (void)args->put_Cancel(TRUE);
        return S_OK;
    }
    std::wstring const path = destination->wstring();
    (void)args->put_ResultFilePath(path.c_str());
    // Its end, once: the operation reports each change of state, and the
    // handler goes at the end (the Runtime keeps the operation as long as
    // the view). The core hears of it while this view lives.
    auto ended = std::make_shared<bool>(false);
    auto token = std::make_shared<EventRegistrationToken>();
    auto changed = com_callback<ICoreWebView2StateChangedEventHandler>(IID_ICoreWebView2StateChangedEventHandler,
        [weak = weak_from_this(), id, ended, token](ICoreWebView2DownloadOperation* sender, IUnknown*) {
            COREWEBVIEW2_DOWNLOAD_STATE state {};
            if (*ended || FAILED(sender->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                return S_OK;
            *ended = true;
            (void)sender->remove_StateChanged(*token); // refused, it stays until the operation goes
            shell::DownloadEnd end = shell::DownloadEnd::Finished;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason {};
                (void)sender->get_InterruptReason(&reason);
                end = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ? shell::DownloadEnd::Cancelled : shell::DownloadEnd::Failed;
            }
            if (auto self = weak.lock(); self && self->has_core())
                self->settings.events->on_download_ended(id, end);
            return S_OK;
        });
    (void)operation->add_StateChanged(changed.Get(), token.get());
    return S_OK;
}

}  // namespace uvo::windows_backend::webview2
