// The link-opening plugin `opener`: "plugin:opener|open_url" hands an address to the system's
// default handler when the grants' scope allows it. The address is parsed, not prefix-matched:
// its scheme is read by the URL grammar and compared in lower case, http and https addresses
// need a host, and text with white space or control characters is refused, so "javascript:",
// "file:" or "https:evil" forms cannot slip through a pattern such as "https://*".
//
// The plugin's page script sends the page's link clicks (target "_blank", or Ctrl or Shift held)
// to open_url.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/acl.hpp"
#include "shell/app.hpp"

namespace kelm::shell::plugins {

struct ParsedUrl {
    std::string scheme;  // lower case, without ':'
    std::string rest;    // everything after ':'
    std::string host;    // for addresses with an authority
    std::string normalized() const { return scheme + ":" + rest; }
};

// Empty when the text is not an absolute URL this plugin would hand on.
std::optional<ParsedUrl> parse_url(std::string_view text);
// Whether the scope allows the address (deny patterns win).
bool url_allowed(const Scope& scope, std::string_view url);

// Hands an address to the system; the default uses the desktop's own opener.
using UrlLauncher = std::function<Result<void>(const std::string& url)>;
UrlLauncher system_url_launcher();

// The script injected into every page of the application.
std::string_view opener_page_script();

class OpenerPlugin final : public Plugin {
  public:
    explicit OpenerPlugin(UrlLauncher launcher = system_url_launcher());
    std::string_view name() const override { return "opener"; }
    bool invoke(std::string_view command, const Invocation& invocation) override;
    std::string page_script() const override { return std::string(opener_page_script()); }

  private:
    UrlLauncher launcher_;
};

}  // namespace kelm::shell::plugins
