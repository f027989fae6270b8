#include "platform/sim/demo.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/text/utf.hpp"
#include "platform/platform.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/exact/exact_app.hpp"

namespace kelm::platform::sim {

namespace {

// A GUID made from the machine id, so that the fingerprint stays the same across starts.
std::u16string machine_guid() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    in >> id;
    if (id.size() < 32)
        id = "0123456789abcdef0123456789abcdef";
    std::string g = fmt::format("{}-{}-{}-{}-{}", id.substr(0, 8), id.substr(8, 4),
                                id.substr(12, 4), id.substr(16, 4), id.substr(20, 12));
    return base::text::utf8_to_utf16(g);
}

std::u16string data_home() {
    if (auto xdg = base::env::get("XDG_DATA_HOME"); xdg && !xdg->empty())
        return base::text::utf8_to_utf16(*xdg);
    if (auto home = base::env::get("HOME"); home && !home->empty())
        return base::text::utf8_to_utf16(*home + "/.local/share");
    return u"/tmp";
}

const exact::ExactApp* installed_exact = nullptr;
SimDesktop* installed_desktop = nullptr;

}  // namespace

const exact::ExactApp* demo_exact() {
    return installed_exact;
}

SimDesktop* demo_desktop() {
    return installed_desktop;
}

void install_demo_desktop() {
    auto desktop = std::make_shared<SimDesktop>(1920, 1080);
    desktop->set_known_folder(KnownFolder::RoamingAppData, data_home());
    desktop->set_registry_value(u"HKLM\\SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid",
                                machine_guid());
    platform::install(desktop);
    // The EXACT stand-in and the desktop it runs on live as long as the process (never
    // destroyed, but kept reachable, so that no leak is reported).
    struct Kept {
        std::shared_ptr<SimDesktop> desktop;
        std::unique_ptr<exact::ExactApp> exact;
    };
    static auto* kept = new std::vector<Kept>;
    auto app = std::make_unique<exact::ExactApp>(*desktop);
    app->start();
    app->open_patient("Jane Demo", {18, 28, 38, 48});
    installed_exact = app.get();
    installed_desktop = desktop.get();
    kept->push_back({desktop, std::move(app)});
}

}  // namespace kelm::platform::sim
