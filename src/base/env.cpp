/*
 * Wraps the C runtime's process environment in four calls that speak UTF-8. Each call rejects an
 * unusable name before it takes the one shared lock, then holds that lock until it has finished
 * with the runtime's data. Windows builds use the wide-character functions and convert both ways;
 * other builds pass the bytes through and check them only when reading.
 */
#include "base/env.hpp"

#include <cstdlib>
#include <mutex>

#include "base/text/utf.hpp"

namespace kelm::base::env {

namespace {

// getenv and setenv are not safe against each other; every access goes through this lock.
std::mutex& env_mutex() {
    // Built on first use, so a call made while other static objects are still being constructed
    // finds a ready mutex.
    static std::mutex m;
    return m;
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.find('=') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

#ifdef _WIN32
bool valid_utf16(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half of the pair just checked; otherwise the next round would
            // take it for a lone surrogate.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::wstring wide(std::string_view s) {
    std::u16string u = text::utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}

// The pointer belongs to the runtime and a later change may invalidate it, so callers hold the
// lock and copy or test before releasing it.
const wchar_t* raw_get(std::string_view name) {
    return _wgetenv(wide(name).c_str());
}
#else
const char* raw_get(std::string_view name) {
    return std::getenv(std::string(name).c_str());
}
#endif

}  // namespace

std::optional<std::string> get(std::string_view name) {
    if (!valid_name(name))
        return std::nullopt;
    std::lock_guard lock(env_mutex());
    auto* raw = raw_get(name);
    if (raw == nullptr)
        return std::nullopt;
#ifdef _WIN32
    std::u16string u(raw, raw + std::char_traits<wchar_t>::length(raw));
    if (!valid_utf16(u))
        return std::nullopt;
    return text::utf16_to_utf8(u);
#else
    std::string value(raw);
    if (!text::is_valid_utf8(value))
        return std::nullopt;
    return value;
#endif
}

bool is_set_nonempty(std::string_view name) {
    if (!valid_name(name))
        return false;
    std::lock_guard lock(env_mutex());
    auto* raw = raw_get(name);
    return raw != nullptr && raw[0] != 0;
}

bool set(std::string_view name, std::string_view value) {
    if (!valid_name(name) || value.find('\0') != std::string_view::npos)
        return false;
    std::lock_guard lock(env_mutex());
#ifdef _WIN32
    // The runtime's copy of the environment, which _wgetenv reads, cannot hold an empty value:
    // "NAME=" removes the variable.
    if (value.empty())
        return false;
    return _wputenv_s(wide(name).c_str(), wide(value).c_str()) == 0;
#else
    // The last argument 1 replaces a value that is already there.
    return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
#endif
}

bool unset(std::string_view name) {
    if (!valid_name(name))
        return false;
    std::lock_guard lock(env_mutex());
#ifdef _WIN32
    // An empty value is how this runtime removes a variable.
    return _wputenv_s(wide(name).c_str(), L"") == 0;
#else
    return ::unsetenv(std::string(name).c_str()) == 0;
#endif
}

}  // namespace kelm::base::env
