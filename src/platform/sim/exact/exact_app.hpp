// The EXACT stand-in: the practice-management program as a program on the simulated desktop.
//
// Its main window (image "Exact.exe", title "EXACT", or "EXACT - [name - DOB: date]" while a
// patient file is open) holds a menu bar and a tool bar, and with a patient file the record's
// tabs ("Details", "Chart", "Perio", "Notes"). The "Perio" tab shows the view choices ("Separate
// jaw tabs", chosen at first, and "Combined Upper/Lower tabs") and the button "Perio Chart.Add",
// which opens the modal "Add Perio Chart" dialog as the main window's last active popup. The
// dialog holds one pane per chart row (automation ids "32010" to "32017", mobility "32024" and
// "32025") with the cell cursor of perio_row.hpp: all ten in the combined view, in the separate
// view only those of the jaw whose tab ("Upper jaw", "Lower jaw") is chosen. A pane holds one
// edit per cell, left to right, whose Value is the cell's reading or grade in decimal, "-" for a
// mobility dash and empty for an empty cell (bleeding and suppuration show as colour only); the
// keyboard focus is on the edit of the cell the cursor stands on, as in a grid of edits. Under
// each jaw's rows its tooth numbers stand as header items; the number of a tooth that EXACT's
// record has as missing is greyed out (disabled), unless set_header_mode says otherwise. "OK"
// saves the chart and closes the dialog, "Cancel" closes it. Tabs, choices and buttons react to
// clicks and to their UI Automation patterns alike.
//
// All calls take the desktop's lock; the stand-in lives as long as the desktop it was made on.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/perio_row.hpp"

namespace kelm::platform::sim::exact {

enum class PerioView { Separate, Combined };

// How the dialog shows the tooth numbers under each jaw's rows.
enum class HeaderMode {
    GreyedMissing,  // a missing tooth's number is greyed out (disabled)
    AllEnabled,     // every number enabled, whatever EXACT's record has as missing
    None,           // no tooth numbers
};

// How the dialog's cells show a value: 3 as "3", "03", " 3" or "3 ".
enum class CellFormat { Plain, ZeroPad, SpaceBefore, SpaceAfter };

// The patient file a chart was saved into; no date when EXACT's title showed none.
struct SavedPatient {
    std::string name;
    std::optional<std::string> date_of_birth;
};

// Where EXACT's cell cursor stands: the row that has the keyboard focus, and its cell.
struct FocusedCell {
    std::string row;
    int tooth = 0;
    std::size_t site = 0;  // 0 to 2 in a Poc or Rec row, 0 in a mobility row
    std::size_t cell = 0;
};

// Panes by automation id, cells in EXACT's left-to-right order.
struct SavedChart {
    std::map<std::string, std::vector<ChartCell>> panes;
    friend bool operator==(const SavedChart&, const SavedChart&) = default;
};

// An element of the dialog with its screen bounds.
struct DialogElement {
    std::string name;
    std::string automation_id;
    std::string control_type;
    Rect bounds;
    std::vector<DialogElement> children;
};

// How the cells of a row are drawn (in the dialog, and in the perio page's view of the last
// saved chart): each cell an equal share of the row's width, a reading v >= 0 a dark bar of
// READING_BAR_BASE + READING_BAR_STEP * v pixels (at most the row's height) standing on the
// row's bottom, a bleeding site a red strip along its top, suppuration a yellow one.
inline constexpr int READING_BAR_BASE = 2;
inline constexpr int READING_BAR_STEP = 4;
inline constexpr Color READING_BAR{30, 60, 140};
// The perio page's view of the last saved chart: its rows in the dialog's order, one every
// SAVED_ROW_PITCH pixels from the view's top, each SAVED_ROW_HEIGHT high.
inline constexpr int SAVED_ROW_PITCH = 30;
inline constexpr int SAVED_ROW_HEIGHT = 22;
inline constexpr const char16_t* SAVED_CHART_VIEW = u"Saved perio chart";

// A top-level window of EXACT's own besides its main window, unowned and not modal: a floating
// tool window, another module's window, a tooltip ("tooltips_class32").
struct ExtraWindow {
    Rect rect;
    std::u16string title;
    std::u16string class_name;
    bool visible = true;
    // Stays on top without taking the activation, as a tooltip does.
    bool no_activate = false;
    // Drawn as a floating tool window (WS_EX_TOOLWINDOW), as a palette is; a tooltip always is.
    bool tool_window = false;
};

struct ExactOptions {
    std::u16string image_name = u"Exact.exe";
    std::u16string title = u"EXACT";
    Rect rect{40, 30, 1320, 830};
};

class ExactApp {
  public:
    explicit ExactApp(SimDesktop& desktop, ExactOptions options = {});
    ~ExactApp();
    ExactApp(const ExactApp&) = delete;
    ExactApp& operator=(const ExactApp&) = delete;

