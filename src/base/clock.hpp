// Every pause and timer of the program goes through one Clock. The process has one installed
// clock; tests and the simulator install a VirtualClock on which sleeps return at once and only
// advance the virtual time, so a run's specified pauses can be summed instead of waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kelm::base {

using Duration = std::chrono::nanoseconds;

// Ends the pauses that wait on it (Clock::sleep_unless_stopped) early; once stopped it stays so.
class StopSignal {
  public:
    void stop();
    bool stopped() const;

  private:
    friend class SystemClock;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic time since the clock's own start.
    virtual Duration now() const = 0;
    // Wall-clock time (UTC), for time stamps and file names.
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    virtual void sleep(Duration d) = 0;
    // Pauses like sleep() unless `stop` is stopped first (or already); false when it was.
    virtual bool sleep_unless_stopped(Duration d, StopSignal& stop) = 0;
    // The runtime timer's pause: true once this clock's time reaches `deadline`, false as soon as
    // `woken()` holds. `lock` holds the mutex under which `wake` is notified.
    virtual bool wait_until(Duration deadline, std::condition_variable& wake,
                            std::unique_lock<std::mutex>& lock,
                            const std::function<bool()>& woken) = 0;

    void sleep_ms(std::uint64_t ms) { sleep(std::chrono::milliseconds(ms)); }
    std::uint64_t now_ms() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now()).count());
    }
};

class SystemClock final : public Clock {
  public:
    SystemClock();
    Duration now() const override;
    std::chrono::system_clock::time_point wall_now() const override;
    void sleep(Duration d) override;
    bool sleep_unless_stopped(Duration d, StopSignal& stop) override;
    bool wait_until(Duration deadline, std::condition_variable& wake,
                    std::unique_lock<std::mutex>& lock,
                    const std::function<bool()>& woken) override;

  private:
    std::chrono::steady_clock::time_point start_;
};

// Sleeps advance the shared virtual time and return immediately; the total slept is kept.
// The runtime timer alone waits in real time: with nothing else moving the virtual time, its
// pauses pass TIMER_PACE times faster than real time (and count as slept), so a pending timer
// neither spins a core nor stalls.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(
        std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{});
    Duration now() const override;
    std::chrono::system_clock::time_point wall_now() const override;
    void sleep(Duration d) override;
    bool sleep_unless_stopped(Duration d, StopSignal& stop) override;
    bool wait_until(Duration deadline, std::condition_variable& wake,
                    std::unique_lock<std::mutex>& lock,
                    const std::function<bool()>& woken) override;

    static constexpr int TIMER_PACE = 50;

    void advance(Duration d);
    // Sum of every sleep since creation or the last reset, across all threads.
    Duration total_slept() const;
    void reset_total();
    // Returns once no thread is inside one of this clock's sleeps.
    void wait_for_sleepers() const;

  private:
    void enter();
    void leave();

    std::chrono::system_clock::time_point wall_start_;
    std::atomic<std::int64_t> now_ns_{0};
    std::atomic<std::int64_t> slept_ns_{0};
    mutable std::mutex sleepers_mutex_;
    mutable std::condition_variable sleepers_gone_;
    int sleepers_ = 0;
};

// The installed clock (a SystemClock until something else is installed). The process's own
// SystemClock is never destroyed, so a thread still pausing at exit pauses on a live clock.
Clock& clock();
// The installed clock, kept alive by its holder. A wait that can outlast the installation it
// was asked under (a loop that ticks for the life of the process, a delayed task) takes it where
// it is asked, not on the thread that later pauses, so that its pauses never land on a clock
// installed later for something else.
std::shared_ptr<Clock> installed_clock();
// Installs a clock for the whole process; returns the previous one. Not for use while other
// threads are pausing.
std::shared_ptr<Clock> install_clock(std::shared_ptr<Clock> clock);

// Installs a VirtualClock for a scope, restoring the previous clock afterwards. Leaving the
// scope waits for the threads still inside one of its sleeps; the clock itself is kept for the
// life of the process, for a thread that took it just before the scope ended.
class ScopedVirtualClock {
  public:
    ScopedVirtualClock();
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
    VirtualClock& operator*() const { return *clock_; }
    VirtualClock* operator->() const { return clock_.get(); }

  private:
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<Clock> previous_;
};

// ---- polling

enum class PollEnd { Done, TimedOut, Stopped };

// Asks `done` at once and again after each pause of `interval` on `clock` until it answers true
// (Done), until `limit` has passed on the clock since the first ask (TimedOut, after one last
// ask at or past the limit), or until `stop`, when given, is stopped during a pause (Stopped).
// Duration::max() as `limit`: no time-out.
PollEnd poll_until(Clock& clock, Duration limit, Duration interval,
                   const std::function<bool()>& done, StopSignal* stop = nullptr);
// The same on the installed clock.
PollEnd poll_until(Duration limit, Duration interval, const std::function<bool()>& done,
                   StopSignal* stop = nullptr);

}  // namespace kelm::base
