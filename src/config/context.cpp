/*
 * Gathers the constants compiled into the program into one Context. build_context is the entry: it
 * parses the version, checks the development address, then fills in what main_window, grants,
 * updater_config and default_window_icon return. The window labels tie the parts together, since
 * the label main_window puts on its window is the one the grants refer to. The updater's state
 * folder is the one value looked up on the running machine.
 */
#include "config/context.hpp"

#include <fmt/format.h>

#include <cctype>

#include "config/build_settings.hpp"
#include "config/default_icon.hpp"
#include "shell/path.hpp"

namespace kelm::config {

namespace {

// An address of the form scheme://host[:port]/path, as the development server's is written.
bool plausible_url(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view rest = url.substr(colon + 3);
    return !rest.empty() && rest.front() != '/';
}

// Filled during static initialisation, so grants must not be called from another file's static
// initialiser, where this list may still be empty.
const std::vector<std::string_view> BOTH = {MAIN_WINDOW_LABEL, OVERLAY_WINDOW_LABEL};

}  // namespace

shell::WindowOptions main_window() {
    shell::WindowOptions w;
    w.label = std::string(MAIN_WINDOW_LABEL);
    w.url = "index.html";
    w.title = std::string(PRODUCT_NAME);
    w.inner_size = {1080, 750};
    return w;
}

// Each grant names a prefix, its commands and the windows that may use them. Adding a command to a
// list that ends in BOTH opens it to the overlay page too, so one meant for the main page alone
// needs its own call, as credentials has.
shell::Acl grants() {
    shell::Acl acl;
    acl.grant("app",
              {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "version", "shell_version"},
              BOTH);
    // The sign-in belongs to the main window's page; the overlay never sees it.
    acl.grant("credentials", {"clear", "read", "write"}, {MAIN_WINDOW_LABEL});
    acl.grant("event", {"emit", "emit_to", "listen", "unlisten"}, BOTH);
    acl.grant("fs",
              {"copy_file",
               "create",
               "exists",
               "fstat",
               "ftruncate",
               "lstat",
               "mkdir",
               "open",
               "read",
               "read_dir",
               "read_file",
               "read_text_file",
               "read_text_file_lines",
               "read_text_file_lines_next",
               "remove",
               "rename",
               "seek",
               "size",
               "stat",
               "truncate",
               "unwatch",
               "watch",
               "write",
               "write_file",
               "write_text_file"},
              BOTH);
    acl.grant("image", {"from_bytes", "from_path", "new", "rgba", "size"}, BOTH);
    acl.grant("menu",
              {"append",
               "create_default",
               "get",
               "insert",
               "is_checked",
               "is_enabled",
               "items",
               "new",
               "popup",
               "prepend",
               "remove",
               "remove_at",
               "set_accelerator",
               "set_as_app_menu",
               "set_as_help_menu_for_nsapp",
               "set_as_window_menu",
               "set_as_windows_menu_for_nsapp",
               "set_checked",
               "set_enabled",
               "set_icon",
               "set_text",
               "text"},
              BOTH);
    acl.grant("opener", {"open_url", "reveal_item_in_dir"}, BOTH);
    acl.grant("path",
              {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
               "resolve_directory"},
              BOTH);
    acl.grant("process", {"exit", "restart"}, BOTH);
    acl.grant("resources", {"close"}, BOTH);
    acl.grant("tray",
              {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
               "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
               "set_visible"},
              BOTH);
    // "cancel" abandons a running download.
    acl.grant("updater",
              {"cancel", "check", "download", "download_and_install", "install", "not_installed"},
              BOTH);
    acl.grant("webview",
              {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
              BOTH);
    // Two calls grant window commands, this one to both labels and the next to the overlay alone,
    // so they rely on grants adding up rather than replacing each other.
    acl.grant("window",
              {"available_monitors",
               "close",
               "current_monitor",
               "cursor_position",
               "destroy",
               "get_all_windows",
               "inner_position",
               "inner_size",
               "internal_toggle_maximize",
               "is_always_on_top",
               "is_closable",
               "is_decorated",
               "is_enabled",
               "is_focused",
               "is_fullscreen",
               "is_maximizable",
               "is_maximized",
               "is_minimizable",
               "is_minimized",
               "is_resizable",
               "is_visible",
               "monitor_from_point",
               "outer_position",
               "outer_size",
               "primary_monitor",
               "scale_factor",
               "theme",
               "title"},
              BOTH);
    // The overlay page's drag regions move its window; the main window gets no drag.
    acl.grant("window", {"start_dragging"}, {OVERLAY_WINDOW_LABEL});

    // The fs commands are granted to both windows; these patterns name where they may reach: the
    // application data folder itself and, by the second pattern, what lies below it.
    acl.add_scope("fs", shell::Scope{{"$APPDATA", "$APPDATA/**"}, {}});
    // Four schemes are listed for the opener; a file: address matches none of them.
    acl.add_scope("opener", shell::Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
    return acl;
}

// The setting is eaten from the front, one name a round. " one, ,two," yields one, then an empty
// name that is dropped, then two; the last comma leaves nothing over and the loop ends. Blanks
// inside a name stay.
std::vector<std::string> package_hosts(std::string_view setting) {
    std::vector<std::string> hosts;
    while (!setting.empty()) {
        const auto comma = setting.find(',');
        std::string_view host = setting.substr(0, comma);
        setting = comma == std::string_view::npos ? std::string_view{} : setting.substr(comma + 1);
        // isspace is undefined for most negative values, which a plain char may hold for bytes
        // above 127; hence the cast.
        while (!host.empty() && std::isspace(static_cast<unsigned char>(host.front())))
            host.remove_prefix(1);
        while (!host.empty() && std::isspace(static_cast<unsigned char>(host.back())))
            host.remove_suffix(1);
        if (!host.empty())
            hosts.emplace_back(host);
    }
    return hosts;
}

UpdaterConfig updater_config() {
    UpdaterConfig u;
    u.endpoints = {std::string(build::UPDATE_ENDPOINT)};
    u.package_hosts = package_hosts(build::UPDATE_PACKAGE_HOSTS);
    u.max_package_bytes = build::UPDATE_MAX_PACKAGE_BYTES;
    u.pubkey = std::string(build::UPDATE_PUBKEY);
    u.current_version = std::string(VERSION);
    // Not finding the folder is no error here: state_folder keeps its default and the other
    // settings stand.
    if (auto folder = shell::path::app_data_dir(build::APP_IDENTIFIER); folder.ok())
        u.state_folder = shell::path::utf8(*folder);
    return u;
}

Result<Context> build_context(const shell::EmbeddedAssets& assets) {
    Context c;
    c.product_name = std::string(PRODUCT_NAME);
    c.version_text = std::string(VERSION);
    // Parsed from the same VERSION text that goes into version_text and the updater, so the three
    // agree; a text that does not parse ends build_context here.
    KELM_TRY(c.version, base::parse_version(VERSION));
    c.identifier = std::string(build::APP_IDENTIFIER);
    c.dev_url = std::string(DEV_URL);
    if (!plausible_url(c.dev_url))
        return err(fmt::format("invalid development server address `{}`", c.dev_url));
    c.shell.windows = {main_window()};
    c.shell.acl = grants();
    for (const auto& label : c.shell.acl->windows())
        if (label.empty())
            return err("a window label of the grants is empty");
    c.shell.name = c.product_name;
    c.shell.version = c.version_text;
    c.shell.identifier = c.identifier;
    c.updater = updater_config();
    c.default_icon = default_window_icon();
    // Only the address is kept, so the caller's assets must outlive the Context and its copies.
    c.assets = &assets;
    return c;
}

}  // namespace kelm::config
