// The in-memory model of workflows: a tree of nodes run against EXACT, an optional flat step list
// for linear runs, and the variables a caller may pass in. Workflows are built in code only.
// Children are owned (no parent links, no sharing), so copying a workflow copies every node.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "uia/tree.hpp"

namespace kelm::workflow {

using uia::tree::ElementSelector;

// An owned, deep-copied box: a node's branches and loop body each live in one.
template <typename T>
class Box {
  public:
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o)
            p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

  private:
    std::unique_ptr<T> p_;
};

// ---- steps --------------------------------------------------------------------------------

// A step's text: used as written, or a reference to a run variable resolved before the step runs
// (an unresolved reference is used as its own text).
struct StepValue {
    enum class Kind { Literal, Variable };
    Kind kind = Kind::Literal;
    std::string text;

    static StepValue literal(std::string t) { return {Kind::Literal, std::move(t)}; }
    static StepValue variable(std::string t) { return {Kind::Variable, std::move(t)}; }
    friend bool operator==(const StepValue&, const StepValue&) = default;
};

struct StepAction {
    enum class Kind { Click, DoubleClick, RightClick, Type, Select, KeyCombo, Wait, Focus };
    Kind kind = Kind::Click;
    std::string keys;      // KeyCombo only
    std::uint32_t ms = 0;  // Wait only

    static StepAction click() { return {Kind::Click, {}, 0}; }
    static StepAction double_click() { return {Kind::DoubleClick, {}, 0}; }
    static StepAction right_click() { return {Kind::RightClick, {}, 0}; }
    static StepAction type() { return {Kind::Type, {}, 0}; }
    static StepAction select() { return {Kind::Select, {}, 0}; }
    static StepAction key_combo(std::string k) { return {Kind::KeyCombo, std::move(k), 0}; }
    static StepAction wait(std::uint32_t m) { return {Kind::Wait, {}, m}; }
    static StepAction focus() { return {Kind::Focus, {}, 0}; }

    // "Click", "Double Click", ..., "Key Combo (ctrl+a)", "Wait (500ms)", "Focus".
    std::string display() const;
    friend bool operator==(const StepAction&, const StepAction&) = default;
};

struct WorkflowStep {
    ElementSelector selector;
    std::optional<StepValue> value;  // absent means the empty text
    std::string description;
    StepAction action;
    std::uint32_t delay_ms = 0;  // pause after the step has succeeded

    friend bool operator==(const WorkflowStep&, const WorkflowStep&) = default;
};

// ---- conditions ---------------------------------------------------------------------------

// A test of one run variable against a fixed expectation.
struct Condition {
    enum class Kind { CountEquals, CountGreaterThan, IsEmpty, NotEmpty, Equals, Contains };
    Kind kind = Kind::IsEmpty;
    std::string variable;
    std::uint64_t number = 0;  // count (CountEquals) or threshold (CountGreaterThan)
    std::string value;         // Equals, Contains

    static Condition count_equals(std::string var, std::uint64_t count) {
        return {Kind::CountEquals, std::move(var), count, {}};
    }
    static Condition count_greater_than(std::string var, std::uint64_t threshold) {
        return {Kind::CountGreaterThan, std::move(var), threshold, {}};
    }
    static Condition is_empty(std::string var) { return {Kind::IsEmpty, std::move(var), 0, {}}; }
    static Condition not_empty(std::string var) { return {Kind::NotEmpty, std::move(var), 0, {}}; }
    static Condition equals(std::string var, std::string v) {
        return {Kind::Equals, std::move(var), 0, std::move(v)};
    }
    static Condition contains(std::string var, std::string v) {
        return {Kind::Contains, std::move(var), 0, std::move(v)};
    }
    friend bool operator==(const Condition&, const Condition&) = default;
};

// ---- nodes --------------------------------------------------------------------------------

struct CaptureKind {
    enum class Kind { Screenshot, UiTree, ElementText };
    Kind kind = Kind::UiTree;
    ElementSelector selector;  // ElementText only

    static CaptureKind screenshot() { return {Kind::Screenshot, {}}; }
    static CaptureKind ui_tree() { return {Kind::UiTree, {}}; }
    static CaptureKind element_text(ElementSelector s) { return {Kind::ElementText, std::move(s)}; }
    friend bool operator==(const CaptureKind&, const CaptureKind&) = default;
};

struct LoopSource {
    enum class Kind { Variable, Items, CountVariable };
    Kind kind = Kind::Items;
    std::string variable;            // Variable, CountVariable
    std::vector<std::string> items;  // Items

    static LoopSource list_variable(std::string v) { return {Kind::Variable, std::move(v), {}}; }
    static LoopSource literal_items(std::vector<std::string> i) {
        return {Kind::Items, {}, std::move(i)};
    }
    static LoopSource count_variable(std::string v) {
        return {Kind::CountVariable, std::move(v), {}};
    }
    friend bool operator==(const LoopSource&, const LoopSource&) = default;
};

enum class LlmOutputFormat { PlainText, Json, Markdown };
// "PlainText", "Json", "Markdown".
const char* format_name(LlmOutputFormat f);

struct WorkflowNode;

