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

// The message of a failed call, which names no secret; frees the error.
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown failure";
    if (error)
        g_error_free(error);
    return text;
}

class SecretServiceStore final : public Store {
  public:
    explicit SecretServiceStore(std::string application) : application_(std::move(application)) {}

    Result<std::optional<std::string>> read() override {
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                   application_.c_str(), nullptr);
        if (error)
            return err(take_message(error));
        if (!found)
            return std::optional<std::string>();
        std::string token(found);
        secret_password_free(found);
        return std::optional<std::string>(std::move(token));
    }

    Result<void> write(const std::string& token) override {
        GError* error = nullptr;
        const std::string label = application_ + " sign-in";
        if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                        token.c_str(), nullptr, &error, "application",
                                        application_.c_str(), nullptr))
            return err(take_message(error));
        return {};
    }

    Result<void> clear() override {
        GError* error = nullptr;
        // False without an error: there was nothing to remove.
        secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(),
                                   nullptr);
        if (error)
            return err(take_message(error));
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
