#include "shell/plugins/updater.hpp"

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "base/runtime/runtime.hpp"
#include "config/context.hpp"
#include "shell/args.hpp"
#include "shell/plugins/minisign.hpp"

namespace kelm::shell::plugins {

namespace json = base::json;

namespace {

constexpr std::uint64_t DEFAULT_CHECK_TIMEOUT_MS = 30'000;
constexpr std::uint64_t CONNECT_TIMEOUT_MS = 30'000;
// No key is built in: a build made without one never trusts a package.
constexpr std::string_view NO_KEY =
    "updates are turned off: this build has no update public key to verify them with";

const std::string* text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m ? m->as_string() : nullptr;
}

}  // namespace

std::string_view update_platform() {
#ifdef _WIN32
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings,
                             std::shared_ptr<const llm::http::Client> http, Installer installer)
    : settings_(std::move(settings)),
      http_(http ? std::move(http) : llm::http::new_client()),
      installer_(std::move(installer)) {}

Result<json::Value> UpdaterPlugin::check(const Invocation& inv) {
    KELM_TRY(auto timeout, args::read_optional<std::uint64_t>(inv, "timeout"));
    const std::uint64_t ms = timeout.value_or(DEFAULT_CHECK_TIMEOUT_MS);
    if (settings_.pubkey.empty())
        return err(std::string(NO_KEY));
    KELM_TRY(config::Version current, config::parse_version(settings_.current_version));
    if (settings_.endpoints.empty())
        return err("the updater has no endpoints");
    std::string last_error;
    for (const auto& endpoint : settings_.endpoints) {
        llm::http::Request req;
        req.url = endpoint;
        req.headers = {{"Accept", "application/json"}};
        req.timeouts = {ms, ms};
        auto resp = http_->get(req);
        if (!resp.ok()) {
            last_error = resp.error();
            continue;
        }
        if (!resp->success() || resp->body_error) {
            last_error = fmt::format("the update manifest answered with status {}", resp->status);
            continue;
        }
        auto manifest = json::parse(resp->body);
        if (!manifest.ok() || !manifest->is_object()) {
            last_error = "the update manifest is not a JSON object";
            continue;
        }
        const std::string* version = text_member(*manifest, "version");
        if (!version)
            return err("the update manifest has no version");
        auto offered = config::parse_version(*version);
        if (!offered.ok())
            return err(offered.error());
        if (config::compare_versions(*offered, current) <= 0)
            return json::Value(nullptr);
        const json::Value* platforms = manifest->find("platforms");
        const json::Value* entry = platforms ? platforms->find(update_platform()) : nullptr;
        const std::string* url = entry ? text_member(*entry, "url") : nullptr;
        const std::string* signature = entry ? text_member(*entry, "signature") : nullptr;
        if (!url || !signature)
            return err(fmt::format("the update manifest has no package for {}", update_platform()));
        std::uint32_t rid;
        {
            std::lock_guard lock(mutex_);
            rid = next_rid_++;
            pending_[rid] = Pending{*version, *url, *signature, std::nullopt};
        }
        json::Object o;
        o["rid"] = rid;
        o["currentVersion"] = settings_.current_version;
        o["version"] = *version;
        const std::string* date = text_member(*manifest, "pub_date");
        const std::string* notes = text_member(*manifest, "notes");
        o["date"] = date ? json::Value(*date) : json::Value(nullptr);
        o["body"] = notes ? json::Value(*notes) : json::Value(nullptr);
        o["rawJson"] = *manifest;
        return json::Value(std::move(o));
    }
    return err(last_error.empty() ? std::string("the update check failed") : last_error);
}

Result<void> UpdaterPlugin::download(std::uint32_t rid) {
    if (settings_.pubkey.empty())
        return err(std::string(NO_KEY));
    Pending p;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            return err(fmt::format("no update with id {}", rid));
        if (it->second.verified)
            return {};
        p = it->second;
    }
    llm::http::Request req;
    req.url = p.url;
    req.timeouts = {CONNECT_TIMEOUT_MS, 0};
    KELM_TRY(llm::http::Response resp, http_->get(req));
    if (!resp.success() || resp.body_error)
        return err(
            fmt::format("the update package could not be downloaded (status {})", resp.status));
    KELM_TRY_VOID(minisign::verify(resp.body, p.signature, settings_.pubkey));
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it != pending_.end())
        it->second.verified = std::move(resp.body);
    return {};
}

Result<void> UpdaterPlugin::install(std::uint32_t rid, const Invocation& inv) {
    UpdatePackage package;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            return err(fmt::format("no update with id {}", rid));
        if (!it->second.verified)
            return err("the update has not been downloaded and verified");
        package = UpdatePackage{it->second.version, it->second.url, *it->second.verified};
    }
    KELM_TRY_VOID(installer_(package, settings_));
    // The installer waits for this process: end it so that the program can be replaced.
    if (!inv.app().valid())
        return err("the installer was started but the program cannot end");
    return inv.app().app().host().exit(0);
}

bool UpdaterPlugin::invoke(std::string_view command, const Invocation& inv) {
    if (command != "check" && command != "download" && command != "install" &&
        command != "download_and_install")
        return false;
    // Network and installer work stays off the host's thread.
    (void)base::runtime::spawn([this, inv, cmd = std::string(command)] {
        if (cmd == "check") {
            (void)inv.answer(check(inv));
            return;
        }
        auto rid = args::read<std::uint32_t>(inv, "rid");
        if (!rid.ok()) {
            inv.reject(rid.error());
            return;
        }
        Result<void> r;
        if (cmd != "install")
            r = download(*rid);
        if (r.ok() && cmd != "download")
            r = install(*rid, inv);
        (void)inv.answer(std::move(r));
    });
    return true;
}

}  // namespace kelm::shell::plugins
