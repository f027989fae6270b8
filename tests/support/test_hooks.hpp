// Hooks that only tests use. The program defines them beside what they replace, but no header of
// the program declares them, so nothing outside the tests can reach them.
#pragma once

#include <utility>
#include <vector>

#include "llm/mod.hpp"
#include "workflow/model.hpp"

namespace kelm::workflow {

const std::vector<Workflow>* replace_system_workflows_for_test(const std::vector<Workflow>* list);

// Replaces what system_workflows() answers for the life of the scope. Nothing may run a workflow
// from the list while a scope begins or ends.
class ScopedSystemWorkflowsForTest {
  public:
    explicit ScopedSystemWorkflowsForTest(std::vector<Workflow> list)
        : list_(std::move(list)), previous_(replace_system_workflows_for_test(&list_)) {}
    ~ScopedSystemWorkflowsForTest() { replace_system_workflows_for_test(previous_); }
    ScopedSystemWorkflowsForTest(const ScopedSystemWorkflowsForTest&) = delete;
    ScopedSystemWorkflowsForTest& operator=(const ScopedSystemWorkflowsForTest&) = delete;

  private:
    std::vector<Workflow> list_;
    const std::vector<Workflow>* previous_;
};

}  // namespace kelm::workflow

namespace kelm::llm {

ProviderFactory replace_provider_factory_for_test(ProviderFactory factory);

// Every create_llm_provider() in the scope answers with `factory`.
class ScopedProviderFactoryForTest {
  public:
    explicit ScopedProviderFactoryForTest(ProviderFactory factory)
        : previous_(replace_provider_factory_for_test(std::move(factory))) {}
    ~ScopedProviderFactoryForTest() { replace_provider_factory_for_test(std::move(previous_)); }
    ScopedProviderFactoryForTest(const ScopedProviderFactoryForTest&) = delete;
    ScopedProviderFactoryForTest& operator=(const ScopedProviderFactoryForTest&) = delete;

  private:
    ProviderFactory previous_;
};

}  // namespace kelm::llm

namespace kelm::system::fingerprint {

// Forgets the kept fingerprint.
void forget_cached_fingerprint();

}  // namespace kelm::system::fingerprint

namespace kelm::base::log {

// Removes the installed logger. It stays alive, so a thread still writing is safe.
void uninstall_logger_for_tests();

}  // namespace kelm::base::log
