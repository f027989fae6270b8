/*
 * Checks the key plans that enter a dictated row into EXACT, in two ways. The first tests render a
 * plan as compact text and compare it with a literal, with separate checks of its log lines,
 * failure texts and notes. The later ones draw random charts, play each plan key by key into a
 * simulated row and compare the cells it ends with to cells worked out directly from the input.
 * Both rest on the same cursor rules: a reading moves on by itself, a Right arrow moves one cell,
 * and a mark stays in its cell.
 */
#include "workflow/perio/keys.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/sim/exact/perio_row.hpp"
#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;
using platform::sim::exact::ChartCell;
using platform::sim::exact::PerioRow;
using platform::sim::exact::RowKind;

// Compact form of a plan: "F16" focus check, "R@50" Right arrow, "3@100" typed text, "P200"
// pause; debug lines left out.
std::string render(const KeyPlan& plan) {
    // Tokens are joined in plan order, so a literal in a test fixes the order of focus checks,
    // arrows, pauses and keys as well as their waits.
    std::string out;
    for (const auto& s : plan) {
        std::string token;
        switch (s.kind) {
            case KeyStep::Kind::CheckFocus:
                token = "F" + std::to_string(s.tooth);
                break;
            case KeyStep::Kind::Right:
                token = "R@" + std::to_string(s.wait_ms);
                break;
            case KeyStep::Kind::Type:
                token = s.text + "@" + std::to_string(s.wait_ms);
                break;
            case KeyStep::Kind::Pause:
                token = "P" + std::to_string(s.wait_ms);
                break;
            case KeyStep::Kind::Click:
                token = "C";
                break;
            // Here continue goes on with the loop, not just out of the switch, so a log step adds
            // neither a token nor a second space.
            case KeyStep::Kind::Log:
                continue;
        }
        if (!out.empty())
            out += ' ';
        out += token;
    }
    return out;
}

// Returns the text that render leaves out, in plan order, so that the two together cover what a
// plan does and what it reports.
std::vector<std::string> logs(const KeyPlan& plan) {
    std::vector<std::string> out;
    for (const auto& s : plan)
        if (s.kind == KeyStep::Kind::Log)
            out.push_back(s.text);
    return out;
}

// Arrows that travel to a tooth wait 50 ms, while the arrow that leaves a site empty waits 100.
// That is why tests write the latter as "R@100" and use this only for travel: rights(2) gives
// "R@50 R@50", and rights(0) gives an empty string.
std::string rights(int n, int wait = 50) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? " R@" : "R@") + std::to_string(wait);
    return out;
}

// The section is fixed as upper, poc, buccal. Tests of another jaw can still use it because the
// planner takes jaw and location as arguments of its own; a test with marks on the palatal side
// builds its own section.
ToothRowMap row(std::vector<ToothMeasurementEntry> teeth) {
    return tooth_row_map(section("upper", "poc", "buccal", std::move(teeth)));
}

// The cursor starts in the first cell of tooth 18, and the third reading of a tooth carries it
// into the next one. Neighbouring teeth from the start of the row therefore need only a focus
// check each.
TEST(PerioKeys, LeadingTeethNeedNoArrows) {
    const auto plan = plan_perio_row(
        row({tooth(18, 3, 2, 3), tooth(17, 2, 2, 2), tooth(16, 1, 0, 1)}), "buccal", "upper", {});
    EXPECT_EQ(render(plan), "F18 3@100 2@100 3@100 F17 2@100 2@100 2@100 F16 1@100 0@100 1@100");
    EXPECT_TRUE(logs(plan).empty());
}