    // The main window appears with no patient file open; answers its handle.
    Hwnd start();
    void quit();
    bool running() const;
    Hwnd main_window() const;

    // A patient file opens, with EXACT's own list of missing teeth (FDI numbers).
    void open_patient(const std::string& name, std::vector<int> missing_teeth,
                      const std::string& date_of_birth = "01/02/1980");
    void close_patient();
    // EXACT's title names this patient, with the date of birth or with none shown (the file in
    // view changes to it; EXACT's missing teeth stay).
    void show_title(const std::string& name, std::optional<std::string> date_of_birth);
    // A message box of EXACT's own over its main window; answers its handle. Every box of EXACT's
    // is modal: its owner (the main window, or the dialog it came up over) is disabled until the
    // box's "OK" closes it, as the open "Add Perio Chart" dialog disables the main window.
    Hwnd show_message_box(const std::string& message);
    // Shows the window, leaving EXACT's own windows enabled; answers its handle (0 when EXACT is
    // not running).
    Hwnd show_extra_window(const ExtraWindow& window);
    // Once the open dialog (or the next one) has taken a key, the next UI Automation read that
    // reaches its "OK" (reads its name, or a search tests it) first shows `message` in a message
    // box of EXACT's own over the main window; once.
    void show_message_box_at_ok(std::string message);
    // EXACT's message boxes open now, oldest first: handle and text.
    std::vector<std::pair<Hwnd, std::string>> open_message_boxes() const;

    void set_header_mode(HeaderMode mode);
    // The IsEnabled read of these teeth's numbers fails with `code` (an empty list: no fault).
    void fail_header_reads(std::vector<int> teeth, Hresult code);
    // The dialog's "Cancel" does nothing while broken.
    void break_cancel(bool broken);
    // Whether the rows hold their cells' edits (the default) or draw the cells only.
    void set_cells_readable(bool readable);
    // Only these rows hold their cells' edits (none: every row, as set_cells_readable says).
    void set_readable_rows(std::optional<std::vector<std::string>> rows);
    void set_cell_format(CellFormat format);
    // A stale copy of the row's pane stands before the real one in the dialog's tree, offscreen
    // (scrolled out below the dialog) or at the real one's place, its cells empty.
    void add_duplicate_pane(const std::string& automation_id, bool offscreen, bool enabled);
    // Values the dialog's cells show before anything is typed (the open dialog's, else the next
    // one's): row -> cell index -> value.
    void prefill(std::map<std::string, std::map<std::size_t, int>> cells);
    std::optional<FocusedCell> focused_cell() const;

    Hwnd perio_dialog() const;  // 0 when closed
    PerioView perio_view() const;
    // The last chart saved with "OK".
    std::optional<SavedChart> saved_chart() const;
    // The dialog's elements as they are now, or as they were when it last closed.
    std::optional<DialogElement> perio_dialog_tree() const;
    // The cells of every row as they were when the dialog last closed, saved or not.
    std::optional<SavedChart> last_dialog_cells() const;
    // The cells of the open dialog, or of the last one when none is open.
    std::optional<SavedChart> current_cells() const;
    // The patient file the last saved chart went into.
    std::optional<SavedPatient> saved_patient() const;
    // From now "OK" does not save: the dialog stays open showing `message` (empty: OK saves).
    void refuse_save(std::string message);
    // From now "OK" does not save: a message box owned by the dialog shows `message`, and the
    // dialog stays open under it.
    void refuse_save_with_message_box(std::string message);
    // The keyboard focus goes to a row of the open dialog with its cursor on `cell`, as a click on
    // that cell does; false when the dialog does not show the row.
    bool focus_row(const std::string& automation_id, std::size_t cell);
    // A row of the open dialog (null when it is not shown).
    const PerioRow* row(const std::string& automation_id) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kelm::platform::sim::exact
