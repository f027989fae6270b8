/*
 * Keeps the live runs by execution id and carries replies, cancels and overlay signals to them. A
 * run is registered, may be answered while its question is open, and leaves through remove or
 * remove_all, or when its id is registered again. It then still counts as running until it calls
 * run_ended. One mutex guards the entries and the overlay owner; a second one covers only the
 * overlay's window calls.
 */
#include "workflow/execution_state.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"

namespace kelm::workflow::context {

WorkflowExecutionState::WorkflowExecutionState()
    : shared_(std::make_shared<Shared>()),
      active_(std::make_shared<std::atomic<std::size_t>>(0)),
      running_(std::make_shared<std::atomic<std::size_t>>(0)) {}

// Must be called once per registration: the counter is unsigned and would wrap below zero.
void WorkflowExecutionState::run_ended() const {
    --*running_;
}

void WorkflowExecutionState::register_execution(const std::string& execution_id, ReplySender sender,
                                                CancelFlag cancelled,
                                                AwaitingAnswer awaiting) const {
    // Rises even when an id is replaced, because the replaced run still has its own end to report.
    ++*running_;
    Entry entry{std::move(sender), std::move(cancelled), std::move(awaiting)};
    // Declared outside the locked block, so the old entry is destroyed after the mutex is free.
    Entry replaced;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->executions.find(execution_id);
        if (it == shared_->executions.end()) {
            shared_->executions.emplace(execution_id, std::move(entry));
            ++*active_;
        } else {
            replaced = std::exchange(it->second, std::move(entry));
        }
    }
    // The replaced sender goes out of scope here, closing that channel.
    if (replaced.cancelled)
        replaced.cancelled->store(true);
    // With nothing replaced, this stops the blank entry's own signal, which nobody waits on.
    replaced.overlay_shown->stop();
}

void WorkflowExecutionState::remove(std::string_view execution_id) const {
    std::optional<Entry> removed;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->executions.find(execution_id);
        if (it == shared_->executions.end())
            return;
        removed = std::move(it->second);
        shared_->executions.erase(it);
        removed->overlay_shown->stop();  // a run waiting for its overlay ends its wait
        // The flag is set before the sender goes, so a run woken by the closed channel already
        // sees itself cancelled.
        if (removed->cancelled)
            removed->cancelled->store(true);
        removed.reset();
        --*active_;
    }
}

void WorkflowExecutionState::remove_all() const {
    std::map<std::string, Entry, std::less<>> removed;
    {
        std::lock_guard lock(shared_->mutex);
        // The swap empties the registry in one step; the flags are then set before clear()
        // destroys the senders, so a woken run finds itself cancelled.
        removed.swap(shared_->executions);
        for (auto& [id, entry] : removed) {
            if (entry.cancelled)
                entry.cancelled->store(true);
            entry.overlay_shown->stop();
        }
        *active_ -= removed.size();
        removed.clear();
    }
}

Result<void, std::string> WorkflowExecutionState::respond(std::string_view execution_id,
                                                          std::string response) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->executions.find(execution_id);
    if (it == shared_->executions.end())
        return err(fmt::format("No active execution with id: {}",
                               base::json::escape_controls(execution_id)));
    // Under the lock, so of two quick answers to one question only the first is taken.
    const auto& awaiting = it->second.awaiting;
    // A run registered without the flag is refused here, just like one with no open question.
    if (!awaiting || !awaiting->load())
        return err(fmt::format("Failed to send response: {}", kNotAsked));
    auto sent = it->second.sender.try_send(std::move(response));
    if (!sent.ok())
        return err(fmt::format("Failed to send response: {}", sent.error()));
    // Cleared only after a successful send, so a failed one leaves the question open for another
    // try.
    awaiting->store(false);
    return {};
}

void WorkflowExecutionState::set_overlay_owner(std::optional<std::string> execution_id) const {
    std::lock_guard lock(shared_->mutex);
    shared_->overlay_owner = std::move(execution_id);
}

std::optional<std::string> WorkflowExecutionState::overlay_owner() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->overlay_owner;
}

bool WorkflowExecutionState::release_overlay(std::string_view execution_id) const {
    std::lock_guard lock(shared_->mutex);
    // With owner "b", a release by "a" answers false and changes nothing; with no owner it answers
    // true.
    if (shared_->overlay_owner && *shared_->overlay_owner != execution_id)
        return false;
    shared_->overlay_owner.reset();
    return true;
}

std::unique_lock<std::mutex> WorkflowExecutionState::hold_overlay_window() const {
    // A mutex of its own, so lookups and replies go on while window calls are under way.
    return std::unique_lock(shared_->overlay_window);
}

bool WorkflowExecutionState::overlay_ready(std::string_view execution_id) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->executions.find(execution_id);
    if (it == shared_->executions.end())
        return false;
    // The signal is also stopped when a run is taken out, so this flag is what tells "ready" from
    // "gone".
    it->second.overlay_said_ready = true;
    it->second.overlay_shown->stop();
    return true;
}

bool WorkflowExecutionState::wait_overlay_ready(std::string_view execution_id,
                                                base::Duration bound) const {
    std::shared_ptr<base::StopSignal> shown;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->executions.find(execution_id);
        if (it == shared_->executions.end())
            return false;
        // The shared pointer keeps the signal alive if the entry is erased during the wait.
        shown = it->second.overlay_shown;
    }
    (void)base::clock().sleep_unless_stopped(bound, *shown);
    // The mutex was free during the wait, so the entry is looked up afresh; a timeout or a removal
    // gives false.
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->executions.find(execution_id);
    return it != shared_->executions.end() && it->second.overlay_said_ready;
}

}  // namespace kelm::workflow::context
