// kelm-sim: one request per line on standard input, one answer or event per line on standard
// output. Logging goes to standard error.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/json/writer.hpp"
#include "base/log/logger.hpp"
#include "base/runtime/runtime.hpp"
#include "base/text/utf.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "lib.hpp"
#include "platform/platform.hpp"
#include "shell/bridge_message.hpp"
#include "shell/path.hpp"
#include "shell/plugins/package_installer.hpp"
#include "sim_host.hpp"
#include "sim_ops.hpp"

namespace json = kelm::base::json;
using namespace kelm;

namespace {

std::mutex out_mutex;

void write_line(const json::Written& line) {
    std::string text = line.text();
    text += '\n';
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

json::Written answer_line(const json::Written& id, const Result<json::Written, std::string>& r) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("id");
    w.written(id);
    w.key("ok");
    w.boolean(r.ok());
    if (r.ok()) {
        w.key("value");
        w.written(r.value());
    } else {
        w.key("error");
        w.string(r.error());
    }
    w.end_object();
    return json::Written::trusted(std::move(out));
}

struct Request {
    std::optional<json::Written> id;
    std::optional<std::string> invoke;
    std::optional<std::string> window;
    std::optional<std::string> sim;
    std::optional<json::Value> args;
};

constexpr auto describe_json(json::For<Request>) {
    return json::record<Request>(
        "Request", json::field("id", &Request::id), json::field("invoke", &Request::invoke),
        json::field("window", &Request::window), json::field("sim", &Request::sim),
        json::field("args", &Request::args));
}

// One line of standard input without its line feed; false at the end of input. A line longer than
// `limit` is read to its end but only its start is kept, where its id is looked for: `oversized`
// then holds its length.
bool read_line(std::string& line, std::size_t limit, std::size_t& oversized) {
    line.clear();
    oversized = 0;
    std::streambuf* in = std::cin.rdbuf();
    std::size_t length = 0;
    for (;;) {
        const int c = in->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (length > limit)
                oversized = length;
            return length > 0;
        }
        if (c == '\n')
            break;
        if (++length <= limit) {
            line.push_back(static_cast<char>(c));
        } else if (length == limit + 1) {
            // One byte past the stretch searched, so that an id cut at its end is seen as cut.
            line.resize(std::min(line.size(), shell::bridge::CALL_ID_SCAN_BYTES + 1));
            line.shrink_to_fit();
        }
    }
    if (length > limit)
        oversized = length;
    return true;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The updater pointed at a test server by KELM_SIM_UPDATE_*; the configured one when no
// endpoint is given. Its installer writes the package as the Windows program's does and starts it
// through the simulated desktop, where a stand-in installer answers.
Result<std::shared_ptr<shell::plugins::UpdaterPlugin>> sim_updater(sim::World& world) {
    auto endpoint = base::env::get("KELM_SIM_UPDATE_ENDPOINT");
    if (!endpoint || endpoint->empty())
        return std::shared_ptr<shell::plugins::UpdaterPlugin>();
    auto settings = config::updater_config();
    settings.endpoints = {*endpoint};
    settings.pubkey = base::env::get("KELM_SIM_UPDATE_PUBKEY").value_or("");
    settings.package_hosts = split_list(base::env::get("KELM_SIM_UPDATE_HOSTS").value_or(""));
    const auto number = [](const char* name, std::uint64_t& value) -> Result<void> {
        auto text = base::env::get(name);
        if (!text)
            return {};
        try {
            std::size_t used = 0;
            value = std::stoull(*text, &used);
            if (used == text->size())
                return {};
        } catch (const std::exception&) {
        }
        return err(fmt::format("{} is not a number: {}", name, *text));
    };
    KELM_TRY_VOID(number("KELM_SIM_UPDATE_MAX_BYTES", settings.max_package_bytes));
    KELM_TRY_VOID(number("KELM_SIM_UPDATE_STALL_MS", settings.stall_ms));
    KELM_TRY_VOID(number("KELM_SIM_UPDATE_TOTAL_MS", settings.download_total_ms));
    world.desktop->register_program(u"kelm-update", [](const std::vector<std::u16string>&) {
        return platform::sim::ProgramResult{};
    });
    return std::make_shared<shell::plugins::UpdaterPlugin>(
        settings, nullptr,
        shell::plugins::package_installer(static_cast<std::uint32_t>(::getpid())));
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

    // The run's cost log, the fingerprint's id file and the daily log stay in the session's
    // folder.
    const auto data = data_folder();
    std::filesystem::create_directories(data);
    if (!base::env::get("APPDATA"))
        base::env::set("APPDATA", shell::path::utf8(data));

    base::log::LoggerOptions log_options;
    log_options.directives = base::env::get(base::log::LOG_FILTER_ENV)
                                 .value_or(std::string(base::log::DEFAULT_LOG_FILTER));
    log_options.colour = false;
    log_options.console = stderr;
    const bool log_file = base::env::is_set_nonempty("KELM_SIM_LOG_FILE");
    if (log_file) {
        // Where and as the desktop program writes it.
        log_options.file_folder = base::log::default_log_folder();
        std::error_code ignored;
        std::filesystem::create_directories(*log_options.file_folder, ignored);
    }
    auto logger = base::log::Logger::create(log_options);
    if (!logger.ok() && log_file) {
        std::fprintf(stderr, "kelm-sim: %s\n", logger.error().c_str());
        return FATAL_EXIT_CODE;
    }
    if (logger.ok())
        (void)base::log::install_logger(*logger);
    if (log_file)
        base::log::info(LOG_TARGET, "Logging to console and file: {}",
                        base::log::path_text(*log_options.file_folder));

    sim::World world;
    world.clock = clock;
    world.desktop = std::make_shared<platform::sim::SimDesktop>(1920, 1080);
    world.desktop->set_known_folder(platform::KnownFolder::RoamingAppData,
                                    base::text::utf8_to_utf16(shell::path::utf8(data)));
    world.desktop->set_registry_value(u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid",
                                      u"6f1d0c4e-2b7a-4e59-9a53-0c8f3d2e7b11");
    // A few programs that every such desktop has, found in the system folder, and one that only
    // App Paths knows. They start no window.
    for (auto program : {u"notepad", u"cmd", u"calc", u"wt", u"chrome"})
        world.desktop->register_program(program,
                                        [](const auto&) { return platform::sim::ProgramResult{}; });
    world.desktop->set_registry_value(
        u"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe", u"",
        u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
    platform::install(world.desktop);
    world.exact = std::make_unique<platform::sim::exact::ExactApp>(*world.desktop);

    auto updater = sim_updater(world);
    if (!updater.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", updater.error().c_str());
        return 1;
    }
    shell::Builder builder;
    // An address the page opens goes on the simulated desktop's record: a session must not start
    // the machine's browser or reach the network.
    auto assembly = assemble(builder, *updater,
                             [desktop = world.desktop](const std::string& url) -> Result<void> {
                                 desktop->open_address(url);
                                 return {};
                             });
    if (!assembly.ok()) {
        std::fprintf(stderr, "kelm-sim: %s\n", assembly.error().c_str());
        return 1;
    }
    // Ticks of the usage timer would only spin on the virtual clock.
    builder.setup([](const shell::AppHandle&) -> Result<void> { return {}; });
    ActiveCount active = assembly->active;
    // A cancelled run has left the registry but may still be closing EXACT's dialog.
    world.busy = [active, runs = assembly->runs] {
        return active->load() != 0 || runs.running() != 0;
    };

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
    const std::size_t limit = shell::bridge::max_request_bytes();
    std::string line;
    std::size_t oversized = 0;
    while (!host->exit_requested() && read_line(line, limit, oversized)) {
        // A line that is not read whole is still answered by its id where its start holds one.
        const auto id_of_unread = [&line] {
            return shell::bridge::readable_leading_id(line).value_or(json::Written());
        };
        if (oversized) {
            write_line(
                answer_line(id_of_unread(), err(*shell::bridge::refuse_oversized(oversized))));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // Read as the hosts read a page message, so the tool holds what the program would.
        auto parsed = json::from_text<Request>(line, shell::bridge::PAGE_MESSAGE_BUDGET);
        if (!parsed.ok()) {
            write_line(answer_line(id_of_unread(), err(parsed.error().to_string())));
            continue;
        }
        Request& req = *parsed;
        const json::Written id = req.id.value_or(json::Written());
        json::Value args = req.args ? std::move(*req.args) : json::Value(json::Object{});
        if (req.invoke) {
            outstanding->fetch_add(1);
            shell::Invocation inv(std::move(*req.invoke), shell::InvokeBody(std::move(args)),
                                  req.window.value_or("main"), (*app)->handle(),
                                  [id, outstanding](shell::Answer a) {
                                      write_line(answer_line(id, a));
                                      outstanding->fetch_sub(1);
                                  });
            (*app)->invoke(inv);
        } else if (req.sim) {
            auto r = sim::run_sim_op(world, *req.sim, args);
            write_line(answer_line(
                id, r.ok() ? Result<json::Written, std::string>(r.value()) : err(r.error())));
        } else {
            write_line(answer_line(id, err(std::string("a request names `invoke` or `sim`"))));
        }
    }
    // The end of input ends the program: a wait for EXACT answers so, every other call still
    // running gets its own answer before the session ends.
    base::runtime::runtime().timer().stop();
    while (outstanding->load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::fflush(stdout);
    std::_Exit(0);
}
