/*
 * Keeps the token in a protected file in the data folder; the application name is not used.
 */
#include "shell/token/store.hpp"

namespace kelm::shell::token {

std::shared_ptr<Store> make_default_store(const std::filesystem::path& data_folder,
                                          std::string_view) {
    return std::make_shared<ProtectedFileStore>(data_folder / PROTECTED_FILE_NAME);
}

}  // namespace kelm::shell::token
