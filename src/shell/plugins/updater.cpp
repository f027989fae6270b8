/*
 * Turns a page's commands into manifest requests, package downloads and an installer start, tied
 * together by ids. A check that finds a newer version stores it in `pending_` under a fresh id,
 * and the page hands that id back to download, cancel or install. Those commands run in spawned
 * tasks, so `pending_` and `next_rid_` are touched only under `mutex_`, which is released before
 * network or installer work begins. A download fills the entry's `verified` bytes as its last
 * step, and install refuses an entry that has none. The reason a previous update failed is taken
 * once in the constructor and answered without a task.
 */
#include "shell/plugins/updater.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/reader.hpp"
#include "base/log/log.hpp"
#include "base/log/logger.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/utf.hpp"
#include "base/version.hpp"
#include "shell/args.hpp"
#include "shell/path.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/update_refusal.hpp"

namespace kelm::shell::plugins {

namespace json = base::json;

namespace {

// Used when the page gives no time-out of its own.
constexpr std::uint64_t DEFAULT_CHECK_TIMEOUT_MS = 30'000;
// Bounds only the connection for a package; the whole transfer has its own limit in the settings.
constexpr std::uint64_t CONNECT_TIMEOUT_MS = 30'000;
constexpr std::string_view LOG_TARGET = "kelm_lib::shell::plugins::updater";
// How long the download folder of a refused installer, which started this program just before
// it ended, is tried again.
constexpr auto REFUSED_PACKAGE_BOUND = std::chrono::seconds(30);
// No key is built in: a build made without one never trusts a package.
constexpr std::string_view NO_KEY =
    "updates are turned off: this build has no update public key to verify them with";

// Null covers both a missing member and one that is not text, so callers need one test. The result
// is borrowed, not a copy.
const std::string* text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m ? m->as_string() : nullptr;
}

// Folds only ASCII capitals, so the result does not depend on the locale: `Example.ORG` becomes
// `example.org`. Both sides of a host comparison must pass through here.
std::string host_key(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The last segment of the URL's path: the package's file name as published.
std::string file_name(const net::http::Url& url) {
    std::string_view path = url.path_and_query;
    // The query goes first, since it may hold slashes itself: `/dl/setup.exe?from=a/b` is cut to
    // `/dl/setup.exe`, which then yields `setup.exe`. Without a `?`, find gives npos and the whole
    // path stays.
    path = path.substr(0, path.find('?'));
    // If there is no slash, npos + 1 wraps to 0 and the whole text is the name; a path ending in a
    // slash gives an empty name.
    return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

std::string_view update_platform() {
#ifdef _WIN32
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

// The version is judged before the package entry is looked at, so a manifest that is not newer
// means "no update" even when it lacks this platform.
Result<std::optional<UpdateOffer>> read_manifest(std::string_view body,
                                                 std::string_view manifest_url,
                                                 const UpdaterSettings& settings) {
    KELM_TRY(base::Version current, base::parse_version(settings.current_version));
    auto manifest = json::parse(body);
    if (!manifest.ok() || !manifest->is_object())
        return err("the update manifest is not a JSON object");
    const std::string* version = text_member(*manifest, "version");
    if (!version)
        return err("the update manifest has no version");
    KELM_TRY(base::Version offered, base::parse_version(*version));
    // Equal counts as not newer: 1.4.0 offered to a running 1.4.0 gives no offer.
    if (base::compare_versions(offered, current) <= 0)
        return std::optional<UpdateOffer>();
    const json::Value* platforms = manifest->find("platforms");
    const json::Value* entry = platforms ? platforms->find(update_platform()) : nullptr;
    const std::string* url = entry ? text_member(*entry, "url") : nullptr;
    const std::string* signature = entry ? text_member(*entry, "signature") : nullptr;
    if (!url || !signature)
        return err(fmt::format("the update manifest has no package for {}", update_platform()));
    auto package_url = net::http::parse_url(*url);
    if (!package_url.ok())
        return err(
            fmt::format("the update package's address is not usable: {}", package_url.error()));
    // A manifest address that does not parse is no failure here: it only takes away the manifest's
    // own host, and `package_hosts` can still allow the package.
    auto own_url = net::http::parse_url(manifest_url);
    const std::string host = host_key(package_url->host);
    bool allowed = own_url.ok() && host_key(own_url->host) == host;
    for (const auto& h : settings.package_hosts)
        allowed = allowed || host_key(h) == host;
    if (!allowed)
        return err(
            fmt::format("the update package is on the host `{}`, which is neither the "
                        "manifest's host nor one allowed to serve updates",
                        base::text::sanitize_utf8(package_url->host)));
    // The version is kept as the manifest wrote it, because download compares this text exactly
    // with the signed one.
    return std::optional<UpdateOffer>(UpdateOffer{*version, *url, *signature, *manifest});
}

// A null client is replaced by a new one. The refusal is taken last because it reads `settings_`,
// and before any command can arrive, so `not_installed_` needs no lock.
UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings,
                             std::shared_ptr<const net::http::Client> http, Installer installer)
    : settings_(std::move(settings)),
      http_(http ? std::move(http) : net::http::new_client()),
      installer_(std::move(installer)) {
    take_refusal();
}

void UpdaterPlugin::take_refusal() {
    if (settings_.state_folder.empty())
        return;
    not_installed_ = take_update_refusal(path::from_utf8(settings_.state_folder));
    if (!not_installed_)
        return;
    base::log::warn(LOG_TARGET, "The update was not installed: {}", *not_installed_);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // Without a temporary folder only the cleanup is dropped; the reason is already kept for the
    // page.
    if (ec)
        return;
    (void)base::runtime::spawn([temp] {
        // The task holds its own copy of the path and not the plugin, so it may go on retrying for
        // its 30 seconds whatever happens to the plugin.
        if (!remove_old_packages_within(temp, base::clock(), REFUSED_PACKAGE_BOUND))
            base::log::warn(LOG_TARGET, "The refused update's package could not be removed from {}",
                            base::log::path_text(temp));
    });
}

// Endpoints are tried in order. A failed request, a broken body or a bad status moves on to the
// next, but the first manifest that arrives whole decides the outcome.
Result<json::Value> UpdaterPlugin::check(const Invocation& inv) {
    KELM_TRY(auto timeout, args::read_optional<std::uint64_t>(inv, "timeout"));
    // No value gives 30000 ms, 250 is raised to 1000, and 5000 stays as it is.
    const std::uint64_t ms =
        std::max(timeout.value_or(DEFAULT_CHECK_TIMEOUT_MS), MIN_CHECK_TIMEOUT_MS);
    if (settings_.pubkey.empty())
        return err(std::string(NO_KEY));
    // The result is dropped: this only makes an unusable own version fail before any request is
    // sent.
    KELM_TRY_VOID(base::parse_version(settings_.current_version));
    if (settings_.endpoints.empty())
        return err("the updater has no endpoints");
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        net::http::Request req;
        req.url = endpoint;
        req.headers = {{"Accept", "application/json"}};
        // The page's one value serves as both the connect limit and the overall limit.
        req.timeouts = {ms, ms};
        req.max_body_bytes = MAX_MANIFEST_BYTES;
        auto resp = http_->get(req);
        if (!resp.ok()) {
            last_error = resp.error();
            continue;
        }
        if (resp->body_error) {
            last_error =
                fmt::format("the update manifest could not be read: {}", *resp->body_error);
            continue;
        }
        if (!resp->success()) {
            last_error = fmt::format("the update manifest answered with status {}", resp->status);
            continue;
        }
        // The endpoint that answered is passed on, so "the manifest's own host" means this
        // endpoint's and not that of another in the list.
        auto offer = read_manifest(resp->body, endpoint, settings_);
        // A malformed or unacceptable manifest ends the check; later endpoints are not asked.
        if (!offer.ok())
            return err(offer.error());
        // Null tells the page that the program is up to date, as distinct from an error.
        if (!*offer)
            return json::Value(nullptr);
        std::uint32_t rid;
        {
            std::lock_guard lock(mutex_);
            // Each offer takes a new id, even for a version offered before, so ids from earlier
            // checks keep working.
            rid = next_rid_++;
            Pending p;
            p.version = (*offer)->version;
            p.url = (*offer)->url;
            p.signature = (*offer)->signature;
            pending_[rid] = std::move(p);
        }
        const json::Value& manifest = (*offer)->manifest;
        json::Object o;
        o["rid"] = rid;
        o["currentVersion"] = settings_.current_version;
        o["version"] = (*offer)->version;
        // Both members are optional, and the page gets null for one that is missing or not text.
        const std::string* date = text_member(manifest, "pub_date");
        const std::string* notes = text_member(manifest, "notes");
        o["date"] = date ? json::Value(*date) : json::Value(nullptr);
        o["body"] = notes ? json::Value(*notes) : json::Value(nullptr);
        o["rawJson"] = manifest;
        return json::Value(std::move(o));
    }
    // Only the last endpoint's failure is reported: if the first answers 404 and the second cannot
    // be reached, the page hears of the second.
    return err(last_error.empty() ? std::string("the update check failed") : last_error);
}

// Everything is checked on the downloaded bytes before the entry changes, so a failure at any step
// leaves it without `verified` and the same id can be tried again.
Result<void> UpdaterPlugin::download(std::uint32_t rid) {
    if (settings_.pubkey.empty())
        return err(std::string(NO_KEY));
    Pending p;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            return err(fmt::format("no update with id {}", rid));
        // Asking again for a verified package succeeds at once without a second transfer.
        if (it->second.verified)
            return {};
        // Lowers a flag left by an earlier cancel, which would otherwise stop this new attempt
        // too.
        it->second.cancelled->store(false);
        // A copy lets the transfer run without the lock. It shares the `cancelled` flag with the
        // entry, so cancel still reaches this download.
        p = it->second;
    }
    net::http::Request req;
    req.url = p.url;
    req.timeouts = {CONNECT_TIMEOUT_MS, settings_.download_total_ms};
    req.max_body_bytes = settings_.max_package_bytes;
    req.stall_ms = settings_.stall_ms;
    // The client polls this during the request; capturing the shared pointer keeps the flag alive
    // for as long as the request does.
    req.cancelled = [flag = p.cancelled] { return flag->load(); };
    auto resp = http_->get(req);
    if (!resp.ok()) {
        if (resp.error() == net::http::CANCELLED)
            return err("the update download was cancelled");
        return err(fmt::format("the update package could not be downloaded: {}", resp.error()));
    }
    if (resp->body_error)
        return err(
            fmt::format("the update package could not be downloaded: {}", *resp->body_error));
    if (!resp->success())
        return err(
            fmt::format("the update package could not be downloaded (status {})", resp->status));
    // Gives back the signature's trusted comment, from which the version and file name below are
    // taken.
    KELM_TRY(std::string trusted, minisign::verify(resp->body, p.signature, settings_.pubkey));

    // The signature speaks for the package only as the trusted comment describes it.
    const auto signed_version = minisign::trusted_field(trusted, "version");
    if (!signed_version || *signed_version != p.version)
        return err(fmt::format(
            "the update package is signed for version {}, not for the offered {}",
            signed_version ? base::text::sanitize_utf8(*signed_version) : std::string("(none)"),
            p.version));
    // read_manifest compared the unsigned version; this comparison uses the signed one. Equal
    // versions are refused here as well.
    KELM_TRY(base::Version current, base::parse_version(settings_.current_version));
    KELM_TRY(base::Version version, base::parse_version(*signed_version));
    if (base::compare_versions(version, current) <= 0)
        return err(fmt::format("the signed update version {} is not newer than the running {}",
                               p.version, settings_.current_version));
    KELM_TRY(net::http::Url url, net::http::parse_url(p.url));
    const auto signed_file = minisign::trusted_field(trusted, "file");
    if (!signed_file || *signed_file != file_name(url))
        return err(fmt::format(
            "the update package is signed as the file {}, not as the offered {}",
            signed_file ? base::text::sanitize_utf8(*signed_file) : std::string("(none)"),
            base::text::sanitize_utf8(file_name(url))));

    // Moved into one shared, constant buffer, so that install can hold the package without copying
    // what may be 128 MiB.
    auto bytes = std::make_shared<const std::string>(std::move(resp->body));
    std::lock_guard lock(mutex_);
    // Looked up again because the lock was released during the transfer.
    auto it = pending_.find(rid);
    if (it != pending_.end())
        it->second.verified = std::move(bytes);
    return {};
}

// Only raises the flag, and the download ends when the client next polls it. With no download
// running this has no lasting effect, since the next one lowers the flag first.
Result<void> UpdaterPlugin::cancel(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end())
        return err(fmt::format("no update with id {}", rid));
    it->second.cancelled->store(true);
    return {};
}

