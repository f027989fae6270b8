// Sets (or removes, with nullopt) an environment variable for a scope and restores it after.
#pragma once

#include <optional>
#include <string>

#include "base/env.hpp"

namespace kelm::test {

class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), previous_(base::env::get(name_)) {
        ok_ = value ? base::env::set(name_, *value) : base::env::unset(name_);
    }
    ~ScopedEnv() {
        if (previous_)
            base::env::set(name_, *previous_);
        else
            base::env::unset(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // False when the value could not be stored (an empty value on Windows).
    bool ok() const { return ok_; }

  private:
    std::string name_;
    std::optional<std::string> previous_;
    bool ok_ = false;
};

}  // namespace kelm::test
