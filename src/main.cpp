#include "lib.hpp"

#ifdef KELM_HAVE_GTK
#include "shell/gtk/host.hpp"
#endif

namespace {

kelm::Result<kelm::DesktopHost> make_host(const kelm::config::Context& context,
                                          const std::vector<std::string>& argv) {
#ifdef KELM_HAVE_GTK
    using kelm::shell::gtk::GtkHost;
    KELM_TRY(std::shared_ptr<GtkHost> host, GtkHost::create({context.assets, argv}));
    return kelm::DesktopHost{
        host, [host](std::shared_ptr<kelm::shell::App> app) { host->attach(std::move(app)); },
        [host] { return host->run(); }};
#else
    (void)context;
    (void)argv;
    return kelm::err("this build has no desktop host (the WebView2 SDK is not available)");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const int code = kelm::run(argc, argv, make_host);
    kelm::stop_runtime();
    return code;
}
