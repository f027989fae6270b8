/*
 * Plays a dental records program on the simulated desktop: a main window with tabs, a modal perio
 * dialog and message boxes. One State object holds what the program knows, and the element trees
 * are thrown away and rebuilt from it by rebuild_main and build_dialog. Handlers on the elements
 * lead clicks and keys back into State, where the dialog's rows take the readings until
 * close_dialog keeps or drops them. The public methods take the desktop's mutex, then read or
 * change State. start() has to run before any window exists, and the tabs, with the button that
 * opens the dialog, appear once a patient is open.
 */
#include "platform/sim/exact/exact_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <utility>

#include "base/text/utf.hpp"

namespace kelm::platform::sim::exact {

namespace {

constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkRight = 0x27;

const std::array<const char16_t*, 4> kTabs = {u"Details", u"Chart", u"Perio", u"Notes"};

// The id is both the pane's automation id and the key of the row in State::rows. The height is
// measured from the dialog's outer top edge, and the table's order also sets the order of rows in
// the saved chart's view.
struct RowPlace {
    const char* id;
    bool upper;
    RowKind kind;
    int y;
};

// Top to bottom as the dialog shows them.
constexpr std::array<RowPlace, 10> kRows = {{
    {"32024", true, RowKind::Mobility, 80},
    {"32010", true, RowKind::Sites, 110},
    {"32011", true, RowKind::Sites, 140},
    {"32014", true, RowKind::Sites, 170},
    {"32015", true, RowKind::Sites, 200},
    {"32012", false, RowKind::Sites, 350},
    {"32013", false, RowKind::Sites, 380},
    {"32016", false, RowKind::Sites, 410},
    {"32017", false, RowKind::Sites, 440},
    {"32025", false, RowKind::Mobility, 470},
}};

// Splits the row into equal cells and returns coloured rectangles in the row's own coordinates. A
// row from 100 to 1060 with 48 cells gives a width of 20, so the first cell is marked from 101 to
// 119, leaving a pixel free on each side.
std::vector<std::pair<Rect, Color>> cell_marks(Rect row, const std::vector<ChartCell>& cells) {
    std::vector<std::pair<Rect, Color>> marks;
    // Without cells the width below would be a division by zero.
    if (cells.empty())
        return marks;
    const int width = (row.right - row.left) / static_cast<int>(cells.size());
    const int height = row.bottom - row.top;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const ChartCell& cell = cells[i];
        const int left = row.left + width * static_cast<int>(i) + 1;
        const int right = left + width - 2;
        // A negative reading gets no bar; it can be read only as the text made by cell_text.
        if (cell.value && *cell.value >= 0) {
            // The bar grows upward from the bottom and is cut at the row's height. A reading of 0
            // still gets the base height, which tells it from an empty cell.
            const int bar = std::min(height, READING_BAR_BASE + READING_BAR_STEP * *cell.value);
            marks.push_back({Rect{left, row.bottom - bar, right, row.bottom}, READING_BAR});
        }
        // Bleeding takes the top three pixels and suppuration the three below, so a cell with both
        // shows both colours.
        if (cell.bleeding)
            marks.push_back({Rect{left, row.top, right, row.top + 3}, Color{220, 30, 30}});
        if (cell.suppuration)
            marks.push_back({Rect{left, row.top + 3, right, row.top + 6}, Color{230, 200, 0}});
    }
    return marks;
}

std::u16string u16(const std::string& s) {
    return base::text::utf8_to_utf16(s);
}

// What a cell shows: the reading or grade in decimal, "-" for a mobility dash, else nothing.
// Bleeding and suppuration are drawn as colour only.
std::u16string cell_text(const ChartCell& cell, CellFormat format) {
    // The dash is tested first, so it hides a value the cell may also have.
    if (cell.dash)
        return u"-";
    if (!cell.value)
        return {};
    const int v = *cell.value;
    switch (format) {
        case CellFormat::Plain:
            break;
        case CellFormat::ZeroPad:
            // The sign is written apart so that the digits alone are padded: 3 becomes 03 and -3
            // becomes -03. A plain width of two would count the sign and give -3.
            return u16(v < 0 ? fmt::format("-{:02}", -v) : fmt::format("{:02}", v));
        case CellFormat::SpaceBefore:
            return u16(fmt::format(" {}", v));
        case CellFormat::SpaceAfter:
            return u16(fmt::format("{} ", v));
    }
    return u16(std::to_string(v));
}

// Copies the subtree into plain data with UTF-8 text and screen coordinates, so that the copy can
// still be read after the window is destroyed. It has to run while the window is alive.
DialogElement snapshot(const SimDesktop& desktop, const SimElement& e) {
    DialogElement out{base::text::utf16_to_utf8(e.name),
                      base::text::utf16_to_utf8(e.automation_id),
                      base::text::utf16_to_utf8(e.control_type),
                      desktop.screen_bounds(e),
                      {}};
    for (const auto& c : e.children())
        out.children.push_back(snapshot(desktop, *c));
    return out;
}

}  // namespace

