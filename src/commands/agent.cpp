#include "commands/agent.hpp"

#include <fmt/format.h>

#include "base/runtime/runtime.hpp"
#include "uia/tree.hpp"

namespace kelm::commands::agent {

Result<std::string, std::string> read_uia_tree_text_blocking(platform::Hwnd hwnd) {
    auto reader = uia::tree::UiaTreeReader::create();
    if (!reader.ok())
        return err(reader.error().to_string());
    auto tree = reader->read_tree(hwnd);
    if (!tree.ok())
        return err(tree.error().to_string());
    std::string out;
    tree->root.format_tree(0, out);
    return out;
}

Result<std::string, std::string> get_uia_tree(std::int64_t hwnd) {
    const auto handle = static_cast<platform::Hwnd>(hwnd);
    auto joined = base::runtime::spawn_blocking([handle] {
                      return read_uia_tree_text_blocking(handle);
                  }).join();
    if (!joined.ok())
        return err(fmt::format("Task join error: {}", joined.error()));
    return std::move(joined).value();
}

}  // namespace kelm::commands::agent
