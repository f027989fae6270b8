#include "shell/webview2_policy.hpp"

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "shell/page_guard.hpp"

namespace kelm::shell::webview2 {

namespace json = base::json;

namespace {

std::string to_text(const json::Value& v) {
    std::string out;
    json::Writer w(out);
    w.value(v);
    return out;
}

}  // namespace

bool is_own_origin(std::string_view uri) {
    return own_request_path(uri).has_value();
}

std::optional<std::string> own_request_path(std::string_view uri) {
    if (!uri.starts_with(ORIGIN))
        return std::nullopt;
    std::string_view rest = uri.substr(ORIGIN.size());
    // Anything but the end, a path, a query or a fragment would make another host or port.
    if (rest.empty())
        return std::string("/");
    if (rest.front() == '/')
        return std::string(rest);
    if (rest.front() == '?' || rest.front() == '#')
        return "/" + std::string(rest);
    return std::nullopt;
}

std::string page_address(std::string_view page) {
    while (page.starts_with('/'))
        page.remove_prefix(1);
    return std::string(ORIGIN) + "/" + std::string(page);
}

bool navigation_allowed(std::string_view uri) {
    return is_own_origin(uri) || uri == "about:blank";
}

int permission_state(int kind, std::string_view uri) {
    return kind == PERMISSION_MICROPHONE && is_own_origin(uri) ? PERMISSION_STATE_ALLOW
                                                               : PERMISSION_STATE_DENY;
}

std::string start_script(std::string_view label, const std::vector<std::string>& page_scripts) {
    std::string s = "window.__KELM_WINDOW_LABEL__=" + to_text(json::Value(std::string(label))) +
                    ";\n(function(){var w=window.chrome&&window.chrome.webview;"
                    "if(w&&window===window.top)w.postMessage('{\"kind\":\"ready\"}');})();\n";
    s += PAGE_GUARD_SCRIPT;
    s += "\n";
    for (const auto& p : page_scripts)
        s += p + "\n";
    return s;
}

}  // namespace kelm::shell::webview2
