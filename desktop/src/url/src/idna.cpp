// Domain-to-ASCII of a domain with non-ASCII code points: UTS #46 with the
// settings the URL Standard gives (nontransitional processing, CheckBidi and
// CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off),
// the same on every system. The steps: map each code point through the IDNA
// mapping table (a disallowed one fails the domain), normalise to NFC, cut
// into labels at ".", decode the "xn--" labels from Punycode, check every
// label (NFC, no leading mark, only valid or deviation code points, the
// joiner rules of RFC 5892 and, when some label is right-to-left, the Bidi
// rule of RFC 5893), and encode the non-ASCII labels in Punycode. Any error
// fails the whole domain, as domain-to-ASCII wants.
//
// The tables come from unicode_tables.h. Every step is linear in the
// domain's length but Punycode's, which is n log n in its label's length.

#include "detail.h"
#include "idna.h"
#include "unicode_tables.h"

#include <uvo/url/url.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace uvo::url::detail {

namespace {

using unicode::Bidi;
using unicode::IdnaStatus;
using unicode::Joining;

[[nodiscard]] std::unexpected<UrlError> fail(char const* reason)
{
    return std::unexpected(UrlError { reason });
}

// --- Table look-ups -----------------------------------------------------------

// The range holding `code_point`: among those of its block of 256 code
// points only (the first range starts at U+0000, so one always holds it).
template<typename Range>
[[nodiscard]] Range const& range_of(Range const* ranges, std::size_t count, std::uint16_t const* blocks,
                                    char32_t code_point)
{
    std::size_t const block = code_point >> 8;
    Range const* first = ranges + blocks[block];
    Range const* end = block + 1 < unicode::kBlockCount ? ranges + blocks[block + 1] + 1 : ranges + count;
    Range const* found
        = std::upper_bound(first, end, code_point, [](char32_t cp, Range const& r) { return cp < r.first; });
    return *(found - 1);
}

struct IdnaEntry {
    IdnaStatus status;
    std::u32string_view mapping;
};

[[nodiscard]] IdnaEntry idna_entry(char32_t code_point)
{
    if (code_point < 0x80) {
        // ASCII: capitals map to small letters, everything else is valid
        // (UseSTD3ASCIIRules is off; forbidden code points are the host
        // parser's to refuse).
        if (code_point >= 'A' && code_point <= 'Z')
            return { IdnaStatus::Mapped, {} };
        return { IdnaStatus::Valid, {} };
    }
    auto const& range = range_of(unicode::kIdnaRanges, unicode::kIdnaRangeCount, unicode::kIdnaBlocks, code_point);
    auto const status = static_cast<IdnaStatus>(range.data & 0x7);
    std::size_t const length = (range.data >> 3) & 0xFF;
    std::size_t const offset = range.data >> 11;
    return { status, std::u32string_view(unicode::kIdnaMappings + offset, length) };
}

[[nodiscard]] unicode::Properties const& properties(char32_t code_point)
{
    auto const& range = range_of(unicode::kPropertyRanges, unicode::kPropertyRangeCount, unicode::kPropertyBlocks, code_point);
    return unicode::kPropertyRecords[range.record];
}

[[nodiscard]] std::uint8_t combining_class(char32_t code_point)
{
    return code_point < 0x300 ? 0 : properties(code_point).combining_class;
}

// --- NFC ----------------------------------------------------------------------

constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulCount = 11172;
constexpr char32_t kLeadFirst = 0x1100;
constexpr char32_t kVowelFirst = 0x1161;
constexpr char32_t kTrailFirst = 0x11A7;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;

// Appends the full canonical decomposition of `code_point`, unordered.
void append_decomposed(std::u32string& out, char32_t code_point)
{
    if (code_point >= kHangulFirst && code_point < kHangulFirst + kHangulCount) {
        char32_t const index = code_point - kHangulFirst;
        out += kLeadFirst + index / (kVowelCount * kTrailCount);
        out += kVowelFirst + (index % (kVowelCount * kTrailCount)) / kTrailCount;
        if (index % kTrailCount != 0)
            out += kTrailFirst + index % kTrailCount;
        return;
    }
    if (code_point >= 0xC0) {
        auto const* end = unicode::kDecompositions + unicode::kDecompositionCount;
        auto const* found = std::lower_bound(unicode::kDecompositions, end, code_point,
                                             [](unicode::Decomposition const& d, char32_t cp) { return d.code_point < cp; });
        if (found != end && found->code_point == code_point) {
            out.append(unicode::kDecompositionParts + found->offset, found->length);
            return;
        }
    }
    out += code_point;
}

[[nodiscard]] std::optional<char32_t> compose(char32_t first, char32_t second)
{
    if (first >= kLeadFirst && first < kLeadFirst + kLeadCount && second >= kVowelFirst
        && second < kVowelFirst + kVowelCount)
        return kHangulFirst + ((first - kLeadFirst) * kVowelCount + (second - kVowelFirst)) * kTrailCount;
    if (first >= kHangulFirst && first < kHangulFirst + kHangulCount && (first - kHangulFirst) % kTrailCount == 0
        && second > kTrailFirst && second < kTrailFirst + kTrailCount)
        return first + (second - kTrailFirst);
    auto const* end = unicode::kCompositions + unicode::kCompositionCount;
    auto const* found = std::lower_bound(unicode::kCompositions, end, std::pair { first, second },
                                         [](unicode::Composition const& c, std::pair<char32_t, char32_t> key) {
                                             return c.first != key.first ? c.first < key.first : c.second < key.second;
                                         });
    if (found != end && found->first == first && found->second == second)
        return found->composite;
    return std::nullopt;
}

// The quick check: a text of code points that NFC keeps wherever they stand
// (below U+0300 all are), with its marks in canonical order, is its own NFC.
// False means "perhaps not".
[[nodiscard]] bool is_surely_nfc(std::u32string_view text)
{
    std::uint8_t previous_class = 0;
    for (char32_t c : text) {
        if (c < 0x300) {
            previous_class = 0;
            continue;
        }
        unicode::Properties const& p = properties(c);
        if (!p.nfc_yes || (p.combining_class != 0 && previous_class > p.combining_class))
            return false;
        previous_class = p.combining_class;
    }
    return true;
}

}  // namespace

