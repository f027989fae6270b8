/*
 * Passes the page's token commands to a token store and turns the results into JSON answers. setup
 * picks the store once; invoke checks the command and its argument before it spawns a task for the
 * store call. Each task holds its own copies of the invocation and of the store pointer, so the
 * answer does not depend on the plugin object still being there.
 */
#include "shell/plugins/credentials.hpp"

#include "base/runtime/runtime.hpp"
#include "shell/args.hpp"
#include "shell/path.hpp"

namespace kelm::shell::plugins {

namespace json = base::json;

Result<void> CredentialsPlugin::setup(const AppHandle& app) {
    // A store given to the constructor, or picked by an earlier setup, stays in place.
    if (store_)
        return {};
    const std::string identifier = app.valid() ? app.app().config().identifier : std::string();
    // Without the data folder the protected file has no place; the token then lives in memory.
    auto dir = path::app_data_dir(identifier);
    store_ = dir.ok() ? token::make_default_store(*dir, identifier)
                      : std::make_shared<token::MemoryStore>();
    return {};
}

bool CredentialsPlugin::invoke(std::string_view command, const Invocation& inv) {
    // False leaves the call unclaimed; from here on each path returns true, a rejected argument
    // included.
    if (command != "read" && command != "write" && command != "clear")
        return false;
    std::shared_ptr<token::Store> store = store_;
    if (!store)
        store = std::make_shared<token::MemoryStore>();
    if (command == "write") {
        auto token = args::read<std::string>(inv, "token");
        if (!token.ok())
            return inv.reject(token.error()), true;
        if (token->empty())
            return inv.reject(args::invalid_args("token", inv.command(), "the token is empty")),
                   true;
        (void)base::runtime::spawn([inv, store, t = std::move(token).value()] {
            auto written = store->write(t);
            if (!written.ok())
                return (void)inv.reject(written.error());
            // A sign-in the store could only hold in memory is one the page must say ends with
            // the program.
            json::Object kept;
            // Asked only once the write has succeeded, in the same task.
            auto why = store->kept_until_exit();
            kept.insert_or_assign("keptUntilExit",
                                  why ? json::Value(std::move(*why)) : json::Value(nullptr));
            inv.answer(Result<json::Value, std::string>(json::Value(std::move(kept))));
        });
        return true;
    }
    if (command == "clear") {
        (void)base::runtime::spawn([inv, store] { inv.answer(store->clear()); });
        return true;
    }
    (void)base::runtime::spawn([inv, store] {
        auto kept = store->read();
        if (!kept.ok())
            return (void)inv.reject(kept.error());
        // The outer result was checked above; the optional inside it is empty when no token is
        // kept, which becomes null.
        inv.answer(Result<json::Value, std::string>(*kept ? json::Value(std::move(**kept))
                                                          : json::Value(nullptr)));
    });
    return true;
}

}  // namespace kelm::shell::plugins