// Has to be owned by a shared pointer, because the handlers take weak_from_this(). On an object
// made in another way that pointer would be empty and the handlers would do nothing.
struct ExactApp::State : std::enable_shared_from_this<ExactApp::State> {
    // Held by reference, so the desktop must outlive every call that reaches it through this
    // state.
    SimDesktop& desktop;
    ExactOptions options;
    Dword pid = 0;
    Hwnd main = 0;
    bool patient_open = false;
    std::string patient_name;
    std::optional<std::string> date_of_birth;
    // Given to each row when the dialog opens, while the header numbers consult it at each
    // rebuild. A change during an open dialog therefore does not remake its rows.
    std::set<int> missing;
    std::u16string tab = u"Details";
    PerioView view = PerioView::Separate;
    bool dialog_shows_lower = false;  // the separate view's jaw tab
    // 0 while no dialog is open. The window behind a nonzero handle may be gone, which is why
    // users also ask is_window.
    Hwnd dialog = 0;
    // The readings live here and not in the elements, so they survive a rebuild of the dialog.
    // Closing the dialog empties the map.
    std::map<std::string, PerioRow> rows;
    std::optional<SavedChart> saved;
    // Taken when the dialog closes, by "OK" and "Cancel" alike, and kept until the next one
    // closes.
    std::optional<DialogElement> last_dialog_tree;
    std::optional<SavedChart> last_cells;
    int saved_count = 0;
    std::string refuse_save;   // "OK" shows this and keeps the dialog open
    std::string refused_save;  // shown in the open dialog
    std::string refuse_box;    // "OK" shows this in a message box over the dialog
    std::string box_at_ok;     // shown when "OK" is looked at after a key
    std::vector<std::pair<Hwnd, std::string>> boxes;  // every message box shown, oldest first
    std::map<Hwnd, Hwnd> disabled_owner;  // a modal window open -> the owner it disabled
    // Starts false with each dialog; the box waiting in box_at_ok is not shown before it turns
    // true.
    bool dialog_took_key = false;
    HeaderMode header_mode = HeaderMode::GreyedMissing;
    std::set<int> header_read_faults;
    Hresult header_read_code = hr::Ok;
    bool cancel_broken = false;
    bool cells_readable = true;
    // Absent means no limit by row, while an empty set makes no row readable. When cells_readable
    // is false this set does not matter.
    std::optional<std::set<std::string>> readable_rows;
    CellFormat cell_format = CellFormat::Plain;
    struct Duplicate {
        std::string row;
        bool offscreen;
        bool enabled;
    };
    // Outlives a dialog: the copies are added again at each rebuild, and later calls only append.
    std::vector<Duplicate> duplicates;
    // Row id, then cell index, then value. It is used up by one dialog, see fill_in_prefill.
    std::map<std::string, std::map<std::size_t, int>> prefill;
    std::string focused_row;
    std::optional<SavedPatient> saved_into;

    State(SimDesktop& d, ExactOptions o) : desktop(d), options(std::move(o)) {}

    // Handlers hold the state weakly: the stand-in may go before the desktop.
    template <typename F>
    auto guarded(F f) {
        // One wrapper serves mouse, key and looked-at handlers, since it passes on whatever
        // arguments come. The locked pointer keeps the state alive until the handler returns.
        return [weak = weak_from_this(), f](auto&&... args) {
            if (auto self = weak.lock())
                f(*self, args...);
        };
    }
    template <typename F>
    std::function<Hresult()> pattern(F f) {
        // Answers success whatever the action did: a "Cancel" that is set to be broken still
        // reports Ok. The failure code is only for a state that is gone.
        return [weak = weak_from_this(), f]() -> Hresult {
            if (auto self = weak.lock()) {
                f(*self);
                return hr::Ok;
            }
            return hr::ElementNotAvailable;
        };
    }

    // Without a date of birth the label stays with nothing after it, as in " - [NAME - DOB: ]".
    std::u16string title() const {
        if (!patient_open)
            return options.title;
        return options.title +
               u16(fmt::format(" - [{} - DOB: {}]", patient_name, date_of_birth.value_or("")));
    }

    void select_tab(const std::u16string& name) {
        // The name may be the string held by the tab item's own handler, and rebuild_main removes
        // that item, so it is copied before the rebuild.
        tab = name;
        rebuild_main();
    }

    // Redraws the main window only. A dialog that is already open keeps its layout until something
    // rebuilds it.
    void choose_view(PerioView v) {
        view = v;
        rebuild_main();
    }

