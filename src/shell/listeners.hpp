// Event listeners registered by pages ("plugin:event|listen"): each has an id unique in the
// process, the event's name and the label of the window whose page registered it. A host
// delivers an event to a window's page only while that page listens to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::shell {

class EventListeners {
  public:
    std::uint32_t add(std::string_view window_label, std::string_view event);
    // False when no such listener exists.
    bool remove(std::string_view event, std::uint32_t id);
    // Drops every listener of a window (its page went away or was reloaded).
    void remove_window(std::string_view window_label);
    bool listens(std::string_view window_label, std::string_view event) const;
    std::size_t count() const;

  private:
    struct Entry {
        std::uint32_t id;
        std::string label;
        std::string event;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint32_t next_ = 1;
};

// Event names as pages may use them: not empty, letters, digits and "-/:_" only.
bool valid_event_name(std::string_view name);

}  // namespace kelm::shell