std::u32string to_nfc(std::u32string_view text)
{
    if (is_surely_nfc(text))
        return std::u32string(text);
    std::u32string decomposed;
    decomposed.reserve(text.size() + text.size() / 2);
    for (char32_t c : text)
        append_decomposed(decomposed, c);
    // The canonical order: each run of non-starters sorted by class, stably
    // (a sort per run, so that a long run costs n log n, not n squared).
    std::vector<std::uint8_t> classes(decomposed.size());
    for (std::size_t i = 0; i < decomposed.size(); ++i)
        classes[i] = combining_class(decomposed[i]);
    std::vector<std::pair<std::uint8_t, char32_t>> run;
    for (std::size_t i = 0; i < decomposed.size();) {
        if (classes[i] == 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < decomposed.size() && classes[j] != 0)
            ++j;
        if (j - i > 1) {
            run.clear();
            for (std::size_t k = i; k < j; ++k)
                run.emplace_back(classes[k], decomposed[k]);
            std::stable_sort(run.begin(), run.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
            for (std::size_t k = i; k < j; ++k) {
                classes[k] = run[k - i].first;
                decomposed[k] = run[k - i].second;
            }
        }
        i = j;
    }

    std::u32string out;
    out.reserve(decomposed.size());
    std::size_t starter = std::u32string::npos;
    int last_class = -1;
    for (std::size_t i = 0; i < decomposed.size(); ++i) {
        char32_t const c = decomposed[i];
        int const cc = classes[i];
        // Not blocked from the last starter: next to it, or every code point
        // in between has a lower class.
        if (starter != std::u32string::npos && (last_class < cc || last_class == 0)) {
            if (auto const composite = compose(out[starter], c)) {
                out[starter] = *composite;
                continue;
            }
        }
        if (cc == 0)
            starter = out.size();
        last_class = cc;
        out += c;
    }
    return out;
}

// --- Punycode (RFC 3492) ------------------------------------------------------

namespace {

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr char32_t kInitialN = 0x80;
// The largest value any counter may reach, that of the reference
// implementation of the URL Standard: beyond it a label is refused.
constexpr std::uint64_t kMaxInt = 0x7FFFFFFF;

[[nodiscard]] std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first_time)
{
    delta = first_time ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTMin + 1) * delta / (delta + kSkew));
}

