// Files that grow by whole lines: what a failed append left of its line is cut off again, and
// should that fail too, the next line starts on a line of its own. A reader never finds two
// lines glued together or half a line followed by the next.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kelm::base::line_file {

// The size before an append: where a failed one is cut back to (0 for a missing file).
std::uint64_t size_before_append(const std::filesystem::path& path);
// Whether the file ends inside a line (not empty and its last byte not "\n").
bool ends_mid_line(const std::filesystem::path& path);
// Cuts off whatever a failed append left past `size`; answers whether the file is whole again.
bool cut_back(const std::filesystem::path& path, std::uint64_t size);

}  // namespace kelm::base::line_file
