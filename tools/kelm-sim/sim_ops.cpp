#include "sim_ops.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/text/utf.hpp"
#include "platform/command_line.hpp"

namespace kelm::sim {

namespace json = base::json;
namespace sim = platform::sim;

namespace {

json::Value cell_json(const std::string& pane, const sim::exact::ChartCell& c) {
    json::Value value = c.dash ? json::Value("-") : json::Value(c.value);
    // Mobility panes hold grades only.
    if (pane == "32024" || pane == "32025")
        return json::Object{{"value", value}};
    return json::Object{{"value", value}, {"bleeding", c.bleeding}, {"suppuration", c.suppuration}};
}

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
        line = platform::build_command_line(r.command_line, {});
        if (!r.parameters.empty())
            line += u" " + r.parameters;
    }
    json::Value application;
    if (r.application_name)
        application = base::text::utf16_to_utf8(*r.application_name);
    return json::Object{{"application_name", application},
                        {"command_line", base::text::utf16_to_utf8(line)},
                        {"via", shell ? "shell_execute" : "create_process"}};
}

Result<std::vector<int>> teeth(const json::Value& args) {
    std::vector<int> out;
    const json::Value* list = args.find("missing_teeth");
    if (!list || list->is_null())
        return out;
    if (!list->is_array())
        return err("missing_teeth must be a list of tooth numbers");
    for (const auto& t : *list->as_array()) {
        auto n = t.as_i64();
        if (!n || *n < 11 || *n > 48)
            return err("missing_teeth must be a list of tooth numbers");
        out.push_back(static_cast<int>(*n));
    }
    return out;
}

}  // namespace

Result<json::Value> run_sim_op(World& w, std::string_view op, const json::Value& args) {
    if (op == "exact.start") {
        if (!w.exact->running())
            w.exact->start();
        return json::Value(json::Object{{"hwnd", w.exact->main_window()}});
    }
    if (op == "exact.open_patient") {
        const std::string* name = args["name"].as_string();
        if (!name)
            return err("exact.open_patient needs a name");
        if (!w.exact->running())
            return err("EXACT is not running");
        KELM_TRY(std::vector<int> missing, teeth(args));
        const json::Value& birth = args["date_of_birth"];
        if (!birth.is_null() && !birth.as_string())
            return err("exact.open_patient's date_of_birth is a text");
        if (const std::string* dob = birth.as_string())
            w.exact->open_patient(*name, std::move(missing), *dob);
        else
            w.exact->open_patient(*name, std::move(missing));
        return json::Value(nullptr);
    }
    if (op == "exact.saved_chart") {
        auto chart = w.exact->saved_chart();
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
    if (op == "exact.perio_dialog_tree") {
        auto tree = w.exact->perio_dialog_tree();
        return tree ? element_json(*tree) : json::Value(nullptr);
    }
    if (op == "exact.perio_dialog_open")
        return json::Value(w.exact->perio_dialog() != 0);
    if (op == "exact.refuse_save") {
        const std::string* message = args["message"].as_string();
        if (!message)
            return err("exact.refuse_save needs a message");
        w.exact->refuse_save(*message);
        return json::Value(nullptr);
    }
    if (op == "window.cover") {
        const auto x = args["x"].as_i64();
        const auto y = args["y"].as_i64();
        const auto width = args["width"].as_i64();
        const auto height = args["height"].as_i64();
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
            return err("window.cover needs {\"x\", \"y\", \"width\", \"height\"} in pixels");
        const auto left = static_cast<int>(*x);
        const auto top = static_cast<int>(*y);
        const platform::Hwnd h = w.desktop->create_window(sim::WindowSpec{
            .title = u"Reminder",
            .class_name = u"ReminderPopup",
            .rect = {left, top, left + static_cast<int>(*width), top + static_cast<int>(*height)},
            .frame = {0, 0, 0, 0},
            .process_id = w.desktop->add_process(u"Reminder.exe"),
            .no_activate = true});
        return json::Value(json::Object{{"hwnd", h}});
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
    if (op == "wait_idle") {
        // Real-time polling of the tool itself; the program's own pauses run on the virtual clock.
        while (w.busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return json::Value(nullptr);
    }
    if (op == "input.hold") {
        const auto after = args["after"].as_i64();
        if (!after || *after < 0)
            return err(std::string("input.hold needs {\"after\": N}, N a count of input calls"));
        w.desktop->hold_input(static_cast<std::size_t>(*after));
        return json::Value(nullptr);
    }
    if (op == "input.wait_held") {
        w.desktop->wait_input_held();
        return json::Value(nullptr);
    }
    if (op == "input.release") {
        w.desktop->release_input();
        return json::Value(nullptr);
    }
    if (op == "clock.now")
        return json::Value(w.clock->now_ms());
    return err(fmt::format("unknown sim operation `{}`", op));
}

}  // namespace kelm::sim
