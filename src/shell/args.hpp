// Reading the arguments of a command from its JSON body: each member by its exact key, through
// the typed decoder, with the dispatcher's argument error
// "invalid args `{key}` for command `{command}`: {reason}". Members that nothing reads are
// ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/decode.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "shell/invoke.hpp"

namespace kelm::shell::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The member, or the argument error for a missing key or a raw byte body.
Result<const base::json::Value*> member(const Invocation& inv, std::string_view key);

// A required member of type T.
template <typename T>
Result<T> read(const Invocation& inv, std::string_view key) {
    KELM_TRY(const base::json::Value* v, member(inv, key));
    auto r = base::json::from_value<T>(*v);
    if (!r.ok())
        return err(invalid_args(key, inv.command(), r.error().to_string()));
    return std::move(r).value();
}

// An optional member: missing or null gives nothing. A raw byte body is refused as for a
// required member.
template <typename T>
Result<std::optional<T>> read_optional(const Invocation& inv, std::string_view key) {
    if (!inv.args())
        return err(member(inv, key).error());
    const base::json::Value* v = inv.args()->find(key);
    if (!v || v->is_null())
        return std::optional<T>{};
    auto r = base::json::from_value<T>(*v);
    if (!r.ok())
        return err(invalid_args(key, inv.command(), r.error().to_string()));
    return std::optional<T>{std::move(r).value()};
}

}  // namespace kelm::shell::args