    // Removes all elements and builds them again from the state, so references into the main
    // window's tree must not be kept across this call. The layout uses the size given in the
    // options, not the window's current one.
    void rebuild_main() {
        // Makes the call harmless before start() and after quit(). A patient opened before the
        // start is only recorded, and start() then draws the record.
        if (!main || !desktop.is_window(main))
            return;
        desktop.set_title(main, title());
        SimElement& root = desktop.root(main);
        root.clear_children();
        const Rect r = options.rect;
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;

        auto& menu = root.add({.name = u"Application",
                               .control_type = u"menu bar",
                               .bounds = {8, 31, w - 8, 51},
                               .fill = Color{245, 245, 245}});
        int x = 8;
        for (const char16_t* item : {u"File", u"Edit", u"View", u"Help"}) {
            menu.add({.name = item, .control_type = u"menu item", .bounds = {x, 31, x + 50, 51}});
            x += 50;
        }
        auto& tools = root.add({.name = u"Toolbar",
                                .control_type = u"tool bar",
                                .bounds = {8, 51, w - 8, 91},
                                .fill = Color{225, 228, 235}});
        auto& find = tools.add({.name = u"Find Patient",
                                .control_type = u"button",
                                .bounds = {16, 55, 116, 87},
                                .fill = Color{250, 250, 250}});
        // A handler must be set for the button to offer the invoke pattern at all; this one does
        // nothing else.
        find.invoke = [] { return hr::Ok; };
        auto& book = tools.add({.name = u"Appointments",
                                .control_type = u"button",
                                .bounds = {124, 55, 224, 87},
                                .fill = Color{250, 250, 250}});
        book.invoke = [] { return hr::Ok; };
        auto& status = root.add({.name = u"Status",
                                 .control_type = u"status bar",
                                 .bounds = {8, h - 30, w - 8, h - 8},
                                 .fill = Color{230, 230, 230}});
        status.add({.name = patient_open ? u16("Patient: " + patient_name) : u"Ready",
                    .control_type = u"text",
                    .bounds = {12, h - 28, 400, h - 10}});
        // Without a patient there are no tabs, and so no button that could open the perio dialog.
        if (!patient_open)
            return;

        auto& tabs = root.add({.name = u"Patient record",
                               .control_type = u"tab",
                               .bounds = {8, 95, w - 8, h - 34},
                               .fill = Color{252, 252, 252}});
        x = 12;
        // Each tab is 80 wide and starts 84 after the one before: 12, 96, 180 and 264.
        for (const char16_t* name : kTabs) {
            auto& item =
                tabs.add({.name = name,
                          .control_type = u"tab item",
                          .bounds = {x, 95, x + 80, 121},
                          .fill = name == tab ? Color{255, 255, 255} : Color{215, 220, 230}});
            const std::u16string tab_name = name;
            item.select = pattern([tab_name](State& s) { s.select_tab(tab_name); });
            item.on_mouse = guarded([tab_name](State& s, const MouseEvent& ev) {
                // Tabs switch on the press, while the buttons and radio choices act on the
                // release. The release that ends a click on a tab is ignored by this test.
                if (ev.kind == MouseEvent::Kind::Down && ev.button == Button::Left)
                    s.select_tab(tab_name);
            });
            x += 84;
        }
        auto& page = tabs.add(
            {.name = tab + u" page", .control_type = u"pane", .bounds = {12, 125, w - 12, h - 38}});
        if (tab == u"Details") {
            page.add(
                {.name = u"Patient name", .control_type = u"text", .bounds = {24, 140, 160, 160}});
            page.add({.name = u16(patient_name),
                      .control_type = u"text",
                      .bounds = {170, 140, 500, 160}});
        } else if (tab == u"Chart") {
            page.add({.name = u"Odontogram",
                      .control_type = u"pane",
                      .bounds = {24, 140, 900, 600},
                      .fill = Color{255, 255, 250}});
        } else if (tab == u"Notes") {
            auto& notes = page.add({.name = u"Clinical notes",
                                    .control_type = u"edit",
                                    .bounds = {24, 140, 900, 600},
                                    .fill = Color{255, 255, 255}});
            // Text written here is kept by the element alone, so the next rebuild of the main
            // window loses it.
            notes.has_value_pattern = true;
        } else if (tab == u"Perio") {
            build_perio_page(page);
        }
    }

