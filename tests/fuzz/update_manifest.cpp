// The update manifest and its version, which come from a server the program does not trust:
// an accepted version holds no path characters and compares equal to itself; an offered update
// is newer than the running program, its version is such a version, and its package is on the
// manifest's host or an allowed one. The input is read as a version and as a manifest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/version.hpp"
#include "net/http/client.hpp"
#include "round_trip.hpp"
#include "shell/plugins/updater.hpp"

using kelm::fuzz::fault;
namespace plugins = kelm::shell::plugins;

namespace {

bool plain_version_text(std::string_view v) {
    if (v.starts_with('v'))
        v.remove_prefix(1);
    if (v.empty() || v.front() == '.' || v.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : v) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

void check_version(std::string_view text) {
    auto v = kelm::base::parse_version(text);
    if (!v.ok())
        return;
    if (!plain_version_text(text))
        fault("an accepted version holds other characters than a version's", text);
    if (kelm::base::compare_versions(*v, *v) != 0)
        fault("a version does not compare equal to itself", text);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelm::fuzz::as_text(data, size);
    check_version(text);

    plugins::UpdaterSettings settings;
    settings.current_version = "0.1.4";
    settings.package_hosts = {"cdn.example"};
    auto offer = plugins::read_manifest(text, "https://releases.example/latest.json", settings);
    if (!offer.ok() || !*offer)
        return 0;
    const plugins::UpdateOffer& o = **offer;
    check_version(o.version);
    auto v = kelm::base::parse_version(o.version);
    if (!v.ok())
        fault("an offered version does not parse", o.version);
    if (kelm::base::compare_versions(*v, *kelm::base::parse_version("0.1.4")) <= 0)
        fault("an offered version is not newer than the running one", o.version);
    const auto* stated = o.manifest.find("version");
    if (!stated || !stated->as_string() || *stated->as_string() != o.version)
        fault("the offered version is not the manifest's", o.version);
    auto url = kelm::net::http::parse_url(o.url);
    if (!url.ok())
        fault("an offered package address does not parse", o.url);
    const std::string host = lower(url->host);
    if (host != "releases.example" && host != "cdn.example")
        fault("an offered package is on another host", o.url);
    return 0;
}
