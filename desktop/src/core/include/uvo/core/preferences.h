#pragma once

// What the windows keep between runs beside their geometry: the zoom level.
// A JSON object {"zoom": 1.25} in the per-user configuration folder.

#include <filesystem>
#include <string>
#include <string_view>

#include <uvo/base/error.h>

namespace uvo::core {

struct Preferences {
    static constexpr std::string_view kFileName = ".preferences.json";
    double zoom { 1.0 };

    // Any failure (missing, unreadable, malformed, a zoom outside the zoom
    // levels' range) gives the defaults, or the default for that member.
    [[nodiscard]] static Preferences load(std::filesystem::path const& file);
    [[nodiscard]] static Preferences parse(std::string_view text);
    [[nodiscard]] std::string serialize() const;
    // Creates the folder and writes the file atomically.
    [[nodiscard]] Result<> save(std::filesystem::path const& file) const;
};

}  // namespace uvo::core
