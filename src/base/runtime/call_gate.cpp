#include "base/runtime/call_gate.hpp"

#include <fmt/format.h>

#include <algorithm>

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
    if (running_ >= max_running_ && queue_.size() >= max_waiting_)
        return err(fmt::format("Too many {} at once ({} running, {} waiting); try again shortly",
                               what_, running_, queue_.size()));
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
            return err(cancelled_text_);
        }
    }
    queue_.pop_front();
    ++running_;
    most_running_ = std::max(most_running_, running_);
    turn_.notify_all();
    return Permit(this);
}

void CallGate::leave() {
    std::lock_guard lock(mutex_);
    --running_;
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

}  // namespace kelm::base::runtime
