/*
 * Reads and writes the zoom preference as a small JSON object. A file that cannot be read,
 * malformed text and an unusable zoom all lead to the default value, so loading reports no error.
 */
#include <uvo/core/preferences.h>

#include <nlohmann/json.hpp>

#include <uvo/core/window_keys.h>
#include <uvo/core/window_state.h>
#include <uvo/system/files.h>

namespace uvo::core {

Preferences Preferences::parse(std::string_view text)
{
    Preferences out;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return out;
    if (auto it = json.find("zoom"); it != json.end() && it->is_number()) {
        double const zoom = it->get<double>();
        // Accepts a value between two levels too, since zoom_after can step from there. The test
        // relies on kZoomLevels being in ascending order.
        if (zoom >= kZoomLevels.front() && zoom <= kZoomLevels.back())
            out.zoom = zoom;
    }
    return out;
}

Preferences Preferences::load(std::filesystem::path const& file)
{
    // One number: a few bytes; a FIFO or a huge file is not read.
    auto text = system::read_regular_file(file, kMaxStateFileBytes);
    return text ? parse(*text) : Preferences {};
}

std::string Preferences::serialize() const
{
    nlohmann::json json = nlohmann::json::object();
    json["zoom"] = zoom;
    return json.dump(2);
}

Result<> Preferences::save(std::filesystem::path const& file) const
{
    return system::save_file(file, serialize());
}

}  // namespace uvo::core
