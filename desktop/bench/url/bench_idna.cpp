// Times domain-to-ASCII of non-ASCII hosts through the URL library's own
// UTS #46 against ICU's (uidna_nameToASCII_UTF8 with the URL Standard's
// options, the conversion the Linux build used before), in the same run, and
// prints the ratio. Each path converts the whole set of hosts many times; the
// two take turns, and the fastest of several runs of each counts, so that a
// slow moment of the machine does not decide.
//
//   uvo_bench_idna [repeats]

#include <uvo/url/url.h>

#include <unicode/uidna.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHosts[] = {
    "fa\xC3\x9F.de",
    "b\xC3\xBC" "cher.example",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
    "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.\xD8\xA5\xD8\xAE\xD8\xAA\xD8\xA8\xD8\xA7\xD8\xB1",
    "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.gr",
    "\xE0\xA4\x89\xE0\xA4\xA6\xE0\xA4\xBE\xE0\xA4\xB9\xE0\xA4\xB0\xE0\xA4\xA3.\xE0\xA4\xAD\xE0\xA4\xBE\xE0\xA4\xB0\xE0\xA4\xA4",
    "WWW.\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xB0\xEF\xBC\xAC\xEF\xBC\xA5\xE3\x80\x82" "com",
    "caf\xC3\xA9.xn--bcher-kva.example",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.kr",
    "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA.\xD7\x99\xD7\xA9\xD7\xA8\xD7\x90\xD7\x9C",
    "e\xCC\x81" "cole.fr",
};

[[nodiscard]] UIDNA* icu_uts46()
{
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                      | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "ICU: uidna_openUTS46 failed\n");
        std::exit(1);
    }
    return idna;
}

// The conversion the library made with ICU: the output, or empty on an error
// that counts (DNS lengths and hyphens do not).
[[nodiscard]] std::string icu_to_ascii(UIDNA const* idna, std::string_view domain)
{
    std::string out(domain.size() * 2 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t const written = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    std::uint32_t const ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
        | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
        | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
        return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

template<typename Convert>
[[nodiscard]] double run_seconds(int rounds, Convert convert)
{
    std::size_t sink = 0;
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (std::string_view host : kHosts)
            sink += convert(host).size();
    }
    auto const end = std::chrono::steady_clock::now();
    if (sink == 0)
        std::fprintf(stderr, "nothing converted\n");
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int const repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kRounds = 20000;
    UIDNA* const idna = icu_uts46();
    for (std::string_view host : kHosts) {
        std::string const ours = uvo::url::domain_to_ascii(host).value_or("<failed>");
        std::string const icu = icu_to_ascii(idna, host);
        if (ours != icu)
            std::printf("differs: %.*s: ours %s, ICU %s\n", static_cast<int>(host.size()), host.data(), ours.c_str(),
                        icu.c_str());
    }
    double ours = 1e30;
    double icu = 1e30;
    for (int r = 0; r < repeats; ++r) {
        ours = std::min(ours, run_seconds(kRounds, [](std::string_view h) { return uvo::url::domain_to_ascii(h).value_or(""); }));
        icu = std::min(icu, run_seconds(kRounds, [idna](std::string_view h) { return icu_to_ascii(idna, h); }));
    }
    uidna_close(idna);
    double const conversions = static_cast<double>(kRounds) * std::size(kHosts);
    std::printf("%-28s %12s %14s\n", "domain-to-ASCII", "total (ms)", "per host (ns)");
    std::printf("%-28s %12.2f %14.1f\n", "uvo_url (own UTS #46)", ours * 1e3, ours / conversions * 1e9);
    std::printf("%-28s %12.2f %14.1f\n", "ICU 72 (uidna UTS #46)", icu * 1e3, icu / conversions * 1e9);
    std::printf("ratio own / ICU: %.2f (below 1 means faster than ICU)\n", ours / icu);
    return 0;
}
