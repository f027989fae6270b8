// One row of EXACT's perio chart dialog and its cell cursor, as EXACT behaves:
//   - a click on the row puts the cursor on the first cell (also when the first tooth is missing),
//     a click on a cell of it on that cell;
//   - a typed digit d fills the cell with d, "+d" with 10 + d, "-d" with -d, and the cursor moves
//     to the next cell; "b" and "s" mark the current cell bleeding / suppuration without moving;
//   - Right moves exactly one cell, across the cells of missing teeth too (Left moves back);
//   - when a typed entry fills the last cell of a tooth, the cursor goes on to the first cell of
//     the next tooth that is not in EXACT's own missing-teeth list;
//   - in a mobility row every tooth has one cell, a digit is the grade and "-" is a whole entry;
//   - the cursor never leaves the row: at the last cell it stays put.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace kelm::platform::sim::exact {

inline constexpr std::array<int, 16> UPPER_TEETH = {18, 17, 16, 15, 14, 13, 12, 11,
                                                    21, 22, 23, 24, 25, 26, 27, 28};
inline constexpr std::array<int, 16> LOWER_TEETH = {48, 47, 46, 45, 44, 43, 42, 41,
                                                    31, 32, 33, 34, 35, 36, 37, 38};

struct ChartCell {
    std::optional<int> value;  // a reading, or a mobility grade
    bool dash = false;         // mobility "-"
    bool bleeding = false;
    bool suppuration = false;
    friend bool operator==(const ChartCell&, const ChartCell&) = default;
};

enum class RowKind { Sites, Mobility };

class PerioRow {
  public:
    PerioRow(RowKind kind, bool upper, std::set<int> missing_teeth);

    void click();
    void click_cell(std::size_t cell);
    // A typed character (the Unicode unit of a key-down).
    void type(char16_t c);
    void right();
    void left();
    // A value the cell holds already, as a chart opened with readings in it shows.
    void set_cell(std::size_t cell, int value);

    RowKind kind() const { return kind_; }
    const std::vector<ChartCell>& cells() const { return cells_; }
    std::size_t cursor() const { return cursor_; }
    bool active() const { return active_; }
    int cells_per_tooth() const { return kind_ == RowKind::Sites ? 3 : 1; }
    const std::array<int, 16>& teeth() const { return *teeth_; }

  private:
    void enter(ChartCell cell);
    void advance_after_entry();

    RowKind kind_;
    const std::array<int, 16>* teeth_;
    std::set<int> missing_;
    std::vector<ChartCell> cells_;
    std::size_t cursor_ = 0;
    bool active_ = false;
    char16_t sign_ = 0;  // '+' or '-' waiting for its digit
};

}  // namespace kelm::platform::sim::exact
