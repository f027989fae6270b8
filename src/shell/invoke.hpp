// One command call from a page: the command name, its body (as a rule one JSON object of
// arguments; the bridge also knows a raw byte body), the label of the calling window and the
// way back. Every call is answered exactly once: the first resolve or reject wins, later ones
// are ignored, and a call whose last copy is dropped unanswered is rejected with
// "command {} was dropped without an answer" rather than left pending.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"

namespace kelm::shell {

// Records keep their declared key order on the way to the page (written.hpp).
using Answer = Result<base::json::Written, std::string>;
// Receives the one answer; may be called on any thread.
using AnswerSink = std::function<void(Answer)>;

struct RawBody {
    std::vector<std::uint8_t> bytes;
};
using InvokeBody = std::variant<base::json::Value, RawBody>;

class Invocation {
  public:
    Invocation(std::string command, InvokeBody body, std::string window_label, AppHandle app,
               AnswerSink sink);

    const std::string& command() const;
    const InvokeBody& body() const;
    // The JSON body; nullptr for a raw byte body.
    const base::json::Value* args() const;
    const std::string& window_label() const;
    const AppHandle& app() const;

    // False when the call was already answered.
    bool resolve(base::json::Written value) const;
    bool reject(std::string error) const;
    bool answer(Answer answer) const;
    bool answer(Result<base::json::Value, std::string> answer) const;
    // Resolves with null on success, rejects with the error otherwise.
    bool answer(Result<void> outcome) const;
    bool answered() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Answers the call with an exception that escaped its handler, "command {} failed: {}" with the
// exception's text, and logs it once; a call already answered keeps its answer. The program
// serves on.
void answer_escaped(const Invocation& invocation, const std::exception_ptr& escaped) noexcept;

}  // namespace kelm::shell
