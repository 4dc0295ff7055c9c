#pragma once

// What the harnesses share: a check that stops the run (abort, which
// libFuzzer and the replay both report with the input), and the cut of an
// input into texts at its NUL bytes.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace uvo::fuzz {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The texts between the NUL bytes, empty ones included: one at least.
inline std::vector<std::string> pieces_of(std::string_view text)
{
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        auto const nul = text.find('\0', at);
        out.emplace_back(text.substr(at, nul - at));
        if (nul == std::string_view::npos)
            return out;
        at = nul + 1;
    }
}

}  // namespace uvo::fuzz
