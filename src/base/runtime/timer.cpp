#include "base/runtime/timer.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log/log.hpp"

namespace kelm::base::runtime {

struct Timer::Entry {
    Callback callback;
    Failed failed;

    // What the callback throws stays here: it is the wait's error, never the timer thread's end.
    void run(bool fired) noexcept {
        std::string what;
        try {
            callback(fired);
            return;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "unknown exception";
        }
        try {
            log::error("kelm_lib::base::runtime", "a timer callback failed: {}", what);
            if (failed)
                failed(what);
        } catch (...) {
            // Out of memory, or a handler that throws too: the waiter's own end is its to keep.
        }
    }
};

struct Timer::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable gone;
    // By deadline on the clock; equal deadlines keep their order.
    std::multimap<Duration, Entry> due;
    bool stopped = false;
    bool running = false;
    // Joined once it has left after the stop, never left behind detached.
    std::thread thread;
};

Timer::Timer() : state_(std::make_shared<State>()) {}

Timer::~Timer() {
    stop();
    std::thread leaving;
    {
        std::unique_lock lock(state_->mutex);
        state_->gone.wait(lock, [&] {
            return !state_->running || state_->thread.get_id() == std::this_thread::get_id();
        });
        leaving = std::move(state_->thread);
    }
    // A callback that destroys its own timer: the thread ends on its own.
    if (leaving.joinable() && leaving.get_id() == std::this_thread::get_id())
        leaving.detach();
    else if (leaving.joinable())
        leaving.join();
}

void Timer::call_after(Duration delay, Callback callback, Failed failed) {
    const Duration now = clock().now();
    const Duration deadline =
        delay >= Duration::max() - now ? Duration::max() : now + std::max(delay, Duration::zero());
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopped && !state_->running) {
            try {
                state_->thread = std::thread(work, state_);
                state_->running = true;
            } catch (const std::system_error&) {
                // No thread to be had: the callback ends as at a stop.
            }
        }
        if (!state_->stopped && state_->running) {
            const bool earliest = state_->due.empty() || deadline < state_->due.begin()->first;
            state_->due.emplace(deadline, Entry{std::move(callback), std::move(failed)});
            if (earliest)
                state_->wake.notify_all();
            return;
        }
    }
    Entry{std::move(callback), std::move(failed)}.run(false);
}

void Timer::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->stopped)
            break;
        if (state->due.empty()) {
            state->wake.wait(lock, [&] { return state->stopped || !state->due.empty(); });
            continue;
        }
        const Duration deadline = state->due.begin()->first;
        // Woken by a stop or by an earlier deadline than the one waited for.
        const bool reached = clock().wait_until(deadline, state->wake, lock, [&] {
            return state->stopped || state->due.empty() || state->due.begin()->first < deadline;
        });
        if (!reached)
            continue;
        const Duration now = clock().now();
        std::vector<Entry> ready;
        while (!state->due.empty() && state->due.begin()->first <= now) {
            ready.push_back(std::move(state->due.begin()->second));
            state->due.erase(state->due.begin());
        }
        lock.unlock();
        for (auto& entry : ready)
            entry.run(true);
        lock.lock();
    }
    std::vector<Entry> cancelled;
    for (auto& [deadline, entry] : state->due)
        cancelled.push_back(std::move(entry));
    state->due.clear();
    lock.unlock();
    for (auto& entry : cancelled)
        entry.run(false);
    lock.lock();
    state->running = false;
    state->gone.notify_all();
}

void Timer::stop() {
    std::vector<Entry> cancelled;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->wake.notify_all();
        if (state_->running)
            return;  // the thread ends what is pending
        for (auto& [deadline, entry] : state_->due)
            cancelled.push_back(std::move(entry));
        state_->due.clear();
    }
    for (auto& entry : cancelled)
        entry.run(false);
}

bool Timer::wait_for_thread(std::chrono::milliseconds limit) const {
    std::thread leaving;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->thread.get_id() == std::this_thread::get_id())
            return false;  // asked from a callback: the thread is still in it
        if (!state_->gone.wait_for(lock, limit, [&] { return !state_->running; }))
            return false;
        leaving = std::move(state_->thread);
    }
    if (leaving.joinable())
        leaving.join();
    return true;
}

std::size_t Timer::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->due.size();
}

std::size_t Timer::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->running ? 1 : 0;
}

}  // namespace kelm::base::runtime
