// Record descriptions shaped like the program's own (the perio chart, the agent's replies, a cost
// event, a wire record with an untagged part), as test fixtures for the JSON module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json.hpp"

namespace kelm::base::json::fixture {

// ---- the dictated perio chart ---------------------------------------------------------------

struct MobilityToothEntry {
    std::uint8_t tooth = 0;
    std::uint8_t grade = 0;
};
// A description pairs JSON keys with member pointers, and the unnamed For parameter serves to
// select the overload by type. A member added to the struct stays out of the JSON until it gets a
// field call here.
constexpr auto describe_json(For<MobilityToothEntry>) {
    return record<MobilityToothEntry>("MobilityToothEntry",
                                      field("tooth", &MobilityToothEntry::tooth),
                                      field("grade", &MobilityToothEntry::grade));
}

struct MobilityData {
    std::string jaw;
    std::vector<MobilityToothEntry> measurements;
};
constexpr auto describe_json(For<MobilityData>) {
    // A record is written in the order of its field calls, so moving one changes the text.
    return record<MobilityData>("MobilityData", field("jaw", &MobilityData::jaw),
                                field("measurements", &MobilityData::measurements));
}

struct ToothRowEntry {
    // Three slots of fixed position: an absent reading keeps its place, so {3, nullopt, -2} still
    // has -2 in the third slot. The signed type lets a reading go below zero, and the braces start
    // the slots out absent.
    std::array<std::optional<std::int8_t>, 3> values{};
    std::vector<std::string> bleeding;
    std::vector<std::string> suppuration;
};
constexpr auto describe_json(For<ToothRowEntry>) {
    // The two lists are marked or_default, with an empty vector to fall back on; values carries no
    // such mark.
    return record<ToothRowEntry>("ToothRowEntry", field("values", &ToothRowEntry::values),
                                 field("bleeding", &ToothRowEntry::bleeding).or_default(),
                                 field("suppuration", &ToothRowEntry::suppuration).or_default());
}

struct ToothMeasurementEntry {
    std::uint8_t tooth = 0;
    ToothRowEntry row;
};
constexpr auto describe_json(For<ToothMeasurementEntry>) {
    // flatten is given no key, so the row's fields stand beside tooth in one object, with tooth,
    // values, bleeding and suppuration at the same level. A key added to ToothRowEntry must
    // therefore not repeat one used here.
    return record<ToothMeasurementEntry>("ToothMeasurementEntry",
                                         field("tooth", &ToothMeasurementEntry::tooth),
                                         flatten(&ToothMeasurementEntry::row));
}

struct PerioSectionData {
    std::string jaw;
    std::string type;
    std::string location;
    std::vector<ToothMeasurementEntry> measurements;
};
constexpr auto describe_json(For<PerioSectionData>) {
    return record<PerioSectionData>("PerioSectionData", field("jaw", &PerioSectionData::jaw),
                                    field("type", &PerioSectionData::type),
                                    field("location", &PerioSectionData::location),
                                    field("measurements", &PerioSectionData::measurements));
}

struct PerioLLMResponse {
    std::vector<PerioSectionData> sections;
    std::vector<MobilityData> mobility;
    std::vector<std::uint8_t> missing_teeth;
    std::vector<std::string> warnings;
};
constexpr auto describe_json(For<PerioLLMResponse>) {
    return record<PerioLLMResponse>(
        "PerioLLMResponse", field("sections", &PerioLLMResponse::sections),
        field("mobility", &PerioLLMResponse::mobility).or_default(),
        field("missing_teeth", &PerioLLMResponse::missing_teeth).or_default(),
        field("warnings", &PerioLLMResponse::warnings).or_default());
}

enum class UpperJawLocation { Buccal, Palatal };
// The jaws have separate enums because their inner sides have different words: palatal belongs to
// the upper list and lingual to the lower. One shared enum would let a layout pair the upper jaw
// with lingual.
constexpr auto describe_json(For<UpperJawLocation>) {
    return names<UpperJawLocation>("UpperJawLocation", name(UpperJawLocation::Buccal, "buccal"),
                                   name(UpperJawLocation::Palatal, "palatal"));
}
enum class LowerJawLocation { Buccal, Lingual };
constexpr auto describe_json(For<LowerJawLocation>) {
    return names<LowerJawLocation>("LowerJawLocation", name(LowerJawLocation::Buccal, "buccal"),
                                   name(LowerJawLocation::Lingual, "lingual"));
}

struct PerioJawLayout {
    UpperJawLocation upper_top = UpperJawLocation::Buccal;
    LowerJawLocation lower_top = LowerJawLocation::Buccal;
};
constexpr auto describe_json(For<PerioJawLayout>) {
    // Keys come from the strings, not the member names: upper_top is upperTop in JSON. Both fields
    // may fall back to their default, which is Buccal for either jaw.
    return record<PerioJawLayout>("PerioJawLayout",
                                  field("upperTop", &PerioJawLayout::upper_top).or_default(),
                                  field("lowerTop", &PerioJawLayout::lower_top).or_default());
}

// ---- the agent's replies --------------------------------------------------------------------

struct ByName {
    // The five target structs have no describe_json of their own. Their fields are listed in the
    // ElementTarget description, so a new member has to be added there.
    std::string name;
};
struct ByAutomationId {
    std::string automation_id;
};
struct ByCoordinates {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct ByDescription {
    std::string description;
};
struct ByIndex {
    std::string control_type;
    std::uint64_t index = 0;
};
using ElementTarget = std::variant<ByName, ByAutomationId, ByCoordinates, ByDescription, ByIndex>;
constexpr auto describe_json(For<ElementTarget>) {
    // The type key says which alternative follows, and the fields of that alternative share its
    // object: ByCoordinates{10, 20} becomes {"type":"by_coordinates","x":10,"y":20}. An
    // alternative must therefore not use type as a field key. In a variant call the first string
    // names the alternative and the second is the tag that appears in the text.
    return tagged<ElementTarget>(
        "ElementTarget", "type", variant<ByName>("ByName", "by_name", field("name", &ByName::name)),
        variant<ByAutomationId>("ByAutomationId", "by_automation_id",
                                field("automation_id", &ByAutomationId::automation_id)),
        variant<ByCoordinates>("ByCoordinates", "by_coordinates", field("x", &ByCoordinates::x),
                               field("y", &ByCoordinates::y)),
        variant<ByDescription>("ByDescription", "by_description",
                               field("description", &ByDescription::description)),
        variant<ByIndex>("ByIndex", "by_index", field("control_type", &ByIndex::control_type),
                         field("index", &ByIndex::index)));
}

enum class ScrollDirection { Up, Down, Left, Right };
constexpr auto describe_json(For<ScrollDirection>) {
    // An enum is written as its string, not its number, so enumerators can be reordered without
    // changing the text, while a changed string no longer matches texts written before.
    return names<ScrollDirection>(
        "ScrollDirection", name(ScrollDirection::Up, "up"), name(ScrollDirection::Down, "down"),
        name(ScrollDirection::Left, "left"), name(ScrollDirection::Right, "right"));
}

struct Click {
    // A default Click targets ByName with an empty name, since a std::variant starts as its first
    // alternative. Putting another type first in ElementTarget would change that.
    ElementTarget target;
};
struct TypeText {
    ElementTarget target;
    std::string text;
    bool clear_first = false;
};
struct Scroll {
    ElementTarget target;
    ScrollDirection direction = ScrollDirection::Up;
    std::int32_t amount = 0;
};
struct Wait {
    std::uint32_t milliseconds = 0;
};
struct LaunchApp {
    std::string app_name;
    std::optional<std::string> executable;
    std::optional<std::string> arguments;
};
struct Done {
    std::string result;
};
using AgentAction = std::variant<Click, TypeText, Scroll, Wait, LaunchApp, Done>;
constexpr auto describe_json(For<AgentAction>) {
    // Tags nest: a click on a named element is
    // {"type":"click","target":{"type":"by_name","name":"OK"}}, where the outer type picks the
    // action and the inner one the target. Names and tags are independent of the C++ type:
    // TypeText is called Type here, and its object starts with "type":"type".
    return tagged<AgentAction>(
        "AgentAction", "type", variant<Click>("Click", "click", field("target", &Click::target)),
        variant<TypeText>("Type", "type", field("target", &TypeText::target),
                          field("text", &TypeText::text),
                          field("clear_first", &TypeText::clear_first)),
        variant<Scroll>("Scroll", "scroll", field("target", &Scroll::target),
                        field("direction", &Scroll::direction), field("amount", &Scroll::amount)),
        variant<Wait>("Wait", "wait", field("milliseconds", &Wait::milliseconds)),
        variant<LaunchApp>("LaunchApp", "launch_app", field("app_name", &LaunchApp::app_name),
                           field("executable", &LaunchApp::executable),
                           field("arguments", &LaunchApp::arguments)),
        variant<Done>("Done", "done", field("result", &Done::result)));
}

struct VLMResponse {
    std::string reasoning;
    AgentAction action;
    // A float, not a double, so that it is written in its short 32-bit form: 0.8f gives 0.8, where
    // the same value widened to double gives 0.800000011920929.
    float confidence = 0;
    std::optional<std::string> next_expected_state;
};
constexpr auto describe_json(For<VLMResponse>) {
    return record<VLMResponse>("VLMResponse", field("reasoning", &VLMResponse::reasoning),
                               field("action", &VLMResponse::action),
                               field("confidence", &VLMResponse::confidence),
                               field("next_expected_state", &VLMResponse::next_expected_state));
}

enum class AppType { Browser, TextEditor, FileExplorer, Office, Custom };
constexpr auto describe_json(For<AppType>) {
    return names<AppType>("AppType", name(AppType::Browser, "browser"),
                          name(AppType::TextEditor, "text_editor"),
                          name(AppType::FileExplorer, "file_explorer"),
                          name(AppType::Office, "office"), name(AppType::Custom, "custom"));
}

struct TargetApplication {
    std::string name;
    std::optional<std::string> executable;
    std::optional<std::string> window_title_hint;
    // Custom is the last enumerator, so it has to be set explicitly: a value-initialised AppType
    // would be zero, which is Browser.
    AppType app_type = AppType::Custom;
};
constexpr auto describe_json(For<TargetApplication>) {
    return record<TargetApplication>(
        "TargetApplication", field("name", &TargetApplication::name),
        field("executable", &TargetApplication::executable),
        field("window_title_hint", &TargetApplication::window_title_hint),
        field("app_type", &TargetApplication::app_type));
}

struct TaskAnalysis {
    TargetApplication target_application;
    std::string task_summary;
    bool requires_app_launch = false;
    std::vector<std::string> initial_steps;
    float confidence = 0;
};
constexpr auto describe_json(For<TaskAnalysis>) {
    return record<TaskAnalysis>("TaskAnalysis",
                                field("target_application", &TaskAnalysis::target_application),
                                field("task_summary", &TaskAnalysis::task_summary),
                                field("requires_app_launch", &TaskAnalysis::requires_app_launch),
                                field("initial_steps", &TaskAnalysis::initial_steps),
                                field("confidence", &TaskAnalysis::confidence));
}

// ---- records that are written --------------------------------------------------------------

enum class CostService { NoteGeneration, WorkflowLlm, AgentVision, Stt };
constexpr auto describe_json(For<CostService>) {
    return names<CostService>("CostService", name(CostService::NoteGeneration, "note_generation"),
                              name(CostService::WorkflowLlm, "workflow_llm"),
                              name(CostService::AgentVision, "agent_vision"),
                              name(CostService::Stt, "stt"));
}

struct CostEvent {
    std::optional<std::string> appointment_id;
    CostService service = CostService::WorkflowLlm;
    std::string model;
    std::uint32_t input_tokens = 0;
    std::uint64_t cost_micro_usd = 0;
    // This has three states: no Value leaves the key out, a Value holding null writes
    // "metadata":null, and another Value writes its content. Testing the optional is thus not the
    // same as testing for null.
    std::optional<Value> metadata;
};
constexpr auto describe_json(For<CostEvent>) {
    // omit_if_absent drops the key together with the value, so an event without an appointment id
    // starts at service.
    return record<CostEvent>(
        "CostEvent", field("appointmentId", &CostEvent::appointment_id).omit_if_absent(),
        field("service", &CostEvent::service), field("model", &CostEvent::model),
        field("inputTokens", &CostEvent::input_tokens),
        field("costMicroUsd", &CostEvent::cost_micro_usd),
        field("metadata", &CostEvent::metadata).omit_if_absent());
}

struct MatchResult {
    bool matched = false;
    std::optional<std::string> workflow_id;
    float confidence = 0;
    std::optional<std::string> error;
};
constexpr auto describe_json(For<MatchResult>) {
    // Unlike in CostEvent, absent optionals stay visible: a result with no workflow and no error
    // still writes both keys, with null as their value.
    return record<MatchResult>("MatchResult", field("matched", &MatchResult::matched),
                               field("workflow_id", &MatchResult::workflow_id),
                               field("confidence", &MatchResult::confidence),
                               field("error", &MatchResult::error));
}

struct Blob {
    std::string mime_type;
    std::string data;
};
constexpr auto describe_json(For<Blob>) {
    // The first string names the record and does not appear in the JSON, so it can differ from the
    // C++ type.
    return record<Blob>("GeminiBlob", field("mimeType", &Blob::mime_type),
                        field("data", &Blob::data));
}
struct TextPart {
    std::string text;
};
constexpr auto describe_json(For<TextPart>) {
    return record<TextPart>("Text", field("text", &TextPart::text));
}
struct InlinePart {
    // The extra level matters for Part: the inlineData key is what tells this alternative from
    // TextPart, whose object has text instead.
    Blob inline_data;
};
constexpr auto describe_json(For<InlinePart>) {
    return record<InlinePart>("InlineData", field("inlineData", &InlinePart::inline_data));
}
using Part = std::variant<TextPart, InlinePart>;
constexpr auto describe_json(For<Part>) {
    // No tag is written, so the keys are all that tells the alternatives apart, and their records
    // must stay distinguishable by them. The alternatives are passed as bare types because both
    // have a describe_json of their own, unlike those of the tagged variants. The list has to
    // match the one in Part.
    return untagged<Part, TextPart, InlinePart>("GeminiPart");
}

// An event payload: the tag first, then the fields.
struct Thinking {
    std::string message;
};
struct AppIdentified {
    std::string app_name;
    bool needs_launch = false;
};
using AgentEvent = std::variant<Thinking, AppIdentified>;
constexpr auto describe_json(For<AgentEvent>) {
    return tagged<AgentEvent>(
        "AgentEvent", "type",
        variant<Thinking>("Thinking", "thinking", field("message", &Thinking::message)),
        variant<AppIdentified>("AppIdentified", "app_identified",
                               field("app_name", &AppIdentified::app_name),
                               field("needs_launch", &AppIdentified::needs_launch)));
}

}  // namespace kelm::base::json::fixture
