#include "llm/call_gate.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelm::llm {

ModelCallGate::ModelCallGate(std::size_t running, std::size_t waiting)
    : max_running_(running), max_waiting_(waiting) {}

ModelCallGate::Permit::Permit(Permit&& other) noexcept : gate_(other.gate_) {
    other.gate_ = nullptr;
}

ModelCallGate::Permit::~Permit() {
    if (gate_)
        gate_->leave();
}

Result<ModelCallGate::Permit, std::string> ModelCallGate::enter() {
    std::unique_lock lock(mutex_);
    const std::uint64_t waiting = next_ticket_ - serving_;
    if (running_ >= max_running_ && waiting >= max_waiting_)
        return err(fmt::format(
            "Too many language-model calls at once ({} running, {} waiting); try again shortly",
            running_, waiting));
    // Tickets keep the order of arrival, so no caller waits behind later ones for ever.
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket && running_ < max_running_; });
    ++serving_;
    ++running_;
    most_running_ = std::max(most_running_, running_);
    turn_.notify_all();
    return Permit(this);
}

void ModelCallGate::leave() {
    std::lock_guard lock(mutex_);
    --running_;
    turn_.notify_all();
}

std::size_t ModelCallGate::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t ModelCallGate::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(next_ticket_ - serving_);
}

std::size_t ModelCallGate::most_running() const {
    std::lock_guard lock(mutex_);
    return most_running_;
}

ModelCallGate& model_call_gate() {
    static ModelCallGate gate(MAX_CONCURRENT_MODEL_CALLS, MAX_WAITING_MODEL_CALLS);
    return gate;
}

}  // namespace kelm::llm