// Tooth 16 is at index 2 of the upper order, so two teeth of three cells lie before it: six
// arrows, then one pause of 200 ms before the first reading.
TEST(PerioKeys, SkipsToAToothThreeArrowsPerPosition) {
    const auto plan = plan_perio_row(row({tooth(16, 1, 1, 1)}), "buccal", "upper", {});
    EXPECT_EQ(render(plan), "F16 " + rights(6) + " P200 1@100 1@100 1@100");
    EXPECT_EQ(logs(plan), (std::vector<std::string>{
                              "[Perio] Cursor is at index 0 (tooth 18), target is 16. Skipping 2 "
                              "teeth."}));
    // A missing tooth in between still has its cells under the arrows.
    EXPECT_EQ(render(plan_perio_row(row({tooth(16, 1, 1, 1)}), "buccal", "upper", {17})),
              render(plan));
}

// A reading typed into the last cell of 18 makes EXACT jump over the missing 17 by itself, so the
// cursor is already on 16. Arrows sent here would carry the readings too far; the plan only logs
// the skip.
TEST(PerioKeys, TypedToothSkipsFollowingMissingTeeth) {
    const auto plan =
        plan_perio_row(row({tooth(18, 3, 3, 3), tooth(16, 2, 2, 2)}), "buccal", "upper", {17});
    EXPECT_EQ(render(plan), "F18 3@100 3@100 3@100 F16 2@100 2@100 2@100");
    EXPECT_EQ(logs(plan),
              (std::vector<std::string>{"[Perio] EXACT automatically skipped missing tooth 17"}));
}

// The automatic jump over missing teeth belongs to typed readings, not to arrows. The plan has to
// tell the two ways of leaving a last cell apart, or the readings of 15 would land in the wrong
// cells.
TEST(PerioKeys, UnmeasuredLastSiteDoesNotSkipMissingTeeth) {
    // 17 ends with a Right arrow, which lands in 16's cells; 15 is three arrows further.
    const auto plan =
        plan_perio_row(row({tooth(17, 2, 2, NA), tooth(15, 4, 4, 4)}), "buccal", "upper", {16});
    EXPECT_EQ(render(plan), "F17 " + rights(3) + " P200 2@100 2@100 R@100 F15 " + rights(3) +
                                " P200 4@100 4@100 4@100");
    // Out of range in the last site is a Right arrow too.
    EXPECT_EQ(render(plan_perio_row(row({tooth(17, 2, 2, 25), tooth(15, 4, 4, 4)}), "buccal",
                                    "upper", {16})),
              render(plan));
}

// The readings of 17 are dropped from the plan but not silently: the notes list the tooth, and the
// text made from them tells the user. The keys for 16 are the same as if 17 had never been
// dictated.
TEST(PerioKeys, MissingToothWithReadingsIsNotTyped) {
    const ToothRowMap input = row({tooth(18, 1, 1, 1), tooth(17, 9, 9, 9), tooth(16, 2, 2, 2)});
    const auto plan = plan_perio_row(input, "buccal", "upper", {17});
    EXPECT_EQ(render(plan), "F18 1@100 1@100 1@100 F16 2@100 2@100 2@100");
    const RowNotes notes = perio_row_notes(input, "buccal", "upper", {17});
    EXPECT_EQ(notes.missing_with_readings, (std::vector<std::uint8_t>{17}));
    EXPECT_EQ(describe_row_notes("Upper Poc Buccal", notes),
              (std::vector<std::string>{
                  "Upper Poc Buccal: readings of teeth dictated as missing are not typed: 17"}));
}

// Covers both ends of each range. From 0 to 9 a single digit is typed; from 10 to 19 a plus and
// the last digit, so 19 becomes "+" then "9"; from -1 to -9 a minus and the digit. The rest, like
// a site without a reading, becomes a Right arrow, so the following sites keep their cells.
TEST(PerioKeys, ValueTable) {
    struct Case {
        SiteValue v;
        const char* keys;
    };
    const Case cases[] = {
        {NA, "R@100"},      {0, "0@100"},       {9, "9@100"},       {10, "+@30 0@100"},
        {19, "+@30 9@100"}, {-1, "-@30 1@100"}, {-9, "-@30 9@100"}, {20, "R@100"},
        {127, "R@100"},     {-10, "R@100"},     {-128, "R@100"},
    };
    for (const auto& c : cases) {
        const auto plan = plan_perio_row(row({tooth(18, c.v, NA, NA)}), "buccal", "upper", {});
        EXPECT_EQ(render(plan), std::string("F18 ") + c.keys + " R@100 R@100")
            << (c.v ? std::to_string(*c.v) : "null");
    }
    // Tooth 11 is at index 7, hence 7 x 3 = 21 arrows. The empty middle site and the two-key
    // reading after it show that the rules also hold past the first cell.
    const auto plan = plan_perio_row(row({tooth(11, 3, NA, 12)}), "buccal", "upper", {});
    EXPECT_EQ(render(plan), "F11 " + rights(21) + " P200 3@100 R@100 +@30 2@100");
}

