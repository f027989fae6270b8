// The keystrokes that type one row of EXACT's perio chart, planned as a pure function of the row.
//
// Cursor model (EXACT's behaviour, nothing is read back while typing; read_back.hpp compares the
// cells before "OK" where they can be read): after the click on the row pane the cursor stands
// on the first cell of the order; a Right arrow moves exactly one cell, also across the cells of
// a missing tooth; a typed reading moves one cell on, and when it filled the last cell of a tooth
// EXACT skips the teeth its own record has as missing. So a tooth left with a Right arrow in its
// last cell does not skip. The `missing` list of a plan is therefore EXACT's own, read from its
// dialog (exact_chart.hpp), never the dictated one; a tooth in it is never typed (its cells may
// not be there, and typing it would shift every later tooth of the row).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/perio/model.hpp"
#include "workflow/perio/route.hpp"

namespace kelm::workflow::perio {

struct KeyStep {
    enum class Kind {
        CheckFocus,  // before each tooth: not cancelled (the focus is checked before every key)
        Right,       // one Right-arrow press
        Type,        // `text` typed as characters
        Pause,       // only the wait
        Log,         // a debug line `text`
        Click,       // the row pane clicked again: the cursor back on the row's first cell
    };
    Kind kind = Kind::Pause;
    std::string text;
    // Right/Type: the error text that precedes the input error, e.g. "Failed to type digit 3".
    std::string failure;
    // The tooth about to be typed (CheckFocus), or whose cells the key goes to (Right, Type).
    std::uint8_t tooth = 0;
    std::uint32_t wait_ms = 0;
    // Right/Type: the cell EXACT's cursor stands on before the key, counted along the row.
    std::int32_t cell = -1;
    // Type: a bleeding or suppuration mark, which no cell text shows.
    bool mark = false;

    friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

using KeyPlan = std::vector<KeyStep>;

inline constexpr int MIN_TYPED_READING = -9;
inline constexpr int MAX_TYPED_READING = 19;

bool is_missing(std::uint8_t tooth, const std::vector<std::uint8_t>& missing);

// Where nothing can show where EXACT's cursor stands (a row that is not read back), the cursor is
// never taken on trust across untyped teeth after a reading filled a tooth's last cell: EXACT may
// have passed over one of them as missing without showing it. `Anchor::AtGaps` clicks the row
// again there and counts the Right arrows from its first cell, which reach each cell whatever
// EXACT has as missing.
enum class Anchor { Once, AtGaps };

// The marks typed into a site's cell ahead of its reading, in typing order: 'b' for bleeding,
// 's' for suppuration. A mark named by no site of the tooth on that surface reaches no cell.
std::string site_marks(const ToothRowEntry& entry, std::uint8_t tooth, int site,
                       std::string_view location);

// The keys of a Poc or Rec row, after the click and its pause.
KeyPlan plan_perio_row(const ToothRowMap& teeth, std::string_view location, std::string_view jaw,
                       const std::vector<std::uint8_t>& missing, Anchor anchor = Anchor::Once);

// The keys of a mobility row, after the click and its pause.
KeyPlan plan_mobility_row(const GradeMap& grades, std::string_view jaw,
                          const std::vector<std::uint8_t>& missing, Anchor anchor = Anchor::Once);

// The teeth of a plan's marks that a read-back of the cells' texts cannot place: typed after
// EXACT may have passed over a tooth (a reading filled a tooth's last cell) and followed by no
// reading of the row whose cell would show the cursor's place.
std::vector<std::uint8_t> marks_unplaced_by_texts(const KeyPlan& plan);

// What of a row's input will not reach EXACT as dictated, for the user's progress lines.
struct RowNotes {
    struct Reading {
        std::uint8_t tooth;
        std::string site;  // compound site name, e.g. "distobuccal"
        int value;
    };
    std::vector<std::uint8_t> missing_with_readings;
    std::vector<std::uint8_t> not_in_row;
    std::vector<Reading> out_of_range;
};

RowNotes perio_row_notes(const ToothRowMap& teeth, std::string_view location, std::string_view jaw,
                         const std::vector<std::uint8_t>& missing);

struct MobilityNotes {
    std::vector<std::uint8_t> missing_with_grades;
    std::vector<std::uint8_t> not_in_row;
    std::vector<MobilityToothEntry> entered_as_dash;  // grades of 10 or more
};

MobilityNotes mobility_row_notes(const GradeMap& grades, std::string_view jaw,
                                 const std::vector<std::uint8_t>& missing);

// One progress line per kind of note, each naming the row by its label.
std::vector<std::string> describe_row_notes(std::string_view label, const RowNotes& notes);
std::vector<std::string> describe_mobility_notes(std::string_view label,
                                                 const MobilityNotes& notes);

}  // namespace kelm::workflow::perio
