#pragma once

// The application's local content: the table of pages built into the
// program and their decompression, for both backends. No toolkit and no
// system here: the Linux web view's uvo-local: scheme handler and the
// Windows web view's resource requests serve what this gives.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <uvo/base/error.h>

namespace uvo::local_content {

struct LocalAsset {
    std::string_view path;        // "/index.html"
    std::string_view mime_type;   // "text/html"
    std::span<unsigned char const> compressed;  // Brotli
};

// Every asset, in a fixed order.
[[nodiscard]] std::span<LocalAsset const> local_assets();

// The asset whose path is exactly `path`, or null.
[[nodiscard]] LocalAsset const* find_local_asset(std::string_view path);

// A whole Brotli stream decoded; an error for a corrupt or truncated stream.
[[nodiscard]] Result<std::string> brotli_decompress(std::span<unsigned char const> compressed);

struct LocalContent {
    std::string bytes;
    std::string_view mime_type;
};

// The decompressed content served at `path`; an error when no asset has it.
[[nodiscard]] Result<LocalContent> load_local_content(std::string_view path);

}  // namespace uvo::local_content
