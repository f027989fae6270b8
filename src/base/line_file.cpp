/*
 * Measures a file before an append and shortens it to that size afterwards.
 */
#include "base/line_file.hpp"

#include <fstream>
#include <system_error>

namespace kelm::base::line_file {

namespace fs = std::filesystem;

std::uint64_t size_before_append(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool ends_mid_line(const fs::path& path) {
    const std::uint64_t size = size_before_append(path);
    // Without this, size - 1 would wrap around for an empty file.
    if (size == 0)
        return false;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 1));
    char last = '\n';
    in.get(last);
    return in && last != '\n';
}

bool cut_back(const fs::path& path, std::uint64_t size) {
    std::error_code ec;
    // Only ever shrinks: resize_file would pad a shorter file with zero bytes.
    if (size_before_append(path) <= size)
        return true;
    fs::resize_file(path, size, ec);
    return !ec;
}

}  // namespace kelm::base::line_file
