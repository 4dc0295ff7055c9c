#pragma once

// The system opener of the Windows build: ShellExecuteW with the "open" verb
// and no particular application, so that the user's handler for the scheme
// (browser, mail program, phone application) gets the URL. It runs on a
// short-lived thread of its own (ShellExecuteW may wait on the handler or on
// DDE), in a single-threaded COM apartment as the shell requires, and its
// outcome is discarded there.
//
// Only http, https, mailto and tel URLs are handed over, serialised by the
// URL parser: ShellExecuteW also runs programs and opens files, so nothing
// else, and no text that does not parse, may reach it.

#include <filesystem>
#include <string>

#include <uvo/shell/app.h>

namespace uvo::windows_backend {

class ShellExecuteOpener final : public shell::SystemOpener {
public:
    // Fails only when the URL is refused or the thread cannot start.
    [[nodiscard]] Result<> open_url(std::string const& url_text) override;
    // The Windows build downloads (webview2/downloads.cpp), but opens no
    // file: both refuse rather than hand ShellExecuteW a path that could
    // run a program, so a click on a finished download's balloon opens
    // nothing.
    [[nodiscard]] Result<> open_file(std::filesystem::path const& file) override;
    [[nodiscard]] Result<> show_in_folder(std::filesystem::path const& file) override;
};

}  // namespace uvo::windows_backend
