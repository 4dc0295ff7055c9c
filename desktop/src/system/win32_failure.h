#pragma once

// The error of a failed Win32 call in the Windows sources of this folder.

#include <string>
#include <string_view>

#include <windows.h>

#include <uvo/base/error.h>

namespace uvo::system {

[[nodiscard]] inline std::unexpected<Error> win32_failure(std::string_view what, DWORD code)
{
    return std::unexpected(Error::from_text(std::string(what) + ": erreur Windows " + std::to_string(code)));
}

}  // namespace uvo::system
