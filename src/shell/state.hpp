// Managed states: one shared object per type, registered once during assembly and looked up by
// type for the life of the process. A type names itself in errors by a static member
// `STATE_TYPE_PATH` (e.g. "kelm_lib::commands::workflow::WorkflowState"); without one the
// compiler's type name stands in.
#pragma once

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "base/result.hpp"

namespace kelm::shell {

template <typename T>
std::string state_type_path() {
    if constexpr (requires { T::STATE_TYPE_PATH; })
        return std::string(T::STATE_TYPE_PATH);
    else
        return typeid(T).name();
}

class StateRegistry {
  public:
    // Refuses a second state of the same type with
    // "state for type '{}' is already being managed".
    template <typename T>
    Result<void> manage(std::shared_ptr<T> value) {
        if (!value)
            return err(fmt::format("state for type '{}' is null", state_type_path<T>()));
        return insert(std::type_index(typeid(T)), state_type_path<T>(),
                      std::static_pointer_cast<void>(std::move(value)));
    }

    // Null when no state of that type is managed.
    template <typename T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
    }

    template <typename T>
    bool has() const {
        return find(std::type_index(typeid(T))) != nullptr;
    }

    std::size_t size() const;

  private:
    Result<void> insert(std::type_index type, const std::string& path, std::shared_ptr<void> value);
    std::shared_ptr<void> find(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kelm::shell
