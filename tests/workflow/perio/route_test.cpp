/*
 * Tests the way from a dictated chart to dialog rows and cells. Spoken words become the schema's,
 * then jaw, type and surface select a row id, and the section's teeth become readings and marks to
 * type. Readings stay with their own section, while marks are pooled by jaw and surface across Poc
 * and Rec and go to the first row that charts the tooth, which is why section_typing_input takes
 * the whole section list too. Marks that fit no row come back from untyped_markers with a reason.
 */
#include "workflow/perio/route.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "workflow/perio/data.hpp"
#include "workflow/perio/fixtures.hpp"
#include "workflow/perio/keys.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;

TEST(PerioRoute, NormalizesSpokenSurfaceWordsExactly) {
    // The lookup matches whole words in lower case: "Buccal" and "buccal " come back untouched, as
    // do unknown words and the empty string. Letter case is dealt with by normalize_chart_words
    // instead.
    const std::pair<const char*, const char*> cases[] = {
        {"bucal", "buccal"},     {"buccal", "buccal"},
        {"buckle", "buccal"},    {"buccle", "buccal"},
        {"facial", "buccal"},    {"palato", "palatal"},
        {"palatal", "palatal"},  {"palatial", "palatal"},
        {"pallatal", "palatal"}, {"lingual", "lingual"},
        {"linguae", "lingual"},  {"linkable", "lingual"},
        {"Buccal", "Buccal"},    {"buccal ", "buccal "},
        {"mesial", "mesial"},    {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_location(in), out) << in;
}

// The chart is read into the schema's words where nothing else could be meant; every other
// word stays as dictated, so that it is refused, not guessed.
TEST(PerioRoute, ChartWordsBecomeTheSchemasWhereBeyondDoubt) {
    struct Case {
        const char* jaw;
        const char* type;
        const char* location;
        const char* jaw_read;
        const char* type_read;
        const char* location_read;
    };
    // "inner" needs the jaw to be resolved: it becomes palatal for upper and lingual for lower,
    // and stays as it is for "both". In the same way "lingual" turns into palatal in the upper jaw
    // alone.
    const Case cases[] = {
        {"Upper", "POC", "Palatal", "upper", "poc", "palatal"},
        {"LOWER", "Rec", "LINGUAL", "lower", "rec", "lingual"},
        {"upper", "poc", "inner", "upper", "poc", "palatal"},
        {"lower", "rec", "Inner", "lower", "rec", "lingual"},
        {"upper", "poc", "Facial", "upper", "poc", "buccal"},
        // The front teeth's outer surface is the buccal one; the upper jaw's inner the palatal.
        {"upper", "poc", "labial", "upper", "poc", "buccal"},
        {"Lower", "rec", "LABIAL", "lower", "rec", "buccal"},
        {"upper", "rec", "lingual", "upper", "rec", "palatal"},
        {"UPPER", "poc", "Lingual", "upper", "poc", "palatal"},
        {"lower", "poc", "lingual", "lower", "poc", "lingual"},
        {"both", "poc", "lingual", "both", "poc", "lingual"},
        // Not the schema's words whatever the letter case: left as dictated.
        {"left", "pocket", "inside", "left", "pocket", "inside"},
        {"both", "poc", "inner", "both", "poc", "inner"},
        {"upper", "poc", "buccal ", "upper", "poc", "buccal "},
        // The jaw's other surface is no spelling of this one's.
        {"lower", "poc", "Palatal", "lower", "poc", "palatal"},
    };
    for (const auto& c : cases) {
        PerioLLMResponse chart;
        // Tooth 16 is used even for lower sections, as these marks just need their capitals
        // lowered. The bare "mesial" names no surface and has to come through unchanged.
        chart.sections = {section(c.jaw, c.type, c.location,
                                  {tooth(16, 1, 1, 1, {"DistoBuccal", "mesial"}, {"MIDPALATAL"})})};
        chart.mobility = {mobility(c.jaw, {{16, 1}})};
        normalize_chart_words(chart);
        const auto& s = chart.sections[0];
        EXPECT_EQ(std::tie(s.jaw, s.type, s.location),
                  std::tie(c.jaw_read, c.type_read, c.location_read))
            << c.jaw << " " << c.type << " " << c.location;
        // Mobility has its own jaw field, which must be normalised along with the sections' or its
        // grades would keep a jaw word that differs from theirs.
        EXPECT_EQ(chart.mobility[0].jaw, c.jaw_read);
        EXPECT_EQ(s.measurements[0].row.bleeding,
                  (std::vector<std::string>{"distobuccal", "mesial"}));
        EXPECT_EQ(s.measurements[0].row.suppuration, (std::vector<std::string>{"midpalatal"}));
    }
}

// Site names in the words dentists use: "labial" and "facial" for buccal, and "lingual" on an
// upper tooth for its palatal surface; any other name stays as dictated.
TEST(PerioRoute, LabialFacialAndUpperLingualSiteNamesAreTheSchemas) {
    struct Case {
        const char* jaw;
        std::uint8_t tooth;
        const char* mark;
        const char* read;
    };
    // The surface ending is replaced while the position in front stays: "MidLabial" becomes
    // "midbuccal". A surface word without a position, a cut-off ending or a trailing blank leaves
    // the name as it was.
    const Case cases[] = {
        {"upper", 11, "distolabial", "distobuccal"},
        {"upper", 21, "MidLabial", "midbuccal"},
        {"lower", 41, "mesioLABIAL", "mesiobuccal"},
        {"upper", 16, "distofacial", "distobuccal"},
        {"upper", 26, "mesiofacial", "mesiobuccal"},
        {"lower", 36, "MidFacial", "midbuccal"},
        {"lower", 46, "DISTOFACIAL", "distobuccal"},
        {"upper", 16, "mesiolingual", "mesiopalatal"},
        {"upper", 26, "DistoLingual", "distopalatal"},
        {"upper", 13, "midlingual", "midpalatal"},
        {"lower", 46, "mesiolingual", "mesiolingual"},
        // Not a site name of the schema's in any reading: left for the refusal to name.
        {"lower", 46, "mesiopalatal", "mesiopalatal"},
        {"upper", 16, "labial", "labial"},
        {"upper", 16, "facial", "facial"},
        {"upper", 16, "distofacia", "distofacia"},
        {"upper", 16, "distofacial ", "distofacial "},
        {"upper", 16, "distolabia", "distolabia"},
    };
    for (const auto& c : cases) {
        PerioLLMResponse chart;
        // The same mark goes in as bleeding and as suppuration, so that both lists are shown to be
        // normalised.
        chart.sections = {
            section(c.jaw, "poc", "buccal", {tooth(c.tooth, 1, 1, 1, {c.mark}, {c.mark})})};
        normalize_chart_words(chart);
        const auto& row = chart.sections[0].measurements[0].row;
        // The plus turns the uint8_t into an int, which prints as a number and not as a character.
        EXPECT_EQ(row.bleeding, (std::vector<std::string>{c.read})) << c.mark << " on " << +c.tooth;
        EXPECT_EQ(row.suppuration, (std::vector<std::string>{c.read})) << c.mark;
    }
}

// A mark on a "facial" site, as read from the model's answer, is typed on the buccal site it
// names, whether its section says "facial" or "buccal"; none is left out.
TEST(PerioRoute, FacialMarksAreTypedOnTheirBuccalSites) {
    // The test calls no normaliser itself, so the path from read_perio_data to site_marks has to
    // turn "facial" into "buccal" on its own.
    const base::json::Value answer{std::string(
        R"({"sections":[{"jaw":"upper","type":"poc","location":"facial","measurements":[)"
        R"({"tooth":16,"values":[3,2,3],"bleeding":["distofacial"],"suppuration":["mesiofacial"]},)"
        R"({"tooth":26,"values":[2,2,2],"bleeding":["distofacial","midfacial"]}]},)"
        R"({"jaw":"lower","type":"poc","location":"buccal","measurements":[)"
        R"({"tooth":46,"values":[4,3,4],"bleeding":["mesiofacial"]}]}]})")};
    const auto chart = read_perio_data(&answer).value().value();
    EXPECT_TRUE(untyped_markers(chart).empty()) << describe_untyped_markers(untyped_markers(chart));
    // Teeth 16 and 46 run distal to mesial along the row, 26 mesial to distal.
    const auto upper = section_typing_input(chart.sections[0], chart.sections);
    const auto lower = section_typing_input(chart.sections[1], chart.sections);
    // Each entry is the typing input, the tooth, the site counted along the row from 0, and the
    // marks expected there, "b" for bleeding and "s" for suppuration. The distal site is 0 on
    // tooth 16 but 2 on tooth 26, so "distofacial" lands at opposite ends. The empty strings prove
    // that no mark spills onto a neighbouring site.
    const std::tuple<const ToothRowMap*, std::uint8_t, int, const char*> sites[] = {
        {&upper, 16, 0, "b"}, {&upper, 16, 1, ""},  {&upper, 16, 2, "s"},
        {&upper, 26, 0, ""},  {&upper, 26, 1, "b"}, {&upper, 26, 2, "b"},
        {&lower, 46, 0, ""},  {&lower, 46, 1, ""},  {&lower, 46, 2, "b"},
    };
    for (const auto& [input, t, site, marks] : sites)
        EXPECT_EQ(site_marks(input->at(t), t, site, "buccal"), marks)
            << "tooth " << +t << " site " << site;
}

// A mark names its surface: typed in that surface's row, whichever section it came with.
TEST(PerioRoute, AMarkGoesToTheRowOfTheSurfaceItNames) {
    // The marks are crossed on purpose: the buccal section brings a palatal mark and the palatal
    // section a buccal one, so each has to change rows.
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal", {tooth(16, 3, 2, 3, {"distopalatal", "midbuccal"})}),
        section("upper", "poc", "palatal", {tooth(16, 2, 2, 2, {}, {"mesiobuccal"})}),
    };
    const auto buccal = section_typing_input(all[0], all);
    const auto palatal = section_typing_input(all[1], all);
    EXPECT_EQ(buccal.at(16).bleeding, (std::vector<std::string>{"midbuccal"}));
    EXPECT_EQ(buccal.at(16).suppuration, (std::vector<std::string>{"mesiobuccal"}));
    EXPECT_EQ(palatal.at(16).bleeding, (std::vector<std::string>{"distopalatal"}));
    // The suppuration dictated with the palatal section has moved to the buccal row and must not
    // remain here as well, or it would be typed twice.
    EXPECT_TRUE(palatal.at(16).suppuration.empty());
    PerioLLMResponse chart;
    chart.sections = all;
    EXPECT_TRUE(untyped_markers(chart).empty());
    EXPECT_EQ(mark_surface("lower", 36, "mesiolingual"), "lingual");
    // A lower tooth has no palatal surface, so the name yields an empty surface instead of being
    // read as lingual.
    EXPECT_EQ(mark_surface("lower", 36, "mesiopalatal"), "");
}

