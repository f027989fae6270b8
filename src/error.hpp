// AppError: the one error of desktop automation and of the commands and blocking jobs that call
// it. At a boundary it becomes exactly one text, its display text; there is no other rendering.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace kelm {

class AppError {
  public:
    // Declared order is part of the contract; the last four wrap an outside facility's error.
    enum class Kind {
        WindowNotFound,
        ScreenCapture,
        UiAutomation,
        ElementNotFound,
        InputSimulation,
        VlmApi,
        Agent,
        TaskPlanning,
        Verification,
        MaxRetriesExceeded,
        InvalidConfiguration,
        System,
        ExactNotFound,
        Window,
        Workflow,
        Execution,
        Io,
        Json,
        Http,
        Image,
    };

    AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    static AppError WindowNotFound(std::string d) { return {Kind::WindowNotFound, std::move(d)}; }
    static AppError ScreenCapture(std::string d) { return {Kind::ScreenCapture, std::move(d)}; }
    static AppError UiAutomation(std::string d) { return {Kind::UiAutomation, std::move(d)}; }
    static AppError ElementNotFound(std::string d) { return {Kind::ElementNotFound, std::move(d)}; }
    static AppError InputSimulation(std::string d) { return {Kind::InputSimulation, std::move(d)}; }
    static AppError VlmApi(std::string d) { return {Kind::VlmApi, std::move(d)}; }
    static AppError Agent(std::string d) { return {Kind::Agent, std::move(d)}; }
    static AppError TaskPlanning(std::string d) { return {Kind::TaskPlanning, std::move(d)}; }
    static AppError Verification(std::string d) { return {Kind::Verification, std::move(d)}; }
    static AppError MaxRetriesExceeded(std::string d) {
        return {Kind::MaxRetriesExceeded, std::move(d)};
    }
    static AppError InvalidConfiguration(std::string d) {
        return {Kind::InvalidConfiguration, std::move(d)};
    }
    static AppError System(std::string d) { return {Kind::System, std::move(d)}; }
    static AppError ExactNotFound(std::string d) { return {Kind::ExactNotFound, std::move(d)}; }
    static AppError Window(std::string d) { return {Kind::Window, std::move(d)}; }
    static AppError Workflow(std::string d) { return {Kind::Workflow, std::move(d)}; }
    static AppError Execution(std::string d) { return {Kind::Execution, std::move(d)}; }
    // The wrapping variants take the outside error's own display text.
    static AppError Io(std::string outside) { return {Kind::Io, std::move(outside)}; }
    static AppError Json(std::string outside) { return {Kind::Json, std::move(outside)}; }
    static AppError Http(std::string outside) { return {Kind::Http, std::move(outside)}; }
    static AppError Image(std::string outside) { return {Kind::Image, std::move(outside)}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    std::string to_string() const;

    friend bool operator==(const AppError&, const AppError&) = default;

  private:
    Kind kind_;
    std::string detail_;
};

// The display prefix of a variant, e.g. "Window error: ".
std::string_view app_error_prefix(AppError::Kind kind);

}  // namespace kelm

template <>
struct fmt::formatter<kelm::AppError> : fmt::formatter<std::string_view> {
    auto format(const kelm::AppError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
