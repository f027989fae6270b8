// kelm-sim: one request per line on standard input, one answer or event per line on standard
// output. Logging goes to standard error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/logger.hpp"
#include "base/text/utf.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "shell/path.hpp"
#include "sim_host.hpp"
#include "sim_ops.hpp"

namespace json = kelm::base::json;
using namespace kelm;

namespace {

std::mutex out_mutex;

void write_line(const json::Value& v) {
    std::string text;
    json::Writer w(text);
    w.value(v);
    text += '\n';
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

json::Value answer_line(const json::Value& id, const Result<json::Value, std::string>& r) {
    json::Object o{{"id", id}, {"ok", r.ok()}};
    if (r.ok())
        o["value"] = r.value();
    else
        o["error"] = r.error();
    return o;
}

std::filesystem::path data_folder() {
    if (auto d = base::env::get("KELM_SIM_DATA"); d && !d->empty())
        return shell::path::from_utf8(*d);
    std::error_code ec;
    auto dir =
        std::filesystem::temp_directory_path(ec) /
        ("kelm-sim-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()));
    return dir;
}

}  // namespace

int main() {
    auto clock = std::make_shared<base::VirtualClock>(std::chrono::system_clock::now());
    base::install_clock(clock);

    base::log::LoggerOptions log_options;
    log_options.directives = base::env::get(base::log::LOG_FILTER_ENV)
                                 .value_or(std::string(base::log::DEFAULT_LOG_FILTER));
    log_options.colour = false;
    log_options.console = stderr;
    auto logger = base::log::Logger::create(log_options);
    if (logger.ok())
        (void)base::log::install_logger(*logger);

    // The run's cost log and the fingerprint's id file stay in the session's folder.
    const auto data = data_folder();
    std::filesystem::create_directories(data);
    if (!base::env::get("APPDATA"))
        base::env::set("APPDATA", shell::path::utf8(data));

    sim::World world;
    world.clock = clock;
    world.desktop = std::make_shared<platform::sim::SimDesktop>(1920, 1080);
    world.desktop->set_known_folder(platform::KnownFolder::RoamingAppData,
                                    base::text::utf8_to_utf16(shell::path::utf8(data)));
    world.desktop->set_registry_value(u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid",
                                      u"6f1d0c4e-2b7a-4e59-9a53-0c8f3d2e7b11");
    platform::install(world.desktop);
    world.exact = std::make_unique<platform::sim::exact::ExactApp>(*world.desktop);

    shell::Builder builder;
    auto assembly = assemble(builder);
    if (!assembly.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", assembly.error().c_str());
        return 1;
    }
    // Ticks of the usage timer would only spin on the virtual clock.
    builder.setup([](const shell::AppHandle&) -> Result<void> { return {}; });
    ActiveCount active = assembly->active;
    world.busy = [active] { return active->load() != 0; };

    auto context = config::build_context(config::packaged_assets());
    if (!context.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", context.error().c_str());
        return 1;
    }
    auto host = std::make_shared<sim::SimHost>(&write_line);
    auto app = builder.build(host, context->shell);
    if (!app.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", app.error().c_str());
        return 1;
    }
    if (auto r = (*app)->ready(); !r.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", r.error().c_str());
        return 1;
    }

    auto outstanding = std::make_shared<std::atomic<int>>(0);
    std::string line;
    while (!host->exit_requested() && std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto parsed = json::parse(line);
        if (!parsed.ok() || !parsed->is_object()) {
            write_line(
                answer_line(nullptr, err(parsed.ok() ? std::string("a request is a JSON object")
                                                     : parsed.error().to_string())));
            continue;
        }
        const json::Value& req = *parsed;
        const json::Value id = req["id"];
        const json::Value args = req.find("args") ? req["args"] : json::Value(json::Object{});
        if (const std::string* cmd = req["invoke"].as_string()) {
            const std::string* window = req["window"].as_string();
            outstanding->fetch_add(1);
            shell::Invocation inv(*cmd, shell::InvokeBody(args), window ? *window : "main",
                                  (*app)->handle(), [id, outstanding](shell::Answer a) {
                                      write_line(answer_line(id, a));
                                      outstanding->fetch_sub(1);
                                  });
            (*app)->invoke(inv);
        } else if (const std::string* op = req["sim"].as_string()) {
            write_line(answer_line(id, sim::run_sim_op(world, *op, args)));
        } else {
            write_line(answer_line(id, err(std::string("a request names `invoke` or `sim`"))));
        }
    }
    // Every call gets its answer before the session ends.
    while (outstanding->load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::fflush(stdout);
    std::_Exit(0);
}
