/*
 * Sorts addresses into the application's own and all others by comparing text, and rests the
 * navigation and microphone rules on that one answer. The process-failure rule and the start
 * script stand apart from it, and nothing here keeps state.
 */
#include "shell/webview2_policy.hpp"

#include "shell/host_core.hpp"

namespace kelm::shell::webview2 {

bool is_own_origin(std::string_view uri) {
    return own_request_path(uri).has_value();
}

std::optional<std::string> own_request_path(std::string_view uri) {
    if (!uri.starts_with(ORIGIN))
        return std::nullopt;
    // What follows the origin decides: "?a=1" becomes "/?a=1", while ":8080/" or ".example/" is
    // refused although the address starts with the origin.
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
    // Leading slashes go first, so "index.html" and "/index.html" give the same address.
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

bool process_failure_stops_page(int kind) {
    // A kind that could not be read counts as a stopped page.
    return kind == PROCESS_FAILED_KIND_UNKNOWN || kind == PROCESS_BROWSER_EXITED ||
           kind == PROCESS_RENDER_EXITED || kind == PROCESS_RENDER_UNRESPONSIVE;
}

std::string start_script(std::string_view label, const std::vector<std::string>& page_scripts) {
    return window_start_script(label, "window.chrome&&window.chrome.webview", page_scripts);
}

}  // namespace kelm::shell::webview2
