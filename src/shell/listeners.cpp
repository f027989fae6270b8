/*
 * Keeps the pages' listeners in one flat list under a mutex, so threads may register, drop and
 * query at the same time. The id that add returns is needed, with the event name, to remove one
 * listener, while remove_window clears by label alone. Lookups scan the list.
 */
#include "shell/listeners.hpp"

#include <algorithm>

namespace kelm::shell {

std::uint32_t EventListeners::add(std::string_view window_label, std::string_view event) {
    std::lock_guard lock(mutex_);
    // Taken under the lock, starting at 1; a removed listener's id is not reused unless the 32-bit
    // counter wraps.
    std::uint32_t id = next_++;
    entries_.push_back(Entry{id, std::string(window_label), std::string(event)});
    return id;
}

bool EventListeners::remove(std::string_view event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    // Both must match: if id 3 belongs to `saved`, removing id 3 for `opened` returns false and
    // changes nothing.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.id == id && e.event == event; });
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

void EventListeners::remove_window(std::string_view window_label) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.label == window_label; });
}

bool EventListeners::listens(std::string_view window_label, std::string_view event) const {
    std::lock_guard lock(mutex_);
    // The same window and event may be registered twice; removing one of the two still leaves this
    // true.
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.label == window_label && e.event == event; });
}

std::size_t EventListeners::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool valid_event_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Fixed ranges do not depend on the locale, and bytes outside ASCII match none of them:
        // `app:ready/1` passes, `a b` does not.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace kelm::shell
