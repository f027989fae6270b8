// The generated Unicode tables behind lower-casing and white-space trimming (made by
// tools/gen_unicode_tables.py). Every list is sorted by code point and free of overlaps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kelm::base::text::tables {

// first, first + stride, ... (count of them) lower-case to themselves plus delta.
struct LowerRun {
    char32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};

// A lower-case mapping to more than one character, as UTF-8.
struct LowerSpecial {
    char32_t code_point;
    const char* utf8;
};

struct CodePointRange {
    char32_t first;
    char32_t last;
};

extern const char kUnicodeVersion[];
extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRuns_size;
extern const LowerSpecial kLowerSpecials[];
extern const std::size_t kLowerSpecials_size;
extern const CodePointRange kCased[];
extern const std::size_t kCased_size;
extern const CodePointRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorable_size;
extern const CodePointRange kWhiteSpace[];
extern const std::size_t kWhiteSpace_size;

inline bool in_ranges(const CodePointRange* ranges, std::size_t size, char32_t c) {
    const CodePointRange* end = ranges + size;
    const CodePointRange* it = std::upper_bound(
        ranges, end, c, [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != ranges && c <= (it - 1)->last;
}

}  // namespace kelm::base::text::tables
