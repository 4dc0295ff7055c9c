// The state-file reader: never crashes, and whatever it accepts survives a
// save and a second read unchanged.
#include <cstdlib>

#include <uvo/core/window_state.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const entries = uvo::core::WindowStateStore::parse(text);
    if (!entries)
        return 0;
    auto const again = uvo::core::WindowStateStore::parse(uvo::core::WindowStateStore::serialize(*entries));
    if (!again || *again != *entries)
        std::abort();
    return 0;
}
