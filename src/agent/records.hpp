// The model's answers: the task analysis, the step decision and the element location. They are
// only ever read from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/action.hpp"

namespace kelm::agent {

// The kinds of application that the task analysis prompt offers to the model.
enum class AppType { Browser, TextEditor, FileExplorer, Office, Custom };
constexpr auto describe_json(base::json::For<AppType>) {
    namespace j = base::json;
    // The same five spellings are listed in the app_type line of TASK_ANALYSIS_SYSTEM_PROMPT;
    // change both together, or the model will be told names this table does not hold.
    return j::names<AppType>("AppType", j::name(AppType::Browser, "browser"),
                             j::name(AppType::TextEditor, "text_editor"),
                             j::name(AppType::FileExplorer, "file_explorer"),
                             j::name(AppType::Office, "office"),
                             j::name(AppType::Custom, "custom"));
}

// What the model believes the task needs; nothing here checks that such a program or window
// exists.
struct TargetApplication {
    std::string name;
    std::optional<std::string> executable;
    std::optional<std::string> window_title_hint;
    // Custom is the starting value, the one that claims no particular kind.
    AppType app_type = AppType::Custom;
};
constexpr auto describe_json(base::json::For<TargetApplication>) {
    namespace j = base::json;
    using T = TargetApplication;
    return j::record<T>(
        "TargetApplication", j::field("name", &T::name), j::field("executable", &T::executable),
        j::field("window_title_hint", &T::window_title_hint), j::field("app_type", &T::app_type));
}

// Answer to the text-only request of analyze_task, which sees the task and the window titles but
// no screenshot.
struct TaskAnalysis {
    TargetApplication target_application;
    std::string task_summary;
    // The prompt asks for true when the application is missing from the list of open windows.
    bool requires_app_launch = false;
    std::vector<std::string> initial_steps;
    // The prompt asks for 0.0 to 1.0; the type itself sets no such bounds.
    float confidence = 0;
};
constexpr auto describe_json(base::json::For<TaskAnalysis>) {
    namespace j = base::json;
    using T = TaskAnalysis;
    // Keys must match the sample JSON in TASK_ANALYSIS_SYSTEM_PROMPT. The nested object and the
    // enum are read through their own describe_json functions above.
    return j::record<T>("TaskAnalysis", j::field("target_application", &T::target_application),
                        j::field("task_summary", &T::task_summary),
                        j::field("requires_app_launch", &T::requires_app_launch),
                        j::field("initial_steps", &T::initial_steps),
                        j::field("confidence", &T::confidence));
}

// One step decision: exactly one action together with the reasons for it.
struct VLMResponse {
    std::string reasoning;
    // Before decoding this holds the variant's first alternative, a Click with an empty name, so a
    // default-constructed response must not be carried out.
    AgentAction action;
    float confidence = 0;
    // Optional because the prompt's finished-task example sends null here.
    std::optional<std::string> next_expected_state;
};
constexpr auto describe_json(base::json::For<VLMResponse>) {
    namespace j = base::json;
    using T = VLMResponse;
    return j::record<T>("VLMResponse", j::field("reasoning", &T::reasoning),
                        j::field("action", &T::action), j::field("confidence", &T::confidence),
                        j::field("next_expected_state", &T::next_expected_state));
}

// A box in screenshot coordinates, with (0,0) at the top left of the image.
struct ElementLocation {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Check this before using the box: the locator prompt reports a missing element as zeros in
    // every number, and that answer still parses as a valid record.
    float confidence = 0;
    std::string description;
};
constexpr auto describe_json(base::json::For<ElementLocation>) {
    namespace j = base::json;
    using T = ElementLocation;
    return j::record<T>("ElementLocation", j::field("x", &T::x), j::field("y", &T::y),
                        j::field("width", &T::width), j::field("height", &T::height),
                        j::field("confidence", &T::confidence),
                        j::field("description", &T::description));
}

}  // namespace kelm::agent
