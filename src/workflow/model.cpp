/*
 * Gives the workflow model its display texts, its step count for progress and its lookup by id,
 * all without changing the model.
 */
#include "workflow/model.hpp"

#include <fmt/format.h>

namespace kelm::workflow {

std::string StepAction::display() const {
    switch (kind) {
        case Kind::Click:
            return "Click";
        case Kind::DoubleClick:
            return "Double Click";
        case Kind::RightClick:
            return "Right Click";
        case Kind::Type:
            return "Type";
        case Kind::Select:
            return "Select";
        case Kind::KeyCombo:
            return fmt::format("Key Combo ({})", keys);
        case Kind::Wait:
            return fmt::format("Wait ({}ms)", ms);
        case Kind::Focus:
            return "Focus";
    }
    // Reached only if kind holds a value outside the enum; a new kind needs its own case above.
    return {};
}

const char* format_name(LlmOutputFormat f) {
    switch (f) {
        case LlmOutputFormat::PlainText:
            return "PlainText";
        case LlmOutputFormat::Json:
            return "Json";
        case LlmOutputFormat::Markdown:
            return "Markdown";
    }
    return "";
}

// Recurses through the tree. A Sequence adds nothing itself, so an empty one counts 0; a Sequence
// of one Action and a Condition with a single Action as its only branch gives 1 + (1 + 1) = 3.
std::uint64_t count_workflow_steps(const WorkflowNode& root) {
    if (const auto* s = root.as<SequenceNode>()) {
        std::uint64_t n = 0;
        for (const auto& child : s->children)
            n += count_workflow_steps(child);
        return n;
    }
    if (const auto* c = root.as<ConditionNode>()) {
        std::uint64_t n = 1 + count_workflow_steps(*c->then_branch);
        if (c->else_branch)
            n += count_workflow_steps(**c->else_branch);
        return n;
    }
    if (const auto* l = root.as<LoopNode>())
        return 1 + count_workflow_steps(*l->body);
    return 1;
}

// The pointer refers into `list` and is valid only while that vector lives unchanged; null means
// no match.
const Workflow* find_workflow(const std::vector<Workflow>& list, std::string_view id) {
    for (const auto& w : list)
        if (w.id == id)
            return &w;
    return nullptr;
}

}  // namespace kelm::workflow