    void build_perio_page(SimElement& page) {
        struct Choice {
            const char16_t* name;
            PerioView view;
            int left;
            int right;
        };
        const Choice choices[] = {{u"Separate jaw tabs", PerioView::Separate, 24, 204},
                                  {u"Combined Upper/Lower tabs", PerioView::Combined, 214, 434}};
        for (const auto& c : choices) {
            auto& radio =
                page.add({.name = c.name,
                          .control_type = u"radio button",
                          .bounds = {c.left, 140, c.right, 164},
                          .fill = c.view == view ? Color{200, 225, 255} : Color{240, 240, 240}});
            // Copied into the handlers, because they outlive this function and its local array.
            const PerioView v = c.view;
            radio.select = pattern([v](State& s) { s.choose_view(v); });
            radio.on_mouse = guarded([v](State& s, const MouseEvent& ev) {
                if (ev.kind == MouseEvent::Kind::Up && ev.button == Button::Left)
                    s.choose_view(v);
            });
        }
        auto& add = page.add({.name = u"Perio Chart.Add",
                              .control_type = u"button",
                              .bounds = {24, 180, 164, 208},
                              .fill = Color{235, 240, 250}});
        add.invoke = pattern([](State& s) { s.open_dialog(); });
        add.on_mouse = guarded([](State& s, const MouseEvent& ev) {
            if (ev.kind == MouseEvent::Kind::Up && ev.button == Button::Left)
                s.open_dialog();
        });
        auto& list = page.add({.name = u"Perio charts",
                               .control_type = u"list",
                               .bounds = {24, 220, 600, 500},
                               .fill = Color{255, 255, 255}});
        // Entries are 20 high at steps of 22: the first spans 222 to 242, the second 244 to 264.
        // They show only how many charts were saved, not their contents.
        for (int i = 0; i < saved_count; ++i) {
            list.add({.name = u16(fmt::format("Perio chart {}", i + 1)),
                      .control_type = u"list item",
                      .bounds = {26, 222 + 22 * i, 598, 242 + 22 * i}});
        }
        if (!saved)
            return;
        // The last saved chart, so that a reading typed into EXACT can be seen there.
        const int top = 220;
        auto& shown = page.add({.name = SAVED_CHART_VIEW,
                                .control_type = u"pane",
                                .bounds = {620, top, 1244, top + SAVED_ROW_PITCH * 10},
                                .fill = Color{255, 255, 255}});
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            // Rows are placed by their index and not by the dialog's heights, so the gap between
            // the jaws is left out.
            const int y = top + SAVED_ROW_PITCH * static_cast<int>(r);
            const Rect row{shown.bounds.left, y, shown.bounds.right, y + SAVED_ROW_HEIGHT};
            // The grey background comes first and is added even for a row the saved chart lacks,
            // so that all rows of the table show.
            shown.marks.push_back({row, Color{238, 240, 244}});
            auto it = saved->panes.find(kRows[r].id);
            if (it == saved->panes.end())
                continue;
            for (auto& mark : cell_marks(row, it->second))
                shown.marks.push_back(mark);
        }
    }

    // Shows a window modally, as a dialog manager does: its owner is disabled first, and enabled
    // again when the window closes only if it was enabled before (a box over an owner that an
    // open dialog already disabled leaves it disabled).
    Hwnd show_modal(WindowSpec spec) {
        // Read now because the spec is moved away below.
        const Hwnd owner = spec.owner;
        const bool owner_was_enabled = desktop.enabled(owner);
        desktop.set_enabled(owner, false);
        const Hwnd shown = desktop.create_window(std::move(spec));
        if (owner_was_enabled)
            disabled_owner[shown] = owner;
        return shown;
    }

    void close_modal(Hwnd shown) {
        if (const auto it = disabled_owner.find(shown); it != disabled_owner.end()) {
            // The owner is enabled before the window is destroyed, the order Win32 asks for so
            // that activation can go back to the owner.
            desktop.set_enabled(it->second, true);
            disabled_owner.erase(it);
        }
        desktop.destroy_window(shown);
    }

    void open_dialog() {
        // A second press of the button leaves the open dialog and its readings alone.
        if (dialog && desktop.is_window(dialog))
            return;
        const Rect m = options.rect;
        // The dialog is 1100 by 700 whatever the main window's size, and build_dialog's fixed
        // coordinates count on that.
        const Rect r{m.left + 100, m.top + 50, m.left + 1200, m.top + 750};
        dialog = show_modal(WindowSpec{.title = u"Add Perio Chart",
                                       .class_name = u"PerioChartDialog",
                                       .rect = r,
                                       .process_id = pid,
                                       .owner = main,
                                       .modal = true,
                                       .root_control_type = u"dialog"});
        // Each dialog starts with new rows; a chart saved earlier is not loaded into them.
        // Prefilled values are the only readings present at the start.
        rows.clear();
        refused_save.clear();
        for (const auto& place : kRows)
            rows.emplace(place.id, PerioRow(place.kind, place.upper, missing));
        // Needs the rows made just above, and has to come before build_dialog so that the first
        // drawing shows the values.
        fill_in_prefill();
        dialog_shows_lower = false;
        dialog_took_key = false;
        focused_row.clear();
        build_dialog();
    }

    // Values for a row id that does not exist are dropped. The map is emptied in either case, so
    // the following dialog starts without them.
    void fill_in_prefill() {
        for (const auto& [id, values] : prefill)
            if (auto it = rows.find(id); it != rows.end())
                for (const auto& [cell, value] : values)
                    it->second.set_cell(cell, value);
        prefill.clear();
    }

    bool row_readable(const std::string& id) const {
        return cells_readable && (!readable_rows || readable_rows->count(id));
    }

    // The grid's keyboard focus follows its cursor onto the cell's edit.
    void focus_cursor_cell(const std::string& id, SimElement& pane) {
        // Recorded before the lookup of an edit, so focused_cell can answer for a row whose cells
        // have no edits.
        focused_row = id;
        const auto it = rows.find(id);
        if (it == rows.end())
            return;
        const auto& edits = pane.children();
        // The edits stand in cell order, so the cursor is also the child's index. An unreadable
        // row has no edits, and the focus then stays where it was.
        if (it->second.cursor() < edits.size())
            desktop.set_focus(*edits[it->second.cursor()]);
    }

    void add_cells(SimElement& pane, const std::vector<ChartCell>& cells, int y) {
        const int count = static_cast<int>(cells.size());
        // Needs at least one cell. With 48 cells each edit is 20 wide, so the second spans 120 to
        // 140; cell_marks divides the same 960, which keeps the colour bars in line with the
        // edits.
        const int width = 960 / count;
        for (int i = 0; i < count; ++i) {
            auto& cell = pane.add({.class_name = u"PerioCell",
                                   .control_type = u"edit",
                                   .bounds = {100 + width * i, y, 100 + width * (i + 1), y + 22},
                                   .enabled = pane.enabled,
                                   .offscreen = pane.offscreen});
            cell.has_value_pattern = true;
            cell.value = cell_text(cells[static_cast<std::size_t>(i)], cell_format);
        }
    }

    // A stale copy of a row's pane, earlier in the tree than the real one.
    void add_duplicate(SimElement& jaw, const Duplicate& d, const RowPlace& place) {
        // An offscreen copy lies 400 lower, so that of the row at 110 is at 510. Otherwise the
        // copy has the same place as the real row.
        const int y = d.offscreen ? place.y + 400 : place.y;
        auto& pane = jaw.add({.automation_id = u16(d.row),
                              .class_name = u"PerioRowGrid",
                              .control_type = u"pane",
                              .bounds = {100, y, 1060, y + 22},
                              .enabled = d.enabled,
                              .offscreen = d.offscreen});
        // The copy gets as many cells as the row has, but newly made ones, so it does not show the
        // row's readings.
        if (auto it = rows.find(d.row); it != rows.end() && row_readable(d.row))
            add_cells(pane, std::vector<ChartCell>(it->second.cells().size()), y);
    }

    // Only elements are replaced. The hidden jaw's readings stay in the rows and appear again when
    // its tab is chosen.
    void show_jaw(bool lower) {
        dialog_shows_lower = lower;
        build_dialog();
    }

    // Does nothing without an open dialog, so the setters can call it at any time. With one it
    // drops the whole tree, and references to its panes and edits must not be used afterwards.
    void build_dialog() {
        if (!dialog || !desktop.is_window(dialog))
            return;
        SimElement& root = desktop.root(dialog);
        root.clear_children();
        root.add({.name = u"Chart date", .control_type = u"text", .bounds = {20, 45, 160, 65}});
        const bool combined = view == PerioView::Combined;
        if (!combined) {
            auto& jaws =
                root.add({.name = u"Jaw", .control_type = u"tab", .bounds = {16, 40, 400, 66}});
            int x = 200;
            for (bool lower : {false, true}) {
                auto& item = jaws.add({.name = lower ? u"Lower jaw" : u"Upper jaw",
                                       .control_type = u"tab item",
                                       .bounds = {x, 42, x + 90, 66}});
                item.select = pattern([lower](State& s) { s.show_jaw(lower); });
                item.on_mouse = guarded([lower](State& s, const MouseEvent& ev) {
                    if (ev.kind == MouseEvent::Kind::Down && ev.button == Button::Left)
                        s.show_jaw(lower);
                });
                x += 94;
            }
        }
        // A pointer stays null when its jaw is not shown, and the loops below then skip that jaw's
        // header and rows. In the separate view exactly one of them is set.
        SimElement* upper_jaw = nullptr;
        SimElement* lower_jaw = nullptr;
        if (combined || !dialog_shows_lower)
            upper_jaw = &root.add({.name = u"Upper jaw",
                                   .control_type = u"pane",
                                   .bounds = {16, 70, 1084, 330},
                                   .fill = Color{235, 240, 248}});
        if (combined || dialog_shows_lower)
            lower_jaw = &root.add({.name = u"Lower jaw",
                                   .control_type = u"pane",
                                   .bounds = {16, 340, 1084, 600},
                                   .fill = Color{240, 235, 248}});
        // The tooth numbers under each jaw's rows; EXACT greys out (disables) the number of a
        // tooth its record has as missing.
        for (bool upper : {true, false}) {
            SimElement* jaw = upper ? upper_jaw : lower_jaw;
            if (!jaw || header_mode == HeaderMode::None)
                continue;
            const int y = upper ? 300 : 570;
            auto& header = jaw->add({.name = upper ? u"Upper teeth" : u"Lower teeth",
                                     .control_type = u"header",
                                     .bounds = {100, y, 1060, y + 22}});
            const auto& teeth = upper ? UPPER_TEETH : LOWER_TEETH;
            for (std::size_t i = 0; i < teeth.size(); ++i) {
                // The header is 960 wide, room for sixteen numbers of 60: the first spans 100 to
                // 160, the last 1000 to 1060.
                const int x = 100 + 60 * static_cast<int>(i);
                auto& number = header.add({.name = u16(std::to_string(teeth[i])),
                                           .control_type = u"header item",
                                           .bounds = {x, y, x + 60, y + 22},
                                           .enabled = header_mode == HeaderMode::AllEnabled ||
                                                      missing.count(teeth[i]) == 0});
                // The number is still in the tree with its name; it is the read of its enabled
                // state that fails with the chosen code.
                if (header_read_faults.count(teeth[i]))
                    number.enabled_read_fault = header_read_code;
            }
        }
        // Part of each rebuild while a message is kept, so switching the jaw does not lose it.
        // Opening a new dialog clears it.
        if (!refused_save.empty())
            root.add({.name = u16(refused_save),
                      .control_type = u"text",
                      .bounds = {20, 610, 860, 630}});
        for (const auto& place : kRows) {
            SimElement* jaw = place.upper ? upper_jaw : lower_jaw;
            if (!jaw)
                continue;
            const std::string id = place.id;
            // The copies go in first, so a search in tree order for this automation id meets a
            // stale pane before the real one.
            for (const auto& d : duplicates)
                if (d.row == id)
                    add_duplicate(*jaw, d, place);
            auto& pane = jaw->add({.automation_id = u16(id),
                                   .class_name = u"PerioRowGrid",
                                   .control_type = u"pane",
                                   .bounds = {100, place.y, 1060, place.y + 22},
                                   .fill = Color{255, 255, 255}});
            // The press does not say which cell was hit: the row decides by itself where its
            // cursor goes, and the focus follows.
            pane.on_mouse = guarded([id, &pane](State& s, const MouseEvent& ev) {
                if (ev.kind == MouseEvent::Kind::Down && ev.button == Button::Left) {
                    if (auto it = s.rows.find(id); it != s.rows.end()) {
                        it->second.click();
                        s.focus_cursor_cell(id, pane);
                    }
                }
            });
            // Painted from the row's current cells, so earlier readings are visible again after a
            // rebuild.
            if (auto it = rows.find(id); it != rows.end())
                pane.marks = cell_marks(pane.bounds, it->second.cells());
            // The pane is the handler's own element: it lives as long as the handler.
            pane.on_key = guarded([id, &pane](State& s, const KeyEvent& ev) {
                auto it = s.rows.find(id);
                // Releases are ignored so that a key counts once. The row is missing once the
                // dialog has closed, since that empties the rows.
                if (ev.up || it == s.rows.end())
                    return;
                // Set before the key is interpreted, so one that changes no cell counts too.
                s.dialog_took_key = true;
                if (ev.unicode)
                    it->second.type(ev.unit);
                else if (ev.vk == kVkRight)
                    it->second.right();
                else if (ev.vk == kVkLeft)
                    it->second.left();
                // The edits are updated in place. A rebuild here would remove the pane whose
                // handler is running, and the lines below still use it.
                s.show_cells(id);
                pane.marks = cell_marks(pane.bounds, it->second.cells());
                s.focus_cursor_cell(id, pane);
            });
            // One edit per cell, left to right, as a grid of edits shows them.
            const auto it = rows.find(id);
            // An unreadable row keeps its pane and colour marks but has no edits, so its readings
            // can be seen on the screen and not read as text.
            if (row_readable(id) && it != rows.end())
                add_cells(pane, it->second.cells(), place.y);
        }
        auto& ok = root.add({.name = u"OK",
                             .control_type = u"button",
                             .bounds = {880, 640, 970, 670},
                             .fill = Color{225, 230, 240}});
        ok.invoke = pattern([](State& s) { s.close_dialog(true); });
        ok.on_looked_at = guarded([](State& s) {
            // Waits for a key, so looking at the button in an untouched dialog shows no box.
            if (s.box_at_ok.empty() || !s.dialog_took_key)
                return;
            // The message is taken out as it is used, so the box comes once. It opens as a window
            // of its own, which leaves the tree being searched as it is. Its owner is the main
            // window, so the dialog itself is not disabled by it.
            s.show_message_box(std::exchange(s.box_at_ok, {}), s.main);
        });
        ok.on_mouse = guarded([](State& s, const MouseEvent& ev) {
            if (ev.kind == MouseEvent::Kind::Up && ev.button == Button::Left)
                s.close_dialog(true);
        });
        auto& cancel = root.add({.name = u"Cancel",
                                 .control_type = u"button",
                                 .bounds = {980, 640, 1070, 670},
                                 .fill = Color{225, 230, 240}});
        cancel.invoke = pattern([](State& s) { s.press_cancel(); });
        cancel.on_mouse = guarded([](State& s, const MouseEvent& ev) {
            if (ev.kind == MouseEvent::Kind::Up && ev.button == Button::Left)
                s.press_cancel();
        });
    }

    // The row's edits show its cells as they are now.
    void show_cells(const std::string& id) {
        const auto it = rows.find(id);
        if (it == rows.end() || !dialog || !desktop.is_window(dialog))
            return;
        SimElement* pane = real_pane(id);
        if (!pane)
            return;
        const auto& cells = it->second.cells();
        const auto& edits = pane->children();
        // Stops at the shorter of the two lists, so a row without edits is passed over. The values
        // are set directly, and the text follows the current cell format.
        for (std::size_t i = 0; i < edits.size() && i < cells.size(); ++i)
            edits[i]->value = cell_text(cells[i], cell_format);
    }

    // The row's own pane, past any stale copy of it (which has no key handler).
    SimElement* real_pane(const std::string& id) const {
        if (!dialog || !desktop.is_window(dialog))
            return nullptr;
        SimElement* found = nullptr;
        // A std::function lets the walk call itself. Once a pane is found the remaining calls
        // return at once. In the separate view the result is null for a row of the jaw not shown.
        std::function<void(SimElement&)> walk = [&](SimElement& e) {
            if (found)
                return;
            if (e.automation_id == u16(id) && e.on_key) {
                found = &e;
                return;
            }
            for (const auto& c : e.children())
                walk(*c);
        };
        walk(desktop.root(dialog));
        return found;
    }

    // A broken button leaves the dialog open. close_patient calls close_dialog directly and is not
    // stopped by this.
    void press_cancel() {
        if (!cancel_broken)
            close_dialog(false);
    }

    // A message box owned by `owner`, which stays open under it, disabled, until the box's "OK".
    Hwnd show_message_box(const std::string& message, Hwnd owner) {
        const Rect d = options.rect;
        const Hwnd box =
            show_modal(WindowSpec{.title = u"EXACT",
                                  .class_name = u"#32770",
                                  .rect = {d.left + 400, d.top + 300, d.left + 800, d.top + 460},
                                  .process_id = pid,
                                  .owner = owner,
                                  .modal = true,
                                  .root_control_type = u"dialog"});
        SimElement& root = desktop.root(box);
        root.add({.name = u16(message), .control_type = u"text", .bounds = {20, 40, 380, 80}});
        auto& ok = root.add({.name = u"OK",
                             .control_type = u"button",
                             .bounds = {160, 100, 240, 130},
                             .fill = Color{225, 230, 240}});
        // The handle is captured by value, so each box closes itself even when several are open.
        ok.invoke = pattern([box](State& s) { s.close_modal(box); });
        // Entries stay after a box closes; open_message_boxes picks out those still open.
        boxes.emplace_back(box, message);
        return box;
    }

    // Copies the rows of both jaws, also of the one the separate view is hiding.
    SavedChart cells() const {
        SavedChart chart;
        for (const auto& [id, row] : rows)
            chart.panes[id] = row.cells();
        return chart;
    }

    void close_dialog(bool save) {
        if (!dialog || !desktop.is_window(dialog))
            return;
        // Saving is refused before anything is recorded, so the rows keep their readings and the
        // dialog stays. The refusal lasts until the message is emptied, and it comes before the
        // message box variant. "Cancel" passes by both.
        if (save && !refuse_save.empty()) {
            refused_save = refuse_save;
            build_dialog();
            return;
        }
        if (save && !refuse_box.empty()) {
            // The box is owned by the dialog, which is therefore disabled until the box is closed.
            show_message_box(refuse_box, dialog);
            return;
        }
        // Has to be taken while the window and its tree still exist, and before the rows are
        // emptied for the same reason.
        last_dialog_tree = snapshot(desktop, desktop.root(dialog));
        SavedChart chart = cells();
        // A copy, made for "Cancel" too, because the chart may be moved into the saved one below.
        last_cells = chart;
        if (save) {
            saved = std::move(chart);
            saved_into = SavedPatient{patient_name, date_of_birth};
            ++saved_count;
        }
        const Hwnd closing = dialog;
        // Forgotten before the window is destroyed, so that whatever runs meanwhile finds no open
        // dialog.
        dialog = 0;
        rows.clear();
        close_modal(closing);
        // Brings the new list entry and the saved chart's view onto the Perio tab.
        rebuild_main();
    }
};

