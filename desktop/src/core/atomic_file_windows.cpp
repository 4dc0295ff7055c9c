// The atomic replacement of a small file on Windows: the new content goes to
// a temporary file in the same folder, is flushed to disk, and the temporary
// file is then renamed over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Within one volume
// that is a single rename, so a crash leaves the old file or the new one;
// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk.
//
// ReplaceFileW is not used: it fails when the target does not exist yet (the
// first save), and it carries the old file's attributes, streams and
// security over, with failure modes that can leave the target renamed away
// (ERROR_UNABLE_TO_MOVE_REPLACEMENT). A plain file of ours needs none of that.

#include <uvo/core/window_state.h>

#include <windows.h>

#include <climits>
#include <string>

namespace uvo::core {

namespace {

[[nodiscard]] std::unexpected<Error> win32_failure(std::string_view what, DWORD code)
{
    return std::unexpected(Error::from_text(std::string(what) + ": erreur Windows " + std::to_string(code)));
}

}  // namespace

Result<> write_file_atomically(std::filesystem::path const& file, std::string_view contents)
{
    std::filesystem::path const folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(L".");
    // The process id and a counter keep concurrent writers of the same file
    // apart; CREATE_NEW never opens somebody else's file.
    static unsigned s_counter = 0;
    std::wstring const temporary = (folder / (L"." + file.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId())
                                              + L"-" + std::to_wstring(++s_counter) + L".tmp")).wstring();
    HANDLE const handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return win32_failure("fichier temporaire impossible à créer", ::GetLastError());

    auto abandon = [&](std::string_view what) {
        DWORD const code = ::GetLastError();
        ::CloseHandle(handle);
        ::DeleteFileW(temporary.c_str());
        return win32_failure(what, code);
    };
    std::string_view rest = contents;
    while (!rest.empty()) {
        DWORD const chunk = rest.size() > INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(rest.size());
        DWORD written = 0;
        if (::WriteFile(handle, rest.data(), chunk, &written, nullptr) == 0 || written == 0)
            return abandon("écriture impossible");
        rest.remove_prefix(written);
    }
    if (::FlushFileBuffers(handle) == 0)
        return abandon("écriture sur disque impossible");
    if (::CloseHandle(handle) == 0) {
        DWORD const code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return win32_failure("écriture impossible", code);
    }
    if (::MoveFileExW(temporary.c_str(), file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        DWORD const code = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        return win32_failure("remplacement du fichier impossible", code);
    }
    return {};
}

}  // namespace uvo::core
