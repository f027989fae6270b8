/*
 * Runs to_lowercase, equals_ci and contains_ci over tables of hand-picked strings, then checks
 * to_lowercase one code point at a time against the Unicode data file. The tables cover what the
 * sweep cannot: context around a capital sigma, length changes inside longer text, and invalid
 * bytes. The sweep is skipped where the file is absent, so the tables must stand on their own.
 */
#include "base/text/lower_case.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text/utf.hpp"

namespace kelm::base::text {
namespace {

std::string utf8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

struct LowerCase {
    const char* in;
    const char* out;
};

TEST(LowerCase, MapsEveryCaseByTable) {
    const LowerCase cases[] = {
        {"", ""},
        {"HELLO World 42!", "hello world 42!"},
        {"\u00c0\u00c9\u00ce\u00d8\u00de", "\u00e0\u00e9\u00ee\u00f8\u00fe"},
        {"123 \u00f1 \u65e5\u672c", "123 \u00f1 \u65e5\u672c"},
        // Byte length changes: 2 -> 3, 3 -> 1, 2 -> 3, 3 -> 2.
        {"\u0130stanbul", "i\u0307stanbul"},
        {"\u212a", "k"},
        {"\u023a", "\u2c65"},
        {"\u1e9e", "\u00df"},
        {"\u01c5\u01c4", "\u01c6\u01c6"},
        {"\U00010400\U000104b0", "\U00010428\U000104d8"},
        {"\u1c90\u13a0", "\u10d0\uab70"},
        // Capital sigma: final at the end of a word, medial elsewhere.
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
        {"\u03a3", "\u03c3"},
        {"\u03a3\u0391", "\u03c3\u03b1"},
        {"\u0391\u03a3\u0391", "\u03b1\u03c3\u03b1"},
        {"\u0391\u03a3 \u0392", "\u03b1\u03c2 \u03b2"},
        {"\u03a3\u03a3", "\u03c3\u03c2"},
        {"\u0391'\u03a3", "\u03b1'\u03c2"},
        {"\u0391\u03a3.", "\u03b1\u03c2."},
        {"\u0391\u03a3'\u0392", "\u03b1\u03c3'\u03b2"},
        {"\u0391\u0301\u03a3", "\u03b1\u0301\u03c2"},
        {"1\u03a3", "1\u03c3"},
        {"\xff\u03a3", "\xff\u03c3"},
        // Invalid bytes pass through untouched.
        {"A\xff"
         "B\xe2\x82",
         "a\xff"
         "b\xe2\x82"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_lowercase(c.in), c.out) << c.in;
}

// The relation is not symmetric: contains asks whether b occurs within a, so "abc" contains "" but
// "" does not contain "a".
struct CaseInsensitive {
    const char* a;
    const char* b;
    bool equal;
    bool contains;
};

// U+0130 becomes i plus U+0307, which is why it contains "i" without being equal to it.
TEST(LowerCase, ComparesBothSidesLowerCased) {
    const CaseInsensitive cases[] = {
        {"EXACT Dental", "exact", false, true},
        {"Perio Chart.Add", "perio chart.ADD", true, true},
        {"M\u00dcLLER", "m\u00fcller", true, true},
        {"", "", true, true},
        {"abc", "", false, true},
        {"", "a", false, false},
        {"\u0130", "i", false, true},
        // Lower-casing is not case folding: sharp s and final sigma stay what they are.
        {"Stra\u00dfe", "STRASSE", false, false},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", false, false},
        {"\u212a", "K", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ci(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(contains_ci(c.a, c.b), c.contains) << c.a << " / " << c.b;
    }
}

// Checks the compact tables against the database they were made from, when it is installed.
TEST(LowerCase, AgreesWithUnicodeDataForEveryCodePoint) {
    std::ifstream file("/usr/share/unicode/UnicodeData.txt");
    if (!file)
        GTEST_SKIP() << "UnicodeData.txt not installed";
    // Holds just the code points that have a lower-case mapping; one that is missing here is
    // expected to map to itself.
    std::unordered_map<char32_t, char32_t> simple;
    std::string line;
    while (std::getline(file, line)) {
        std::stringstream fields(line);
        // Fields 0 to 13 are read: 0 is the code point in hex and 13 its simple lower-case
        // mapping, empty when there is none.
        std::string field[14];
        for (auto& f : field)
            std::getline(fields, f, ';');
        if (!field[13].empty())
            simple[static_cast<char32_t>(std::stoul(field[0], nullptr, 16))] =
                static_cast<char32_t>(std::stoul(field[13], nullptr, 16));
    }
    // Guards against a file that opens but parses to little or nothing, which would make the sweep
    // expect identity everywhere.
    ASSERT_GT(simple.size(), 1400u);
    int mismatches = 0;
    // Stops after ten mismatches so that a broken table does not flood the log.
    for (char32_t c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        // Surrogates are not scalar values and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const auto it = simple.find(c);
        std::string expected = utf8(it == simple.end() ? c : it->second);
        // The data file's simple mapping is a single code point, while to_lowercase gives the full
        // two-code-point form here.
        if (c == 0x130)
            expected = "i\u0307";
        if (to_lowercase(utf8(c)) != expected) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
        }
    }
}

}  // namespace
}  // namespace kelm::base::text