// Each key carries its own failure text. For this tooth the keys are b, s, plus, 2, minus, 3 and
// an arrow, so the list also fixes that marks come before the reading of their site.
TEST(PerioKeys, FailureTextsNameWhatWasTyped) {
    const auto plan = plan_perio_row(row({tooth(18, 12, -3, NA, {"distobuccal"}, {"distobuccal"})}),
                                     "buccal", "upper", {});
    std::vector<std::string> failures;
    for (const auto& s : plan)
        if (s.kind == KeyStep::Kind::Type || s.kind == KeyStep::Kind::Right)
            failures.push_back(s.failure);
    EXPECT_EQ(failures,
              (std::vector<std::string>{"Failed to press 'b' for bleeding",
                                        "Failed to press 's' for suppuration", "Failed to type '+'",
                                        "Failed to type digit 2", "Failed to type '-'",
                                        "Failed to type digit 3", "Failed to press Right arrow"}));
}

// A mark must be typed before the reading of its site, since the reading moves the cursor on. A
// site named twice gets one mark. Names are matched exactly, so "Mesiobuccal" with a capital and a
// palatal name in a buccal row produce no key.
TEST(PerioKeys, MarkersGoIntoTheirSitesCell) {
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 2, 3, {"distobuccal"}, {"distobuccal"})}),
                                    "buccal", "upper", {})),
              "F18 b@100 s@100 1@100 2@100 3@100");
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 2, 3, {"mesiobuccal", "mesiobuccal"})}),
                                    "buccal", "upper", {})),
              "F18 1@100 2@100 b@100 3@100");
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 2, 3, {"Mesiobuccal", "midpalatal"})}),
                                    "buccal", "upper", {})),
              "F18 1@100 2@100 3@100");
    // Quadrant 2 runs mesial to distal.
    EXPECT_EQ(render(plan_perio_row(
                  tooth_row_map(section("upper", "poc", "palatal",
                                        {tooth(21, NA, NA, NA, {"mesiopalatal", "distopalatal"})})),
                  "palatal", "upper", {})),
              "F21 " + rights(24) + " P200 b@100 R@100 R@100 b@100 R@100");
}

// The jaw is compared exactly: "Lower" is not a known spelling, yet it gives the same plan as
// "lower". Tooth 47 is at index 1 of that order, which makes three arrows.
TEST(PerioKeys, AnyOtherJawUsesTheLowerOrder) {
    const auto plan = plan_perio_row(row({tooth(47, 1, 1, 1)}), "lingual", "lower", {});
    EXPECT_EQ(render(plan), "F47 " + rights(3) + " P200 1@100 1@100 1@100");
    EXPECT_EQ(render(plan_perio_row(row({tooth(47, 1, 1, 1)}), "lingual", "Lower", {})),
              render(plan));
}

