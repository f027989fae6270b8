// The grants: which shell and plugin commands ("plugin:PREFIX|COMMAND") a page may call, by the
// label of its window, and the scopes that limit what a granted command may touch. Only pages of
// the application's own origin are ever granted anything; the host refuses every other page
// before a call reaches the shell. The program's own commands need no grant.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::shell {

// What a scope allows and denies, as the plugin of the prefix reads its entries (a path pattern
// for file access, an address pattern for the opener). A denial wins over any allowance.
struct Scope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

class Acl {
  public:
    // Grants `commands` of `prefix` ("window", "fs", ...) to each of `windows`.
    void grant(std::string_view prefix, const std::vector<std::string_view>& commands,
               const std::vector<std::string_view>& windows);
    void add_scope(std::string_view prefix, Scope scope);

    bool allows(std::string_view window_label, std::string_view prefix,
                std::string_view command) const;
    // The scope that applies to every granted command of the prefix (empty when none is set).
    const Scope& scope(std::string_view prefix) const;
    // Every label that holds at least one grant.
    std::set<std::string> windows() const;

  private:
    // label -> "prefix|command"
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
    std::map<std::string, Scope, std::less<>> scopes_;
};

// Glob match as scopes use it: '**' matches any run of characters; '*' matches any run within
// one path segment (not '/') when `literal_separator`, else any run; everything else matches
// itself.
bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator = true);

}  // namespace kelm::shell
