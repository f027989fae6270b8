/*
 * Carries out one simulator operation, chosen by name, and answers with JSON. run_sim_op compares
 * the name with the known ones, checks the arguments, and then acts on the simulated application,
 * the desktop or the clock that World holds. The helpers before it read shared argument shapes or
 * turn recorded input, launches, charts and dialog elements into JSON. A malformed argument comes
 * back as an error before the simulated state changes, and an operation with nothing to report
 * answers null.
 */
#include "sim_ops.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <map>
#include <thread>

#include "base/text/utf.hpp"
#include "platform/command_line.hpp"

namespace kelm::sim {

namespace json = base::json;
namespace sim = platform::sim;

namespace {

// The dash wins over the number, so "value" is either the text "-" or c.value and a reader must
// accept both types. A cell with value 4 and dash unset gives {"value": 4} plus the two flags
// where the pane has them.
json::Value cell_json(const std::string& pane, const sim::exact::ChartCell& c) {
    json::Value value = c.dash ? json::Value("-") : json::Value(c.value);
    // Mobility panes hold grades only.
    if (pane == "32024" || pane == "32025")
        return json::Object{{"value", value}};
    return json::Object{{"value", value}, {"bleeding", c.bleeding}, {"suppuration", c.suppuration}};
}

// Walks the tree depth first: the children are converted, in their own order, before the element
// that takes them over. Bounds change from edges to a size on the way, so left 10 and right 110
// become x 10 and width 100.
json::Value element_json(const sim::exact::DialogElement& e) {
    json::Array children;
    for (const auto& c : e.children)
        children.push_back(element_json(c));
    return json::Object{{"name", e.name},
                        {"automation_id", e.automation_id},
                        {"control_type", e.control_type},
                        {"bounds", json::Object{{"x", e.bounds.left},
                                                {"y", e.bounds.top},
                                                {"width", e.bounds.right - e.bounds.left},
                                                {"height", e.bounds.bottom - e.bounds.top}}},
                        {"children", std::move(children)}};
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a button is added. The last return covers values outside the switch and reports them as
// left.
std::string_view button_name(sim::Button b) {
    switch (b) {
        case sim::Button::Left:
            return "left";
        case sim::Button::Right:
            return "right";
        case sim::Button::Middle:
            return "middle";
    }
    return "left";
}

// The record's kind decides the shape of the answer: mouse records carry position, button and
// wheel fields, and the others carry key fields. Readers should look at "kind" before they expect
// a field.
json::Value input_json(const sim::InputRecord& r) {
    if (r.kind == sim::InputRecord::Kind::Mouse)
        return json::Object{
            {"kind", "mouse"},
            {"x", r.pointer.x},
            {"y", r.pointer.y},
            {"button", r.button ? json::Value(std::string(button_name(*r.button))) : json::Value()},
            {"down", r.down},
            {"up", r.up},
            {"wheel", json::Value(r.wheel)},
            {"hwheel", json::Value(r.hwheel)}};
    // The unit and the virtual key are separate optionals, so each is filled on its own; without a
    // unit, "char" keeps the default value.
    json::Value ch;
    if (r.unit)
        ch = base::text::utf16_to_utf8(std::u16string(1, *r.unit));
    return json::Object{{"kind", "key"},
                        {"vk", r.vk ? json::Value(*r.vk) : json::Value()},
                        {"char", ch},
                        {"up", r.key_up}};
}

// A shell execute shows as the command line its file and parameters make.
json::Value launch_json(const sim::LaunchRecord& r) {
    const bool shell = r.via == sim::LaunchRecord::Via::ShellExecute;
    std::u16string line = r.command_line;
    if (shell) {
        // The empty argument list makes this build the program part alone. The parameters of a
        // shell execute are already one string, so they are appended as they stand: /a "b c" keeps
        // its own quotes and is not quoted a second time.
        line = platform::build_command_line(r.command_line, {});
        if (!r.parameters.empty())
            line += u" " + r.parameters;
    }
    // Stays at the default value when no application name was given, which keeps that case apart
    // from a name that is an empty text.
    json::Value application;
    if (r.application_name)
        application = base::text::utf16_to_utf8(*r.application_name);
    return json::Object{{"application_name", application},
                        {"command_line", base::text::utf16_to_utf8(line)},
                        {"via", shell ? "shell_execute" : "create_process"}};
}

// Serves both the saved chart and the current cells. No chart gives null, while a chart without
// panes gives {"panes": {}}, so a caller can tell the two apart. Cells keep the order they have in
// their pane.
json::Value chart_json(const std::optional<sim::exact::SavedChart>& chart) {
    if (!chart)
        return json::Value(nullptr);
    json::Object panes;
    for (const auto& [id, cells] : chart->panes) {
        json::Array a;
        for (const auto& c : cells)
            a.push_back(cell_json(id, c));
        panes[id] = std::move(a);
    }
    return json::Value(json::Object{{"panes", std::move(panes)}});
}

// The unicode flag decides which field is filled: "char" for a text unit or "vk" for a virtual
// key, not both. That differs from input_json, where the two are independent.
json::Value key_json(const sim::KeyDelivery& d) {
    json::Value ch;
    if (d.event.unicode)
        ch = base::text::utf16_to_utf8(std::u16string(1, d.event.unit));
    return json::Object{{"title", base::text::utf16_to_utf8(d.title)},
                        {"automation_id", base::text::utf16_to_utf8(d.automation_id)},
                        {"char", ch},
                        {"vk", d.event.unicode ? json::Value() : json::Value(d.event.vk)},
                        {"up", d.event.up}};
}

// Turns a position and a size into edges: x 100, y 50, width 300 and height 200 give the edges
// 100, 50, 400 and 250. The position may be negative, but width and height must be above zero. The
// operation's name is passed in so that the error names the operation that was called.
Result<platform::Rect> rect_arg(std::string_view op, const json::Value& args) {
    const auto x = args["x"].as_i64();
    const auto y = args["y"].as_i64();
    const auto width = args["width"].as_i64();
    const auto height = args["height"].as_i64();
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return err(fmt::format("{} needs {{\"x\", \"y\", \"width\", \"height\"}} in pixels", op));
    const auto left = static_cast<int>(*x);
    const auto top = static_cast<int>(*y);
    return platform::Rect{left, top, left + static_cast<int>(*width),
                          top + static_cast<int>(*height)};
}

// Reads a list of tooth numbers under the given key. A list that is absent or null counts as empty
// and is no error. Order and duplicates are kept.
Result<std::vector<int>> teeth(const json::Value& args, const char* key = "missing_teeth") {
    std::vector<int> out;
    const json::Value* list = args.find(key);
    if (!list || list->is_null())
        return out;
    if (!list->is_array())
        return err(fmt::format("{} must be a list of tooth numbers", key));
    for (const auto& t : *list->as_array()) {
        auto n = t.as_i64();
        // Both limits are included: 11 and 48 pass, 10 and 49 do not. One bad entry refuses the
        // whole list, so a caller does not act on part of it.
        if (!n || *n < 11 || *n > 48)
            return err(fmt::format("{} must be a list of tooth numbers", key));
        out.push_back(static_cast<int>(*n));
    }
    return out;
}

}  // namespace

// Names are matched exactly, and each branch ends in a return, so a new operation must be added
// before the final error. The members of w are used without a null check, so World has to be fully
// set up before the first call.
Result<json::Value> run_sim_op(World& w, std::string_view op, const json::Value& args) {
    if (op == "exact.start") {
        // Starting twice is harmless: when it already runs, the answer is just the handle of its
        // main window.
        if (!w.exact->running())
            w.exact->start();
        return json::Value(json::Object{{"hwnd", w.exact->main_window()}});
    }
    if (op == "exact.open_patient") {
        const std::string* name = args["name"].as_string();
        if (!name)
            return err("exact.open_patient needs a name");
        // Checked here because the result of open_patient is not looked at. Operations that open a
        // box or a window rely on a null handle to learn the same thing.
        if (!w.exact->running())
            return err("EXACT is not running");
        KELM_TRY(std::vector<int> missing, teeth(args));
        // An absent or null date selects the call without a date, a text selects the call with
        // one, and another type is refused. An empty text still counts as a date that was given.
        const json::Value& birth = args["date_of_birth"];
        if (!birth.is_null() && !birth.as_string())
            return err("exact.open_patient's date_of_birth is a text");
        if (const std::string* dob = birth.as_string())
            w.exact->open_patient(*name, std::move(missing), *dob);
        else
            w.exact->open_patient(*name, std::move(missing));
        return json::Value(nullptr);
    }
    if (op == "exact.saved_chart")
        return chart_json(w.exact->saved_chart());
    if (op == "exact.last_cells")
        return chart_json(w.exact->current_cells());
    // Null means that no patient was saved; a saved patient without a birth date still gives an
    // object with its name.
    if (op == "exact.saved_patient") {
        auto patient = w.exact->saved_patient();
        if (!patient)
            return json::Value(nullptr);
        return json::Value(json::Object{
            {"name", patient->name},
            {"date_of_birth",
             patient->date_of_birth ? json::Value(*patient->date_of_birth) : json::Value()}});
    }
    if (op == "exact.title") {
        const std::string* name = args["name"].as_string();
        const json::Value& dob = args["dob"];
        // This check also guards the dereference of dob.as_string() further down: past it, a dob
        // that is not null must be a text.
        if (!name || !(dob.is_null() || dob.as_string()))
            return err("exact.title needs {\"name\"} and a \"dob\" text or null");
        if (!w.exact->running())
            return err("EXACT is not running");
        w.exact->show_title(
            *name, dob.is_null() ? std::nullopt : std::optional<std::string>(*dob.as_string()));
        return json::Value(nullptr);
    }
    if (op == "exact.cell_format") {
        const std::string* format = args["format"].as_string();
        static const std::map<std::string, sim::exact::CellFormat> formats = {
            {"plain", sim::exact::CellFormat::Plain},
            {"zero_pad", sim::exact::CellFormat::ZeroPad},
            {"space_before", sim::exact::CellFormat::SpaceBefore},
            {"space_after", sim::exact::CellFormat::SpaceAfter}};
        // A format that is missing or not a text goes to end() as well, so it ends in the same
        // error as an unknown name.
        const auto it = format ? formats.find(*format) : formats.end();
        if (it == formats.end())
            return err(
                "exact.cell_format needs {\"format\": \"plain\", \"zero_pad\", "
                "\"space_before\" or \"space_after\"}");
        w.exact->set_cell_format(it->second);
        return json::Value(nullptr);
    }
    if (op == "exact.readable_rows") {
        // Null or absent rows are passed on as nullopt and an empty list as an empty vector, which
        // keeps "no list" and "a list of no rows" apart.
        const json::Value& rows = args["rows"];
        if (rows.is_null()) {
            w.exact->set_readable_rows(std::nullopt);
            return json::Value(nullptr);
        }
        std::vector<std::string> ids;
        // The braces of the loop close its inner if, so the else below belongs to this test and
        // refuses anything that is not a list. The ids are gathered in full before they are handed
        // over, so one bad entry changes nothing.
        if (rows.is_array())
            for (const auto& r : *rows.as_array()) {
                if (!r.as_string())
                    return err("exact.readable_rows needs {\"rows\": [automation ids] or null}");
                ids.push_back(*r.as_string());
            }
        else
            return err("exact.readable_rows needs {\"rows\": [automation ids] or null}");
        w.exact->set_readable_rows(std::move(ids));
        return json::Value(nullptr);
    }
    if (op == "exact.duplicate_pane") {
        const std::string* row = args["row"].as_string();
        const json::Value& offscreen = args["offscreen"];
        const json::Value& enabled = args["enabled"];
        // Both flags must be given; they have no defaults here, unlike those of
        // exact.extra_window.
        if (!row || !offscreen.is_bool() || !enabled.is_bool())
            return err(
                "exact.duplicate_pane needs {\"row\", \"offscreen\": BOOL, \"enabled\": BOOL}");
        w.exact->add_duplicate_pane(*row, *offscreen.as_bool(), *enabled.as_bool());
        return json::Value(nullptr);
    }
    if (op == "exact.prefill") {
        const json::Value& cells = args["cells"];
        const char* usage = "exact.prefill needs {\"cells\": {row: {cell index: value, ...}, ...}}";
        if (!cells.is_object())
            return err(usage);
        // Filled completely before prefill is called, so an error halfway through applies no
        // cells. For {"32024": {"3": 2}} it holds the value 2 at cell 3 of row 32024. A row whose
        // object is empty gets no entry.
        std::map<std::string, std::map<std::size_t, int>> values;
        for (const auto& [row, by_cell] : *cells.as_object()) {
            if (!by_cell.is_object())
                return err(usage);
            for (const auto& [index, value] : *by_cell.as_object()) {
                const auto v = value.as_i64();
                std::size_t at = 0;
                // JSON keys are texts, so the cell index has to be parsed. Comparing end with the
                // end of the key refuses trailing characters: "7" passes and "7a" does not. An
                // empty key and "-1" fail in from_chars itself, as the type is unsigned. "3" and
                // "03" mean the same cell, and the one read later wins.
                const auto [end, ec] =
                    std::from_chars(index.data(), index.data() + index.size(), at);
                if (!v || ec != std::errc() || end != index.data() + index.size())
                    return err(usage);
                values[row][at] = static_cast<int>(*v);
            }
        }
        w.exact->prefill(std::move(values));
        return json::Value(nullptr);
    }
    if (op == "exact.focused_cell") {
        const auto at = w.exact->focused_cell();
        if (!at)
            return json::Value(nullptr);
        return json::Value(json::Object{{"row", at->row},
                                        {"tooth", at->tooth},
                                        {"site", static_cast<std::int64_t>(at->site)},
                                        {"cell", static_cast<std::int64_t>(at->cell)}});
    }
    if (op == "exact.close_patient") {
        if (!w.exact->running())
            return err("EXACT is not running");
        w.exact->close_patient();
        return json::Value(nullptr);
    }
    if (op == "exact.message_box") {
        const std::string* message = args["message"].as_string();
        if (!message)
            return err("exact.message_box needs a message");
        // A null handle is the sign that no box could be shown, and it is reported as the
        // application not running.
        const platform::Hwnd box = w.exact->show_message_box(*message);
        if (!box)
            return err("EXACT is not running");
        return json::Value(json::Object{{"hwnd", box}});
    }
    if (op == "exact.extra_window") {
        const char* usage =
            "exact.extra_window needs {\"x\", \"y\", \"width\", \"height\", \"title\", "
            "\"class_name\"} and may have {\"visible\", \"no_activate\", \"tool_window\"} true or "
            "false";
        KELM_TRY(platform::Rect rect, rect_arg(op, args));
        const std::string* title = args["title"].as_string();
        const std::string* class_name = args["class_name"].as_string();
        const json::Value& visible = args["visible"];
        const json::Value& no_activate = args["no_activate"];
        const json::Value& tool_window = args["tool_window"];
        // The title may be empty but the class name may not. A flag may be left out or null, but
        // one of another type is an error and does not fall back to its default.
        if (!title || !class_name || class_name->empty() ||
            !(visible.is_null() || visible.is_bool()) ||
            !(no_activate.is_null() || no_activate.is_bool()) ||
            !(tool_window.is_null() || tool_window.is_bool()))
            return err(std::string(usage));
        // Flags that were left out get their defaults here: visible becomes true, no_activate and
        // tool_window become false. Each is_bool test comes first, so as_bool is dereferenced just
        // for a real boolean.
        const platform::Hwnd h = w.exact->show_extra_window(
            {.rect = rect,
             .title = base::text::utf8_to_utf16(*title),
             .class_name = base::text::utf8_to_utf16(*class_name),
             .visible = !visible.is_bool() || *visible.as_bool(),
             .no_activate = no_activate.is_bool() && *no_activate.as_bool(),
             .tool_window = tool_window.is_bool() && *tool_window.as_bool()});
        if (!h)
            return err("EXACT is not running");
        return json::Value(json::Object{{"hwnd", h}});
    }
    if (op == "exact.message_box_at_ok") {
        const std::string* message = args["message"].as_string();
        // An empty text is refused here, though exact.message_box accepts one.
        if (!message || message->empty())
            return err("exact.message_box_at_ok needs a message");
        w.exact->show_message_box_at_ok(*message);
        return json::Value(nullptr);
    }
    if (op == "exact.message_boxes") {
        // With no box open the answer is an empty list, not null.
        json::Array boxes;
        for (const auto& [hwnd, text] : w.exact->open_message_boxes())
            boxes.emplace_back(json::Object{{"hwnd", hwnd}, {"message", text}});
        return json::Value(std::move(boxes));
    }
    if (op == "exact.header_mode") {
        const auto mode = args["mode"].as_i64();
        // The range has to be checked before the cast, because static_cast turns a number into the
        // enum without testing that it names a mode.
        if (!mode || *mode < 0 || *mode > 2)
            return err("exact.header_mode needs {\"mode\": 0, 1 or 2}");
        w.exact->set_header_mode(static_cast<sim::exact::HeaderMode>(*mode));
        return json::Value(nullptr);
    }
    if (op == "exact.header_read_fault") {
        KELM_TRY(std::vector<int> failing, teeth(args, "teeth"));
        const auto code = args["code"].as_i64();
        // Zero is refused because it is S_OK, a success code, and would not describe a failed
        // read. The list of teeth may be left out, which passes an empty list on.
        if (!code || *code == 0)
            return err("exact.header_read_fault needs {\"teeth\": [..], \"code\": HRESULT}");
        // Going through 32 unsigned bits lets the code be written either way: 2147942405 and
        // -2147024891 both end as the same HRESULT.
        w.exact->fail_header_reads(
            std::move(failing), static_cast<platform::Hresult>(static_cast<std::uint32_t>(*code)));
        return json::Value(nullptr);
    }
    if (op == "exact.cells_readable") {
        const json::Value& readable = args["readable"];
        if (!readable.is_bool())
            return err("exact.cells_readable needs {\"readable\": true or false}");
        w.exact->set_cells_readable(*readable.as_bool());
        return json::Value(nullptr);
    }
    if (op == "exact.cancel_broken") {
        const json::Value& broken = args["broken"];
        if (!broken.is_bool())
            return err("exact.cancel_broken needs {\"broken\": true or false}");
        w.exact->break_cancel(*broken.as_bool());
        return json::Value(nullptr);
    }
    if (op == "exact.focus_row") {
        const std::string* id = args["automation_id"].as_string();
        // A cell that is absent or null means cell 0. A value that is no integer leaves the
        // optional empty and fails the check below, so it does not silently become 0.
        const auto cell =
            args["cell"].is_null() ? std::optional<std::int64_t>(0) : args["cell"].as_i64();
        if (!id || !cell || *cell < 0)
            return err("exact.focus_row needs {\"automation_id\"} and a cell number from 0");
        // The call itself reports whether the row could be focused, so a row the dialog does not
        // show becomes an error and not a null answer.
        if (!w.exact->focus_row(*id, static_cast<std::size_t>(*cell)))
            return err(fmt::format("EXACT's open dialog shows no row {}", *id));
        return json::Value(nullptr);
    }
    if (op == "exact.perio_dialog_tree") {
        auto tree = w.exact->perio_dialog_tree();
        return tree ? element_json(*tree) : json::Value(nullptr);
    }
    if (op == "exact.perio_dialog_open")
        return json::Value(w.exact->perio_dialog() != 0);
    if (op == "exact.refuse_save") {
        const std::string* message = args["message"].as_string();
        const json::Value& box = args["message_box"];
        if (!message || !(box.is_null() || box.is_bool()))
            return err("exact.refuse_save needs a message (and message_box true or false)");
        // Needs an explicit true; a message_box that is absent, null or false takes the plain
        // refusal.
        if (box.is_bool() && *box.as_bool())
            w.exact->refuse_save_with_message_box(*message);
        else
            w.exact->refuse_save(*message);
        return json::Value(nullptr);
    }
    if (op == "window.cover") {
        KELM_TRY(platform::Rect rect, rect_arg(op, args));
        // The window is created with no_activate, and this branch neither activates it nor moves
        // the focus, in contrast to window.popup. Its frame is set to zeros, where the popup keeps
        // the default of WindowSpec.
        const platform::Hwnd h = w.desktop->create_window(
            sim::WindowSpec{.title = u"Reminder",
                            .class_name = u"ReminderPopup",
                            .rect = rect,
                            .frame = {0, 0, 0, 0},
                            .process_id = w.desktop->add_process(u"Reminder.exe"),
                            .no_activate = true});
        return json::Value(json::Object{{"hwnd", h}});
    }
    if (op == "window.popup") {
        KELM_TRY(platform::Rect rect, rect_arg(op, args));
        // Held until the branch returns, so another thread that takes this mutex cannot find the
        // window before its edit exists and has the focus.
        std::lock_guard lock(w.desktop->mutex());
        const platform::Hwnd h = w.desktop->create_window(
            sim::WindowSpec{.title = u"Messenger",
                            .class_name = u"MessengerPopup",
                            .rect = rect,
                            .process_id = w.desktop->add_process(u"Messenger.exe")});
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        // The bounds count from the window's own corner, not from the screen: a popup of 300 by
        // 200 gets an edit from 10, 40 to 290, 190. The edit has a positive size if the popup is
        // wider than 20 and higher than 50.
        auto& edit = w.desktop->root(h).add({.automation_id = u"MessageText",
                                             .control_type = u"edit",
                                             .bounds = {10, 40, width - 10, height - 10},
                                             .fill = sim::Color{255, 255, 255}});
        edit.has_value_pattern = true;
        // An edit keeps what is typed into it.
        edit.on_key = [&edit](const sim::KeyEvent& ev) {
            if (!ev.up && ev.unicode)
                edit.value.push_back(ev.unit);
        };
        // Activation picks the window, and the focus then picks the edit inside it, so typed text
        // has a receiver.
        w.desktop->activate(h);
        w.desktop->set_focus(edit);
        return json::Value(json::Object{{"hwnd", h}});
    }
    if (op == "window.destroy") {
        const auto h = args["hwnd"].as_i64();
        // A handle that no longer belongs to a window is an error here, so destroying the same
        // window twice fails the second time.
        if (!h || !w.desktop->is_window(static_cast<platform::Hwnd>(*h)))
            return err("window.destroy needs {\"hwnd\"} of a window");
        w.desktop->destroy_window(static_cast<platform::Hwnd>(*h));
        return json::Value(nullptr);
    }
    if (op == "window.enabled") {
        const auto h = args["hwnd"].as_i64();
        if (!h || !w.desktop->is_window(static_cast<platform::Hwnd>(*h)))
            return err("window.enabled needs {\"hwnd\"} of a window");
        return json::Value(w.desktop->enabled(static_cast<platform::Hwnd>(*h)));
    }
    // Shows where keys arrived, by title and automation id; input_log shows the input records,
    // which carry no receiver.
    if (op == "key_deliveries") {
        json::Array a;
        for (const auto& d : w.desktop->key_deliveries())
            a.push_back(key_json(d));
        return json::Value(std::move(a));
    }
    if (op == "path.short_name") {
        const std::string* path = args["path"].as_string();
        const std::string* name = args["short_name"].as_string();
        // The path needs a backslash because the short name stands for its last part within a
        // folder, and so the name itself must hold no separator. C:\Program Files with PROGRA~1
        // passes; C:\PROGRA~1 as the short name does not.
        if (!path || !name || path->find('\\') == std::string::npos || name->empty() ||
            name->find_first_of("\\/") != std::string::npos)
            return err(std::string(
                "path.short_name needs {\"path\": a full path written long, \"short_name\": its "
                "8.3 name in its folder}"));
        w.desktop->set_short_name(base::text::utf8_to_utf16(*path),
                                  base::text::utf8_to_utf16(*name));
        return json::Value(nullptr);
    }
    if (op == "path.link") {
        const std::string* path = args["path"].as_string();
        const std::string* target = args["target"].as_string();
        if (!path || !target || path->empty() || target->empty())
            return err(std::string(
                "path.link needs {\"path\": the link's full path, \"target\": where it leads}"));
        // The link comes first and the place it leads to second; both are texts, so swapping them
        // would still compile.
        w.desktop->set_link(base::text::utf8_to_utf16(*path), base::text::utf8_to_utf16(*target));
        return json::Value(nullptr);
    }
    if (op == "fault.add") {
        const std::string* name = args["call"].as_string();
        // A missing name and an unknown one both end as nullopt and share one error.
        const auto call = name ? sim::call_named(*name) : std::nullopt;
        if (!call)
            return err("fault.add needs {\"call\"}: the name of a facade call");
        // Fields that are left out keep the defaults of Fault, so a request with just "call" is
        // complete. As with header faults, the code may be written as a negative number, since the
        // cast keeps its low 32 bits.
        sim::Fault fault;
        if (const auto code = args["code"].as_i64())
            fault.code = static_cast<std::uint32_t>(*code);
        if (const auto skip = args["skip"].as_i64())
            fault.skip = static_cast<int>(*skip);
        if (const auto times = args["times"].as_i64())
            fault.times = static_cast<int>(*times);
        w.desktop->faults().add(*call, fault);
        return json::Value(nullptr);
    }
    if (op == "fault.clear") {
        w.desktop->faults().clear();
        return json::Value(nullptr);
    }
    if (op == "input_log") {
        json::Array a;
        for (const auto& r : w.desktop->input_log())
            a.push_back(input_json(r));
        return json::Value(std::move(a));
    }
    if (op == "launched") {
        json::Array a;
        for (const auto& r : w.desktop->launches())
            a.push_back(launch_json(r));
        return json::Value(std::move(a));
    }
    if (op == "opened") {
        json::Array a;
        for (auto& address : w.desktop->opened_addresses())
            a.push_back(json::Value(std::move(address)));
        return json::Value(std::move(a));
    }
    // Answers at once when nothing is busy and otherwise blocks the calling thread, with no time
    // limit. The work it waits for must therefore run on another thread.
    if (op == "wait_idle") {
        // Real-time polling of the tool itself; the program's own pauses run on the virtual clock.
        while (w.busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return json::Value(nullptr);
    }
    if (op == "input.hold") {
        const auto after = args["after"].as_i64();
        // Zero is a valid count. Negative numbers must be stopped before the cast, because -1 as
        // std::size_t would become the largest count there is.
        if (!after || *after < 0)
            return err(std::string("input.hold needs {\"after\": N}, N a count of input calls"));
        w.desktop->hold_input(static_cast<std::size_t>(*after));
        return json::Value(nullptr);
    }
    if (op == "input.wait_held") {
        w.desktop->wait_input_held();
        return json::Value(nullptr);
    }
    if (op == "input.step") {
        // The count follows the same rule as in input.hold: zero passes and a negative number is
        // refused.
        const auto after = args["after"].as_i64();
        if (!after || *after < 0)
            return err(std::string("input.step needs {\"after\": N}, N a count of input calls"));
        w.desktop->step_input(static_cast<std::size_t>(*after));
        return json::Value(nullptr);
    }
    if (op == "input.release") {
        w.desktop->release_input();
        return json::Value(nullptr);
    }
    // Reads the clock that World holds, not the real time that wait_idle sleeps on.
    if (op == "clock.now")
        return json::Value(w.clock->now_ms());
    // A misspelt name ends here as an error, so it cannot be taken for an operation that answers
    // null.
    return err(fmt::format("unknown sim operation `{}`", op));
}

}  // namespace kelm::sim
