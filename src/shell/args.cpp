/*
 * Finds one member of a command's JSON arguments and words the argument error when it is absent;
 * the typed readers in the header build on both functions, so their refusals share one form.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

namespace kelm::shell::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<const base::json::Value*> member(const Invocation& inv, std::string_view key) {
    const base::json::Value* body = inv.args();
    if (!body)
        return err(invalid_args(key, inv.command(),
                                fmt::format("command {} expected a value for key {} but the IPC "
                                            "call used a bytes payload",
                                            inv.command(), key)));
    const base::json::Value* v = body->find(key);
    if (!v)
        return err(
            invalid_args(key, inv.command(),
                         fmt::format("command {} missing required key {}", inv.command(), key)));
    // A member that is present but null is returned like any other; only read_optional treats it
    // as absent.
    return v;
}

}  // namespace kelm::shell::args
