// The custom actions of the perio workflow. format_perio_data prepares the summary that the
// user sees; enter_perio_data types the chart into EXACT's open Add Perio Chart dialog, one row
// at a time (upper sections, lower sections, mobility), each row a blocking job awaited before
// the next. The first failing row ends the action; rows typed before it stay in the dialog. A
// chart of which no reading and no mark can be entered is refused before the first key, naming
// what was not entered, so that the run closes the dialog unsaved.
// save_perio_chart presses the dialog's "OK".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/types.hpp"
#include "workflow/context.hpp"
#include "workflow/custom_action.hpp"
#include "workflow/engine_error.hpp"
#include "workflow/perio/layout.hpp"
#include "workflow/perio/model.hpp"
#include "workflow/perio/read_back.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

inline constexpr std::string_view UPPER_MOBILITY_ROW_ID = "32024";
// The patient name the page confirmed (as EXACT's title gives it); optional.
inline constexpr std::string_view EXACT_PATIENT_VARIABLE = "exact_patient";
// That patient's date of birth (as EXACT's title gives it); optional, compared when given.
inline constexpr std::string_view EXACT_PATIENT_BIRTH_VARIABLE = "exact_patient_dob";
inline constexpr std::string_view LOWER_MOBILITY_ROW_ID = "32025";

// A chart with more sections or mobility blocks than EXACT's rows could take this many times over
// is refused before anything is typed.
inline constexpr std::size_t EXACT_CHART_ROWS = 8;
inline constexpr std::size_t EXACT_MOBILITY_ROWS = 2;
inline constexpr std::size_t CHART_ROW_REPEATS = 4;
inline constexpr std::size_t MAX_CHART_SECTIONS = EXACT_CHART_ROWS * CHART_ROW_REPEATS;
inline constexpr std::size_t MAX_CHART_MOBILITY_BLOCKS = EXACT_MOBILITY_ROWS * CHART_ROW_REPEATS;

// The chart in the run's `perio_data`: none, a chart, or VariableError.
Result<std::optional<PerioLLMResponse>, engine::EngineError> parse_perio_data(
    const context::WorkflowContext& ctx);

// Sets `perio_has_measurements` ("yes"/"no") and then `formatted_chart`.
Result<void, engine::EngineError> format_perio_data(context::WorkflowContext& ctx);

Result<void, engine::EngineError> enter_perio_data(context::WorkflowContext& ctx);

// Presses "OK" in EXACT's open Add Perio Chart dialog itself, never in a box in front of it.
Result<void, engine::EngineError> save_perio_chart(context::WorkflowContext& ctx);

// The three above under the names perio's workflow calls them by, the entry with its run rules.
std::span<const CustomAction> custom_actions();

// The failure text, ending with `outcome`, when EXACT's file in view is not the confirmed patient
// the run names (and date of birth), or not the one EXACT showed when the run started; empty
// when it is both.
std::optional<std::string> wrong_patient_in_view(const context::WorkflowContext& ctx,
                                                 platform::Hwnd window,
                                                 std::string_view outcome = "nothing was typed");

// One section into its row; a section without a row is skipped with a progress line. The
// dictated missing teeth are not typed; EXACT's own (`exact_missing`) steer the cursor. The
// teeth of marks that nothing could place are added to `unchecked` under the row's id. A row
// whose cells are not in `read_back` (none: no row is) is typed anchored at its gaps (keys.hpp).
Result<void, engine::EngineError> enter_perio_section(
    const context::WorkflowContext& ctx, const PerioSectionData& section,
    const std::vector<PerioSectionData>& all, const std::vector<std::uint8_t>& missing_teeth,
    const std::vector<std::uint8_t>& exact_missing, platform::Hwnd window,
    const PerioJawLayout& layout, UncheckedMarks* unchecked = nullptr,
    const DialogCells* read_back = nullptr);

// What a saved chart's end text adds: how many readings were entered (always), then the
// dictated readings, grades and marks that were not entered as dictated, what the reading of
// the dictation left out (the chart's warnings), and the rows typed without being read back
// (`read_back`: the rows that were).
std::string chart_end_note(const PerioLLMResponse& chart, const PerioJawLayout& layout,
                           const DialogCells* read_back);

}  // namespace kelm::workflow::perio
