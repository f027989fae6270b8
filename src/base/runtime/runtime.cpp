#include "base/runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log/log.hpp"

namespace kelm::base::runtime {

namespace {
constexpr std::string_view kLogTarget = "kelm_lib::base::runtime";
}  // namespace

std::string panic_text(std::string_view what) {
    return fmt::format("{}{}", kPanicPrefix, what);
}

namespace detail {

void log_panic(const std::string& text) {
    log::error(kLogTarget, "{}", text);
}

// Every queued job has a waiting thread reserved for it: `idle` counts the waiting threads
// that no queued job has claimed yet, so waiting threads == idle + queue.size(). Jobs that came
// while the pool was at its ceiling wait in `backlog` for the next thread that finishes a job.
struct ThreadPool::State {
    State(std::chrono::milliseconds k, std::size_t m) : keep_alive(k), max_threads(m) {}

    const std::chrono::milliseconds keep_alive;
    const std::size_t max_threads;
    mutable std::mutex mutex;
    std::condition_variable wake;
    mutable std::condition_variable all_gone;
    std::deque<std::unique_ptr<Job>> queue;
    std::deque<std::unique_ptr<Job>> backlog;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool stopped = false;
};

void ThreadPool::work(std::shared_ptr<State> state, Job* first) {
    std::unique_ptr<Job> job(first);
    for (;;) {
        job->run();
        job.reset();
        std::unique_lock lock(state->mutex);
        if (state->stopped) {
            if (--state->threads == 0)
                state->all_gone.notify_all();
            return;
        }
        if (!state->backlog.empty()) {
            job = std::move(state->backlog.front());
            state->backlog.pop_front();
            continue;
        }
        ++state->idle;
        state->wake.wait_for(lock, state->keep_alive,
                             [&] { return !state->queue.empty() || state->stopped; });
        if (!state->queue.empty()) {
            // The submitter already took this thread out of `idle`.
            job = std::move(state->queue.front());
            state->queue.pop_front();
            continue;
        }
        --state->idle;
        if (--state->threads == 0)
            state->all_gone.notify_all();
        return;
    }
}

ThreadPool::ThreadPool(std::chrono::milliseconds keep_alive, std::size_t max_threads)
    : state_(std::make_shared<State>(keep_alive, std::max<std::size_t>(max_threads, 1))) {}

ThreadPool::~ThreadPool() {
    shutdown();
}

void ThreadPool::submit(std::unique_ptr<Job> job) {
    {
        std::unique_lock lock(state_->mutex);
        if (state_->stopped) {
            lock.unlock();
            job->cancel(std::string(kCancelled));
            return;
        }
        if (state_->idle > 0) {
            --state_->idle;
            state_->queue.push_back(std::move(job));
            state_->wake.notify_one();
            return;
        }
        if (state_->threads >= state_->max_threads) {
            state_->backlog.push_back(std::move(job));
            return;
        }
        ++state_->threads;
    }
    // The thread owns the job from its first instruction; if it cannot start, the job is
    // still ours to resolve.
    Job* raw = job.release();
    try {
        std::thread(work, state_, raw).detach();
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->threads == 0)
                state_->all_gone.notify_all();
        }
        std::unique_ptr<Job> lost(raw);
        lost->cancel(fmt::format("task could not be started: {}", e.what()));
    }
}

void ThreadPool::shutdown() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped)
            return;
        state_->stopped = true;
        // The threads reserved for the dropped jobs become plain idle ones, which now leave.
        state_->idle += state_->queue.size();
        dropped.swap(state_->queue);
        for (auto& job : state_->backlog)
            dropped.push_back(std::move(job));
        state_->backlog.clear();
        state_->wake.notify_all();
    }
    for (auto& job : dropped)
        job->cancel(std::string(kCancelled));
}

bool ThreadPool::wait_for_threads(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->all_gone.wait_for(lock, limit, [&] { return state_->threads == 0; });
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

std::size_t ThreadPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

}  // namespace detail

Runtime::Runtime(std::chrono::milliseconds keep_alive, ThreadCeilings ceilings)
    : workers_(keep_alive, ceilings.workers), blocking_(keep_alive, ceilings.blocking) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    stop_->stop();
    timer_.stop();
    workers_.shutdown();
    blocking_.shutdown();
}

bool Runtime::wait_for_threads(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    const bool workers = workers_.wait_for_threads(limit);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    const bool blocking = blocking_.wait_for_threads(std::max(left, std::chrono::milliseconds(0)));
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return timer_.wait_for_thread(std::max(rest, std::chrono::milliseconds(0))) && blocking &&
           workers;
}

namespace {

// Stops the process-wide runtime during static destruction, so no new work starts while the
// rest of the program is being torn down. The runtime object itself is never destroyed: busy
// threads may still reach it. The timer's thread only ends what pended, so it is waited for
// (briefly) and joined: no thread of ours is left to be cut off inside the exit.
struct StopAtExit {
    Runtime* runtime;
    ~StopAtExit() {
        runtime->shutdown();
        (void)runtime->timer().wait_for_thread(std::chrono::seconds(1));
    }
};

}  // namespace

Runtime& runtime() {
    static Runtime* const instance = new Runtime();
    static StopAtExit stop{instance};
    return *instance;
}

}  // namespace kelm::base::runtime
