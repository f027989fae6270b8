/*
 * Checks the comparison of what a dialog shows after typing with what a chart should have put
 * there. typed_rows turns the chart into planned cell writes per row, and rows_off_plan holds
 * these against the cells before and after typing and names the teeth that differ. Poc cells are
 * numbered three to a tooth and mobility cells one to a tooth, starting at 18.
 */
#include "workflow/perio/read_back.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "workflow/perio/fixtures.hpp"

namespace kelm::workflow::perio {
namespace {

using namespace fixtures;
using Off = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// 18 and 16 measured (25 cannot be typed), 17 dictated as missing; grades for 16 and 15 (12 is
// typed as a dash); the same row dictated twice, the later 18 over the earlier.
PerioLLMResponse chart() {
    // Tooth 17 carries readings although it is also listed as missing, so the tests can show that
    // its cells 3 to 5 get no write.
    PerioLLMResponse c;
    c.sections = {section("upper", "poc", "buccal", {tooth(18, 9, 9, 9), tooth(17, 5, 5, 5)}),
                  section("upper", "poc", "buccal", {tooth(18, 1, 2, 3), tooth(16, 4, NA, 25)})};
    c.mobility = {mobility("upper", {{16, 2}, {15, 12}})};
    c.missing_teeth = {17};
    return c;
}

// The dialog as the typing leaves it when every reading is on its tooth.
DialogCells typed(DialogCells cells) {
    // The rows must already have their full length, as empty_dialog makes them, because the cells
    // are set by index. Tooth 16 is third from 18, so its first site is cell 2 * 3 = 6 and its
    // mobility cell is 2.
    auto& poc = cells["32010"];
    poc[0] = "1", poc[1] = "2", poc[2] = "3", poc[6] = "4";
    auto& mobility = cells["32024"];
    mobility[2] = "2", mobility[3] = "-";
    return cells;
}

// Sixteen teeth give 16 * 3 = 48 Poc cells and 16 mobility cells.
DialogCells empty_dialog() {
    return {{"32010", RowCells(48)}, {"32024", RowCells(16)}};
}

TEST(PerioReadBack, TheRowsOfAChartAndTheirTypedCells) {
    const auto rows = typed_rows(chart(), {});
    // The two sections for the same row merge into one planned row, and mobility adds the second.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].automation_id, "32010");
    EXPECT_EQ(rows[0].label, "Upper Poc Buccal");
    // Cells 7 and 8 are absent rather than blank: 16's null and its 25 lead to no write.
    EXPECT_EQ(rows[0].writes,
              (std::map<std::size_t, std::string>{{0, "1"}, {1, "2"}, {2, "3"}, {6, "4"}}));
    EXPECT_EQ(rows[1].automation_id, "32024");
    EXPECT_EQ(rows[1].label, "Upper Mobility (Palatal)");
    EXPECT_EQ(rows[1].writes, (std::map<std::size_t, std::string>{{2, "2"}, {3, "-"}}));
}

TEST(PerioReadBack, CellsOffThePlanNameTheirTeeth) {
    struct Case {
        const char* what;
        std::function<void(DialogCells& before, DialogCells& after)> change;
        Off off;
    };
    // A cell with a planned write must show that value afterwards; a cell without one must still
    // show what it did before. Values count as equal despite spaces or leading zeros. A cell leads
    // back to its tooth by division: 9 / 3 = 3 is tooth 15, and 47 / 3 = 15 is tooth 28.
    const Case cases[] = {
        {"as planned", [](DialogCells&, DialogCells&) {}, {}},
        {"a cell EXACT showed before and no reading went to stays",
         [](DialogCells& before, DialogCells& after) {
             before["32010"][7] = after["32010"][7] = "5";
         },
         {}},
        {"a cell EXACT showed before under a typed reading",
         [](DialogCells& before, DialogCells&) { before["32010"][0] = "7"; },
         {}},
        {"16's readings one tooth on, in 15's cells",
         [](DialogCells&, DialogCells& after) {
             after["32010"][6] = "";
             after["32010"][9] = "4";
         },
         {{"Upper Poc Buccal", {16, 15}}}},
        {"a reading where nothing was typed, and spaces around a typed one",
         [](DialogCells&, DialogCells& after) {
             after["32010"][47] = "7";
             after["32010"][0] = " 1 ";
         },
         {{"Upper Poc Buccal", {28}}}},
        {"numbers written another way",
         [](DialogCells& before, DialogCells& after) {
             before["32010"][9] = after["32010"][9] = "07";
             after["32010"][0] = "01";
             after["32010"][6] = " 04";
         },
         {}},
        {"a mobility dash that did not come",
         [](DialogCells&, DialogCells& after) { after["32024"][3] = ""; },
         {{"Upper Mobility (Palatal)", {15}}}},
    };
    const auto rows = typed_rows(chart(), {});
    for (const auto& c : cases) {
        // Fresh dialogs for each case keep one case's change from reaching the next.
        DialogCells before = empty_dialog();
        DialogCells after = typed(empty_dialog());
        c.change(before, after);
        EXPECT_EQ(rows_off_plan(rows, before, after), c.off) << c.what;
    }
}

}  // namespace
}  // namespace kelm::workflow::perio
