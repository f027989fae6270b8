/*
 * Turns clicks, arrow keys and typed characters into cell contents and cursor moves. Until a click
 * sets active_, typing and arrows do nothing, while set_cell works regardless and leaves the
 * cursor alone. A complete entry passes from type through enter to advance_after_entry; a sign
 * only waits in sign_ for a later digit.
 */
#include "platform/sim/exact/perio_row.hpp"

#include <algorithm>

namespace kelm::platform::sim::exact {

PerioRow::PerioRow(RowKind kind, bool upper, std::set<int> missing_teeth)
    : kind_(kind),
      teeth_(upper ? &UPPER_TEETH : &LOWER_TEETH),
      missing_(std::move(missing_teeth)),
      cells_(16 * static_cast<std::size_t>(kind == RowKind::Sites ? 3 : 1)) {}

void PerioRow::click() {
    active_ = true;
    cursor_ = 0;
    sign_ = 0;
}

// click resets the cursor and any pending sign first, so the clamped index has to be stored after
// it. The row has 16 or 48 cells, so size() - 1 cannot wrap.
void PerioRow::click_cell(std::size_t cell) {
    click();
    cursor_ = std::min(cell, cells_.size() - 1);
}

void PerioRow::right() {
    if (!active_)
        return;
    sign_ = 0;
    if (cursor_ + 1 < cells_.size())
        ++cursor_;
}

void PerioRow::left() {
    if (!active_)
        return;
    sign_ = 0;
    if (cursor_ > 0)
        --cursor_;
}

void PerioRow::set_cell(std::size_t cell, int value) {
    if (cell < cells_.size())
        cells_[cell].value = value;
}

void PerioRow::type(char16_t c) {
    if (!active_)
        return;
    if (c >= u'0' && c <= u'9') {
        const int d = c - u'0';
        // Editing a copy of the current cell keeps its bleeding and suppuration marks when the
        // reading is replaced.
        ChartCell cell = cells_[cursor_];
        cell.dash = false;
        if (kind_ == RowKind::Mobility)
            cell.value = d;
        else if (sign_ == u'+')
            cell.value = 10 + d;
        else if (sign_ == u'-')
            cell.value = -d;
        else
            cell.value = d;
        sign_ = 0;
        enter(cell);
        return;
    }
    if (kind_ == RowKind::Mobility) {
        if (c == u'-') {
            ChartCell cell = cells_[cursor_];
            cell.value.reset();
            cell.dash = true;
            enter(cell);
        }
        return;
    }
    switch (c) {
        case u'+':
        case u'-':
            // Nothing is written or moved yet, and a second sign replaces the first. Marking b or
            // s in between keeps the sign: "+", "b", "5" still enters 15.
            sign_ = c;
            break;
        case u'b':
            cells_[cursor_].bleeding = true;
            break;
        case u's':
            cells_[cursor_].suppuration = true;
            break;
        default:
            break;
    }
}

void PerioRow::enter(ChartCell cell) {
    cells_[cursor_] = cell;
    advance_after_entry();
}

void PerioRow::advance_after_entry() {
    const std::size_t per_tooth = static_cast<std::size_t>(cells_per_tooth());
    if ((cursor_ + 1) % per_tooth != 0) {
        ++cursor_;
        return;
    }
    // With three cells per tooth, cursor 2 ends tooth 0; if tooth 1 is missing, the loop stops at
    // tooth 2 and the cursor lands on cell 6. When no present tooth follows, the cursor stays.
    std::size_t tooth = cursor_ / per_tooth + 1;
    while (tooth < teeth_->size() && missing_.count((*teeth_)[tooth]))
        ++tooth;
    if (tooth < teeth_->size())
        cursor_ = tooth * per_tooth;
}

}  // namespace kelm::platform::sim::exact
