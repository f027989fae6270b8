/*
 * Pins the wording and byte form of the two perio prompts. The system prompt is a constant,
 * checked for CRLF line ends, size, non-ASCII characters, heading order and key phrases but not
 * for its full text, so an edit may pass some tests and fail others. The user prompt is built
 * around a transcript and compared in full. The tests share no mutable state and can run in any
 * order.
 */
#include "workflow/perio/prompt.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/text/utf.hpp"

namespace kelm::workflow::perio {
namespace {

// Cuts text at each CRLF and returns views into it, so the text must outlive the result. A final
// CRLF adds no empty last line: for "a\r\n\r\nb\r\n" the starts are 0, 3 and 5, giving "a", "" and
// "b", and start 8 ends the loop.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // Text without a closing CRLF still yields its last piece. A bare line feed is no break
        // and stays inside its line.
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

TEST(PerioPrompt, SystemPromptIsCrlfMarkdownOfFixedLength) {
    const std::string_view p = PERIO_SYSTEM_PROMPT;
    // Ends the test for a shorter text, where size() - 2 would wrap round to a huge offset and
    // substr would throw.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.substr(p.size() - 2), "\r\n");
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\n') {
            // A line feed at byte 0 has no byte before it, so the test has to stop before p[i - 1]
            // is read.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(p[i - 1], '\r') << "bare line feed at byte " << i;
            ++crlf;
        }
        if (p[i] == '\r') {
            EXPECT_EQ(p[i + 1], '\n');
        }
    }
    // With each line feed closing a CRLF, this is also the number of lines, blank ones included.
    // Adding or removing a line in the prompt means changing it here.
    EXPECT_EQ(crlf, 524u);
    // Both limits are exclusive and count UTF-8 bytes, not characters: an em dash takes three.
    EXPECT_GT(p.size(), 34000u);
    EXPECT_LT(p.size(), 40000u);
    EXPECT_TRUE(
        p.starts_with("You are an expert dental assistant highly skilled in periodontal "
                      "charting."));
}

TEST(PerioPrompt, SystemPromptUsesOnlyItsOwnNonAsciiCharacters) {
    // In UTF-16 each of the eight allowed characters is a single char16_t. One outside the Basic
    // Multilingual Plane, such as an emoji, would arrive as two surrogates and fail as foreign.
    const std::u16string wide = base::text::utf8_to_utf16(PERIO_SYSTEM_PROMPT);
    const std::set<char16_t> allowed = {u'\u2192', u'\u2014', u'\u2026', u'\u00d7',
                                        u'\u2194', u'\u2713', u'\u2190', u'\u2013'};
    std::set<char16_t> seen;
    for (char16_t c : wide)
        if (c > 0x7f)
            seen.insert(c);
    // Equality works both ways: a new character fails the test, and so does losing the last use of
    // an allowed one.
    EXPECT_EQ(seen, allowed);
}

TEST(PerioPrompt, SystemPromptHeadingsInOrder) {
    // Numbers 9 and 10 each head two different sections, so a heading is known by its whole line,
    // not by its number.
    const std::vector<std::string_view> expected = {
        "## Source of truth",
        "## Context",
        "## Measurement Rows",
        "## Mobility",
        "## Suppuration and Bleeding",
        "### Surface-specific",
        "### Section-scoped mesial / mid / distal (row already stated)",
        "### Row-qualified (all 3 surfaces of one row)",
        "### All teeth",
        "### Dictation Timing and Grouping",
        "### Natural clinical flow (implicit section + lists)",
        "### Ambiguous — tooth only, no surface/row (REQUIRES CLARIFICATION)",
        "## CRITICAL — How to Parse Dictated Values",
        "### Per-Tooth Phrases (EACH = exactly 3 values for 1 tooth)",
        "### Parsing Algorithm",
        "### WORKED EXAMPLE",
        "## Section Marker Synonyms",
        "### Jaw Indicators",
        "## Common Speech-to-Text Errors — CRITICAL",
        "## Flexible Dictation Patterns",
        "### 1. Standard sequential (most common)",
        "### 2. Starting from a specific tooth",
        "### 3. Range fill (same value for a range of teeth)",
        "### 4. \"Until midline\" / \"to midline\" fills",
        "### 5. Skip-to (null-fill gaps)",
        "### 6. Single Value Fills (Recession & Mobility)",
        "### 7. Per-tooth values",
        "### 8. Quadrant shorthand",
        "### 9. Tooth number references (FDI)",
        "### 10. Shorthand fills",
        "### 9. Recession for specific teeth",
        "### 10. Recession/Bleeding for ALL teeth",
        "### 11. Midline / New line indicators",
        "## Missing Teeth",
        "## Output Format — Absolute Map of Measurements",
        "## CRITICAL — Validation",
        "## CRITICAL — Recession for Specific Teeth",
        "## INTERNAL VERIFICATION"};
    std::vector<std::string_view> headings;
    // A heading is a line whose first byte is '#', whatever its level; an indented one is not
    // picked up.
    for (auto line : lines_of(PERIO_SYSTEM_PROMPT))
        if (line.starts_with("#"))
            headings.push_back(line);
    EXPECT_EQ(headings, expected);
}

