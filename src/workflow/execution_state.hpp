// The registry of runs started by start_workflow: execution id -> the sending end of that run's
// prompt-reply channel (the only sender), plus the count of registered runs. Removing an entry
// destroys its sender, which closes the channel and so ends the run's wait at a Prompt; it also
// marks the run cancelled. Copies share the same data. The lock is held only for one map
// operation or one non-blocking send, never across waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "workflow/context.hpp"
#include "workflow/exact_keyboard.hpp"

namespace kelm::workflow::context {

// Why an answer was refused when the run has no question open.
inline constexpr std::string_view kNotAsked = "the run is not waiting for an answer";

class WorkflowExecutionState {
  public:
    static constexpr std::string_view STATE_TYPE_PATH =
        "kelm_lib::workflow::context::WorkflowExecutionState";

    WorkflowExecutionState();

    // Adds the run (replacing the sender of an id already present, whose run then counts as
    // cancelled); `cancelled` is the run's flag, set when the entry is removed; `awaiting` is
    // the run's open-question flag (none: no answer is ever taken).
    void register_execution(const std::string& execution_id, ReplySender sender,
                            CancelFlag cancelled = nullptr,
                            AwaitingAnswer awaiting = nullptr) const;
    // Takes the run out; an unknown id changes nothing.
    void remove(std::string_view execution_id) const;
    // Takes every run out, as remove() does each: the program's end.
    void remove_all() const;
    // Hands one reply to the run's open question without waiting: "No active execution with
    // id: {}" or "Failed to send response: {}" (kNotAsked, "no available capacity" / "channel
    // closed"). The reply taken closes the question.
    Result<void, std::string> respond(std::string_view execution_id, std::string response) const;

    std::size_t active() const { return active_->load(); }
    // Runs started and not yet at their very end: a cancel takes a run out of the registry at
    // once, but its wind-down (closing EXACT's dialog, the end event) still follows.
    std::size_t running() const { return running_->load(); }
    // The run's own last act.
    void run_ended() const;
    // The counter itself, for the usage timer.
    std::shared_ptr<std::atomic<std::size_t>> active_counter() const { return active_; }

    // Which run the progress overlay currently shows (by execution id), so that one run's
    // delayed close never closes a newer run's overlay.
    void set_overlay_owner(std::optional<std::string> execution_id) const;
    std::optional<std::string> overlay_owner() const;
    // Clears the owner when it is `execution_id` (or unknown) and says whether it did.
    bool release_overlay(std::string_view execution_id) const;
    // Held across a run's owner change and the window calls that go with it, so that an older
    // run's delayed close cannot take the label's window after a newer run opened its own.
    // Taken only off the main thread: the window calls it spans wait on that thread.
    std::unique_lock<std::mutex> hold_overlay_window() const;
    // The run's overlay says its card is on screen; false for an unknown run.
    bool overlay_ready(std::string_view execution_id) const;
    // Waits up to `bound` for the run's overlay to be ready, or for the run to be taken out;
    // true only when the overlay said it was ready.
    bool wait_overlay_ready(std::string_view execution_id, base::Duration bound) const;

    // The one owner of EXACT's keyboard, carried here so that every copy of the registry (the
    // managed state, each run task) reaches the same claim.
    const kelm::workflow::ExactKeyboard& keyboard() const { return keyboard_; }

  private:
    struct Entry {
        ReplySender sender;
        CancelFlag cancelled;
        AwaitingAnswer awaiting;
        std::shared_ptr<base::StopSignal> overlay_shown = std::make_shared<base::StopSignal>();
        bool overlay_said_ready = false;
    };
    struct Shared {
        std::mutex mutex;
        std::mutex overlay_window;
        std::map<std::string, Entry, std::less<>> executions;
        std::optional<std::string> overlay_owner;
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<std::size_t>> active_;
    std::shared_ptr<std::atomic<std::size_t>> running_;
    kelm::workflow::ExactKeyboard keyboard_;
};

}  // namespace kelm::workflow::context
