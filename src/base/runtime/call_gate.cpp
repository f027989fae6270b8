#include "base/runtime/call_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kelm::base::runtime {

CallGate::CallGate(std::size_t running, std::size_t waiting, std::string what,
                   std::string cancelled_text)
    : max_running_(running),
      max_waiting_(waiting),
      what_(std::move(what)),
      cancelled_text_(std::move(cancelled_text)) {}

CallGate::Permit::Permit(Permit&& other) noexcept : gate_(other.gate_) {
    other.gate_ = nullptr;
}

CallGate::Permit::~Permit() {
    if (gate_)
        gate_->leave();
}

Result<CallGate::Permit, std::string> CallGate::enter(const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    if (cancelled && cancelled())
        return err(cancelled_text_);
    // A free slot with nobody before it is taken at once; a slot is otherwise handed over by the
    // call that leaves it, so nobody counts as waiting while a slot is free.
    if (queue_.empty() && running_ < max_running_)
        return take_slot();
    if (queue_.size() >= max_waiting_)
        return err(fmt::format("Too many {} at once ({} running, {} waiting); try again shortly",
                               what_, running_, queue_.size()));
    // Tickets keep the order of arrival, so no caller waits behind later ones for ever.
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    most_waiting_ = std::max(most_waiting_, queue_.size());
    const auto my_turn = [&] { return handed_.contains(ticket); };
    while (!my_turn()) {
        if (!cancelled) {
            turn_.wait(lock, my_turn);
            break;
        }
        turn_.wait_for(lock, GATE_CANCEL_CHECK, my_turn);
        if (!my_turn() && cancelled()) {
            std::erase(queue_, ticket);
            return err(cancelled_text_);
        }
    }
    // The slot was counted as running when it was handed over.
    handed_.erase(ticket);
    return Permit(this);
}

Result<CallGate::Permit, std::string> CallGate::take_slot() {
    ++running_;
    most_running_ = std::max(most_running_, running_);
    return Permit(this);
}

void CallGate::leave() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        --running_;
        return;
    }
    handed_.insert(queue_.front());
    queue_.pop_front();
    turn_.notify_all();
}

std::size_t CallGate::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t CallGate::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t CallGate::most_running() const {
    std::lock_guard lock(mutex_);
    return most_running_;
}

std::size_t CallGate::most_waiting() const {
    std::lock_guard lock(mutex_);
    return most_waiting_;
}

}  // namespace kelm::base::runtime
