/*
 * Formats failure codes as text by asking the installed backend for the message and adding the
 * code in the form that kind of error uses. The COM and Win32 forms share with_code, which falls
 * back to the bare code when there is no message.
 */
#include "platform/error_text.hpp"

#include <fmt/format.h>

#include "base/text/trim.hpp"
#include "base/text/utf.hpp"
#include "platform/platform.hpp"

namespace kelm::platform {

namespace {

std::string system_message(Dword code) {
    return std::string(base::text::trim_end(base::text::utf16_to_utf8(api().format_message(code))));
}

std::string with_code(std::string message, Hresult hr) {
    if (message.empty())
        return fmt::format("0x{:08X}", hresult_bits(hr));
    return fmt::format("{} (0x{:08X})", message, hresult_bits(hr));
}

}  // namespace

std::string com_error_text(Hresult hr) {
    // Success codes are flattened to zero, so 1 is shown as 0x00000000, and the thread's error
    // description, which reading consumes, is left alone.
    if (!failed(hr))
        hr = hr::Ok;
    std::string message;
    if (failed(hr)) {
        if (auto description = api().get_error_info_description())
            message = base::text::trim_end(base::text::utf16_to_utf8(*description));
    }
    if (message.empty())
        message = system_message(hresult_bits(hr));
    return with_code(std::move(message), hr);
}

std::string win32_error_text(Dword code) {
    // The message is looked up under the HRESULT, not the raw code: 5 becomes 0x80070005.
    const Hresult hr = hresult_from_win32(code);
    return with_code(system_message(hresult_bits(hr)), hr);
}

std::string io_error_text(Dword code) {
    return fmt::format("{} (os error {})", system_message(code), code);
}

std::string io_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", base::text::trim_end(ec.message()), ec.value());
}

std::string hwnd_debug(Hwnd hwnd) {
    return fmt::format("HWND(0x{:x})", hwnd);
}

}  // namespace kelm::platform