TEST(PerioPrompt, SystemPromptHoldsTheQuotedRules) {
    // Each phrase has to lie within one line of the prompt, since a CRLF inside it would break the
    // match. Order and number of occurrences are not checked.
    const char* quoted[] = {
        "the exact input text you receive",
        "never fabricate clinical content",
        "Missing teeth are absent from the `teeth` map. Unmeasured teeth are also absent.",
        "**CRITICAL \u2014 Clinician dictation is the only source for BOP and suppuration**",
        "Each spoken phrase produces EXACTLY 3 values for ONE tooth.",
        "(Note: THREE \"Two all around\", not two!)",
        "**CRITICAL BOUNDARY RULE**",
        "**CRITICAL MOBILITY WARNING**",
        "Prepend `null,null,null` for each skipped tooth",
        "**CRITICAL \u2014 PHRASE COUNTING ACROSS MIDLINE**",
        "**THE #1 MOST COMMON PARSING ERROR**",
        "the #1 most common speech-to-text error in perio charting",
        "**CRITICAL \u2014 DO NOT SUBSTITUTE SURFACE NAMES**",
        "Return valid JSON with this exact structure:",
        "(since non-recession is zero)",
        "Output ONLY the JSON.",
        "it is charted first",
        "`\"Unparsed: same as above\"`",
        "`BOP <n>: need surface/row`",
        "\"warnings\": [\"SUP 47: need surface/row\"]",
        "\"missing_teeth\": [16, 15]",
        "| \"paracharting\" / \"para charting\" | perio charting |",
    };
    for (const char* q : quoted)
        EXPECT_NE(PERIO_SYSTEM_PROMPT.find(q), std::string_view::npos) << q;
}

TEST(PerioPrompt, UserPromptAroundTheTranscript) {
    // The transcript goes in unchanged, its own line feed included, and the frame around it uses
    // bare line feeds, unlike the CRLF system prompt. The bytes \xe2\x80\x94 are the UTF-8 em
    // dash; the space after them also ends the hex escape, which would otherwise take in following
    // hex digits.
    EXPECT_EQ(perio_user_prompt("Upper poc buccal:\nthree all around"),
              "Parse the following dentist's dictated perio measurements into structured JSON.\n"
              "\n"
              "The transcription below is from a FULL appointment \xe2\x80\x94 it may contain "
              "small-talk, education, anaesthetic placement, and other non-perio chatter. Extract "
              "ONLY the perio measurements (probing depths, recession, mobility, bleeding, "
              "suppuration, missing teeth). If the dentist did not dictate any perio measurements "
              "in the transcription, return an object with empty `sections` and `mobility` "
              "arrays.\n"
              "\n"
              "Transcription:\n"
              "Upper poc buccal:\nthree all around\n"
              "\n"
              "Any missing teeth will be mentioned by the dentist in the transcription. Each "
              "section's `measurements` array must list only PRESENT teeth (FDI order), omitting "
              "missing teeth entirely.");
}

}  // namespace
}  // namespace kelm::workflow::perio