[[nodiscard]] char encode_digit(std::uint32_t d)
{
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

[[nodiscard]] std::uint32_t decode_digit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0' + 26;
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    return kBase;
}

[[nodiscard]] std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    if (k <= bias)
        return kTMin;
    if (k >= bias + kTMax)
        return kTMax;
    return k - bias;
}

// Counts, over positions, how many of the code points already taken lie
// before a position (a Fenwick tree), so that the encoder need not rescan
// the label once per distinct code point.
class PositionCounter {
public:
    explicit PositionCounter(std::size_t size)
        : m_tree(size + 1, 0)
    {
    }
    void add(std::size_t position)
    {
        for (std::size_t i = position + 1; i < m_tree.size(); i += i & (~i + 1))
            ++m_tree[i];
    }
    // How many taken positions are below `position`.
    [[nodiscard]] std::uint64_t below(std::size_t position) const
    {
        std::uint64_t sum = 0;
        for (std::size_t i = position; i > 0; i -= i & (~i + 1))
            sum += m_tree[i];
        return sum;
    }

private:
    std::vector<std::uint32_t> m_tree;
};

void append_delta(std::string& out, std::uint64_t delta, std::uint32_t bias)
{
    std::uint64_t q = delta;
    for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t const t = threshold(k, bias);
        if (q < t)
            break;
        out += encode_digit(static_cast<std::uint32_t>(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
    }
    out += encode_digit(static_cast<std::uint32_t>(q));
}

// What both encoders carry from one code point emitted to the next (RFC
// 3492, section 6.3): the code point n being emitted, the delta since the
// last one, the bias, and how many code points are in the output.
class PunycodeEncoder {
public:
    // Follows the basic code points, already copied to `out` from `start`:
    // the delimiter, when there are any.
    PunycodeEncoder(std::string& out, std::size_t start)
        : m_out(out)
        , m_handled(out.size() - start)
        , m_basic(m_handled)
    {
        if (m_basic > 0)
            m_out += '-';
    }

    [[nodiscard]] char32_t n() const { return m_n; }
    [[nodiscard]] std::uint64_t handled() const { return m_handled; }

    // Moves n up to the next code point to emit, `m`, counting a pass over
    // the whole output for each code point skipped; false on an overflow.
    [[nodiscard]] bool advance_to(char32_t m)
    {
        m_delta += static_cast<std::uint64_t>(m - m_n) * (m_handled + 1);
        m_n = m;
        return m_delta <= kMaxInt;
    }
    // Counts `count` code points below n passed on the way; false on an
    // overflow.
    [[nodiscard]] bool pass(std::uint64_t count)
    {
        m_delta += count;
        return m_delta <= kMaxInt;
    }
    // Emits an occurrence of n.
    void emit()
    {
        append_delta(m_out, m_delta, m_bias);
        m_bias = adapt(m_delta, m_handled + 1, m_handled == m_basic);
        m_delta = 0;
        ++m_handled;
    }
    // The step to n + 1 once every occurrence of n is emitted. Not checked,
    // as in the reference: the next advance catches an overflow that matters.
    void next()
    {
        ++m_delta;
        ++m_n;
    }

private:
    std::string& m_out;
    std::uint64_t m_handled;
    std::uint64_t m_basic;
    char32_t m_n = kInitialN;
    std::uint64_t m_delta = 0;
    std::uint32_t m_bias = kInitialBias;
};

// RFC 3492's encoder as it stands, one pass over the label per distinct
// code point: the fastest for the short labels of real domains.
[[nodiscard]] bool encode_short(std::string& out, std::u32string_view label)
{
    std::size_t const start = out.size();
    for (char32_t c : label) {
        if (c < 0x80)
            out += static_cast<char>(c);
    }
    PunycodeEncoder encoder(out, start);
    while (encoder.handled() < label.size()) {
        char32_t m = 0x10FFFF + 1;
        for (char32_t c : label) {
            if (c >= encoder.n() && c < m)
                m = c;
        }
        if (!encoder.advance_to(m))
            return false;
        for (char32_t c : label) {
            if (c < encoder.n() && !encoder.pass(1))
                return false;
            if (c == encoder.n())
                encoder.emit();
        }
        encoder.next();
    }
    return true;
}

// The same encoding for any length, in n log n: the positions are counted
// with a Fenwick tree instead of a pass per distinct code point.
[[nodiscard]] bool encode_long(std::string& out, std::u32string_view label)
{
    std::size_t const start = out.size();
    PositionCounter taken(label.size());
    // The positions of each non-basic code point, in increasing code point
    // order, then position.
    std::vector<std::pair<char32_t, std::size_t>> pending;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] < 0x80) {
            out += static_cast<char>(label[i]);
            taken.add(i);
        } else {
            pending.emplace_back(label[i], i);
        }
    }
    std::sort(pending.begin(), pending.end());
    PunycodeEncoder encoder(out, start);
    for (std::size_t group = 0; group < pending.size();) {
        char32_t const m = pending[group].first;
        if (!encoder.advance_to(m))
            return false;
        std::size_t end = group;
        while (end < pending.size() && pending[end].first == m)
            ++end;
        // Walking the label, delta counts the code points below n passed
        // since the last one emitted; they are exactly the taken positions.
        std::size_t previous = 0;
        for (std::size_t j = group; j < end; ++j) {
            std::size_t const position = pending[j].second;
            if (!encoder.pass(taken.below(position) - taken.below(previous)))
                return false;
            encoder.emit();
            previous = position;
        }
        // The rest of the label after the last one, unchecked like the step
        // to n + 1 that follows.
        (void)encoder.pass(taken.below(label.size()) - taken.below(previous));
        for (std::size_t j = group; j < end; ++j)
            taken.add(pending[j].second);
        encoder.next();
        group = end;
    }
    return true;
}

