#include "base/env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/text/utf.hpp"

namespace kelm::base::env {

namespace {

#ifdef _WIN32
bool valid_utf16(std::wstring_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<char16_t>(s[i]);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= s.size())
                return false;
            const auto next = static_cast<char16_t>(s[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::wstring wide(std::string_view s) {
    const auto u16 = text::utf8_to_utf16(s);
    return std::wstring(u16.begin(), u16.end());
}

// The process block itself rather than the CRT's copy: only it can hold a present, empty value.
std::optional<std::wstring> raw(std::string_view name) {
    const auto n = wide(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD len =
            ::GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (len == 0)
            return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                              : std::optional<std::wstring>(L"");
        if (len < buf.size()) {
            buf.resize(len);
            return buf;
        }
        buf.resize(len);
    }
}

void set_raw(std::string_view name, const std::wstring& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), value.c_str());
}
#else
std::optional<std::string> raw(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

void set_raw(std::string_view name, const std::string& value) {
    ::setenv(std::string(name).c_str(), value.c_str(), 1);
}
#endif

}  // namespace

std::optional<std::string> var(std::string_view name) {
    auto v = raw(name);
    if (!v)
        return std::nullopt;
#ifdef _WIN32
    if (!valid_utf16(*v))
        return std::nullopt;
    return text::utf16_to_utf8(std::u16string(v->begin(), v->end()));
#else
    if (!text::is_valid_utf8(*v))
        return std::nullopt;
    return v;
#endif
}

void set_var(std::string_view name, std::string_view value) {
#ifdef _WIN32
    set_raw(name, wide(value));
#else
    set_raw(name, std::string(value));
#endif
}

void remove_var(std::string_view name) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
#else
    ::unsetenv(std::string(name).c_str());
#endif
}

ScopedVar::ScopedVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    auto before = raw(name_);
    previous_present_ = before.has_value();
#ifdef _WIN32
    if (before)
        previous_ = text::utf16_to_utf8(std::u16string(before->begin(), before->end()));
#else
    previous_ = std::move(before);
#endif
    if (value)
        set_var(name_, *value);
    else
        remove_var(name_);
}

ScopedVar::~ScopedVar() {
    if (previous_present_)
        set_var(name_, *previous_);
    else
        remove_var(name_);
}

}  // namespace kelm::base::env