TEST(PerioRoute, RowIdsFollowTheJawLayout) {
    using U = UpperJawLocation;
    using L = LowerJawLocation;
    struct Case {
        PerioJawLayout layout;
        const char* jaw;
        const char* type;
        const char* location;
        std::optional<std::string_view> id;
    };
    // The default layout puts the buccal surface in the first row of each pair, for both jaws.
    const PerioJawLayout def{};
    const PerioJawLayout flipped{U::Palatal, L::Lingual};
    // An id belongs to a place in the dialog, and the layout decides which surface sits there:
    // 32010 is upper Poc buccal by default and upper Poc palatal when flipped. The two mixed
    // layouts show that flipping one jaw leaves the other's ids alone. Lower-case spoken variants
    // such as "linkable" are resolved by this lookup too, but capitals are not, so a chart with
    // capitals has to go through normalize_chart_words first.
    const Case cases[] = {
        {def, "upper", "poc", "buccal", "32010"},
        {def, "upper", "poc", "palatal", "32011"},
        {def, "upper", "rec", "buccal", "32014"},
        {def, "upper", "rec", "palatal", "32015"},
        {def, "lower", "poc", "buccal", "32012"},
        {def, "lower", "poc", "lingual", "32013"},
        {def, "lower", "rec", "buccal", "32016"},
        {def, "lower", "rec", "lingual", "32017"},
        {flipped, "upper", "poc", "palatal", "32010"},
        {flipped, "upper", "poc", "buccal", "32011"},
        {flipped, "upper", "rec", "palatal", "32014"},
        {flipped, "upper", "rec", "buccal", "32015"},
        {flipped, "lower", "poc", "lingual", "32012"},
        {flipped, "lower", "poc", "buccal", "32013"},
        {flipped, "lower", "rec", "lingual", "32016"},
        {flipped, "lower", "rec", "buccal", "32017"},
        {{U::Palatal, L::Buccal}, "lower", "poc", "buccal", "32012"},
        {{U::Buccal, L::Lingual}, "upper", "rec", "buccal", "32014"},
        {def, "upper", "poc", "facial", "32010"},
        {def, "upper", "poc", "palatial", "32011"},
        {def, "lower", "rec", "linkable", "32017"},
        // No row: wrong surface for the jaw, unknown words, capitals, blanks.
        {def, "upper", "poc", "lingual", std::nullopt},
        {def, "lower", "poc", "palatal", std::nullopt},
        {def, "upper", "poc", "mesial", std::nullopt},
        {def, "Upper", "poc", "buccal", std::nullopt},
        {def, "upper", "POC", "buccal", std::nullopt},
        {def, "upper", "poc", "Buccal", std::nullopt},
        {def, "upper", "poc", "buccal ", std::nullopt},
        {def, "upper", "mobility", "buccal", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = section(c.jaw, c.type, c.location, {});
        EXPECT_EQ(perio_row_automation_id(s, c.layout), c.id)
            << c.jaw << " " << c.type << " " << c.location;
    }
}

// A surface is normalised before it is capitalised, so "facial" reads "Buccal". A word that is not
// known exactly, such as "POC" or "mesial", is shown as dictated.
TEST(PerioRoute, LabelsCapitaliseKnownWordsAndKeepOthers) {
    EXPECT_EQ(perio_row_label(section("upper", "poc", "facial", {})), "Upper Poc Buccal");
    EXPECT_EQ(perio_row_label(section("lower", "rec", "linguae", {})), "Lower Rec Lingual");
    EXPECT_EQ(perio_row_label(section("UPPER", "POC", "BUCCAL", {})), "UPPER POC BUCCAL");
    EXPECT_EQ(perio_row_label(section("upper", "poc", "mesial", {})), "Upper Poc mesial");
}

TEST(PerioRoute, JawListsAreExactAndInOrder) {
    // The third section says "Upper" and must turn up in neither list, so the lists hold three of
    // the four sections.
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal", {}), section("lower", "poc", "buccal", {}),
        section("Upper", "rec", "buccal", {}), section("upper", "rec", "palatal", {})};
    const SectionRefs upper = upper_sections(all);
    ASSERT_EQ(upper.size(), 2u);
    // The lists hold pointers to the caller's sections, not copies, so the vector has to outlive
    // them and must not reallocate while they are in use.
    EXPECT_EQ(upper[0], &all[0]);
    EXPECT_EQ(upper[1], &all[3]);
    ASSERT_EQ(lower_sections(all).size(), 1u);
}

