/*
 * Turns a directive text such as "warn,kelm_lib=debug" into a table of target prefixes with
 * numeric levels, then decides per record whether it passes. parse builds the table once: it
 * splits, trims and checks the pieces, sorts the targets and notes the highest level found.
 * enabled compares a record's level with that highest level first and walks the table through
 * max_level only if the record could still pass. A higher number means more detail, so a record
 * passes when its number is at most the limit.
 */
#include "base/log/filter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/text/lower_case.hpp"
#include "base/text/trim.hpp"

namespace kelm::base::log {

namespace {

// Sits below Level::Error, which is 1, so no record level is small enough to pass a target set to
// it.
constexpr int OFF = 0;

std::optional<int> parse_level(std::string_view text) {
    const std::string lower = text::to_lowercase(text);
    if (lower == "off")
        return OFF;
    if (lower == "error")
        return static_cast<int>(Level::Error);
    if (lower == "warn")
        return static_cast<int>(Level::Warn);
    if (lower == "info")
        return static_cast<int>(Level::Info);
    if (lower == "debug")
        return static_cast<int>(Level::Debug);
    if (lower == "trace")
        return static_cast<int>(Level::Trace);
    return std::nullopt;
}

constexpr std::string_view LEVELS_EXPECTED = "expected off, error, warn, info, debug or trace";

}  // namespace

Filter::Filter()
    : default_level_(static_cast<int>(Level::Info)),
      most_detailed_(static_cast<int>(Level::Info)) {}

Filter::Parsed Filter::parse(std::string_view text) {
    Parsed out;
    Filter& f = out.filter;
    std::optional<int> default_level;
    std::vector<Directive> directives;

    std::size_t start = 0;
    // The test is <= because a trailing comma leaves start equal to the size: "warn," yields
    // "warn", then an empty piece at 5, which is skipped. Stepping past the end then makes start 6
    // and ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view raw = text.substr(start, comma - start);
        start = comma + 1;
        std::string_view d = text::trim(raw);
        if (d.empty())
            continue;

        std::size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(d)) {
                default_level = *level;
            } else {
                out.problems.push_back(fmt::format(
                    "ignoring log filter directive `{}`: neither a level ({}) nor target=level", d,
                    LEVELS_EXPECTED));
            }
            continue;
        }
        std::string_view target = text::trim(d.substr(0, eq));
        std::string_view level_text = text::trim(d.substr(eq + 1));
        if (target.empty()) {
            out.problems.push_back(
                fmt::format("ignoring log filter directive `{}`: the target is empty", d));
            continue;
        }
        if (target.find('=') != std::string_view::npos ||
            level_text.find('=') != std::string_view::npos) {
            out.problems.push_back(
                fmt::format("ignoring log filter directive `{}`: more than one `=`", d));
            continue;
        }
        auto level = parse_level(level_text);
        if (!level) {
            out.problems.push_back(
                fmt::format("ignoring log filter directive `{}`: invalid level `{}` ({})", d,
                            level_text, LEVELS_EXPECTED));
            continue;
        }
        // Replacing in place keeps targets unique, so two entries of equal length can never both
        // match one record.
        auto same = std::find_if(directives.begin(), directives.end(),
                                 [&](const Directive& x) { return x.target == target; });
        if (same != directives.end())
            same->level = *level;
        else
            directives.push_back(Directive{std::string(target), *level});
    }

    // max_level takes the first match, so longer targets must come first: with
    // "kelm=warn,kelm::db=trace", the target "kelm::db::pool" meets the 8-character entry before
    // the 4-character one and gets 5, not 2.
    std::stable_sort(
        directives.begin(), directives.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    f.default_level_ = default_level.value_or(static_cast<int>(Level::Error));
    f.directives_ = std::move(directives);
    // An upper bound over the default and the directives: "warn,kelm_lib=debug" gives max(2, 4) =
    // 4, so enabled refuses Trace for any target without a scan.
    f.most_detailed_ = f.default_level_;
    for (const auto& d : f.directives_)
        f.most_detailed_ = std::max(f.most_detailed_, d.level);
    return out;
}

int Filter::max_level(std::string_view target) const {
    for (const auto& d : directives_)
        if (target.substr(0, d.target.size()) == d.target)
            return d.level;
    return default_level_;
}

bool Filter::enabled(std::string_view target, Level level) const {
    int l = static_cast<int>(level);
    if (l > most_detailed_)
        return false;
    return l <= max_level(target);
}

}  // namespace kelm::base::log
