// One owner of EXACT's keyboard: one run at a time types into EXACT, whose dialog would otherwise
// get the keys of both, and never while an agent task clicks and types. A refused claim answers
// the text that says who holds the keyboard. Copies share the same claim; the lock is held only
// for one claim or release.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "workflow/context.hpp"

namespace kelm::workflow {

class ExactKeyboard {
  public:
    struct TypingRun {
        std::string execution_id;
        std::string workflow_name;
        context::CancelFlag cancelled;  // set: the run is winding down after a cancel
    };

    ExactKeyboard();

    Result<void, std::string> claim_for_run(const TypingRun& run) const;
    // Frees the claim when `execution_id` holds it.
    void release_run(std::string_view execution_id) const;
    // An agent task holds the keyboard from its start to its end; answers the claim's token.
    Result<std::uint64_t, std::string> claim_for_agent_task(std::string task) const;
    void release_agent_task(std::uint64_t token) const;

  private:
    struct Shared {
        std::mutex mutex;
        std::optional<TypingRun> typing;
        std::map<std::uint64_t, std::string> agent_tasks;  // token -> the task's words
        std::uint64_t next_agent_token = 0;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace kelm::workflow