// A mobility row has one cell per tooth, so distances are counted in teeth. After the grade of 16
// the cursor stands at index 3, and 26 is at index 13: ten arrows.
TEST(PerioKeys, MobilityRow) {
    const auto plan = plan_mobility_row({{16, 2}, {26, 1}}, "upper", {});
    EXPECT_EQ(render(plan), "F16 " + rights(2) + " P200 2@100 F26 " + rights(10) + " P200 1@100");
    EXPECT_EQ(render(plan_mobility_row({{18, 12}, {17, 9}}, "upper", {})), "F18 -@100 F17 9@100");
    // Step 0 is the focus check, so step 1 is the grade's key. A grade of 10 or more is typed as a
    // dash and its failure text names the dash, not a digit.
    EXPECT_EQ(plan_mobility_row({{18, 12}}, "upper", {})[1].failure, "Failed to type '-'");
    EXPECT_EQ(plan_mobility_row({{18, 3}}, "upper", {})[1].failure,
              "Failed to type mobility digit 3");
    const auto skip = plan_mobility_row({{48, 1}, {46, 2}}, "lower", {47});
    EXPECT_EQ(render(skip), "F48 1@100 F46 2@100");
    EXPECT_EQ(logs(skip), (std::vector<std::string>{
                              "[Perio] EXACT automatically skipped missing mobility tooth 47"}));
    // A grade dictated for a missing tooth gets neither a focus check nor a key.
    EXPECT_EQ(render(plan_mobility_row({{48, 1}, {47, 2}}, "lower", {47})), "F48 1@100");
}

// Each tooth here meets a different rule: 18 has two readings out of range, 31 is not in the upper
// row, 17 has nothing to enter, and 16 is missing but has no readings either. Only the first two
// lead to a note.
TEST(PerioKeys, NotesNameWhatCannotBeEntered) {
    const ToothRowMap input = row(
        {tooth(18, 25, 3, -12), tooth(31, 1, 1, 1), tooth(17, NA, NA, NA), tooth(16, NA, NA, NA)});
    const RowNotes notes = perio_row_notes(input, "buccal", "upper", {16});
    EXPECT_EQ(notes.not_in_row, (std::vector<std::uint8_t>{31}));
    EXPECT_TRUE(notes.missing_with_readings.empty());  // nothing to type for 16 anyway
    EXPECT_EQ(describe_row_notes("Upper Poc Buccal", notes),
              (std::vector<std::string>{
                  "Upper Poc Buccal: readings of teeth that are not in this row are not typed: 31",
                  "Upper Poc Buccal: readings outside -9 to 19 cannot be entered and are left "
                  "empty: 18 distobuccal 25, 18 mesiobuccal -12"}));
    // 19 and -9 are the last values that can be typed, so they must not be reported.
    EXPECT_TRUE(
        describe_row_notes("x", perio_row_notes(row({tooth(18, 19, -9, 0)}), "buccal", "upper", {}))
            .empty());

    // The three kinds of note come in a fixed order, whatever the order of the grades: missing
    // teeth, teeth of another row, then grades that turn into a dash. The dash hides the real
    // grade, so the note gives it in brackets.
    const MobilityNotes m =
        mobility_row_notes({{16, 12}, {26, 1}, {41, 2}, {25, 3}}, "upper", {25});
    EXPECT_EQ(describe_mobility_notes("Upper Mobility (Palatal)", m),
              (std::vector<std::string>{
                  "Upper Mobility (Palatal): grades of teeth dictated as missing are not typed: 25",
                  "Upper Mobility (Palatal): grades of teeth that are not in this row are not "
                  "typed: 41",
                  "Upper Mobility (Palatal): grades of 10 or more cannot be entered and are typed "
                  "as \"-\": 16 (12)"}));
}

