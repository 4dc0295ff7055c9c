// Replays kept fuzz inputs through a target's harness, without libFuzzer: the
// same LLVMFuzzerTestOneInput, called once per file of the folders (or files)
// given, in name order. A failed check aborts, as under the fuzzer; the input
// that was running is named on standard error first. No input at all is a
// failure too, so that a corpus that went missing is not a passing test.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

// The input under test, for the abort handler (async-signal-safe: a fixed
// buffer and write).
char s_current[4096];

void name_current_input(int)
{
    static char const prefix[] = "replay: failed on ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, s_current, std::char_traits<char>::length(s_current));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::signal(SIGABRT, SIG_DFL);
}

std::vector<std::filesystem::path> inputs_of(std::vector<std::filesystem::path> const& places)
{
    std::vector<std::filesystem::path> out;
    for (auto const& place : places) {
        if (std::filesystem::is_directory(place)) {
            for (auto const& entry : std::filesystem::directory_iterator(place)) {
                if (entry.is_regular_file())
                    out.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(place)) {
            out.push_back(place);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> places(argv + 1, argv + argc);
    auto const inputs = inputs_of(places);
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input in the places given\n");
        return 1;
    }
    std::signal(SIGABRT, name_current_input);
    for (auto const& input : inputs) {
        std::string const name = input.string();
        std::snprintf(s_current, sizeof s_current, "%s", name.c_str());
        std::ifstream file(input, std::ios::binary);
        std::vector<char> const bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
        (void)LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs passed\n", inputs.size());
    return 0;
}
