/*
 * Decides whether an address may be opened and passes it to the launcher. An invocation has its
 * argument read, then parsed, and where grants exist also matched against the scope's patterns;
 * the normalized form is what gets launched. The page script feeds the same command from link
 * clicks. On Windows the launcher runs on the calling thread, elsewhere on a detached thread that
 * answers later.
 */
#include "shell/plugins/opener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <thread>

#include "base/json/debug.hpp"
#include "base/text/utf.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"

namespace kelm::shell::plugins {

namespace {

bool needs_host(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    if (text.empty() || !base::text::is_valid_utf8(text))
        return std::nullopt;
    // The unsigned type matters: UTF-8 bytes above 0x7f would be negative as signed chars and fall
    // under the 0x20 test.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '\\')
            return std::nullopt;
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    ParsedUrl u;
    for (char c : text.substr(0, colon)) {
        const unsigned char uc = static_cast<unsigned char>(c);
        if (!std::isalnum(uc) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        u.scheme += static_cast<char>(std::tolower(uc));
    }
    u.rest = std::string(text.substr(colon + 1));
    if (u.rest.empty())
        return std::nullopt;
    if (u.rest.starts_with("//")) {
        std::string_view authority = std::string_view(u.rest).substr(2);
        // The authority is cut off first, so that an '@' or ':' in the path or query is not taken
        // for part of it.
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        std::string_view host = authority;
        // A bracketed IPv6 host contains colons itself, so the port is looked for only after the
        // ']': "[::1]:80" gives host "[::1]" and port "80".
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            std::string_view after = host.substr(close + 1);
            if (!after.empty() && after.front() != ':')
                return std::nullopt;
            host = host.substr(0, close + 1);
            // From here `authority` holds just the port text, in all three branches.
            authority = after.empty() ? std::string_view{} : after.substr(1);
        } else if (auto port = host.find(':'); port != std::string_view::npos) {
            authority = host.substr(port + 1);
            host = host.substr(0, port);
        } else {
            authority = {};
        }
        // An empty port passes, since all_of is true for an empty range.
        if (!std::all_of(authority.begin(), authority.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return std::nullopt;
        u.host = std::string(host);
    }
    // "https:evil" has no "//", so its host stays empty and it ends here; "mailto:a@b" needs none.
    if (needs_host(u.scheme) && u.host.empty())
        return std::nullopt;
    return u;
}

bool url_allowed(const Scope& scope, std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed)
        return false;
    const std::string normalized = parsed->normalized();
    for (const auto& d : scope.deny)
        if (glob_match(d, normalized, false))
            return false;
    for (const auto& a : scope.allow)
        if (glob_match(a, normalized, false))
            return true;
    // With no matching allow pattern the answer is no, so an empty allow list refuses every
    // address.
    return false;
}

// The listener is on the window in the bubbling phase, so the page's own handlers normally run
// first and can claim the click with preventDefault. The window flag keeps a second injection from
// adding another listener.
std::string_view opener_page_script() {
    // Links the page does not handle itself and that ask for a new window go to the system.
    return R"JS((function () {
  if (window.__KELM_OPENER__) return;
  window.__KELM_OPENER__ = true;
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.composedPath().find(function (el) { return el instanceof HTMLAnchorElement; });
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var host = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelm;
    if (host) host.postMessage(JSON.stringify({ kind: "invoke", id: -1, cmd: "plugin:opener|open_url", args: { url: url.href } }));
  });
})();)JS";
}

OpenerPlugin::OpenerPlugin(UrlLauncher launcher) : launcher_(std::move(launcher)) {}

bool OpenerPlugin::invoke(std::string_view command, const Invocation& inv) {
    // False means the command is not one of this plugin's; a refused call still returns true,
    // because it has been answered.
    if (command != "open_url")
        return false;
    auto url = args::read<std::string>(inv, "url");
    if (!url.ok())
        return inv.reject(url.error()), true;
    const Acl* acl = inv.app().valid() && inv.app().app().config().acl
                         ? &*inv.app().app().config().acl
                         : nullptr;
    // Without grants nothing narrows the schemes, but the address must still parse.
    const bool allowed =
        acl ? url_allowed(acl->scope("opener"), *url) : parse_url(*url).has_value();
    if (!allowed)
        return inv.reject(
                   fmt::format("Not allowed to open url {}", base::json::escape_controls(*url))),
               true;
    // The dereference relies on `allowed`: both ways of reaching it require that the same text
    // parsed.
    const std::string target = parse_url(*url)->normalized();
#ifdef _WIN32
    // ShellExecute answers at once, in the apartment of the host's thread.
    (void)inv.answer(launcher_(target));
#else
    // xdg-open may take a while to say whether it opened the address; the host's thread does
    // not wait for it.
    std::thread([launcher = launcher_, target, inv] {
        // Nothing joins this thread to catch for it: what the launcher throws is the call's error.
        try {
            (void)inv.answer(launcher(target));
        } catch (...) {
            answer_escaped(inv, std::current_exception());
        }
    }).detach();
#endif
    // Off Windows this returns before the launcher has finished, so true says only that the call
    // was taken on.
    return true;
}

}  // namespace kelm::shell::plugins
