#include "llm/call_gate.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "llm/mod.hpp"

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

Result<ModelCallGate::Permit, std::string> ModelCallGate::enter(
    const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    if (cancelled && cancelled())
        return err(std::string(CALL_CANCELLED));
    if (running_ >= max_running_ && queue_.size() >= max_waiting_)
        return err(fmt::format(
            "Too many language-model calls at once ({} running, {} waiting); try again shortly",
            running_, queue_.size()));
    // Tickets keep the order of arrival, so no caller waits behind later ones for ever.
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const auto my_turn = [&] { return queue_.front() == ticket && running_ < max_running_; };
    while (!my_turn()) {
        if (!cancelled) {
            turn_.wait(lock, my_turn);
            break;
        }
        turn_.wait_for(lock, GATE_CANCEL_CHECK, my_turn);
        if (!my_turn() && cancelled()) {
            // The callers behind this one may now be first.
            std::erase(queue_, ticket);
            turn_.notify_all();
            return err(std::string(CALL_CANCELLED));
        }
    }
    queue_.pop_front();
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
    return queue_.size();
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
