#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <utility>

namespace uvo {

// The error of every fallible operation: a description in plain words, meant
// to end a message such as "démarrage d'Uvo impossible: " + message.
struct Error {
    std::string message;

    [[nodiscard]] static Error from_text(std::string text) { return Error { std::move(text) }; }
    [[nodiscard]] static Error from_errno(std::string_view what, int code = errno)
    {
        return Error { std::string(what) + ": " + std::strerror(code) };
    }
};

template<typename T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error { std::move(text) }); }

}  // namespace uvo
