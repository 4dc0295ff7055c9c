// The preferences read back from their file: whatever the bytes, loading
// gives the zoom written there when it is a number within the zoom levels'
// range, else the default, the same as parsing the text, and never throws;
// what is then saved reads back the same.
#include <cstdlib>
#include <string_view>

#include "scratch_folder.h"

#include <uvo/core/preferences.h>
#include <uvo/core/window_keys.h>
#include <uvo/core/window_state.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const file = uvo::fuzz::scratch_folder() / uvo::core::Preferences::kFileName;
    uvo::fuzz::write_bytes(file, text);
    auto const loaded = uvo::core::Preferences::load(file);
    bool const in_range = loaded.zoom >= uvo::core::kZoomLevels.front() && loaded.zoom <= uvo::core::kZoomLevels.back();
    if (!in_range || (size > uvo::core::kMaxStateFileBytes ? loaded.zoom != 1.0 : loaded.zoom != uvo::core::Preferences::parse(text).zoom))
        std::abort();
    auto const saved = uvo::fuzz::scratch_folder() / "saved" / uvo::core::Preferences::kFileName;
    if (!loaded.save(saved) || uvo::core::Preferences::load(saved).zoom != loaded.zoom)
        std::abort();
    return 0;
}
