#include "lib.hpp"

#include <fmt/format.h>

#ifdef KELM_HAVE_GTK
#include "base/env.hpp"
#include "desktop_view.hpp"
#include "shell/gtk/host.hpp"
#include "shell/page_settings.hpp"
#endif
#ifndef _WIN32
#include "platform/sim/demo.hpp"
#endif
#ifdef _WIN32
#include <cstdlib>

#include "config/build_settings.hpp"
#include "shell/fatal.hpp"
#include "shell/win32/host.hpp"
#endif

namespace {

kelm::Result<kelm::DesktopHost> make_host(const kelm::config::Context& context,
                                          const std::vector<std::string>& argv) {
#ifdef KELM_HAVE_GTK
    using kelm::shell::gtk::GtkHost;
    // A demo on a machine without a microphone asks for WebKit's fake capture device.
    const bool fake_microphone = kelm::base::env::get("KELM_FAKE_MICROPHONE") == "1";
    KELM_TRY(std::shared_ptr<GtkHost> host,
             GtkHost::create({context.assets, argv,
                              kelm::shell::page_settings::script_from_environment().value_or(""),
                              fake_microphone}));
    // The demo (scripts/run) asks for the view of the simulated desktop; it costs tens of MB.
    if (kelm::base::env::get("KELM_DESKTOP_VIEW") == "1")
        kelm::show_desktop_view();
    return kelm::DesktopHost{
        host, [host](std::shared_ptr<kelm::shell::App> app) { host->attach(std::move(app)); },
        [host] { return host->run(); }};
#elif defined(_WIN32)
    (void)argv;
    using kelm::shell::win32::WebView2Host;
    auto made = WebView2Host::create({context.assets, context.identifier});
    if (!made.ok()) {
        // The user reads what to install; the log keeps the reason.
        const auto& failure = made.error();
        const std::string reason = fmt::format("Kelm cannot run: {}", failure.reason);
        if (failure.download_page.empty())
            kelm::shell::report_fatal(reason, failure.notice);
        else
            kelm::shell::report_fatal_offering(reason, failure.notice, failure.download_page);
        std::exit(kelm::shell::FATAL_EXIT_CODE);
    }
    std::shared_ptr<WebView2Host> host = std::move(made).value();
    return kelm::DesktopHost{
        host, [host](std::shared_ptr<kelm::shell::App> app) { host->attach(std::move(app)); },
        [host] { return host->run(); }};
#else
    (void)context;
    (void)argv;
    return kelm::err("this build has no desktop host");
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Before the updater is made: it takes the reason an installer left for the Kelm that runs.
    const int code = kelm::run(argc, argv, make_host, {}, [] {
        return kelm::shell::win32::WebView2Host::claim_single_instance(
            kelm::config::build::APP_IDENTIFIER);
    });
#else
    // The Linux program is the demo: it drives the simulated desktop.
    const int code = kelm::run(argc, argv, make_host, kelm::platform::sim::install_demo_desktop);
#endif
    kelm::stop_runtime();
    return code;
}
