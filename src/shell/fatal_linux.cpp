#include "shell/fatal.hpp"

namespace kelm::shell {

// Linux runs from a terminal or under a session that keeps standard error.
void show_fatal_notice(std::string_view) {}
std::optional<bool> ask_fatal_question(std::string_view) {
    return std::nullopt;
}

}  // namespace kelm::shell
