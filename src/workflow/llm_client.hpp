// Where the engine and the matching commands get a language-model provider: the factory that
// LLM_PROVIDER steers, unless a test has put a stand-in in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "llm/mod.hpp"

namespace kelm::workflow {

using ProviderResult = Result<std::shared_ptr<llm::LlmProvider>, std::string>;
using ProviderFactory = std::function<ProviderResult()>;

// A new provider per call, as every caller creates its own.
ProviderResult create_provider();

}  // namespace kelm::workflow
