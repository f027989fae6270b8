// The process environment, read at the time of each call. A variable whose value is not valid
// Unicode (invalid UTF-8 on Linux, a lone surrogate on Windows) reads as absent, which is how
// every setting of the program treats it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm::base::env {

std::optional<std::string> var(std::string_view name);

// For start-up (.env) and tests. Setting while other threads read is not safe.
void set_var(std::string_view name, std::string_view value);
void remove_var(std::string_view name);

// Sets or removes a variable for a scope and restores the earlier state afterwards.
class ScopedVar {
  public:
    ScopedVar(std::string name, std::optional<std::string> value);
    ~ScopedVar();
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
    bool previous_present_ = false;
};

}  // namespace kelm::base::env
