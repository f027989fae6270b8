#include "base/clock.hpp"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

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

bool SystemClock::sleep_unless_stopped(Duration d, StopSignal& stop) {
    std::unique_lock lock(stop.mutex_);
    if (d > Duration::zero())
        stop.wake_.wait_for(lock, d, [&] { return stop.stopped_; });
    return !stop.stopped_;
}

bool SystemClock::wait_until(Duration deadline, std::condition_variable& wake,
                             std::unique_lock<std::mutex>& lock,
                             const std::function<bool()>& woken) {
    // In slices, so that a far deadline never overflows the steady clock.
    constexpr Duration kSlice = std::chrono::hours(1);
    for (;;) {
        if (woken())
            return false;
        const Duration left = deadline - now();
        if (left <= Duration::zero())
            return true;
        wake.wait_for(lock, std::min(left, kSlice));
    }
}

void StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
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
    enter();
    if (d > Duration::zero()) {
        slept_ns_ += d.count();
        now_ns_ += d.count();
    }
    leave();
}

bool VirtualClock::sleep_unless_stopped(Duration d, StopSignal& stop) {
    if (stop.stopped())
        return false;
    sleep(d);
    // A pause that can be stopped stands for a wait on what other threads do (a delayed task, a
    // bounded wait): it lets them run first, as the real wait would, so that a delayed task does
    // not run on ahead of steps another thread was about to take. Plain pauses, thousands of them
    // between the keys of one run, do not.
    std::this_thread::yield();
    return true;
}

bool VirtualClock::wait_until(Duration deadline, std::condition_variable& wake,
                              std::unique_lock<std::mutex>& lock,
                              const std::function<bool()>& woken) {
    // Short slices, so that time moved on by other threads is seen soon.
    constexpr Duration kSlice = std::chrono::milliseconds(10);
    for (;;) {
        if (woken())
            return false;
        const Duration at = now();
        if (at >= deadline)
            return true;
        const Duration real = std::clamp((deadline - at) / TIMER_PACE,
                                         Duration(std::chrono::microseconds(100)), kSlice);
        wake.wait_for(lock, real);
        if (woken())
            return false;
        const Duration span = real * TIMER_PACE;
        const Duration target = deadline - at <= span ? deadline : at + span;
        std::int64_t current = now_ns_.load();
        while (current < target.count() &&
               !now_ns_.compare_exchange_weak(current, target.count())) {
        }
        if (current < target.count())
            slept_ns_ += target.count() - current;
    }
}

void VirtualClock::enter() {
    std::lock_guard lock(sleepers_mutex_);
    ++sleepers_;
}

void VirtualClock::leave() {
    std::lock_guard lock(sleepers_mutex_);
    if (--sleepers_ == 0)
        sleepers_gone_.notify_all();
}

void VirtualClock::wait_for_sleepers() const {
    std::unique_lock lock(sleepers_mutex_);
    sleepers_gone_.wait(lock, [&] { return sleepers_ == 0; });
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
// Never destroyed: threads that are still pausing while the process exits must find the clock
// (and every clock a scope retired) alive.
std::mutex& clock_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Clock>& clock_slot() {
    static auto* slot = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *slot;
}
std::atomic<Clock*>& clock_raw() {
    static auto* raw = new std::atomic<Clock*>(clock_slot().get());
    return *raw;
}
std::vector<std::shared_ptr<Clock>>& retired_clocks() {
    static auto* v = new std::vector<std::shared_ptr<Clock>>;
    return *v;
}
}  // namespace

Clock& clock() {
    return *clock_raw().load(std::memory_order_acquire);
}

std::shared_ptr<Clock> installed_clock() {
    std::lock_guard lock(clock_mutex());
    return clock_slot();
}

std::shared_ptr<Clock> install_clock(std::shared_ptr<Clock> c) {
    // The raw pointer's first reading of the slot is over before the slot changes.
    std::atomic<Clock*>& raw = clock_raw();
    std::lock_guard lock(clock_mutex());
    auto previous = clock_slot();
    clock_slot() = std::move(c);
    raw.store(clock_slot().get(), std::memory_order_release);
    return previous;
}

ScopedVirtualClock::ScopedVirtualClock()
    : clock_(std::make_shared<VirtualClock>()), previous_(install_clock(clock_)) {}

ScopedVirtualClock::~ScopedVirtualClock() {
    install_clock(previous_);
    clock_->wait_for_sleepers();
    std::lock_guard lock(clock_mutex());
    retired_clocks().push_back(std::move(clock_));
}

// ---- polling -----------------------------------------------------------------------------------

PollEnd poll_until(Clock& clock, Duration limit, Duration interval,
                   const std::function<bool()>& done, StopSignal* stop) {
    const Duration start = clock.now();
    for (;;) {
        if (done())
            return PollEnd::Done;
        if (clock.now() - start >= limit)
            return PollEnd::TimedOut;
        if (stop == nullptr)
            clock.sleep(interval);
        else if (!clock.sleep_unless_stopped(interval, *stop))
            return PollEnd::Stopped;
    }
}

PollEnd poll_until(Duration limit, Duration interval, const std::function<bool()>& done,
                   StopSignal* stop) {
    return poll_until(clock(), limit, interval, done, stop);
}

}  // namespace kelm::base
