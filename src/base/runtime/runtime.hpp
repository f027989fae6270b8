// The asynchronous runtime, as plain threads: worker threads for tasks (commands, run tasks,
// the agent loop), a blocking pool for the jobs that tasks wait on (UI Automation, input,
// capture), and delayed tasks. Written here rather than taken from a library because its
// error texts and its no-deadlock guarantee are part of the program's behaviour.
//
// Threading rules:
// - Both pools start a new thread whenever no thread of theirs is idle, up to a ceiling, so a
//   task may block on anything (another task's join, a channel, a mutex) and cannot starve the
//   task it waits for while fewer tasks than the ceiling block at once. At the ceiling, new
//   tasks wait in order for the next thread that finishes. Threads idle for the keep-alive
//   retire; the keep-alive is real time (housekeeping, not a pause of the program, so it does
//   not go through the clock).
// - Nothing is thrown across the runtime: an exception that escapes a task becomes its join
//   error "task panicked: <what()>" (and an error log line); a task dropped before it ran
//   yields "task was cancelled".
// - The design's asynchronous mutexes are plain std::mutex: holding one blocks only its own
//   thread. Hold no lock while joining a task or waiting on a channel.
// - At process exit (or shutdown()) queued tasks are cancelled, delayed tasks still waiting end
//   cancelled, idle threads leave and new tasks are cancelled at once; busy threads are not
//   waited for, so exit never hangs on a blocked task. Joining a task of a stopped runtime
//   therefore never hangs either. The timer's thread ends its callbacks with `false` and is
//   joined (at exit after at most a second). The program's orderly end stops its runs first and
//   then waits a bounded time for busy threads and the timer's (wait_for_threads).
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/clock.hpp"
#include "base/runtime/join_handle.hpp"
#include "base/runtime/timer.hpp"

namespace kelm::base::runtime {

inline constexpr std::chrono::milliseconds kDefaultKeepAlive{10'000};

// The most threads of each pool: far above what the program's own work needs at once (the
// model calls are bounded lower still), low enough that a flood of calls cannot exhaust the
// process.
struct ThreadCeilings {
    std::size_t workers = 256;
    std::size_t blocking = 64;
};

namespace detail {

// One unit of work. run() is called at most once; a job destroyed without running counts as
// cancelled.
class Job {
  public:
    virtual ~Job() = default;
    virtual void run() noexcept = 0;
    virtual void cancel(std::string reason) noexcept = 0;
};

void log_panic(const std::string& text);

template <typename F, typename T>
class TaskJob final : public Job {
  public:
    TaskJob(F f, std::shared_ptr<JoinState<T>> state)
        : f_(std::move(f)), state_(std::move(state)) {}
    // A delayed task: it waits `delay` on `clock` first and ends cancelled if `stop` is
    // stopped meanwhile.
    TaskJob(F f, std::shared_ptr<JoinState<T>> state, Duration delay,
            std::shared_ptr<StopSignal> stop, std::shared_ptr<Clock> clock)
        : f_(std::move(f)),
          state_(std::move(state)),
          delay_(delay),
          stop_(std::move(stop)),
          clock_(std::move(clock)) {}
    ~TaskJob() override { state_->set(err(std::string(kCancelled))); }

    void run() noexcept override {
        if (stop_ && !clock_->sleep_unless_stopped(delay_, *stop_)) {
            cancel(std::string(kCancelled));
            return;
        }
        std::optional<Result<T, std::string>> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                std::invoke(*f_);
                outcome.emplace();
            } else {
                outcome.emplace(std::invoke(*f_));
            }
        } catch (const std::exception& e) {
            outcome.emplace(err(panic_text(e.what())));
            log_panic(outcome->error());
        } catch (...) {
            outcome.emplace(err(panic_text("unknown exception")));
            log_panic(outcome->error());
        }
        // What the task captured goes before the joiner wakes (a captured sender is closed).
        f_.reset();
        state_->set(std::move(*outcome));
    }

    void cancel(std::string reason) noexcept override {
        f_.reset();
        state_->set(err(std::move(reason)));
    }

  private:
    std::optional<F> f_;
    std::shared_ptr<JoinState<T>> state_;
    Duration delay_{};
    std::shared_ptr<StopSignal> stop_;
    std::shared_ptr<Clock> clock_;
};

// A pool that grows when no thread is idle and shrinks after the keep-alive.
class ThreadPool {
  public:
    ThreadPool(std::chrono::milliseconds keep_alive, std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::unique_ptr<Job> job);
    void shutdown();
    // Waits, in real time and at most `limit`, until the pool has no thread; true if so.
    bool wait_for_threads(std::chrono::milliseconds limit) const;
    std::size_t thread_count() const;
    std::size_t idle_count() const;

