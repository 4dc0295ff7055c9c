#pragma once

// The system opener of the Windows build: ShellExecuteW and the shell's
// folder view, each on a short-lived thread of its own (ShellExecuteW may
// wait on the handler or on DDE), in a single-threaded COM apartment as the
// shell requires; their outcome is discarded there.
//
// URLs: only http, https, mailto and tel, serialised by the URL parser,
// are handed over with the "open" verb, so that the user's handler for the
// scheme (browser, mail program, phone application) gets the URL:
// ShellExecuteW also runs programs and opens files, so nothing else, and no
// text that does not parse, may reach it.
//
// Files (a finished download's notification): only an absolute path that
// names an existing regular file, taken as the file system names it (its
// final path: no trailing dots or spaces, short names or links to trick
// the type), is accepted. A document opens with its default verb, the file
// passed as the file and never as a command line. A type the system deems
// dangerous (AssocIsDangerous, and the well-known list of programs,
// scripts, installers and shortcuts besides, for a system whose check
// says nothing) is not run on a click: it is shown selected in its folder,
// as a browser does. "Show in folder" selects the file in Explorer
// (SHOpenFolderAndSelectItems), or opens its folder when that fails.

#include <windows.h>
#include <shtypes.h>

#include <filesystem>
#include <string>

#include <uvo/shell/app.h>

namespace uvo::windows_backend {

// Shows the absolute item selected in its folder: SHOpenFolderAndSelectItems
// unless a test gives its own. Called on the opener's thread, in its
// apartment; a failure opens the folder instead.
using FolderSelection = HRESULT (*)(PCIDLIST_ABSOLUTE item);

class ShellExecuteOpener final : public shell::SystemOpener {
public:
    ShellExecuteOpener();
    explicit ShellExecuteOpener(FolderSelection select);

    // Fails only when the URL is refused or the thread cannot start.
    [[nodiscard]] Result<> open_url(std::string const& url_text) override;
    // Fail when the path is not an existing regular file's or the thread
    // cannot start.
    [[nodiscard]] Result<> open_file(std::filesystem::path const& file) override;
    [[nodiscard]] Result<> show_in_folder(std::filesystem::path const& file) override;

private:
    FolderSelection m_select;
};

// Whether a file of this name is of a type not opened on a click.
[[nodiscard]] bool is_dangerous_type(std::wstring const& file_name);

}  // namespace uvo::windows_backend
