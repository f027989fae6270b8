/*
 * Renders an AppError as text: a fixed prefix chosen by its kind, then its detail. The fmt
 * formatter for AppError also goes through to_string, so a formatted error and a converted one
 * read the same.
 */
#include "error.hpp"

namespace kelm {

std::string_view app_error_prefix(AppError::Kind kind) {
    // There is no default label, so compilers that warn about unhandled enumerators can point out
    // a new Kind without a prefix.
    switch (kind) {
        case AppError::Kind::WindowNotFound:
            return "Window not found: ";
        case AppError::Kind::ScreenCapture:
            return "Screen capture failed: ";
        case AppError::Kind::UiAutomation:
            return "UI Automation error: ";
        case AppError::Kind::ElementNotFound:
            return "Element not found: ";
        case AppError::Kind::InputSimulation:
            return "Input simulation failed: ";
        case AppError::Kind::VlmApi:
            return "VLM API error: ";
        case AppError::Kind::Agent:
            return "Agent error: ";
        case AppError::Kind::TaskPlanning:
            return "Task planning failed: ";
        case AppError::Kind::Verification:
            return "Verification failed: ";
        case AppError::Kind::MaxRetriesExceeded:
            return "Max retries exceeded: ";
        case AppError::Kind::InvalidConfiguration:
            return "Invalid configuration: ";
        case AppError::Kind::System:
            return "System error: ";
        case AppError::Kind::ExactNotFound:
            return "Exact PMS not found: ";
        case AppError::Kind::Window:
            return "Window error: ";
        case AppError::Kind::Workflow:
            return "Workflow error: ";
        case AppError::Kind::Execution:
            return "Execution error: ";
        case AppError::Kind::Io:
            return "IO error: ";
        case AppError::Kind::Json:
            return "JSON error: ";
        case AppError::Kind::Http:
            return "HTTP error: ";
        case AppError::Kind::Image:
            return "Image error: ";
    }
    // Reached only by a value outside the enumerators, which then shows its detail alone.
    return "";
}

std::string AppError::to_string() const {
    // The prefix brings its own colon and space: Window with "Failed to focus Exact window" gives
    // "Window error: Failed to focus Exact window".
    std::string out(app_error_prefix(kind_));
    out += detail_;
    return out;
}

}  // namespace kelm
