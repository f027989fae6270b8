#include "shell/plugins/process.hpp"

#include "shell/args.hpp"

namespace kelm::shell::plugins {

bool ProcessPlugin::invoke(std::string_view command, const Invocation& inv) {
    if (!inv.app().valid() || (command != "exit" && command != "restart"))
        return false;
    Host& host = inv.app().app().host();
    Result<void> r;
    if (command == "exit") {
        auto code = args::read_optional<std::int32_t>(inv, "code");
        if (!code.ok())
            return inv.reject(code.error()), true;
        r = host.exit(code->value_or(0));
    } else {
        r = host.restart();
    }
    // Hosts end the loop after the current callback, so the answer still reaches the page.
    (void)inv.answer(std::move(r));
    return true;
}

}  // namespace kelm::shell::plugins
