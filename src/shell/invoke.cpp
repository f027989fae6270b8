/*
 * Lets a command call be answered once, by whichever copy or thread comes first. Copies of an
 * Invocation share one Shared; resolve, reject and answer end in its take, which empties the sink
 * under the mutex and then calls it. If the last copy goes while the sink is still set, the
 * destructor sends an error through it, and answer_escaped turns an exception into a rejection by
 * the same route.
 */
#include "shell/invoke.hpp"

#include <fmt/format.h>

#include <mutex>

#include "base/json/debug.hpp"
#include "base/log/log.hpp"

namespace kelm::shell {

// The fields other than the sink are filled in by the constructor and only read afterwards, so the
// accessors take no lock; the mutex guards the sink.
struct Invocation::Shared {
    std::string command;
    InvokeBody body;
    std::string window_label;
    AppHandle app;
    std::mutex mutex;
    AnswerSink sink;  // empty once answered

    // Needs no lock: it runs when the last owner lets go, so no other thread can be inside take.
    ~Shared() {
        if (sink)
            sink(err(fmt::format("command {} was dropped without an answer",
                                 base::json::escape_controls(command))));
    }

    bool take(Answer a) {
        AnswerSink s;
        {
            std::lock_guard lock(mutex);
            if (!sink)
                return false;
            s = std::move(sink);
            // A moved-from std::function is left in an unspecified state; clearing it is what
            // makes the next take, answered and the destructor see the call as answered.
            sink = nullptr;
        }
        // Outside the lock: the sink may run the page's continuation.
        s(std::move(a));
        return true;
    }
};

Invocation::Invocation(std::string command, InvokeBody body, std::string window_label,
                       AppHandle app, AnswerSink sink)
    : shared_(std::make_shared<Shared>()) {
    shared_->command = std::move(command);
    shared_->body = std::move(body);
    shared_->window_label = std::move(window_label);
    shared_->app = std::move(app);
    // A missing sink still gets exactly-once semantics: answers go nowhere.
    shared_->sink = sink ? std::move(sink) : AnswerSink([](Answer) {});
}

const std::string& Invocation::command() const {
    return shared_->command;
}
const InvokeBody& Invocation::body() const {
    return shared_->body;
}
const base::json::Value* Invocation::args() const {
    return std::get_if<base::json::Value>(&shared_->body);
}
const std::string& Invocation::window_label() const {
    return shared_->window_label;
}
const AppHandle& Invocation::app() const {
    return shared_->app;
}

bool Invocation::resolve(base::json::Written value) const {
    return shared_->take(Answer(std::move(value)));
}
bool Invocation::reject(std::string error) const {
    return shared_->take(err(std::move(error)));
}
bool Invocation::answer(Answer a) const {
    return shared_->take(std::move(a));
}
bool Invocation::answer(Result<base::json::Value, std::string> a) const {
    if (!a.ok())
        return reject(std::move(a).error());
    return resolve(base::json::Written(a.value()));
}
bool Invocation::answer(Result<void> outcome) const {
    if (outcome.ok())
        return resolve(nullptr);
    return reject(std::move(outcome).error());
}
bool Invocation::answered() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->sink;
}

void answer_escaped(const Invocation& invocation, const std::exception_ptr& escaped) noexcept {
    // The function is noexcept, so an exception from formatting or logging would end the program
    // if it got past this block.
    try {
        std::string what = "unknown exception";
        try {
            // Rethrowing is how the stored exception's text is reached; a type not derived from
            // std::exception keeps the default text.
            std::rethrow_exception(escaped);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::string text =
            fmt::format("command {} failed: {}", base::json::escape_controls(invocation.command()),
                        base::json::escape_controls(what));
        // Logged before the reject, which moves the text away.
        base::log::error("kelm_lib::shell", "{}", text);
        (void)invocation.reject(std::move(text));
    } catch (...) {
        // Out of memory: the dropped call still answers when its last copy goes.
    }
}

}  // namespace kelm::shell