// Copies the entry under the lock and starts the installer without it; the shared pointer keeps
// the bytes alive meanwhile.
Result<void> UpdaterPlugin::install(std::uint32_t rid, const Invocation& inv) {
    UpdatePackage package;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            return err(fmt::format("no update with id {}", rid));
        if (!it->second.verified)
            return err("the update has not been downloaded and verified");
        package = UpdatePackage{it->second.version, it->second.url, it->second.verified};
    }
    // If the installer cannot be started, the program keeps running and the verified entry stays,
    // so install can be asked again.
    KELM_TRY_VOID(installer_(package, settings_));
    // The installer waits for this process: end it so that the program can be replaced.
    if (!inv.app().valid())
        return err("the installer was started but the program cannot end");
    return inv.app().app().host().exit(0);
}

// False means that the command is not one of this plugin's. The tasks use `this`, so the plugin
// must outlive them; the command is copied because its view may end with this call.
bool UpdaterPlugin::invoke(std::string_view command, const Invocation& inv) {
    if (command == "not_installed") {
        (void)inv.answer(Result<json::Value, std::string>(
            not_installed_ ? json::Value(*not_installed_) : json::Value()));
        return true;
    }
    // Unknown names must be turned away here, since a task can no longer change the returned
    // value.
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install" && command != "cancel")
        return false;
    // Network and installer work stays off the host's thread.
    (void)base::runtime::spawn([this, inv, cmd = std::string(command)] {
        if (cmd == "check") {
            (void)inv.answer(check(inv));
            return;
        }
        // Every command still left needs the id of an earlier check.
        auto rid = args::read<std::uint32_t>(inv, "rid");
        if (!rid.ok()) {
            inv.reject(rid.error());
            return;
        }
        if (cmd == "cancel") {
            (void)inv.answer(cancel(*rid));
            return;
        }
        Result<void> r;
        // `download` runs only this step, `install` only the next, and `download_and_install`
        // both, the second only if the first succeeded.
        if (cmd != "install")
            r = download(*rid);
        if (r.ok() && cmd != "download")
            r = install(*rid, inv);
        (void)inv.answer(std::move(r));
    });
    return true;
}

}  // namespace kelm::shell::plugins