ExactApp::ExactApp(SimDesktop& desktop, ExactOptions options)
    : state_(std::make_shared<State>(desktop, std::move(options))) {}

// The windows are left on the desktop. Once the state is gone, their handlers do nothing and their
// patterns answer that the element is not available.
ExactApp::~ExactApp() = default;

Hwnd ExactApp::start() {
    std::lock_guard lock(state_->desktop.mutex());
    // running() locks the same mutex again, so it has to be a recursive one. A second start while
    // the window lives returns that window and adds no process.
    if (running())
        return state_->main;
    state_->pid = state_->desktop.add_process(state_->options.image_name);
    state_->main = state_->desktop.create_window(WindowSpec{.title = state_->options.title,
                                                            .class_name = u"ExactMainWindow",
                                                            .rect = state_->options.rect,
                                                            .process_id = state_->pid});
    // Needs main to be set already, since rebuild_main returns early without it.
    state_->rebuild_main();
    return state_->main;
}

void ExactApp::quit() {
    std::lock_guard lock(state_->desktop.mutex());
    if (state_->pid)
        state_->desktop.end_process(state_->pid);
    // The handles are dropped without close_dialog, so readings in an open dialog are neither
    // saved nor kept as the last cells. The patient, the saved chart and the settings remain for
    // another start().
    state_->main = 0;
    state_->dialog = 0;
    state_->rows.clear();
    state_->disabled_owner.clear();
}

