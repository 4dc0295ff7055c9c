// Times the URL parser on inputs of 1 MiB and 2 MiB of the same shape and
// prints the ratio of the two: about 2 for a linear parser, about 4 for a
// quadratic one. Each size is parsed several times and the fastest run kept,
// so that one slow run (a page fault storm, another process) does not decide.
//
//   uvo_bench_url [repeats]

#include <uvo/url/url.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

struct Shape {
    char const* name;
    std::string_view prefix;
    std::string_view piece;  // repeated up to the size
    std::string_view suffix;
};

constexpr Shape kShapes[] = {
    { "long path", "https://h/", "segment/", "" },
    { "dot segments", "https://h/", "a/./../", "x" },
    { "percent escapes", "https://h/", "%41%zz", "?q#f" },
    { "query and fragment", "https://h/?", "a=\xC3\xA9&b= ", "#f f" },
    { "many dots in host", "https://", "a.", "/" },
    { "non-ASCII host", "https://", "\xC3\xBC.", "/" },
    { "credentials", "https://", "u:p@", "h/" },
    { "opaque path", "sc:", "x ", "?q" },
};

[[nodiscard]] std::string build(Shape const& shape, std::size_t size)
{
    std::string out(shape.prefix);
    out.reserve(size + shape.prefix.size() + shape.suffix.size() + shape.piece.size());
    while (out.size() - shape.prefix.size() < size)
        out += shape.piece;
    out += shape.suffix;
    return out;
}

[[nodiscard]] double fastest_parse_seconds(std::string const& input, int repeats)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto const start = std::chrono::steady_clock::now();
        auto url = uvo::url::parse(input);
        auto const end = std::chrono::steady_clock::now();
        if (!url) {
            std::fprintf(stderr, "parse failed: %s\n", url.error().reason.c_str());
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(end - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    int const repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%-20s %12s %12s %8s\n", "input", "1 MiB (ms)", "2 MiB (ms)", "ratio");
    double worst = 0;
    for (auto const& shape : kShapes) {
        double const one = fastest_parse_seconds(build(shape, kMiB), repeats);
        double const two = fastest_parse_seconds(build(shape, 2 * kMiB), repeats);
        double const ratio = two / one;
        worst = std::max(worst, ratio);
        std::printf("%-20s %12.2f %12.2f %8.2f\n", shape.name, one * 1e3, two * 1e3, ratio);
    }
    std::printf("highest ratio 2 MiB / 1 MiB: %.2f (about 2 means linear)\n", worst);
    return 0;
}
