// EngineError: the error of every workflow node and of the jobs nodes hand to the blocking pool.
// It travels unchanged from the failing node to the run task, which shows its display text.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kelm::workflow::engine {

class EngineError {
  public:
    // Declared order is part of the contract.
    enum class Kind {
        StepFailed,
        CaptureFailed,
        ConditionFailed,
        LoopError,
        PromptCancelled,
        LlmFailed,
        SubWorkflowError,
        VariableError,
    };

    static EngineError StepFailed(std::string d) { return {Kind::StepFailed, std::move(d)}; }
    static EngineError CaptureFailed(std::string d) { return {Kind::CaptureFailed, std::move(d)}; }
    static EngineError ConditionFailed(std::string d) {
        return {Kind::ConditionFailed, std::move(d)};
    }
    static EngineError LoopError(std::string d) { return {Kind::LoopError, std::move(d)}; }
    static EngineError PromptCancelled() { return {Kind::PromptCancelled, {}}; }
    // A cancel whose run says in its own words what was stopped.
    static EngineError PromptCancelled(std::string said) {
        return {Kind::PromptCancelled, std::move(said)};
    }
    static EngineError LlmFailed(std::string d) { return {Kind::LlmFailed, std::move(d)}; }
    static EngineError SubWorkflowError(std::string d) {
        return {Kind::SubWorkflowError, std::move(d)};
    }
    static EngineError VariableError(std::string d) { return {Kind::VariableError, std::move(d)}; }

    Kind kind() const { return kind_; }
    // The carried text; empty for a plain PromptCancelled.
    const std::string& detail() const { return detail_; }
    std::string to_string() const;
    // What kind of failure it is, without the carried text: "Step execution failed".
    std::string_view kind_text() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;

  private:
    EngineError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace kelm::workflow::engine

template <>
struct fmt::formatter<kelm::workflow::engine::EngineError> : fmt::formatter<std::string_view> {
    auto format(const kelm::workflow::engine::EngineError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
