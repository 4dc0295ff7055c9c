#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

// GLib's error, for the Linux backend's factory below; only declared here.
typedef struct _GError GError;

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
    // Takes the GError and frees it: "<what>: <its message>". Defined by the
    // Linux services, which are the only ones that meet a GError.
    [[nodiscard]] static Error from_gerror(std::string_view what, GError* error);
};

template<typename T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error { std::move(text) }); }

}  // namespace uvo