bool ExactApp::running() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->main != 0 && state_->desktop.is_window(state_->main);
}

Hwnd ExactApp::main_window() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->main;
}

// Resets the tab and the count of saved charts. An open dialog is not closed, and its rows keep
// the missing teeth they were made with.
void ExactApp::open_patient(const std::string& name, std::vector<int> missing_teeth,
                            const std::string& date_of_birth) {
    std::lock_guard lock(state_->desktop.mutex());
    auto& s = *state_;
    s.patient_open = true;
    s.patient_name = name;
    s.date_of_birth = date_of_birth;
    s.missing = std::set<int>(missing_teeth.begin(), missing_teeth.end());
    s.tab = u"Details";
    s.saved_count = 0;
    s.rebuild_main();
}

// Neither the status bar nor the Details page is redrawn, so they show the former name until the
// next rebuild.
void ExactApp::show_title(const std::string& name, std::optional<std::string> date_of_birth) {
    std::lock_guard lock(state_->desktop.mutex());
    auto& s = *state_;
    s.patient_open = true;
    s.patient_name = name;
    s.date_of_birth = std::move(date_of_birth);
    // The record's tabs stay as they are: only the file named in the title changes.
    if (s.main && s.desktop.is_window(s.main))
        s.desktop.set_title(s.main, s.title());
}

