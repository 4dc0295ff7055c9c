// Domain-to-ASCII of a domain with non-ASCII code points: ICU's UTS #46,
// with the settings the URL Standard gives (CheckBidi, CheckJoiners,
// nontransitional processing; no DNS length checks, CheckHyphens off).

#include "detail.h"

#include <uvo/url/url.h>

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace uvo::url::detail {

namespace {

[[nodiscard]] std::unexpected<UrlError> fail(char const* reason)
{
    return std::unexpected(UrlError { reason });
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

[[nodiscard]] UIDNA const* uts46()
{
    static std::unique_ptr<UIDNA, IdnaCloser> const s_idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                          | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return s_idna.get();
}

// One run of UTS #46 ToASCII over `domain`: the output, and the error bits
// that count (beStrict is false: no DNS length checks; CheckHyphens is off).
struct IdnaRun {
    std::string output;
    std::uint32_t errors { 0 };
    bool ok { false };  // ICU itself failed otherwise
};

[[nodiscard]] IdnaRun run_uts46(UIDNA const* idna, std::string_view domain)
{
    IdnaRun run;
    auto const length = static_cast<int32_t>(domain.size());
    run.output.resize(domain.size() * 2 + 64);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, run.output.data(),
                                             static_cast<int32_t>(run.output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        run.output.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, run.output.data(),
                                         static_cast<int32_t>(run.output.size()), &info, &status);
    }
    if (U_FAILURE(status))
        return run;
    run.output.resize(static_cast<std::size_t>(written));
    std::uint32_t const ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
        | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
        | UIDNA_ERROR_HYPHEN_3_4;
    run.errors = info.errors & ~ignored;
    run.ok = true;
    return run;
}

// ICU rewrites each label in place in one buffer, which costs time in
// proportion to the length after it: quadratic for a domain of many labels.
// A long domain is therefore cut, at label separators, into pieces of about
// kIdnaPieceBytes that ICU converts one by one. Every UTS #46 check is made
// per label except the Bidi rule, which holds for the whole domain: it fails
// when some label has right-to-left characters ("Bidi domain") and some label
// breaks the rule. Two more runs per piece tell those two facts apart: one
// after a right-to-left label (the domain is then Bidi, so an error means the
// piece breaks the rule), and one before an LTR label that breaks the rule
// ("1a"; an error then means the piece makes the domain Bidi).
constexpr std::size_t kIdnaPieceBytes = 1024;

// The length of the label separator at `i` (".", U+3002, U+FF0E, U+FF61,
// which all map to "."), or 0.
[[nodiscard]] std::size_t separator_length(std::string_view s, std::size_t i)
{
    if (s[i] == '.')
        return 1;
    std::string_view const rest = s.substr(i, 3);
    if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1")
        return 3;
    return 0;
}

}  // namespace

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain)
{
    UIDNA const* idna = uts46();
    if (idna == nullptr)
        return fail("IDNA unavailable");
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return fail("invalid domain");
    if (domain.size() <= kIdnaPieceBytes) {
        IdnaRun run = run_uts46(idna, domain);
        if (!run.ok || run.errors != 0)
            return fail("invalid domain");
        return std::move(run.output);
    }

    std::string result;
    bool any_bidi = false;
    bool any_breaks_bidi_rule = false;
    auto convert_piece = [&](std::string_view piece) {
        if (piece.empty())
            return true;  // a trailing separator: nothing to convert
        IdnaRun const run = run_uts46(idna, piece);
        if (!run.ok || (run.errors & ~std::uint32_t { UIDNA_ERROR_BIDI }) != 0)
            return false;
        std::string probe = "\xD7\x90.";  // U+05D0 HEBREW LETTER ALEF
        probe += piece;
        IdnaRun const after_rtl = run_uts46(idna, probe);
        probe.assign(piece);
        probe += ".1a";
        IdnaRun const before_ltr = run_uts46(idna, probe);
        if (!after_rtl.ok || !before_ltr.ok)
            return false;
        any_breaks_bidi_rule = any_breaks_bidi_rule || (after_rtl.errors & UIDNA_ERROR_BIDI) != 0;
        any_bidi = any_bidi || (before_ltr.errors & UIDNA_ERROR_BIDI) != 0;
        result += run.output;
        return true;
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        std::size_t const separator = separator_length(domain, i);
        if (separator == 0 || i - start < kIdnaPieceBytes)
            continue;
        if (!convert_piece(domain.substr(start, i - start)))
            return fail("invalid domain");
        result += '.';
        start = i + separator;
        i = start - 1;
    }
    if (!convert_piece(domain.substr(start)))
        return fail("invalid domain");
    if (any_bidi && any_breaks_bidi_rule)
        return fail("invalid domain");
    return result;
}

}  // namespace uvo::url::detail
