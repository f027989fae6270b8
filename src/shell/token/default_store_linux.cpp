/*
 * Puts a session store over the Secret Service store; where that is null, memory alone holds the
 * token.
 */
#include "shell/token/store.hpp"

namespace kelm::shell::token {

std::shared_ptr<Store> make_default_store(const std::filesystem::path&,
                                          std::string_view application) {
    return std::make_shared<SessionStore>(make_secret_service_store(application));
}

}  // namespace kelm::shell::token
