/*
 * Answers the shell's built-in commands about the application, its events and its windows. Each
 * plugin finds the app behind the call, matches the command name, then resolves, rejects or hands
 * a Result to inv.answer. A return of true means the call has been answered, false that this
 * plugin left it alone, so a new branch must keep the two in step. The plugins hold no state:
 * listeners, windows and the host are reached through the app.
 */
#include "shell/core_plugins.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "base/json/debug.hpp"
#include "shell/args.hpp"

namespace kelm::shell {

namespace json = base::json;

namespace {

// The app the call came through; every invocation carries it.
App* app_of(const Invocation& inv) {
    // An invalid handle gives null, on which each plugin returns false before it looks at the
    // command.
    return inv.app().valid() ? &inv.app().app() : nullptr;
}

class AppPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "app"; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        App* app = app_of(inv);
        if (!app)
            return false;
        const AppConfig& c = app->config();
        // These commands read no arguments, so whatever the page sends along is ignored.
        if (command == "name")
            inv.resolve(c.name);
        else if (command == "version")
            inv.resolve(c.version);
        else if (command == "identifier")
            inv.resolve(c.identifier);
        else
            return false;
        return true;
    }
};

// The event name of a call, checked.
Result<std::string> event_name(const Invocation& inv) {
    KELM_TRY(std::string event, args::read<std::string>(inv, "event"));
    // A missing or wrongly typed `event` has already failed in the read above; this refuses a
    // string that is no event name, in the same error form.
    if (!valid_event_name(event))
        return err(args::invalid_args(
            "event", inv.command(),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    return event;
}

// A window label from an emit_to target: a plain label, or {"kind": ..., "label": ...}.
Result<std::string> target_label(const Invocation& inv) {
    KELM_TRY(const json::Value* t, args::member(inv, "target"));
    if (const std::string* s = t->as_string())
        return *s;
    // Only `label` is looked at: {"kind":"Window","label":"main"} and {"label":"main"} both give
    // "main".
    if (const json::Value* label = t->find("label"))
        if (const std::string* s = label->as_string())
            return *s;
    return err(args::invalid_args("target", inv.command(), "expected a window label"));
}

class EventPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "event"; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        App* app = app_of(inv);
        if (!app)
            return false;
        if (command == "listen") {
            auto event = event_name(inv);
            // The comma rejects first and then yields true: a refused call is an answered one.
            if (!event.ok())
                return inv.reject(event.error()), true;
            // The listener is recorded for the calling window, and what add returns goes to the
            // page, which names it as `eventId` to unlisten.
            inv.resolve(app->listeners().add(inv.window_label(), *event));
        } else if (command == "unlisten") {
            auto event = event_name(inv);
            if (!event.ok())
                return inv.reject(event.error()), true;
            auto id = args::read<std::uint32_t>(inv, "eventId");
            if (!id.ok())
                return inv.reject(id.error()), true;
            // Removing a listener that is already gone is not an error.
            app->listeners().remove(*event, *id);
            inv.resolve(nullptr);
        } else if (command == "emit" || command == "emit_to") {
            auto event = event_name(inv);
            if (!event.ok())
                return inv.reject(event.error()), true;
            const json::Value* body = inv.args();
            const json::Value* payload = body ? body->find("payload") : nullptr;
            // event_name has already refused a byte body, so this is null only when the page sent
            // no payload or a null one; the event then goes out with a JSON null.
            const json::Value& p = payload ? *payload : json::null_value();
            if (command == "emit") {
                (void)inv.answer(inv.app().emit(*event, p));
            } else {
                // The target is read for emit_to alone, so a plain emit never fails over one.
                auto label = target_label(inv);
                if (!label.ok())
                    return inv.reject(label.error()), true;
                (void)inv.answer(inv.app().emit_to(*label, *event, p));
            }
        } else {
            return false;
        }
        return true;
    }
};

class WindowPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    bool invoke(std::string_view command, const Invocation& inv) override {
        App* app = app_of(inv);
        if (!app)
            return false;
        if (command == "close" || command == "destroy" || command == "start_dragging") {
            // The page names its window; without a label the call is about the caller's own.
            auto label = args::read_optional<std::string>(inv, "label");
            // A label of the wrong type is refused and not taken as missing, or a faulty call
            // would close the caller's own window.
            if (!label.ok())
                return inv.reject(label.error()), true;
            std::string target = label->value_or(inv.window_label());
            // A drag goes to the host by label, while close and destroy look the window up first
            // and both end in the same close().
            if (command == "start_dragging") {
                (void)inv.answer(app->host().start_dragging(target));
                return true;
            }
            auto window = inv.app().get_window(target);
            // The label comes from the page, so its control characters are escaped before it
            // enters the message.
            if (!window)
                return inv.reject(
                           fmt::format("window not found: {}", json::escape_controls(target))),
                       true;
            (void)inv.answer(window->close());
        } else if (command == "primary_monitor") {
            auto m = inv.app().primary_monitor();
            if (!m.ok())
                return inv.reject(m.error()), true;
            // Two layers are unwrapped: a failed Result is rejected above, while an empty optional
            // means that no monitor is known and gives the page null.
            if (!*m) {
                inv.resolve(nullptr);
            } else {
                json::Object o;
                // A 3840 x 2160 monitor at scale 1.5 reaches the page as a size of width 3840 and
                // height 2160 with a scaleFactor of 1.5.
                o["size"] = json::Object{{"width", (*m)->width}, {"height", (*m)->height}};
                o["scaleFactor"] = (*m)->scale_factor;
                inv.resolve(std::move(o));
            }
        } else {
            return false;
        }
        return true;
    }
};

}  // namespace

// Each call makes new instances; as they hold no state, two sets would behave alike.
std::vector<std::shared_ptr<Plugin>> make_core_plugins() {
    return {std::make_shared<AppPlugin>(), std::make_shared<EventPlugin>(),
            std::make_shared<WindowPlugin>()};
}

}  // namespace kelm::shell