struct ActionNode {
    WorkflowStep step;
    friend bool operator==(const ActionNode&, const ActionNode&) = default;
};
struct SequenceNode {
    std::string id;
    std::string description;
    std::vector<WorkflowNode> children;
    friend bool operator==(const SequenceNode&, const SequenceNode&);
};
struct CaptureNode {
    std::string id;
    std::string description;
    CaptureKind kind;
    std::string output_variable;
    friend bool operator==(const CaptureNode&, const CaptureNode&) = default;
};
struct ConditionNode {
    std::string id;
    std::string description;
    Condition condition;
    Box<WorkflowNode> then_branch;
    std::optional<Box<WorkflowNode>> else_branch;
    friend bool operator==(const ConditionNode&, const ConditionNode&);
};
struct LoopNode {
    std::string id;
    std::string description;
    LoopSource source;
    std::string item_variable;
    std::optional<std::string> index_variable;
    Box<WorkflowNode> body;
    friend bool operator==(const LoopNode&, const LoopNode&);
};
struct PromptNode {
    std::string id;
    std::string description;
    std::string message;  // template
    std::string answer_variable;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> prompt_type;
    friend bool operator==(const PromptNode&, const PromptNode&) = default;
};
struct MessageNode {
    std::string id;
    std::string description;
    std::string message;  // template
    friend bool operator==(const MessageNode&, const MessageNode&) = default;
};
struct SetVariableNode {
    std::string id;
    std::string description;
    std::string variable;
    std::string value;  // stored as a JSON string, not rendered
    friend bool operator==(const SetVariableNode&, const SetVariableNode&) = default;
};
struct LlmNode {
    std::string id;
    std::string description;
    std::string prompt;  // template
    std::string output_variable;
    std::vector<std::string> image_variables;
    std::optional<std::string> system_prompt;
    std::optional<base::json::Value> response_schema;
    LlmOutputFormat format = LlmOutputFormat::PlainText;
    friend bool operator==(const LlmNode&, const LlmNode&) = default;
};
struct CustomActionNode {
    std::string id;
    std::string description;
    std::string action;
    friend bool operator==(const CustomActionNode&, const CustomActionNode&) = default;
};
struct SubWorkflowNode {
    std::string id;
    std::string description;
    std::string workflow_id;
    std::map<std::string, std::string> input_mapping;   // caller name -> sub name
    std::map<std::string, std::string> output_mapping;  // sub name -> caller name
    friend bool operator==(const SubWorkflowNode&, const SubWorkflowNode&) = default;
};

// One of eleven kinds; the variant index is the kind index.
struct WorkflowNode {
    using Kind =
        std::variant<ActionNode, SequenceNode, CaptureNode, ConditionNode, LoopNode, PromptNode,
                     MessageNode, SetVariableNode, LlmNode, CustomActionNode, SubWorkflowNode>;
    Kind node;

    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Kind, T&&>>>
    WorkflowNode(T&& n) : node(std::forward<T>(n)) {}

    std::size_t kind_index() const { return node.index(); }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <typename T>
    T* as() {
        return std::get_if<T>(&node);
    }

    friend bool operator==(const WorkflowNode& a, const WorkflowNode& b) {
        return a.node == b.node;
    }
};

inline bool operator==(const SequenceNode& a, const SequenceNode& b) {
    return a.id == b.id && a.description == b.description && a.children == b.children;
}
inline bool operator==(const ConditionNode& a, const ConditionNode& b) {
    return a.id == b.id && a.description == b.description && a.condition == b.condition &&
           a.then_branch == b.then_branch && a.else_branch == b.else_branch;
}
inline bool operator==(const LoopNode& a, const LoopNode& b) {
    return a.id == b.id && a.description == b.description && a.source == b.source &&
           a.item_variable == b.item_variable && a.index_variable == b.index_variable &&
           a.body == b.body;
}

// ---- workflows ----------------------------------------------------------------------------

struct WorkflowVariable {
    std::string name;
    std::string description;
    bool required = false;
    std::optional<std::string> default_value;
    friend bool operator==(const WorkflowVariable&, const WorkflowVariable&) = default;
};

struct Workflow {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> trigger_patterns;
    std::optional<WorkflowNode> root;
    std::vector<WorkflowStep> steps;
    std::vector<WorkflowVariable> variables;
    std::chrono::system_clock::time_point created_at;
    std::chrono::system_clock::time_point updated_at;
    std::uint32_t success_count = 0;
    std::uint32_t failure_count = 0;
    bool requires_note_template = false;
};

// The listing record of a workflow.
struct WorkflowSummary {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> trigger_patterns;
    std::uint64_t step_count = 0;  // entries of `steps`, not nodes
    std::uint64_t variable_count = 0;
    std::uint32_t success_count = 0;
    std::uint32_t failure_count = 0;
    bool requires_note_template = false;
    friend bool operator==(const WorkflowSummary&, const WorkflowSummary&) = default;
};

// The run's progress denominator: a Sequence is the sum of its children, a Condition 1 plus both
// branches, a Loop 1 plus its body (once), every other node 1.
std::uint64_t count_workflow_steps(const WorkflowNode& root);

// The first workflow whose id equals `id` byte for byte.
const Workflow* find_workflow(const std::vector<Workflow>& list, std::string_view id);

}  // namespace kelm::workflow
