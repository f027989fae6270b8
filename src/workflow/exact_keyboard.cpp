#include "workflow/exact_keyboard.hpp"

#include <fmt/format.h>

namespace kelm::workflow {

namespace {

bool winding_down(const ExactKeyboard::TypingRun& run) {
    return run.cancelled && run.cancelled->load();
}

}  // namespace

ExactKeyboard::ExactKeyboard() : shared_(std::make_shared<Shared>()) {}

Result<void, std::string> ExactKeyboard::claim_for_run(const TypingRun& run) const {
    std::lock_guard lock(shared_->mutex);
    if (const auto& holder = shared_->typing) {
        if (winding_down(*holder))
            return err(fmt::format(
                "The perio chart run \"{}\" ({}) was cancelled and is still stopping; start "
                "again once it has ended",
                holder->workflow_name, holder->execution_id));
        return err(fmt::format(
            "A perio chart is already being typed into EXACT by the run \"{}\" ({}); wait for "
            "it to end, or cancel it, before starting another",
            holder->workflow_name, holder->execution_id));
    }
    if (!shared_->agent_tasks.empty())
        return err(fmt::format(
            "An agent task is using the keyboard and mouse (\"{}\"); stop it or wait for it to "
            "end before typing into EXACT",
            shared_->agent_tasks.begin()->second));
    shared_->typing = run;
    return {};
}

void ExactKeyboard::release_run(std::string_view execution_id) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->typing && shared_->typing->execution_id == execution_id)
        shared_->typing.reset();
}

Result<std::uint64_t, std::string> ExactKeyboard::claim_for_agent_task(std::string task) const {
    std::lock_guard lock(shared_->mutex);
    if (const auto& holder = shared_->typing) {
        if (winding_down(*holder))
            return err(fmt::format(
                "EXACT's keyboard is in use: the run \"{}\" ({}) was cancelled and is still "
                "stopping; start the task once it has ended",
                holder->workflow_name, holder->execution_id));
        return err(fmt::format(
            "EXACT's keyboard is in use: the run \"{}\" ({}) is typing a perio chart into "
            "EXACT; wait for it to end, or cancel it, before starting an agent task",
            holder->workflow_name, holder->execution_id));
    }
    const std::uint64_t token = ++shared_->next_agent_token;
    shared_->agent_tasks.emplace(token, std::move(task));
    return token;
}

void ExactKeyboard::release_agent_task(std::uint64_t token) const {
    std::lock_guard lock(shared_->mutex);
    shared_->agent_tasks.erase(token);
}

}  // namespace kelm::workflow
