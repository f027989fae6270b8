// Acting on one live UI Automation element through its control patterns. Each pattern action
// gets the pattern object, casts it to the pattern interface and calls it, stopping at the first
// failure; a missing pattern (UI Automation answers success with no object) is reported like a
// failed call with code 0. Made and used on one thread.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "error.hpp"
#include "platform/uia.hpp"

namespace kelm::uia::actions {

class UiaActions {
  public:
    // Initialises COM for the thread (multithreaded apartment) and makes the automation object.
    static Result<UiaActions, AppError> create();

    Result<void, AppError> expand(platform::UiaElement& element) const;
    Result<void, AppError> invoke(platform::UiaElement& element) const;
    Result<void, AppError> select(platform::UiaElement& element) const;
    // Replaces the element's whole value.
    Result<void, AppError> set_value(platform::UiaElement& element, std::string_view value) const;
    Result<void, AppError> set_focus(platform::UiaElement& element) const;

    const std::shared_ptr<platform::UiaAutomation>& automation() const { return automation_; }

  private:
    explicit UiaActions(std::shared_ptr<platform::UiaAutomation> automation)
        : automation_(std::move(automation)) {}
    std::shared_ptr<platform::UiaAutomation> automation_;
};

}  // namespace kelm::uia::actions
