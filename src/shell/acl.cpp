/*
 * Keeps the command grants by window label and the scopes by plugin prefix, and matches the glob
 * patterns that scopes hold. A lookup that finds nothing denies the command or yields an empty
 * scope.
 */
#include "shell/acl.hpp"

namespace kelm::shell {

void Acl::grant(std::string_view prefix, const std::vector<std::string_view>& commands,
                const std::vector<std::string_view>& windows) {
    for (auto w : windows) {
        // The label gets an entry even when `commands` is empty, which is why windows() skips
        // empty sets.
        auto& set = grants_[std::string(w)];
        for (auto c : commands)
            set.insert(std::string(prefix) + "|" + std::string(c));
    }
}

void Acl::add_scope(std::string_view prefix, Scope scope) {
    auto& s = scopes_[std::string(prefix)];
    // Repeated calls for one prefix add up; nothing set earlier is replaced.
    s.allow.insert(s.allow.end(), scope.allow.begin(), scope.allow.end());
    s.deny.insert(s.deny.end(), scope.deny.begin(), scope.deny.end());
}

bool Acl::allows(std::string_view window_label, std::string_view prefix,
                 std::string_view command) const {
    auto it = grants_.find(window_label);
    if (it == grants_.end())
        return false;
    // Must be joined exactly as grant() does it: "fs" and "read" give "fs|read".
    std::string key;
    key.reserve(prefix.size() + command.size() + 1);
    key.append(prefix).append("|").append(command);
    return it->second.contains(key);
}

const Scope& Acl::scope(std::string_view prefix) const {
    // Static, because the caller gets a reference that must outlive this call.
    static const Scope none;
    auto it = scopes_.find(prefix);
    return it == scopes_.end() ? none : it->second;
}

std::set<std::string> Acl::windows() const {
    std::set<std::string> out;
    for (const auto& [label, set] : grants_)
        if (!set.empty())
            out.insert(label);
    return out;
}

bool glob_match(std::string_view p, std::string_view t, bool sep) {
    // Iterative matcher with one backtrack point per star kind; patterns are short.
    if (p.empty())
        return t.empty();
    if (p.starts_with("**")) {
        std::string_view rest = p.substr(2);
        // The end position counts too, so a trailing "**" can match everything that is left.
        for (std::size_t i = 0; i <= t.size(); ++i)
            if (glob_match(rest, t.substr(i), sep))
                return true;
        return false;
    }
    if (p.front() == '*') {
        std::string_view rest = p.substr(1);
        for (std::size_t i = 0; i <= t.size(); ++i) {
            if (glob_match(rest, t.substr(i), sep))
                return true;
            // Checked after the attempt, so the rest may itself start at the '/'. "*.txt" fails on
            // "a/b.txt": positions 0 and 1 do not match, and position 1 is the '/'.
            if (sep && i < t.size() && t[i] == '/')
                return false;
        }
        return false;
    }
    if (t.empty() || p.front() != t.front())
        return false;
    return glob_match(p.substr(1), t.substr(1), sep);
}

}  // namespace kelm::shell
