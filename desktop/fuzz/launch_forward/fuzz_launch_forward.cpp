// The LaunchForward decoder on arbitrary bytes: the first byte picks the
// format, the rest is the payload. Checks that decoding never fails for the
// two known formats, yields valid UTF-8, and loses nothing but invalid bytes.

#include <uvo/core/launch_forward.h>
#include <uvo/utf8/utf8.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint32_t const format = data[0] % 3 == 0 ? 1543 : data[0] % 3 == 1 ? 1542 : data[0];
    std::string_view const payload(reinterpret_cast<char const*>(data + 1), size - 1);
    auto const decoded = uvo::core::decode_launch_forward(format, payload);
    if (format != 1543 && format != 1542) {
        if (decoded)
            std::abort();
        return 0;
    }
    if (!decoded)
        std::abort();
    std::string joined = decoded->working_directory;
    for (auto const& arg : decoded->args)
        joined.append(1, format == 1543 ? '\0' : '|').append(arg);
    std::string_view const text = format == 1543 ? payload : payload.substr(0, payload.find('\0'));
    if (joined != uvo::utf8::sanitize(text) || uvo::utf8::sanitize(joined) != joined)
        std::abort();
    if (format == 1543 && uvo::core::encode_launch_forward(decoded->working_directory, decoded->args) != joined)
        std::abort();
    return 0;
}