// "3 - 4 b:mesiobuccal,distobuccal s:": a tooth's typing input, readable in a failure.
std::string entry_text(const ToothRowEntry& e) {
    std::string out;
    // The condition asks whether a reading is present, not whether it is nonzero: a dictated 0
    // prints as "0" and a null as "-". The zero correction below depends on that difference.
    for (const SiteValue v : e.values)
        out += (v ? std::to_string(*v) : std::string("-")) + " ";
    auto names = [](const std::vector<std::string>& v) {
        std::string t;
        for (const auto& n : v)
            t += (t.empty() ? "" : ",") + n;
        return t;
    };
    return out + "b:" + names(e.bleeding) + " s:" + names(e.suppuration);
}

// A tooth given again in the same section adds to what was dictated for it: a reading stands
// where it is given (a correction wins), a null leaves the earlier reading, marks add up.
TEST(PerioRoute, AToothGivenTwiceKeepsEverySiteDictated) {
    struct Case {
        const char* what;
        std::vector<ToothMeasurementEntry> entries;
        const char* want_16;
    };
    // Merging goes site by site: 3 2 4 followed by 5, null, 0 gives 5 2 0, since the null leaves
    // the 2 and the zero counts as a reading. Marks keep the order in which they were first given,
    // and a repeated one is dropped.
    const Case cases[] = {
        {"revisited for a mark only",
         {tooth(16, 3, 2, 4), tooth(15, 1, 1, 1), tooth(16, NA, NA, NA, {"distobuccal"})},
         "3 2 4 b:distobuccal s:"},
        {"sites split over two entries",
         {tooth(16, 3, NA, NA), tooth(15, 1, 1, 1), tooth(16, NA, 2, 4)},
         "3 2 4 b: s:"},
        {"sites split over three entries",
         {tooth(16, NA, NA, 4), tooth(16, 3, NA, NA), tooth(16, NA, 2, NA)},
         "3 2 4 b: s:"},
        {"a correction wins where it gives a reading, a zero too",
         {tooth(16, 3, 2, 4), tooth(16, 5, NA, 0)},
         "5 2 0 b: s:"},
        {"marks of both entries, each once",
         {tooth(16, 3, 2, 4, {"mesiobuccal"}, {"distobuccal"}),
          tooth(16, NA, NA, NA, {"distobuccal", "mesiobuccal"}, {"distobuccal", "midbuccal"})},
         "3 2 4 b:mesiobuccal,distobuccal s:distobuccal,midbuccal"},
        {"a tooth given once is as dictated",
         {tooth(16, 3, NA, 4, {"midbuccal"}), tooth(15, 1, 1, 1)},
         "3 - 4 b:midbuccal s:"},
    };
    for (const auto& c : cases) {
        const ToothRowMap map = tooth_row_map(section("upper", "poc", "buccal", c.entries));
        ASSERT_TRUE(map.contains(16)) << c.what;
        EXPECT_EQ(entry_text(map.at(16)), c.want_16) << c.what;
        // Some cases have no tooth 15. Where it is present, its entry must be untouched by the
        // merging of 16, even when it stands between 16's two entries.
        if (map.contains(15)) {
            EXPECT_EQ(entry_text(map.at(15)), "1 1 1 b: s:") << c.what;
        }
    }
}

