// Reading back what EXACT's Add Perio Chart dialog holds, so that a chart typed onto other cells
// than dictated (EXACT passing over a tooth that its numbers did not show as missing, a key gone
// astray) is never saved with "OK".
//
// A row can be read back when its pane holds one element with a Value pattern per cell (48 in a
// Poc or Rec row, 16 in a mobility row), left to right, each showing the cell's reading or grade
// in decimal, "-" for a mobility dash and nothing for an empty cell. The rows the chart types are
// read before the first key and again after the last one: every cell must then show what it
// showed before, with the typed readings laid over it on their own teeth. Bleeding and suppuration
// are not compared (a cell's text does not show them). A row that cannot be read back is typed
// anchored at its gaps (keys.hpp) and named, also in the end text; the other rows are still
// checked. A row shown twice is refused: the pane typed and the pane read could differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/types.hpp"
#include "workflow/context.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/perio/layout.hpp"
#include "workflow/perio/model.hpp"

namespace kelm::workflow::perio {

// A row's cell texts, left to right.
using RowCells = std::vector<std::string>;
// Rows by automation id.
using DialogCells = std::map<std::string, RowCells>;

// Row id -> the teeth of marks typed there whose cell nothing showed (entry.hpp, RowTyped).
using UncheckedMarks = std::map<std::string, std::vector<std::uint8_t>>;

// A row the chart types and the cells its readings and marks go to.
struct TypedRow {
    std::string automation_id;
    std::string label;
    const ToothOrder* order = nullptr;
    std::size_t cells_per_tooth = 3;
    std::map<std::size_t, std::string> writes;  // cell index -> text
    // Cell index -> the bleeding and suppuration marks typed there (keys.hpp, site_marks); no
    // cell text shows them, so they are counted, never compared.
    std::map<std::size_t, std::string> marks;
};

// The rows of the chart in typing order (a row typed twice once, its later readings over the
// earlier ones), without the teeth dictated as missing.
std::vector<TypedRow> typed_rows(const PerioLLMResponse& chart, const PerioJawLayout& layout);

// Row label and the teeth of that row whose cells after typing are not the cells before with the
// typed readings laid over them; rows that differ nowhere are left out.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> rows_off_plan(
    const std::vector<TypedRow>& rows, const DialogCells& before, const DialogCells& after);

// The cells of the rows that can be read back, the labels of those that cannot, and of those
// the dialog shows twice.
struct DialogRead {
    DialogCells cells;
    std::vector<std::string> unreadable;
    std::vector<std::string> doubled;
};

// The rows' cells from the open dialog, or an error text when a read failed (asked again a few
// times). Blocking.
Result<DialogRead, std::string> read_dialog_cells(platform::Hwnd window,
                                                  const std::vector<TypedRow>& rows);

// Before the first key: the cells of every row that can be read back, or none; the rows that
// cannot are named to the user. A failed read fails the run, nothing typed.
Result<std::optional<DialogCells>, engine::EngineError> read_cells_before_typing(
    const context::WorkflowContext& ctx, const PerioLLMResponse& chart, platform::Hwnd window);

// After the last key, before "OK": fails the run naming the teeth whose cells differ from the
// plan, when the cells read before typing can no longer be read, or when a row that is read back
// holds marks that neither its texts nor the keyboard focus placed (`unchecked`).
Result<void, engine::EngineError> check_typed_cells(const context::WorkflowContext& ctx,
                                                    const PerioLLMResponse& chart,
                                                    const std::optional<DialogCells>& before,
                                                    platform::Hwnd window,
                                                    const UncheckedMarks& unchecked = {});

}  // namespace kelm::workflow::perio
