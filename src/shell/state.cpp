/*
 * Keeps the type-to-object map behind one mutex, so states can be registered and looked up from
 * different threads.
 */
#include "shell/state.hpp"

namespace kelm::shell {

Result<void> StateRegistry::insert(std::type_index type, const std::string& path,
                                   std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    // emplace changes nothing when the type is already present, so the first object stays in
    // place.
    if (!states_.emplace(type, std::move(value)).second)
        return err(fmt::format("state for type '{}' is already being managed", path));
    return {};
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

std::size_t StateRegistry::size() const {
    std::lock_guard lock(mutex_);
    return states_.size();
}

}  // namespace kelm::shell