// Markers typed by each section: section index -> tooth -> "b:<names> s:<names>".
using TypedMarkers = std::map<std::size_t, std::map<int, std::string>>;

TypedMarkers typed_markers(const std::vector<PerioSectionData>& all) {
    TypedMarkers out;
    auto names = [](const std::vector<std::string>& v) {
        std::string t;
        for (const auto& n : v)
            t += (t.empty() ? "" : ",") + n;
        return t;
    };
    // Each section is asked for its input with the whole list at hand. A tooth without marks adds
    // nothing, so a section that types none is missing from the result and from the expected map
    // alike.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (const auto& [tooth, entry] : section_typing_input(all[i], all))
            if (!entry.bleeding.empty() || !entry.suppuration.empty())
                out[i][tooth] = "b:" + names(entry.bleeding) + " s:" + names(entry.suppuration);
    return out;
}

TEST(PerioRoute, EachToothsMarkersAreTypedOnceInTheFirstRowThatChartsIt) {
    struct Case {
        const char* what;
        std::vector<PerioSectionData> sections;
        TypedMarkers want;
    };
    // In the first case sections 0 and 2 are both upper buccal, as "facial" counts as buccal.
    // Their marks on 16 are joined and typed with section 0, so section 2 has no entry. The joined
    // names do not follow dictation order: "distobuccal" comes first although "mesiobuccal" was
    // given first. Position in the list decides who carries the marks, so a Rec section ahead of a
    // Poc one takes those of a tooth that both chart.
    const Case cases[] = {
        {"the group's union goes to the first section; the other surface keeps its own",
         {section("upper", "poc", "buccal", {tooth(16, 3, 2, 3, {"mesiobuccal"})}),
          section("upper", "poc", "palatal", {tooth(16, 2, 2, 2, {"midpalatal"})}),
          section("upper", "rec", "facial",
                  {tooth(16, 0, 1, 0, {"distobuccal", "mesiobuccal"}, {"midbuccal"})})},
         {{0, {{16, "b:distobuccal,mesiobuccal s:midbuccal"}}}, {1, {{16, "b:midpalatal s:"}}}}},
        {"a tooth only the later section charts gets its markers there",
         {section("upper", "poc", "buccal", {tooth(16, 3, 2, 3)}),
          section("upper", "rec", "buccal",
                  {tooth(16, 0, 1, 0, {}, {"midbuccal"}), tooth(15, 0, 0, 0, {"mesiobuccal"})})},
         {{0, {{16, "b: s:midbuccal"}}}, {1, {{15, "b:mesiobuccal s:"}}}}},
        {"Rec before Poc: a tooth only the Poc section charts keeps its marker",
         {section("lower", "rec", "lingual", {tooth(46, 0, 1, 0)}),
          section("lower", "poc", "lingual",
                  {tooth(46, 3, 2, 3, {"mesiolingual"}), tooth(45, 2, 2, 2, {"midlingual"})})},
         {{0, {{46, "b:mesiolingual s:"}}}, {1, {{45, "b:midlingual s:"}}}}},
        {"every entry of a repeated tooth counts",
         {section("upper", "poc", "buccal",
                  {tooth(16, 3, 2, 3, {"mesiobuccal"}), tooth(16, 4, 4, 4, {"distobuccal"})})},
         {{0, {{16, "b:distobuccal,mesiobuccal s:"}}}}},
        {"a type in capitals has no row; its markers go to the row that charts the tooth",
         {section("upper", "POC", "buccal", {tooth(11, 1, 1, 1, {"midbuccal"})}),
          section("upper", "rec", "buccal", {tooth(11, 0, 0, 0, {}, {"distobuccal"})})},
         {{1, {{11, "b:midbuccal s:distobuccal"}}}}},
        {"the same marker dictated twice is typed once",
         {section("upper", "poc", "buccal", {tooth(21, 1, 1, 1, {"midbuccal"})}),
          section("upper", "rec", "buccal", {tooth(21, 0, 0, 0, {"midbuccal"})})},
         {{0, {{21, "b:midbuccal s:"}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typed_markers(c.sections), c.want) << c.what;
}

TEST(PerioRoute, ReadingsStayWithTheirOwnSectionWhateverCarriesTheMarkers) {
    const std::vector<PerioSectionData> all = {
        section("upper", "poc", "buccal", {tooth(16, 3, 2, 3)}),
        section("upper", "rec", "buccal", {tooth(16, 0, 1, 0, {"midbuccal"})}),
    };
    // Moving the marks must not move the numbers: section 0 takes over "midbuccal" from section 1,
    // yet each keeps its own three readings.
    EXPECT_EQ(section_typing_input(all[0], all).at(16).values, (std::array<SiteValue, 3>{3, 2, 3}));
    EXPECT_EQ(section_typing_input(all[1], all).at(16).values, (std::array<SiteValue, 3>{0, 1, 0}));
    // The answer points into the list passed in, here to the earlier Poc section although the Rec
    // section was asked about. A tooth that no section charts gives null.
    EXPECT_EQ(marker_row_section(all[1], all, 16), &all[0]);
    EXPECT_EQ(marker_row_section(all[1], all, 17), nullptr);
}

TEST(PerioRoute, MarkersNoRowCanTakeAreNamedWithTheirReason) {
    PerioLLMResponse chart;
    chart.missing_teeth = {17};
    // Each section brings marks that fail for a particular cause. The chart is deliberately not
    // normalised, so the capital in "Mesiobuccal" and the "lingual" on upper tooth 15 still count
    // as wrong names.
    chart.sections = {
        section("upper", "poc", "buccal",
                {tooth(16, 3, 2, 3, {"Mesiobuccal", "mesiobuccal"}),
                 tooth(17, NA, NA, NA, {}, {"midbuccal"}), tooth(35, 1, 1, 1, {"midbuccal"}),
                 tooth(15, 1, 1, 1, {"mesiolingual"})}),
        section("upper", "poc", "mesial", {tooth(14, 2, 2, 2, {"midbuccal"})}),
        section("Upper", "rec", "buccal", {tooth(13, 0, 0, 0, {"midbuccal"})}),
        section("upper", "rec", "buccal", {tooth(16, 0, 0, 0, {"Mesiobuccal"})}),
        section("upper", "pocket", "buccal", {tooth(16, 1, 1, 1, {"midbuccal"})}),
    };
    // "Mesiobuccal" on 16 stands in two sections but is reported once, and its lower-case twin is
    // typed and so not listed. The "pocket" mark on 16 is refused although another section charts
    // that tooth on the buccal side: an unknown type bars its marks, whereas "POC" in the test
    // above still passes them on.
    EXPECT_EQ(
        untyped_markers(chart),
        (std::vector<UntypedMarker>{
            {16, "bleeding", "Mesiobuccal", "not a site of that tooth on that surface"},
            {17, "suppuration", "midbuccal", "the tooth was dictated as missing"},
            {35, "bleeding", "midbuccal", "the tooth is not in that jaw"},
            {15, "bleeding", "mesiolingual", "not a site of that tooth on that surface"},
            {14, "bleeding", "midbuccal", "no row of EXACT charts this tooth on that surface"},
            {13, "bleeding", "midbuccal", "no row of EXACT charts this tooth on that surface"},
            {16, "bleeding", "midbuccal", "its section is neither Poc nor Rec"}}));
    // The reason is copied as given into the brackets, and entries are joined by a comma and a
    // blank with none after the last.
    EXPECT_EQ(describe_untyped_markers({{16, "bleeding", "Mesiobuccal", "why"},
                                        {17, "suppuration", "midbuccal", "because"}}),
              "16 bleeding Mesiobuccal (why), 17 suppuration midbuccal (because)");
    PerioLLMResponse clean;
    clean.sections = {section("lower", "poc", "lingual", {tooth(46, 3, 2, 3, {"mesiolingual"})})};
    EXPECT_TRUE(untyped_markers(clean).empty());
}

TEST(PerioRoute, GradeMapKeepsTheLastGradeOfATooth) {
    // A later grade replaces the earlier one outright, so 16 ends with 3 and not 1. The order of
    // teeth in the dictation does not matter to the comparison.
    const GradeMap m = grade_map(mobility("upper", {{16, 1}, {26, 2}, {16, 3}}));
    EXPECT_EQ(m, (GradeMap{{16, 3}, {26, 2}}));
}

}  // namespace
}  // namespace kelm::workflow::perio
