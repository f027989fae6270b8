/*
 * Reads a window's title and class name through the platform Api and converts them from UTF-16 to
 * UTF-8. Both go through one fixed-buffer reader, which differs only in buffer size and call.
 */
#include "platform/window_text.hpp"

#include <algorithm>
#include <string_view>

#include "base/text/utf.hpp"
#include "platform/platform.hpp"

namespace kelm::platform {

namespace {

constexpr int kTitleBuffer = 512;
constexpr int kClassBuffer = 256;

template <int Size, typename Read>
std::string read_units(Read read) {
    char16_t buffer[Size] = {};
    const int n = read(buffer, Size);
    if (n <= 0)
        return {};
    // The count is capped at the buffer size, so a reported 600 for a 512-unit buffer yields a
    // view of 512 units.
    return base::text::utf16_to_utf8(std::u16string_view(buffer, std::min(n, Size)));
}

}  // namespace

std::string window_title(Hwnd hwnd) {
    return read_units<kTitleBuffer>(
        [hwnd](char16_t* b, int size) { return api().get_window_text_w(hwnd, b, size); });
}

std::string window_class_name(Hwnd hwnd) {
    return read_units<kClassBuffer>(
        [hwnd](char16_t* b, int size) { return api().get_class_name_w(hwnd, b, size); });
}

}  // namespace kelm::platform