void ExactApp::set_readable_rows(std::optional<std::vector<std::string>> rows) {
    std::lock_guard lock(state_->desktop.mutex());
    if (rows)
        state_->readable_rows = std::set<std::string>(rows->begin(), rows->end());
    else
        state_->readable_rows.reset();
    state_->build_dialog();
}

// Only the text of the edits changes; the readings in the rows, and so a saved chart, are the same
// in any format.
void ExactApp::set_cell_format(CellFormat format) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->cell_format = format;
    state_->build_dialog();
}

void ExactApp::add_duplicate_pane(const std::string& automation_id, bool offscreen, bool enabled) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->duplicates.push_back({automation_id, offscreen, enabled});
    state_->build_dialog();
}

// Replaces values still waiting from an earlier call. With a dialog open they go into its rows at
// once; otherwise they wait for the next one.
void ExactApp::prefill(std::map<std::string, std::map<std::size_t, int>> cells) {
    std::lock_guard lock(state_->desktop.mutex());
    auto& s = *state_;
    s.prefill = std::move(cells);
    if (s.dialog && s.desktop.is_window(s.dialog)) {
        s.fill_in_prefill();
        s.build_dialog();
    }
}

std::optional<FocusedCell> ExactApp::focused_cell() const {
    std::lock_guard lock(state_->desktop.mutex());
    const auto& s = *state_;
    const auto it = s.rows.find(s.focused_row);
    // Also the answer while no dialog is open, because closing it empties the rows.
    if (it == s.rows.end())
        return std::nullopt;
    const PerioRow& row = it->second;
    // The cursor counts cells along the row. With three cells per tooth, cursor 7 means the third
    // tooth in the row's list and cell 1 of it, counted from 0.
    const auto per_tooth = static_cast<std::size_t>(row.cells_per_tooth());
    return FocusedCell{s.focused_row, row.teeth()[row.cursor() / per_tooth],
                       row.cursor() % per_tooth, row.cursor()};
}