// Below this length the plain encoder's passes cost less than the tree.
constexpr std::size_t kShortLabel = 256;

// Appends the Punycode of `label`; false when a counter would overflow.
[[nodiscard]] bool append_punycode(std::string& out, std::u32string_view label)
{
    return label.size() < kShortLabel ? encode_short(out, label) : encode_long(out, label);
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label)
{
    std::string out;
    if (!append_punycode(out, label))
        return std::nullopt;
    return out;
}

std::optional<std::u32string> punycode_decode(std::u32string_view input)
{
    // Each step inserts a code point at an index of the text so far. The
    // insertions are recorded and placed at the end, last first, each in the
    // free slot of its rank (a Fenwick tree), so that a long label costs
    // n log n instead of a shift of the text per insertion.
    std::vector<std::pair<std::size_t, char32_t>> insertions;
    std::size_t const delimiter = input.rfind(U'-');
    std::size_t const basic = delimiter == std::u32string_view::npos ? 0 : delimiter;
    for (std::size_t j = 0; j < basic; ++j) {
        if (input[j] >= 0x80)
            return std::nullopt;
        insertions.emplace_back(j, input[j]);
    }
    std::uint64_t n = kInitialN;
    std::uint64_t i = 0;
    std::uint32_t bias = kInitialBias;
    for (std::size_t index = basic > 0 ? basic + 1 : 0; index < input.size();) {
        std::uint64_t const old_i = i;
        std::uint64_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (index >= input.size())
                return std::nullopt;
            std::uint32_t const digit = decode_digit(input[index++]);
            if (digit >= kBase)
                return std::nullopt;
            if (digit > (kMaxInt - i) / w)
                return std::nullopt;
            i += digit * w;
            std::uint32_t const t = threshold(k, bias);
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return std::nullopt;
            w *= kBase - t;
        }
        std::uint64_t const length = insertions.size() + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > kMaxInt - n)
            return std::nullopt;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF)
            return std::nullopt;
        insertions.emplace_back(static_cast<std::size_t>(i), static_cast<char32_t>(n));
        ++i;
    }

    std::size_t const size = insertions.size();
    std::vector<std::uint32_t> free_slots(size + 1, 0);  // a Fenwick tree of ones
    for (std::size_t k = 1; k <= size; ++k) {
        free_slots[k] += 1;
        std::size_t const parent = k + (k & (~k + 1));
        if (parent <= size)
            free_slots[parent] += free_slots[k];
    }
    std::size_t top = 1;
    while (top * 2 <= size)
        top *= 2;
    std::u32string out(size, U'\0');
    for (std::size_t k = size; k-- > 0;) {
        // The free slot of rank insertions[k].first (from 0).
        std::size_t rank = insertions[k].first + 1;
        std::size_t slot = 0;
        for (std::size_t step = top; step > 0; step /= 2) {
            if (slot + step <= size && free_slots[slot + step] < rank) {
                slot += step;
                rank -= free_slots[slot];
            }
        }
        out[slot] = insertions[k].second;
        for (std::size_t x = slot + 1; x <= size; x += x & (~x + 1))
            --free_slots[x];
    }
    return out;
}

