#include "base/clock.hpp"

#include <mutex>
#include <thread>

namespace kelm::base {

SystemClock::SystemClock() : start_(std::chrono::steady_clock::now()) {}

Duration SystemClock::now() const {
    return std::chrono::steady_clock::now() - start_;
}

std::chrono::system_clock::time_point SystemClock::wall_now() const {
    return std::chrono::system_clock::now();
}

void SystemClock::sleep(Duration d) {
    if (d > Duration::zero())
        std::this_thread::sleep_for(d);
}

VirtualClock::VirtualClock(std::chrono::system_clock::time_point wall_start)
    : wall_start_(wall_start == std::chrono::system_clock::time_point{}
                      ? std::chrono::system_clock::now()
                      : wall_start) {}

Duration VirtualClock::now() const {
    return Duration(now_ns_.load());
}

std::chrono::system_clock::time_point VirtualClock::wall_now() const {
    return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now());
}

void VirtualClock::sleep(Duration d) {
    if (d <= Duration::zero()) {
        std::this_thread::yield();
        return;
    }
    slept_ns_ += d.count();
    now_ns_ += d.count();
    // Lets other threads run between virtual pauses, as a real pause would.
    std::this_thread::yield();
}

void VirtualClock::advance(Duration d) {
    now_ns_ += d.count();
}

Duration VirtualClock::total_slept() const {
    return Duration(slept_ns_.load());
}

void VirtualClock::reset_total() {
    slept_ns_ = 0;
}

namespace {
std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Clock>& clock_slot() {
    static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
    return slot;
}
std::atomic<Clock*>& clock_raw() {
    static std::atomic<Clock*> raw{clock_slot().get()};
    return raw;
}
}  // namespace

Clock& clock() {
    return *clock_raw().load(std::memory_order_acquire);
}

std::shared_ptr<Clock> install_clock(std::shared_ptr<Clock> c) {
    std::lock_guard lock(clock_mutex());
    auto previous = clock_slot();
    clock_slot() = std::move(c);
    clock_raw().store(clock_slot().get(), std::memory_order_release);
    return previous;
}

ScopedVirtualClock::ScopedVirtualClock()
    : clock_(std::make_shared<VirtualClock>()), previous_(install_clock(clock_)) {}

ScopedVirtualClock::~ScopedVirtualClock() {
    install_clock(previous_);
}

}  // namespace kelm::base
