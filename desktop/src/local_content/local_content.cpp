/*
 * Serves pages built into the program as Brotli data. A load looks its path up in a constant
 * table, decodes the whole stream into a new string and pairs it with the table's MIME type.
 * Nothing is cached, so each load decodes again; failures come back as error results.
 */
#include <uvo/local_content/local_content.h>

#include <array>
#include <memory>

#include <brotli/decode.h>

namespace uvo::local_content {

namespace embedded {

// The built-in page, Brotli-compressed (cmake/builtin_page.cmake).
extern unsigned char const index_html_br[];
extern std::size_t const index_html_br_size;

}  // namespace embedded

namespace {

std::array<LocalAsset, 1> const s_assets { {
    { "/index.html", "text/html", { embedded::index_html_br, embedded::index_html_br_size } },
} };

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::span<LocalAsset const> local_assets()
{
    return s_assets;
}

// The match is exact, so "/" or "/index.html?x" finds nothing. The pointer leads into the static
// table and must not be freed.
LocalAsset const* find_local_asset(std::string_view path)
{
    for (auto const& asset : s_assets) {
        if (asset.path == path)
            return &asset;
    }
    return nullptr;
}

Result<std::string> brotli_decompress(std::span<unsigned char const> compressed)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder { BrotliDecoderCreateInstance(nullptr, nullptr, nullptr) };
    if (!decoder)
        return fail("Brotli decoder unavailable");

    std::string out;
    std::array<std::uint8_t, 4096> chunk {};
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    for (;;) {
        // Each round refills the same chunk from its start, while available_in and next_in carry
        // the input position over.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        auto const status = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is now the room left: 1000 left of 4096 means 3096 bytes to append. This
        // precedes the switch because the final round can also carry output.
        out.append(reinterpret_cast<char const*>(chunk.data()), chunk.size() - available_out);
        switch (status) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return fail("Brotli stream followed by extra bytes");
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        // All the input was given at once, so wanting more means truncation; empty input ends here
        // too.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail("Brotli stream truncated");
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return fail(std::string("Brotli stream corrupt: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

Result<LocalContent> load_local_content(std::string_view path)
{
    auto const* asset = find_local_asset(path);
    if (!asset)
        return fail("no local content at " + std::string(path));
    auto bytes = brotli_decompress(asset->compressed);
    if (!bytes)
        return std::unexpected(bytes.error());
    return LocalContent { std::move(*bytes), asset->mime_type };
}

}  // namespace uvo::local_content
