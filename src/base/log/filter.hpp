// The log filter: comma-separated directives, each a bare level (the default for every target)
// or target=level, where target matches every record target that begins with that text. The
// longest matching target wins; a later directive for the same target (or a later bare level)
// replaces an earlier one. Without a bare level, targets that no directive names keep errors
// only. Levels are off, error, warn, info, debug and trace, in any case. A directive that cannot
// be read is skipped and reported; empty directives (",,", a trailing comma) are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/log/log.hpp"

namespace kelm::base::log {

// Info for every target, the program's own included. Debug adds detail, but no level holds a
// patient's name, EXACT's title, the screen's tree or the text of a prompt or a reply.
inline constexpr std::string_view DEFAULT_LOG_FILTER = "info";

class Filter {
  public:
    struct Parsed;

    // Every level up to and including Info, for every target.
    Filter();

    static Parsed parse(std::string_view directives);

    bool enabled(std::string_view target, Level level) const;
    // The most detailed level let through for a target; 0 when the target is off.
    int max_level(std::string_view target) const;

  private:
    struct Directive {
        std::string target;
        int level;
    };
    int default_level_;
    std::vector<Directive> directives_;  // longest target first
    int most_detailed_;
};

struct Filter::Parsed {
    Filter filter;
    // One line per skipped directive, naming it and the reason.
    std::vector<std::string> problems;
};

}  // namespace kelm::base::log
