/*
 * Decides who may send input to EXACT: one typing run, or any number of agent tasks, but never
 * both. Each claim checks the other side and records itself under one mutex, so no second claim
 * can slip in between. A claim for a run may first wait on the condition variable for stopped
 * tasks to leave, whereas one for an agent task answers at once. Changes to the holders notify
 * that variable, so a waiter looks again.
 */
#include "workflow/exact_keyboard.hpp"

#include <fmt/format.h>

namespace kelm::workflow {

namespace {

// A run without a flag counts as not cancelled.
bool winding_down(const ExactKeyboard::TypingRun& run) {
    return run.cancelled && run.cancelled->load();
}

// The first agent task that was not stopped, or null.
template <typename Tasks>
const typename Tasks::mapped_type* acting_task(const Tasks& tasks) {
    // A task without a `stopped` callback counts as acting, since it cannot say otherwise. The
    // pointer leads into the map, so it holds only under the lock.
    for (const auto& [_, t] : tasks)
        if (!t.stopped || !t.stopped())
            return &t;
    return nullptr;
}

template <typename Tasks>
bool only_stopping(const Tasks& tasks) {
    // Without the empty check, a free keyboard would look like one whose tasks are all stopping.
    return !tasks.empty() && acting_task(tasks) == nullptr;
}

}  // namespace

ExactKeyboard::ExactKeyboard() : shared_(std::make_shared<Shared>()) {}

// The caller must hold the shared mutex through `lock`. The `stopped` callbacks run under it, so
// they must not call back into this object.
std::optional<std::string> ExactKeyboard::wait_for_turn(std::unique_lock<std::mutex>& lock) const {
    // A stopped task lets go as it ends, which may be a moment after its stop was answered.
    // Measured in real time: the task ends on real events (an input call, a model call's
    // cancel), which a virtual clock does not bring forward.
    if (!shared_->typing && only_stopping(shared_->agent_tasks))
        shared_->changed.wait_for(lock, STOPPING_TASK_WAIT, [&] {
            return shared_->typing || !only_stopping(shared_->agent_tasks);
        });
    // Looked at after the wait, because the wait gives up the mutex and another run may have
    // claimed meanwhile.
    if (const auto& holder = shared_->typing) {
        if (winding_down(*holder))
            return fmt::format(
                "The perio chart run \"{}\" ({}) was cancelled and is still stopping; start "
                "again once it has ended",
                holder->workflow_name, holder->execution_id);
        return fmt::format(
            "A perio chart is already being typed into EXACT by the run \"{}\" ({}); wait for "
            "it to end, or cancel it, before starting another",
            holder->workflow_name, holder->execution_id);
    }
    if (const auto* acting = acting_task(shared_->agent_tasks))
        return fmt::format(
            "An agent task is using the keyboard and mouse (\"{}\"); stop it or wait for it to "
            "end before typing into EXACT",
            acting->task);
    // Reached when each remaining task is stopped but has not let go within the wait.
    if (!shared_->agent_tasks.empty())
        return fmt::format(
            "The agent task \"{}\" was stopped and is still stopping; start the chart once it "
            "has ended",
            shared_->agent_tasks.begin()->second.task);
    return std::nullopt;
}

Result<void, std::string> ExactKeyboard::claim_for_run(const TypingRun& run) const {
    std::unique_lock lock(shared_->mutex);
    if (auto refused = wait_for_turn(lock))
        return err(std::move(*refused));
    // Still under the lock that wait_for_turn checked with, so the answer cannot have gone stale.
    shared_->typing = run;
    shared_->changed.notify_all();
    return {};
}

Result<void, std::string> ExactKeyboard::act_unclaimed(const std::function<void()>& act) const {
    std::unique_lock lock(shared_->mutex);
    if (auto refused = wait_for_turn(lock))
        return err(std::move(*refused));
    // Runs with the mutex held: an `act` that claims or releases here would lock it twice.
    act();
    return {};
}

void ExactKeyboard::release_run(std::string_view execution_id) const {
    std::lock_guard lock(shared_->mutex);
    // A late release by an earlier run leaves the present holder's claim alone.
    if (shared_->typing && shared_->typing->execution_id == execution_id) {
        shared_->typing.reset();
        shared_->changed.notify_all();
    }
}

Result<std::uint64_t, std::string> ExactKeyboard::claim_for_agent_task(
    std::string task, std::function<bool()> stopped) const {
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
    // Counted up before use, so the first token is 1.
    const std::uint64_t token = ++shared_->next_agent_token;
    shared_->agent_tasks.emplace(token, AgentTask{std::move(task), std::move(stopped)});
    // A new acting task ends a run's wait early, with a refusal.
    shared_->changed.notify_all();
    return token;
}

void ExactKeyboard::release_agent_task(std::uint64_t token) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->agent_tasks.erase(token) != 0)
        shared_->changed.notify_all();
}

}  // namespace kelm::workflow