// A mark shows in a cell but leaves no reading behind to tell which tooth it reached. The doubt
// arises only when the keys before it ended with a reading in a last cell, where EXACT may have
// jumped, and no later reading confirms the position. The cases take away one of these conditions
// at a time.
TEST(PerioKeys, MarksThatNoReadingOfTheRowPlaces) {
    struct Case {
        const char* what;
        ToothRowMap teeth;
        // Teeth whose marks cannot be confirmed; empty where the row itself settles the place.
        std::vector<std::uint8_t> unplaced;
    };
    const Case cases[] = {
        {"a mark after a tooth read to its last cell, nothing read after it",
         row({tooth(18, 3, 2, 3), tooth(16, NA, NA, NA, {"distobuccal"}, {"distobuccal"})}),
         {16}},
        {"a reading after the mark shows where it went",
         row({tooth(18, 3, 2, 3), tooth(16, NA, NA, NA, {"distobuccal"}), tooth(15, 1, 1, 1)}),
         {}},
        {"a mark on the first tooth", row({tooth(18, NA, NA, NA, {"distobuccal"})}), {}},
        {"a mark after a tooth left with a Right arrow in its last cell",
         row({tooth(18, 3, 2, NA), tooth(16, NA, NA, NA, {"distobuccal"})}),
         {}},
        {"a mark after a reading of its own tooth",
         row({tooth(18, 3, 2, 3), tooth(17, 4, NA, NA, {"midbuccal"})}),
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(marks_unplaced_by_texts(plan_perio_row(c.teeth, "buccal", "upper", {})),
                  c.unplaced)
            << c.what;
}

// Plays a plan into a row of the EXACT stand-in, the one model of EXACT's cursor.
std::vector<ChartCell> play(const KeyPlan& plan, RowKind kind, bool upper,
                            const std::vector<std::uint8_t>& missing, bool check_cells = true) {
    // The simulated row gets its own list of missing teeth, which may differ from the one the plan
    // was made with. The tests of hidden missing teeth depend on that.
    PerioRow row(kind, upper, std::set<int>(missing.begin(), missing.end()));
    row.click();
    for (const auto& s : plan) {
        // The cell the plan has the cursor on is the one EXACT's cursor stands on.
        if (check_cells && (s.kind == KeyStep::Kind::Right || s.kind == KeyStep::Kind::Type)) {
            // Checked before the key is applied, because s.cell is the cell the key goes into.
            // Comparing at each step points to the first key that drifts, where the final cells
            // would show only the damage.
            EXPECT_EQ(s.cell, static_cast<int>(row.cursor())) << "before " << s.text;
        }
        if (s.kind == KeyStep::Kind::Click)
            row.click();
        if (s.kind == KeyStep::Kind::Right)
            row.right();
        // Typing goes in one character at a time, as the row takes single keys. Focus checks,
        // pauses and log lines change nothing in the row and are passed over.
        if (s.kind == KeyStep::Kind::Type)
            for (char c : s.text)
                row.type(static_cast<char16_t>(c));
    }
    return row.cells();
}

// The seed is fixed, so a failing round can be repeated. Rounds alternate between the jaws, and
// the missing teeth are drawn independently of the readings, so some missing teeth carry readings
// that must not be typed.
TEST(PerioKeys, EveryReadingLandsInItsCell) {
    std::mt19937 rng(20240611);
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    const std::string_view names[] = {"distobuccal", "midbuccal", "mesiobuccal"};
    for (int round = 0; round < 3000; ++round) {
        const bool upper = round % 2 == 0;
        const ToothOrder& order = upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
        std::vector<std::uint8_t> missing;
        for (auto t : order)
            if (pick(5) == 0)
                missing.push_back(t);
        std::vector<ToothMeasurementEntry> teeth;
        for (auto t : order) {
            // About a third of the teeth are left out, which makes gaps of varying length between
            // typed teeth.
            if (pick(3) == 0)
                continue;
            std::array<SiteValue, 3> v{};
            for (auto& x : v) {
                // Three in ten sites have no reading and six in ten have one from -9 to 19. The
                // last tenth lies outside, from 20 to 119 or from -109 to -10, which still fits
                // the signed 8-bit value.
                const int r = pick(10);
                if (r < 3)
                    x = std::nullopt;
                else if (r < 9)
                    x = static_cast<std::int8_t>(pick(29) - 9);
                else
                    x = static_cast<std::int8_t>(pick(2) ? 20 + pick(100) : -10 - pick(100));
            }
            ToothMeasurementEntry e = tooth(t, v[0], v[1], v[2]);
            // Marks are drawn apart from the readings, so a site can have a mark and no reading.
            // The plan must then type the mark and still leave the cell with an arrow.
            for (auto n : names) {
                if (pick(6) == 0)
                    e.row.bleeding.emplace_back(n);
                if (pick(8) == 0)
                    e.row.suppuration.emplace_back(n);
            }
            teeth.push_back(e);
        }
        const ToothRowMap input =
            tooth_row_map(section(upper ? "upper" : "lower", "poc", "buccal", teeth));
        const auto saved = play(plan_perio_row(input, "buccal", upper ? "upper" : "lower", missing),
                                RowKind::Sites, upper, missing);
        // Sixteen teeth of three cells. The expected row is built from the input alone, never from
        // the plan, so a mistake in the planner cannot hide in both.
        std::vector<ChartCell> expected(48);
        for (std::size_t i = 0; i < 16; ++i) {
            const auto it = input.find(order[i]);
            if (it == input.end() || is_missing(order[i], missing))
                continue;
            for (int site = 0; site < 3; ++site) {
                auto& cell = expected[i * 3 + static_cast<std::size_t>(site)];
                const SiteValue v = it->second.values[static_cast<std::size_t>(site)];
                // A value out of range leaves the cell empty, just as no reading does, but its
                // marks below are still expected.
                if (v && *v >= -9 && *v <= 19)
                    cell.value = *v;
                const std::string name = compound_site_name(order[i], site, "buccal");
                // Marks are compared through the full site name, so which cell counts as distal or
                // mesial follows the tooth's quadrant.
                for (const auto& b : it->second.bleeding)
                    cell.bleeding |= b == name;
                for (const auto& s : it->second.suppuration)
                    cell.suppuration |= s == name;
            }
        }
        ASSERT_EQ(saved, expected) << "round " << round;
    }
}

TEST(PerioKeys, EveryGradeLandsInItsCell) {
    std::mt19937 rng(7);
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    for (int round = 0; round < 2000; ++round) {
        const bool upper = round % 2 == 1;
        const ToothOrder& order = upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
        std::vector<std::uint8_t> missing;
        GradeMap grades;
        for (auto t : order) {
            if (pick(4) == 0)
                missing.push_back(t);
            // One grade in five is from 10 to 249, which fits the unsigned 8-bit grade and must
            // come out as a dash.
            if (pick(2) == 0)
                grades[t] = static_cast<std::uint8_t>(pick(5) == 0 ? 10 + pick(240) : pick(10));
        }
        const auto saved = play(plan_mobility_row(grades, upper ? "upper" : "lower", missing),
                                RowKind::Mobility, upper, missing);
        std::vector<ChartCell> expected(16);
        for (std::size_t i = 0; i < 16; ++i) {
            const auto it = grades.find(order[i]);
            if (it == grades.end() || is_missing(order[i], missing))
                continue;
            // The dash is a state of its own in the cell, so an ungraded tooth and one with a
            // grade too high to enter stay distinct.
            if (it->second < 10)
                expected[i].value = it->second;
            else
                expected[i].dash = true;
        }
        ASSERT_EQ(saved, expected) << "round " << round;
    }
}

// EXACT's record has teeth missing that its dialog does not show (`hidden`), none of them charted:
// anchored at its gaps, a row lands every reading, mark and grade on its own tooth's cells; a
// row planned once on the shown missing teeth alone shifts some of them (the fault the anchor
// mends).
TEST(PerioKeys, AnchoredAtGapsARowLandsWhateverEXACTHidesAsMissing) {
    std::mt19937 rng(53);
    auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    int shifted_once = 0;
    for (int round = 0; round < 2000; ++round) {
        const bool upper = round % 2 == 0;
        // With the jaw changing every round and the kind every second one, four rounds cover both
        // kinds of row in both jaws.
        const bool grades_row = round % 4 >= 2;
        const std::string_view jaw = upper ? "upper" : "lower";
        const ToothOrder& order = upper ? UPPER_TOOTH_ORDER : LOWER_TOOTH_ORDER;
        std::vector<std::uint8_t> shown;
        std::vector<std::uint8_t> exact;
        std::vector<ToothMeasurementEntry> teeth;
        GradeMap grades;
        for (auto t : order) {
            // Of ten draws, one makes a tooth missing in both lists, two make it missing for EXACT
            // alone, five chart it and two leave it present but uncharted. A charted tooth is thus
            // never missing.
            const int r = pick(10);
            if (r == 0) {
                shown.push_back(t);
                exact.push_back(t);
            } else if (r < 3) {
                exact.push_back(t);  // missing in EXACT's record, its number enabled
            } else if (r < 8) {
                const auto v = [&]() -> SiteValue {
                    return pick(4) ? SiteValue(static_cast<std::int8_t>(pick(29) - 9))
                                   : std::nullopt;
                };
                ToothMeasurementEntry e = tooth(t, v(), v(), v());
                if (pick(3) == 0)
                    e.row.bleeding.emplace_back(compound_site_name(t, pick(3), "buccal"));
                teeth.push_back(e);
                grades[t] = static_cast<std::uint8_t>(pick(10));
            }
        }
        const ToothRowMap input = tooth_row_map(section(std::string(jaw), "poc", "buccal", teeth));
        const auto kind = grades_row ? RowKind::Mobility : RowKind::Sites;
        // Both anchors are planned from the same input and from the shown missing teeth only, so
        // the click at the gaps is the one difference between the two plans.
        auto plan = [&](Anchor a) {
            return grades_row ? plan_mobility_row(grades, jaw, shown, a)
                              : plan_perio_row(input, "buccal", jaw, shown, a);
        };
        const std::size_t per_tooth = grades_row ? 1 : 3;
        std::vector<ChartCell> expected(16 * per_tooth);
        for (std::size_t i = 0; i < 16; ++i) {
            if (grades_row) {
                if (const auto it = grades.find(order[i]); it != grades.end())
                    expected[i].value = it->second;
                continue;
            }
            const auto it = input.find(order[i]);
            if (it == input.end())
                continue;
            for (int site = 0; site < 3; ++site) {
                auto& cell = expected[i * 3 + static_cast<std::size_t>(site)];
                // Neither a range check nor a missing check is needed here: readings are drawn
                // from -9 to 19, and only present teeth have them.
                cell.value = it->second.values[static_cast<std::size_t>(site)];
                for (const auto& b : it->second.bleeding)
                    cell.bleeding |= b == compound_site_name(order[i], site, "buccal");
            }
        }
        ASSERT_EQ(play(plan(Anchor::AtGaps), kind, upper, exact), expected) << "round " << round;
        // The cell checks are turned off because this plan is expected to lose the cursor in some
        // rounds. Each round whose cells differ adds one.
        shifted_once += play(plan(Anchor::Once), kind, upper, exact, false) != expected;
    }
    // Guards the test itself. If the drawn charts hardly ever shifted a plan anchored once, the
    // equality above would say little about anchoring at gaps.
    EXPECT_GT(shifted_once, 100);
}

// The row is clicked again only where a reading filled a tooth's last cell and untyped teeth
// follow; a Right arrow in the last cell leaves the cursor where the plan has it.
TEST(PerioKeys, AnchoredAtGapsClicksOnlyAfterAReadingBeforeAGap) {
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 1, 1), tooth(16, 2, 2, 2)}), "buccal",
                                    "upper", {}, Anchor::AtGaps)),
              "F18 1@100 1@100 1@100 F16 C " + rights(6) + " P200 2@100 2@100 2@100");
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 1, NA), tooth(16, 2, 2, 2)}), "buccal",
                                    "upper", {}, Anchor::AtGaps)),
              "F18 1@100 1@100 R@100 F16 " + rights(3) + " P200 2@100 2@100 2@100");
    EXPECT_EQ(render(plan_perio_row(row({tooth(18, 1, 1, 1), tooth(17, 2, 2, 2)}), "buccal",
                                    "upper", {}, Anchor::AtGaps)),
              "F18 1@100 1@100 1@100 F17 2@100 2@100 2@100");
}

}  // namespace
}  // namespace kelm::workflow::perio
