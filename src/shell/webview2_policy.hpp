// What the WebView2 host lets its pages do, kept apart from the host so that it is the same on
// every build: the application's one https origin (answered from the packaged assets by a
// web-resource filter, never from the network), navigation only within it, the microphone for
// it alone, and the start script of its pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::shell::webview2 {

// A name under .localhost never resolves to another machine.
inline constexpr std::string_view ORIGIN = "https://kelm.localhost";
inline constexpr std::string_view ASSET_FILTER = "https://kelm.localhost/*";

bool is_own_origin(std::string_view uri);
// The path (with its query) that an address of the own origin asks for; nullopt for any other.
std::optional<std::string> own_request_path(std::string_view uri);
// The address of a page of the packaged front end ("index.html?overlay=true").
std::string page_address(std::string_view page);

// Navigation stays within the own origin (and the empty page).
bool navigation_allowed(std::string_view uri);

// The runtime's permission kinds and states, as numbered in its declarations.
inline constexpr int PERMISSION_MICROPHONE = 1;
inline constexpr int PERMISSION_STATE_ALLOW = 1;
inline constexpr int PERMISSION_STATE_DENY = 2;
// Allow for the microphone asked by a page of the own origin; deny everything else.
int permission_state(int kind, std::string_view uri);

// The runtime's kinds of process failure, as numbered in its declarations (unchecked:
// docs/windows-checklist.md). Unknown: the kind could not be read.
inline constexpr int PROCESS_FAILED_KIND_UNKNOWN = -1;
inline constexpr int PROCESS_BROWSER_EXITED = 0;
inline constexpr int PROCESS_RENDER_EXITED = 1;
inline constexpr int PROCESS_RENDER_UNRESPONSIVE = 2;
// Whether a failure of this kind leaves the page dead, so that it must be reloaded: the
// browser's or the page's own renderer ended or hangs. A frame's renderer, the GPU and the
// helper processes are brought back by the runtime itself, the page living on.
bool process_failure_stops_page(int kind);

// The script that runs before every page's own: the window's label, the "ready" message of
// the top document, then the plugins' page scripts.
std::string start_script(std::string_view label, const std::vector<std::string>& page_scripts);

}  // namespace kelm::shell::webview2