void ExactApp::close_patient() {
    std::lock_guard lock(state_->desktop.mutex());
    // Closes the dialog as "Cancel" would, so its readings are not saved. The tabs disappear with
    // the second rebuild, once patient_open is false.
    state_->close_dialog(false);
    state_->patient_open = false;
    state_->rebuild_main();
}

Hwnd ExactApp::show_message_box(const std::string& message) {
    std::lock_guard lock(state_->desktop.mutex());
    if (!state_->main || !state_->desktop.is_window(state_->main))
        return 0;
    return state_->show_message_box(message, state_->main);
}

Hwnd ExactApp::show_extra_window(const ExtraWindow& window) {
    std::lock_guard lock(state_->desktop.mutex());
    if (!running())
        return 0;
    // A tooltip control is drawn without a frame and shows its text as its name.
    const bool tooltip = window.class_name == u"tooltips_class32";
    // Created directly and not through show_modal, so the main window stays enabled.
    return state_->desktop.create_window(
        WindowSpec{.title = window.title,
                   .class_name = window.class_name,
                   .rect = window.rect,
                   .frame = tooltip ? Rect{0, 0, 0, 0} : Rect{8, 31, 8, 8},
                   .process_id = state_->pid,
                   .visible = window.visible,
                   .no_activate = window.no_activate,
                   .ex_style = tooltip || window.tool_window ? platform::ws_ex::ToolWindow : 0,
                   .root_control_type = tooltip ? u"tool tip" : u"window"});
}

// Shows nothing yet. The box appears when "OK" is looked at after a key, and a later call replaces
// a message still waiting.
void ExactApp::show_message_box_at_ok(std::string message) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->box_at_ok = std::move(message);
}

std::vector<std::pair<Hwnd, std::string>> ExactApp::open_message_boxes() const {
    std::lock_guard lock(state_->desktop.mutex());
    std::vector<std::pair<Hwnd, std::string>> open;
    for (const auto& box : state_->boxes)
        if (state_->desktop.is_window(box.first))
            open.push_back(box);
    return open;
}

void ExactApp::set_header_mode(HeaderMode mode) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->header_mode = mode;
    state_->build_dialog();
}

// Each call replaces the earlier list, so an empty one ends the failures. All the listed teeth
// share the same code.
void ExactApp::fail_header_reads(std::vector<int> teeth, Hresult code) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->header_read_faults = std::set<int>(teeth.begin(), teeth.end());
    state_->header_read_code = code;
    state_->build_dialog();
}

void ExactApp::set_cells_readable(bool readable) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->cells_readable = readable;
    state_->build_dialog();
}

// Needs no rebuild, because the flag is read when the button is pressed.
void ExactApp::break_cancel(bool broken) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->cancel_broken = broken;
}

// Reads the rows as they are while the dialog is open. Afterwards it gives the cells of the last
// closed dialog, saved or not, and nothing if none was closed yet.
std::optional<SavedChart> ExactApp::current_cells() const {
    std::lock_guard lock(state_->desktop.mutex());
    const auto& s = *state_;
    if (s.dialog && s.desktop.is_window(s.dialog))
        return s.cells();
    return s.last_cells;
}

std::optional<SavedPatient> ExactApp::saved_patient() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->saved_into;
}

Hwnd ExactApp::perio_dialog() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->dialog;
}

PerioView ExactApp::perio_view() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->view;
}

std::optional<SavedChart> ExactApp::saved_chart() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->saved;
}

std::optional<DialogElement> ExactApp::perio_dialog_tree() const {
    std::lock_guard lock(state_->desktop.mutex());
    const auto& s = *state_;
    if (s.dialog && s.desktop.is_window(s.dialog))
        return snapshot(s.desktop, s.desktop.root(s.dialog));
    return s.last_dialog_tree;
}

std::optional<SavedChart> ExactApp::last_dialog_cells() const {
    std::lock_guard lock(state_->desktop.mutex());
    return state_->last_cells;
}

// An empty message lets "OK" save again.
void ExactApp::refuse_save(std::string message) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->refuse_save = std::move(message);
}

void ExactApp::refuse_save_with_message_box(std::string message) {
    std::lock_guard lock(state_->desktop.mutex());
    state_->refuse_box = std::move(message);
}

bool ExactApp::focus_row(const std::string& automation_id, std::size_t cell) {
    std::lock_guard lock(state_->desktop.mutex());
    auto& s = *state_;
    auto it = s.rows.find(automation_id);
    if (!s.dialog || it == s.rows.end())
        return false;
    // No pane exists for a row whose jaw is not shown, and the call then fails before it has moved
    // the cursor.
    SimElement* pane = s.real_pane(automation_id);
    if (!pane)
        return false;
    it->second.click_cell(cell);
    // The pane gets the focus first, so it keeps it when the row has no edits; otherwise the next
    // call moves it to the cell's edit, from which keys bubble up to the pane.
    s.desktop.set_focus(*pane);
    s.focus_cursor_cell(automation_id, *pane);
    return true;
}

// The pointer leads into the open dialog's rows and is dead once the dialog closes. The lock is
// released on return, so the row must not be read while another thread is typing.
const PerioRow* ExactApp::row(const std::string& automation_id) const {
    std::lock_guard lock(state_->desktop.mutex());
    auto it = state_->rows.find(automation_id);
    return it == state_->rows.end() ? nullptr : &it->second;
}

}  // namespace kelm::platform::sim::exact