  private:
    struct State;
    static void work(std::shared_ptr<State> state, Job* first);
    std::shared_ptr<State> state_;
};

template <typename F>
using TaskResult = std::invoke_result_t<std::decay_t<F>&>;

}  // namespace detail

class Runtime {
  public:
    explicit Runtime(std::chrono::milliseconds keep_alive = kDefaultKeepAlive,
                     ThreadCeilings ceilings = {});
    // Shuts down; does not wait for running tasks.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs the task on a worker thread.
    template <typename F>
    JoinHandle<detail::TaskResult<F>> spawn(F&& task) {
        return submit(workers_, std::forward<F>(task));
    }
    // Runs the job on the blocking pool.
    template <typename F>
    JoinHandle<detail::TaskResult<F>> spawn_blocking(F&& job) {
        return submit(blocking_, std::forward<F>(job));
    }
    // Runs the task on a worker thread after a pause of `delay` on the clock installed now (a
    // task that starts late still pauses on it); a shutdown during the pause ends it cancelled
    // without running it.
    template <typename F>
    JoinHandle<detail::TaskResult<F>> spawn_after(Duration delay, F&& task) {
        using T = detail::TaskResult<F>;
        auto state = std::make_shared<detail::JoinState<T>>();
        workers_.submit(std::make_unique<detail::TaskJob<std::decay_t<F>, T>>(
            std::forward<F>(task), state, delay, stop_, installed_clock()));
        return JoinHandle<T>(std::move(state));
    }

    // Pauses that hold no thread: one timer thread keeps all of them.
    Timer& timer() { return timer_; }

    // Cancels queued tasks, delayed tasks still pausing and the timer's callbacks, lets idle
    // threads leave and refuses new tasks (they end cancelled).
    void shutdown();
    // After shutdown(): waits in real time, at most `limit`, for the busy threads to finish
    // their tasks; true when none is left.
    bool wait_for_threads(std::chrono::milliseconds limit) const;

    // Stopped by shutdown(): long waits of tasks pause on it so that they end with the program.
    std::shared_ptr<StopSignal> stop_signal() const { return stop_; }

    std::size_t worker_threads() const { return workers_.thread_count(); }
    std::size_t blocking_threads() const { return blocking_.thread_count(); }
    std::size_t idle_worker_threads() const { return workers_.idle_count(); }

  private:
    template <typename F>
    static JoinHandle<detail::TaskResult<F>> submit(detail::ThreadPool& pool, F&& task) {
        using T = detail::TaskResult<F>;
        auto state = std::make_shared<detail::JoinState<T>>();
        pool.submit(
            std::make_unique<detail::TaskJob<std::decay_t<F>, T>>(std::forward<F>(task), state));
        return JoinHandle<T>(std::move(state));
    }

    detail::ThreadPool workers_;
    detail::ThreadPool blocking_;
    Timer timer_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

// The process-wide runtime; it stops at process exit.
Runtime& runtime();

template <typename F>
JoinHandle<detail::TaskResult<F>> spawn(F&& task) {
    return runtime().spawn(std::forward<F>(task));
}
template <typename F>
JoinHandle<detail::TaskResult<F>> spawn_blocking(F&& job) {
    return runtime().spawn_blocking(std::forward<F>(job));
}
template <typename F>
JoinHandle<detail::TaskResult<F>> spawn_after(Duration delay, F&& task) {
    return runtime().spawn_after(delay, std::forward<F>(task));
}

}  // namespace kelm::base::runtime
