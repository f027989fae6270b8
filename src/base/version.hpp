// Semantic versions as the program and its update manifest write them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kelm::base {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // the pre-release part after '-', empty for a release
    friend bool operator==(const Version&, const Version&) = default;
};
// A semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; a leading 'v' is allowed.
Result<Version> parse_version(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b (build data ignored).
int compare_versions(const Version& a, const Version& b);

}  // namespace kelm::base
