/*
 * Lower-cases UTF-8 text one character at a time, and compares and searches without regard to case
 * by lower-casing both sides first. ASCII bytes take a short path; other valid characters are
 * tried as a capital sigma, then against the multi-character mappings, then against the run table.
 * The sigma looks at its neighbours in the input, so its result depends on the word around it. The
 * tables are read-only, so calls share no changing state.
 */
#include "base/text/lower_case.hpp"

#include <algorithm>

#include "base/text/unicode_tables.hpp"
#include "base/text/utf.hpp"

namespace kelm::base::text {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// The mapping of a character whose lower case is one character (itself when it has none).
char32_t lower_single(char32_t c) {
    using tables::kLowerRuns;
    const auto* end = kLowerRuns + tables::kLowerRuns_size;
    // Finds the first run that starts after c, so only the run before it can hold c. This relies
    // on the table being sorted by first code point.
    const auto* it = std::upper_bound(
        kLowerRuns, end, c, [](char32_t v, const tables::LowerRun& r) { return v < r.first; });
    if (it == kLowerRuns)
        return c;
    const tables::LowerRun& run = *(it - 1);
    const char32_t offset = c - run.first;
    // A run can skip characters: with first 0x0100 and stride 2, 0x0101 has offset 1 and stays as
    // it is, while 0x0102 has offset 2 and is the run's index 1.
    if (offset % run.stride != 0 || offset / run.stride >= run.count)
        return c;
    // The sum is signed because delta can be negative.
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

const char* lower_special(char32_t c) {
    for (std::size_t i = 0; i < tables::kLowerSpecials_size; ++i) {
        if (tables::kLowerSpecials[i].code_point == c)
            return tables::kLowerSpecials[i].utf8;
    }
    return nullptr;
}

// The final-sigma condition: a cased letter before (case-ignorable characters skipped) and
// none after.
bool is_word_final_sigma(std::string_view s, std::size_t at, std::size_t length) {
    bool cased_before = false;
    for (std::size_t pos = at; pos > 0;) {
        // An invalid tail is neither cased nor case-ignorable, so it ends the search.
        const Utf8Char ch = decode_utf8_before(s, pos);
        if (ch.valid && is_case_ignorable(ch.code_point)) {
            pos -= ch.length;
            continue;
        }
        cased_before = ch.valid && is_cased(ch.code_point);
        break;
    }
    if (!cased_before)
        return false;
    for (std::size_t pos = at + length; pos < s.size();) {
        const Utf8Char ch = decode_utf8_at(s, pos);
        if (ch.valid && is_case_ignorable(ch.code_point)) {
            pos += ch.length;
            continue;
        }
        // The first character that is not case-ignorable decides; an invalid byte ends the word
        // just as a space does.
        return !(ch.valid && is_cased(ch.code_point));
    }
    return true;
}

}  // namespace

bool is_cased(char32_t c) {
    return tables::in_ranges(tables::kCased, tables::kCased_size, c);
}

bool is_case_ignorable(char32_t c) {
    return tables::in_ranges(tables::kCaseIgnorable, tables::kCaseIgnorable_size, c);
}

std::string to_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out +=
                (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
            ++i;
            continue;
        }
        const Utf8Char ch = decode_utf8_at(text, i);
        if (!ch.valid) {
            // Kept as they are rather than replaced, so texts that differ only in their invalid
            // bytes still compare as different.
            out.append(text.substr(i, ch.length));
        } else if (ch.code_point == kCapitalSigma) {
            append_utf8(out, is_word_final_sigma(text, i, ch.length) ? kFinalSigma : kSmallSigma);
        } else if (const char* special = lower_special(ch.code_point)) {
            out += special;
        } else {
            append_utf8(out, lower_single(ch.code_point));
        }
        i += ch.length;
    }
    return out;
}

bool equals_ci(std::string_view a, std::string_view b) {
    return to_lowercase(a) == to_lowercase(b);
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
    // The search would find an empty needle anyway; this saves lower-casing the haystack.
    if (needle.empty())
        return true;
    return to_lowercase(haystack).find(to_lowercase(needle)) != std::string::npos;
}

}  // namespace kelm::base::text
