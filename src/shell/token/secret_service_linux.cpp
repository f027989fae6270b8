// The Secret Service of the desktop session through libsecret. Each call is synchronous; the
// plugin runs it in a task, off the host's main loop.
#include <libsecret/secret.h>

#include <string>

#include "base/env.hpp"
#include "shell/token/store.hpp"

namespace kelm::shell::token {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"kelm.RefreshToken",
                                   SECRET_SCHEMA_NONE,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// A service that does not answer (hung, or busy with an unlock prompt of its own) would otherwise
// hold the page's first read for the bus's 25 s a call.
constexpr int SERVICE_TIMEOUT_MS = KEYRING_TIMEOUT_MS;

// The session has no keyring service at all: nothing can be kept in it, so it holds no sign-in.
bool no_service(const GError* error) {
    return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                     g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// The message of a failed call, which names no secret; frees the error.
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown failure";
    if (error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)))
        text = std::string(SILENT_KEYRING);
    if (error)
        g_error_free(error);
    return text;
}

// The session's service, shared by every call of this process (libsecret keeps one), with the
// bound on its calls set; none: the failure.
Result<SecretService*> bounded_service(bool* absent = nullptr) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (absent)
            *absent = no_service(error);
        return err(take_message(error));
    }
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), SERVICE_TIMEOUT_MS);
    return service;
}

// The items of `application`, locked ones too: libsecret's password calls pass over locked
// items as if they were absent.
struct Items {
    SecretService* service = nullptr;
    GList* items = nullptr;
    ~Items() {
        g_list_free_full(items, g_object_unref);
        if (service)
            g_object_unref(service);
    }
};

Result<void> find_items(const std::string& application, Items& found, bool* absent = nullptr) {
    KELM_TRY(found.service, bounded_service(absent));
    GError* error = nullptr;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"),
                        const_cast<char*>(application.c_str()));
    found.items = secret_service_search_sync(found.service, schema(), attributes, SECRET_SEARCH_ALL,
                                             nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        if (absent)
            *absent = no_service(error);
        return err(take_message(error));
    }
    return {};
}

bool any_locked(GList* items) {
    for (GList* at = items; at; at = at->next)
        if (secret_item_get_locked(SECRET_ITEM(at->data)))
            return true;
    return false;
}

constexpr std::string_view LOCKED = "the keyring that holds it is locked";

class SecretServiceStore final : public Store {
  public:
    explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

    Result<std::optional<std::string>> read() override {
        // A locked item is a kept sign-in this call cannot open, not an empty store.
        Items found;
        bool absent = false;
        if (auto searched = find_items(application_, found, &absent); !searched.ok()) {
            if (absent)
                return std::optional<std::string>();
            return err(searched.error());
        }
        if (any_locked(found.items))
            return err(std::string(LOCKED));
        GError* error = nullptr;
        gchar* kept = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                  application_.c_str(), nullptr);
        if (error)
            return err(take_message(error));
        if (!kept)
            return std::optional<std::string>();
        std::string token(kept);
        secret_password_free(kept);
        return std::optional<std::string>(std::move(token));
    }

    Result<void> write(const std::string& token) override {
        // The service takes the token as text, up to its first NUL.
        if (auto refused = token_refusal(token))
            return err(std::move(*refused));
        KELM_TRY(SecretService* const service, bounded_service());
        g_object_unref(service);
        GError* error = nullptr;
        const std::string label = application_ + " sign-in";
        if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                        token.c_str(), nullptr, &error, "application",
                                        application_.c_str(), nullptr))
            return err(take_message(error));
        return {};
    }

    Result<void> clear() override {
        Items found;
        if (auto searched = find_items(application_, found); !searched.ok())
            return err(searched.error());
        for (GList* at = found.items; at; at = at->next) {
            GError* error = nullptr;
            SecretItem* item = SECRET_ITEM(at->data);
            if (!secret_item_delete_sync(item, nullptr, &error)) {
                std::string why = take_message(error);
                return err(secret_item_get_locked(item) ? std::string(LOCKED) : std::move(why));
            }
        }
        // The service may answer a delete without removing what it keeps locked: only a search
        // that finds nothing says the sign-in is gone.
        Items left;
        if (auto searched = find_items(application_, left); !searched.ok())
            return err(searched.error());
        if (left.items)
            return err(std::string(any_locked(left.items) ? LOCKED : "it is still kept"));
        return {};
    }

  private:
    std::string application_;
};

}  // namespace

std::unique_ptr<Store> make_secret_service_store(std::string_view application) {
    // Without a session bus libsecret would try to start one; a session that has none offers
    // no Secret Service.
    auto bus = base::env::get("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || bus->empty())
        return nullptr;
    return std::make_unique<SecretServiceStore>(std::string(application));
}

}  // namespace kelm::shell::token
