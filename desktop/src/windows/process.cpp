#include "process.h"

#include "win32_text.h"

namespace uvo::windows_backend {

Result<std::wstring> executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::unexpected(win32_error("GetModuleFileNameW"));
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= 32768)
            return std::unexpected(win32_error("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

[[nodiscard]] bool components_survive_normalisation(std::wstring_view rest)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rest.find(L'\\', start);
        bool const last = end == std::wstring_view::npos;
        if (last)
            end = rest.size();
        std::wstring_view const part = rest.substr(start, end - start);
        if (part.empty() && !last)
            return false; // two separators in a row
        if (part == L"." || part == L"..")
            return false;
        if (!part.empty() && (part.back() == L'.' || part.back() == L' '))
            return false;
        if (part.find(L'/') != std::wstring_view::npos)
            return false; // a separator without the prefix, a name character with it
        if (last)
            return true;
        start = end + 1;
    }
}

[[nodiscard]] bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

[[nodiscard]] bool starts_with_ignoring_case(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size()
        && ::CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring without_extended_length_prefix(std::wstring_view path)
{
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
    if (!path.starts_with(kPrefix))
        return std::wstring(path);
    std::wstring plain;
    std::wstring_view rest;
    if (starts_with_ignoring_case(path, kUncPrefix)) {
        rest = path.substr(kUncPrefix.size());
        if (rest.empty())
            return std::wstring(path);
        plain = L"\\\\" + std::wstring(rest);
    } else {
        std::wstring_view const drive_path = path.substr(kPrefix.size());
        if (drive_path.size() < 3 || !is_drive_letter(drive_path[0]) || drive_path[1] != L':' || drive_path[2] != L'\\')
            return std::wstring(path);
        rest = drive_path.substr(3);
        plain = std::wstring(drive_path);
    }
    if (plain.size() >= MAX_PATH || !components_survive_normalisation(rest))
        return std::wstring(path);
    return plain;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t const* const* argv)
{
    std::vector<std::string> args;
    if (argv == nullptr)
        return args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i] != nullptr ? narrow(argv[i]) : std::string());
    return args;
}

std::string working_directory()
{
    DWORD const size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return {};
    std::wstring buffer(size, L'\0');
    DWORD const length = ::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size)
        return {}; // unreadable, or changed under us: sent as empty text
    buffer.resize(length);
    return narrow(buffer);
}

}  // namespace uvo::windows_backend
