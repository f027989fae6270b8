// One owner of EXACT's keyboard: one run at a time types into EXACT, whose dialog would otherwise
// get the keys of both, and never while an agent task clicks and types. A refused claim answers
// the text that says who holds the keyboard. Copies share the same claim; the lock is held only
// for one claim or release, and while a run's claim waits for a stopped task to let go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "workflow/context.hpp"

namespace kelm::workflow {

// How long a claim waits for a stopped agent task to end before it is refused. A stopped task
// ends at its next input call, model-call queue check or transfer check, the slowest of which
// comes about once a second.
inline constexpr std::chrono::milliseconds STOPPING_TASK_WAIT{2000};

class ExactKeyboard {
  public:
    struct TypingRun {
        std::string execution_id;
        std::string workflow_name;
        context::CancelFlag cancelled;  // set: the run is winding down after a cancel
    };

    ExactKeyboard();

    // Waits (STOPPING_TASK_WAIT at most) while the keyboard's only holders are agent tasks that
    // were stopped and are ending.
    Result<void, std::string> claim_for_run(const TypingRun& run) const;
    // Runs `act` while nobody holds the keyboard, keeping claims out until it has ended; refused
    // with the text claim_for_run gives when the keyboard is held. For a moment's act on EXACT
    // (bringing it to the front) that must not land in the middle of a chart or a task.
    Result<void, std::string> act_unclaimed(const std::function<void()>& act) const;
    // Frees the claim when `execution_id` holds it.
    void release_run(std::string_view execution_id) const;
    // An agent task holds the keyboard from its start to its end; answers the claim's token.
    // `stopped` tells whether the task was stopped and is ending.
    Result<std::uint64_t, std::string> claim_for_agent_task(
        std::string task, std::function<bool()> stopped = {}) const;
    void release_agent_task(std::uint64_t token) const;

  private:
    // Waits as claim_for_run does; the refusal when the keyboard is held, else none.
    std::optional<std::string> wait_for_turn(std::unique_lock<std::mutex>& lock) const;

    struct AgentTask {
        std::string task;  // the task's words, to name it
        std::function<bool()> stopped;
    };
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<TypingRun> typing;
        std::map<std::uint64_t, AgentTask> agent_tasks;  // by token
        std::uint64_t next_agent_token = 0;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelm::workflow
