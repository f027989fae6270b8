/*
 * Chooses the WebView2 Runtime to load by asking a SystemView, so the rules touch no system call
 * themselves. A folder named in the environment settles the search at once; otherwise each channel
 * is looked up for the user and then for the machine, and the first entry with a readable version,
 * a high enough number and its DLL on disk wins. Candidates that were found but rejected leave a
 * reason, and these are joined into the error when none is left.
 */
#include "shell/webview2_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace kelm::shell::webview2 {

namespace {

constexpr std::string_view STABLE_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view DLL_IN_FOLDER = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::string version_text(const Version& v) {
    return fmt::format("{}.{}.{}.{}", v[0], v[1], v[2], v[3]);
}

// The last component of a Windows path, without trailing separators.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.remove_suffix(1);
    auto at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string without_trailing_separator(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

// An empty variable or registry value counts as one that is not set.
std::optional<std::string> nonempty(const std::optional<std::string>& v) {
    if (v && !v->empty())
        return v;
    return std::nullopt;
}

// The documented check of an installed evergreen runtime: a version in `pv`, for the machine
// or for the user, that is neither empty nor 0.0.0.0.
bool stable_installed(const SystemView& system) {
    const std::string key = fmt::format("Software\\Microsoft\\EdgeUpdate\\Clients\\{}", STABLE_ID);
    const RegistryRead reads[] = {
        {Hive::LocalMachine,
         fmt::format("SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{}", STABLE_ID), "pv",
         false},
        {Hive::CurrentUser, key, "pv", false},
    };
    for (const auto& read : reads) {
        // One good entry is enough; the user's is read only when the machine's has no usable
        // version.
        auto pv = system.registry(read);
        if (pv && !pv->empty() && *pv != "0.0.0.0")
            return true;
    }
    return false;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v{};
    std::size_t part = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (part < 4) {
        // Each part must begin with a digit, which refuses empty parts as in "86..616.0".
        if (p == end || *p < '0' || *p > '9')
            return std::nullopt;
        // A part too large for 32 bits, such as 4294967296, comes back as an error and not as a
        // wrapped number.
        auto [next, ec] = std::from_chars(p, end, v[part]);
        if (ec != std::errc())
            return std::nullopt;
        p = next;
        ++part;
        if (part < 4) {
            // "86.0.616" ends here after its third part and is no version.
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
    }
    // Text after the fourth part, as in "1.2.3.4.5", makes the whole no version.
    if (p != end)
        return std::nullopt;
    return v;
}

const std::array<Channel, 4>& channels() {
    static const std::array<Channel, 4> all{{
        {"stable", STABLE_ID},
        {"beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
        {"dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
        {"canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
    }};
    return all;
}

Result<Runtime> find_runtime(const SystemView& system) {
    // The named folder is binding: if its DLL is missing the search fails here and does not fall
    // back to the registry. Its version is only reported, not held against the minimum.
    if (auto folder = nonempty(system.env("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"))) {
        Runtime r;
        r.folder = without_trailing_separator(*folder);
        r.dll = r.folder + std::string(DLL_IN_FOLDER);
        if (parse_version(last_component(r.folder)))
            r.version = std::string(last_component(r.folder));
        if (!system.file_exists(r.dll))
            return err(fmt::format("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names {}, which holds no {}",
                                   r.folder, DLL_IN_FOLDER.substr(1)));
        return r;
    }

    std::vector<Channel> order(channels().begin(), channels().end());
    // With "1" the order becomes canary, dev, beta, stable.
    if (system.env("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE") == "1")
        std::reverse(order.begin(), order.end());
    const bool stable_ok = stable_installed(system);

    std::vector<std::string> seen;
    for (const auto& channel : order) {
        // The stable channel must also pass the updater's own check; without it, its entry is
        // passed over and leaves no reason in the error.
        if (channel.id == STABLE_ID && !stable_ok)
            continue;
        const std::string key =
            fmt::format("Software\\Microsoft\\EdgeUpdate\\ClientState\\{}", channel.id);
        for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
            // The value holds the versioned folder itself, so its last component is the version.
            auto folder = nonempty(system.registry({hive, key, "EBWebView", true}));
            if (!folder)
                continue;
            Runtime r;
            r.channel = std::string(channel.name);
            r.folder = without_trailing_separator(*folder);
            r.version = std::string(last_component(r.folder));
            auto version = parse_version(r.version);
            if (!version) {
                seen.push_back(
                    fmt::format("{} in {} has no version in its name", channel.name, r.folder));
                continue;
            }
            if (*version < MINIMUM_VERSION) {
                seen.push_back(fmt::format("{} {} is older than {}", channel.name, r.version,
                                           version_text(MINIMUM_VERSION)));
                continue;
            }
            r.dll = r.folder + std::string(DLL_IN_FOLDER);
            if (!system.file_exists(r.dll)) {
                seen.push_back(fmt::format("{} {} lacks {}", channel.name, r.version, r.dll));
                continue;
            }
            return r;
        }
    }
    // An empty list means that no channel had an entry to judge, which reads differently in the
    // log from entries that were all rejected.
    if (seen.empty())
        return err(std::string("no WebView2 Runtime is registered for this user or machine"));
    std::string reason = "no usable WebView2 Runtime: ";
    for (std::size_t i = 0; i < seen.size(); ++i)
        reason += (i ? "; " : "") + seen[i];
    return err(std::move(reason));
}

std::string user_data_folder(const SystemView& system, std::string_view local_app_data,
                             std::string_view identifier) {
    // The variable is taken as it stands, without the identifier being added.
    if (auto folder = nonempty(system.env("WEBVIEW2_USER_DATA_FOLDER")))
        return *folder;
    return fmt::format("{}\\{}\\WebView2", without_trailing_separator(std::string(local_app_data)),
                       identifier);
}

std::string missing_runtime_message() {
    return "Kelm cannot start because the Microsoft Edge WebView2 Runtime is not installed on "
           "this computer.\n\nInstall the WebView2 Runtime from Microsoft, then start Kelm "
           "again.\n\nOpen the WebView2 Runtime's download page now?";
}

std::string failed_runtime_message() {
    return "Kelm cannot start because the Microsoft Edge WebView2 Runtime could not open its "
           "window.\n\nInstall (or repair) the WebView2 Runtime from Microsoft, then start Kelm "
           "again.";
}

}  // namespace kelm::shell::webview2
