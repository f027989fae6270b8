#include "workflow/execution_state.hpp"

#include <fmt/format.h>

namespace kelm::workflow::context {

WorkflowExecutionState::WorkflowExecutionState()
    : shared_(std::make_shared<Shared>()), active_(std::make_shared<std::atomic<std::size_t>>(0)) {}

void WorkflowExecutionState::register_execution(const std::string& execution_id, ReplySender sender,
                                                CancelFlag cancelled) const {
    Entry replaced;
    {
        std::lock_guard lock(shared_->mutex);
        auto it = shared_->executions.find(execution_id);
        if (it == shared_->executions.end()) {
            shared_->executions.emplace(execution_id,
                                        Entry{std::move(sender), std::move(cancelled)});
            ++*active_;
        } else {
            replaced = std::exchange(it->second, Entry{std::move(sender), std::move(cancelled)});
        }
    }
    // The replaced sender goes out of scope here, closing that channel.
    if (replaced.cancelled)
        replaced.cancelled->store(true);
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
        removed.swap(shared_->executions);
        for (auto& [id, entry] : removed)
            if (entry.cancelled)
                entry.cancelled->store(true);
        *active_ -= removed.size();
        removed.clear();
    }
}

Result<void, std::string> WorkflowExecutionState::respond(std::string_view execution_id,
                                                          std::string response) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->executions.find(execution_id);
    if (it == shared_->executions.end())
        return err(fmt::format("No active execution with id: {}", execution_id));
    auto sent = it->second.sender.try_send(std::move(response));
    if (!sent.ok())
        return err(fmt::format("Failed to send response: {}", sent.error()));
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
    if (shared_->overlay_owner && *shared_->overlay_owner != execution_id)
        return false;
    shared_->overlay_owner.reset();
    return true;
}

Result<void, WorkflowExecutionState::TypingRun> WorkflowExecutionState::claim_exact_typing(
    const TypingRun& run) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->typing)
        return err(*shared_->typing);
    shared_->typing = run;
    return {};
}

void WorkflowExecutionState::release_exact_typing(std::string_view execution_id) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->typing && shared_->typing->execution_id == execution_id)
        shared_->typing.reset();
}

}  // namespace kelm::workflow::context