// --- Validity -----------------------------------------------------------------

namespace {

[[nodiscard]] bool is_ascii(std::u32string_view label)
{
    return std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
}

[[nodiscard]] bool starts_with_ace_prefix(std::u32string_view label)
{
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
}

// RFC 5892, appendix A.1 and A.2.
[[nodiscard]] bool joiners_allowed(std::u32string_view label)
{
    for (std::size_t i = 0; i < label.size(); ++i) {
        char32_t const c = label[i];
        if (c != 0x200C && c != 0x200D)
            continue;
        if (i > 0 && combining_class(label[i - 1]) == 9)  // after a virama
            continue;
        if (c == 0x200D)
            return false;
        // (L or D) T* ZWNJ T* (R or D)
        bool before = false;
        for (std::size_t j = i; j > 0; --j) {
            Joining const type = properties(label[j - 1]).joining;
            if (type == Joining::T)
                continue;
            before = type == Joining::L || type == Joining::D;
            break;
        }
        bool after = false;
        for (std::size_t j = i + 1; j < label.size(); ++j) {
            Joining const type = properties(label[j]).joining;
            if (type == Joining::T)
                continue;
            after = type == Joining::R || type == Joining::D;
            break;
        }
        if (!before || !after)
            return false;
    }
    return true;
}

// RFC 5893, section 2, for a label of a domain that has a right-to-left label.
[[nodiscard]] bool bidi_rule_holds(std::u32string_view label)
{
    if (label.empty())
        return true;
    Bidi const first = properties(label.front()).bidi;
    bool const rtl = first == Bidi::R || first == Bidi::AL;
    if (!rtl && first != Bidi::L)
        return false;
    bool has_en = false;
    bool has_an = false;
    for (char32_t c : label) {
        Bidi const b = properties(c).bidi;
        switch (b) {
        case Bidi::EN:
            has_en = true;
            break;
        case Bidi::AN:
            has_an = true;
            if (!rtl)
                return false;
            break;
        case Bidi::R:
        case Bidi::AL:
            if (!rtl)
                return false;
            break;
        case Bidi::L:
            if (rtl)
                return false;
            break;
        case Bidi::ES:
        case Bidi::CS:
        case Bidi::ET:
        case Bidi::ON:
        case Bidi::BN:
        case Bidi::NSM:
            break;
        default:
            return false;
        }
    }
    if (rtl && has_en && has_an)
        return false;
    std::size_t end = label.size();
    while (end > 0 && properties(label[end - 1]).bidi == Bidi::NSM)
        --end;
    if (end == 0)
        return false;
    Bidi const last = properties(label[end - 1]).bidi;
    if (rtl)
        return last == Bidi::R || last == Bidi::AL || last == Bidi::EN || last == Bidi::AN;
    return last == Bidi::L || last == Bidi::EN;
}

[[nodiscard]] bool is_right_to_left(std::u32string_view label)
{
    return std::any_of(label.begin(), label.end(), [](char32_t c) {
        if (c < 0x590)
            return false;
        Bidi const b = properties(c).bidi;
        return b == Bidi::R || b == Bidi::AL || b == Bidi::AN;
    });
}

enum class Origin : std::uint8_t {
    Mapped,  // of the mapped domain, which NFC left as it was
    Normalized,  // of the mapped domain, changed by NFC
    Punycode,  // decoded from an "xn--" label
};

[[nodiscard]] bool label_is_valid(std::u32string_view label, Origin origin)
{
    if (label.empty())
        return true;
    // A label of the mapped and normalised domain is in NFC and has no "."
    // or "xn--" prefix already; one decoded from Punycode may not.
    if (origin == Origin::Punycode) {
        if (to_nfc(label) != label || starts_with_ace_prefix(label) || label.find(U'.') != std::u32string_view::npos)
            return false;
    }
    if (label.front() >= 0x300 && properties(label.front()).mark)
        return false;
    // Mapping keeps only valid code points and deviations, and gives only
    // those (make_unicode_tables.py checks it); composition or Punycode may
    // give others.
    if (origin != Origin::Mapped) {
        for (char32_t c : label) {
            IdnaStatus const status = idna_entry(c).status;
            if (status != IdnaStatus::Valid && status != IdnaStatus::Deviation)
                return false;
        }
    }
    return joiners_allowed(label);
}

// The code point of the UTF-8 sequence at `i`, which moves past it; nullopt
// on bytes that are no UTF-8.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i)
{
    auto const lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        auto const byte = static_cast<unsigned char>(text[i + k]);
        if ((byte & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (byte & 0x3F);
    }
    bool const overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += length;
    return c;
}

}  // namespace

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain)
{
    // 1. Map (the UTF-8 decoded on the way).
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        std::optional<char32_t> const decoded = next_code_point(domain, i);
        if (!decoded)
            return fail("invalid domain");
        char32_t const c = *decoded;
        if (c < 0x80) {
            mapped += (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
            continue;
        }
        IdnaEntry const entry = idna_entry(c);
        switch (entry.status) {
        case IdnaStatus::Valid:
        case IdnaStatus::Deviation:  // nontransitional: kept
            mapped += c;
            break;
        case IdnaStatus::Mapped:
            mapped += entry.mapping;
            break;
        case IdnaStatus::Ignored:
            break;
        case IdnaStatus::Disallowed:
            return fail("invalid domain");
        }
    }

    // 2. Normalise, 3. break into labels, 4. convert and check.
    bool const already_nfc = is_surely_nfc(mapped);
    std::u32string const normalized = already_nfc ? std::move(mapped) : to_nfc(mapped);
    Origin const origin = already_nfc ? Origin::Mapped : Origin::Normalized;
    struct Label {
        std::u32string_view text;
        std::u32string decoded;
        bool from_punycode { false };
    };
    std::vector<Label> labels;
    for (std::size_t start = 0;;) {
        std::size_t const dot = normalized.find(U'.', start);
        std::size_t const end = dot == std::u32string::npos ? normalized.size() : dot;
        labels.push_back({ std::u32string_view(normalized).substr(start, end - start), {}, false });
        if (dot == std::u32string::npos)
            break;
        start = dot + 1;
    }
    bool bidi_domain = false;
    for (Label& label : labels) {
        if (starts_with_ace_prefix(label.text)) {
            if (!is_ascii(label.text))
                return fail("invalid domain");
            auto decoded = punycode_decode(label.text.substr(4));
            if (!decoded || decoded->empty() || is_ascii(*decoded))
                return fail("invalid domain");
            label.decoded = std::move(*decoded);
            label.from_punycode = true;
        }
        std::u32string_view const text = label.from_punycode ? std::u32string_view(label.decoded) : label.text;
        if (!label_is_valid(text, label.from_punycode ? Origin::Punycode : origin))
            return fail("invalid domain");
        bidi_domain = bidi_domain || is_right_to_left(text);
    }

    std::string result;
    result.reserve(domain.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        std::u32string_view const text
            = labels[i].from_punycode ? std::u32string_view(labels[i].decoded) : labels[i].text;
        if (bidi_domain && !bidi_rule_holds(text))
            return fail("invalid domain");
        if (i > 0)
            result += '.';
        if (is_ascii(text)) {
            for (char32_t c : text)
                result += static_cast<char>(c);
        } else {
            result += "xn--";
            if (!append_punycode(result, text))
                return fail("invalid domain");
        }
    }
    return result;
}

}  // namespace uvo::url::detail
