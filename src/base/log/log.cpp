/*
 * Sends each log event to two independent destinations: the live ScopedCapture objects and the
 * installed logger. Captures register themselves in a shared list on construction and leave it on
 * destruction, both under one mutex, while an atomic count lets events skip that mutex when no
 * capture exists. enabled says yes as soon as a capture is live, so write must ask the logger's
 * filter again before passing the event on.
 */
#include "base/log/log.hpp"

#include <algorithm>
#include <atomic>

#include "base/log/logger.hpp"

namespace kelm::base::log {

namespace {
// Never destroyed, like the logger: threads may still log while the process exits.
std::mutex& capture_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<ScopedCapture*>& captures() {
    static auto* v = new std::vector<ScopedCapture*>;
    return *v;
}
// Needs no heap allocation, unlike the two above: an atomic int has a trivial destructor, so it
// stays usable during exit.
std::atomic<int>& capture_count() {
    static std::atomic<int> n{0};
    return n;
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "";
}

bool enabled(std::string_view target, Level level) {
    return capture_count().load(std::memory_order_relaxed) > 0 || logger_enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message) {
    // The count is only a hint to avoid the lock, so relaxed order is enough; the list itself is
    // read under the mutex. That mutex is taken before a capture's own, and push must not log, or
    // it would lock the same mutex twice.
    if (capture_count().load(std::memory_order_relaxed) > 0) {
        std::lock_guard lock(capture_mutex());
        for (auto* c : captures())
            c->push(Record{std::string(target), level, std::string(message)});
    }
    if (logger_enabled(target, level))
        logger_write(target, level, message);
}

ScopedCapture::ScopedCapture() {
    std::lock_guard lock(capture_mutex());
    captures().push_back(this);
    ++capture_count();
}

// Waiting for the mutex lets a write in progress finish its push before the records go away.
ScopedCapture::~ScopedCapture() {
    std::lock_guard lock(capture_mutex());
    auto& v = captures();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    --capture_count();
}

void ScopedCapture::push(Record r) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(r));
}

std::vector<Record> ScopedCapture::records() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the guard releases the mutex, so callers may keep it while other
    // threads go on logging.
    return records_;
}

std::vector<std::string> ScopedCapture::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        out.push_back(r.message);
    return out;
}

std::vector<std::string> ScopedCapture::messages(Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.level == level)
            out.push_back(r.message);
    return out;
}

// Searches messages, not targets. An empty needle matches any record, yet the answer is still
// false when nothing was recorded.
bool ScopedCapture::contains(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
        return r.message.find(needle) != std::string::npos;
    });
}

}  // namespace kelm::base::log
