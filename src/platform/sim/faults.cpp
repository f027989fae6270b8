#include "platform/sim/faults.hpp"

namespace kelm::platform::sim {

void FaultTable::add(Call call, Fault fault) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{call, std::move(fault)});
}

void FaultTable::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::optional<Fault> FaultTable::fire(Call call, Hwnd window, const SimElement* element) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.call != call || e.fault.times == 0)
            continue;
        if (e.fault.window != 0 && e.fault.window != window)
            continue;
        if (e.fault.element != nullptr && e.fault.element != element)
            continue;
        if (e.fault.skip > 0) {
            --e.fault.skip;
            continue;
        }
        if (e.fault.times > 0)
            --e.fault.times;
        return e.fault;
    }
    return std::nullopt;
}

}  // namespace kelm::platform::sim
