#include "workflow/llm_client.hpp"

#include <mutex>

namespace kelm::workflow {

namespace {
std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}
ProviderFactory& factory_slot() {
    static ProviderFactory slot;
    return slot;
}
}  // namespace

ProviderResult create_provider() {
    ProviderFactory factory;
    {
        std::lock_guard lock(factory_mutex());
        factory = factory_slot();
    }
    if (factory)
        return factory();
    auto made = llm::create_llm_provider();
    if (!made.ok())
        return err(std::move(made).error());
    return std::shared_ptr<llm::LlmProvider>(std::move(made).value());
}

// The test hook (declared only in the tests' support headers): answers the factory it replaces.
ProviderFactory replace_provider_factory_for_test(ProviderFactory factory) {
    std::lock_guard lock(factory_mutex());
    return std::exchange(factory_slot(), std::move(factory));
}

}  // namespace kelm::workflow
