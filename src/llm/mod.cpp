/*
 * Makes model requests, picks the back end that answers them and finds the JSON in a reply. A
 * caller builds a request, gets a provider from create_llm_provider and may pass the reply text to
 * extract_json_block. The provider comes from a replaceable factory when one is set, else from the
 * environment. That factory slot is the shared state here, and it is read and written only under
 * factory_mutex.
 */
#include "llm/mod.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/env.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/trim.hpp"
#include "llm/keys.hpp"
#include "llm/providers/anthropic/mod.hpp"
#include "llm/providers/google/mod.hpp"
#include "net/http/client.hpp"

namespace kelm::llm {

LlmRequest new_llm_request(std::optional<std::string_view> system, std::string_view prompt,
                           std::uint32_t max_tokens) {
    LlmRequest r;
    r.prompt = std::string(prompt);
    if (system)
        r.system = std::string(*system);
    r.max_tokens = max_tokens;
    return r;
}

LlmRequest new_llm_request_with_images(std::optional<std::string_view> system,
                                       std::string_view prompt, std::vector<std::string> images,
                                       std::uint32_t max_tokens) {
    LlmRequest r = new_llm_request(system, prompt, max_tokens);
    r.images = std::move(images);
    return r;
}

namespace {

bool is_json_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The span from `open` through `close` when both exist in order.
std::optional<std::string_view> span(std::string_view s, char open, char close) {
    const std::size_t first = s.find(open);
    const std::size_t last = s.rfind(close);
    // A close that comes before the first open gives nothing: "} {" has both braces but no span.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first)
        return std::nullopt;
    return s.substr(first, last - first + 1);
}

// Where the object that opens at `open` closes, skipping braces inside strings; npos when it
// never closes.
std::size_t object_end(std::string_view s, std::size_t open) {
    // s[open] must be '{': the first step then raises depth to 1, so a later '}' cannot take the
    // unsigned count below zero. For {"a":"}"} opened at 0, the brace at 6 is inside a string and
    // is skipped, and the answer is 8.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// An unfenced array whose first element is an object and whose last is another one: the brace
// span alone would cut the array open, so the whole array is taken. An array of one object
// gives way to the object span, which is that object alone.
std::optional<std::string_view> array_of_objects(std::string_view s) {
    const std::size_t open = s.find('[');
    const std::size_t brace = s.find('{');
    if (open == std::string_view::npos || brace == std::string_view::npos || brace < open)
        return std::nullopt;
    // Anything but blanks between '[' and '{' means the bracket does not open an array of objects.
    // In [1] {"a":2} the bracket is a mere reference, and the object span is left to find the
    // object.
    for (std::size_t i = open + 1; i < brace; ++i) {
        if (!is_json_blank(s[i]))
            return std::nullopt;
    }
    const std::size_t close = s.rfind(']');
    const std::size_t last_brace = s.rfind('}');
    if (close == std::string_view::npos || last_brace == std::string_view::npos ||
        close < last_brace || last_brace < brace)
        return std::nullopt;
    // The same test at the far end: only blanks may stand between the last '}' and the last ']',
    // so a bracket in later prose is not taken for the array's end.
    for (std::size_t i = last_brace + 1; i < close; ++i) {
        if (!is_json_blank(s[i]))
            return std::nullopt;
    }
    // For [{"a":1}] the first object ends at the last brace, so the array is declined; for
    // [{"a":1},{"b":2}] it ends earlier and the array is kept. An object that never closes gives
    // npos, which also differs from last_brace, so that array is kept too.
    if (object_end(s, brace) == last_brace)
        return std::nullopt;
    return s.substr(open, close - open + 1);
}

}  // namespace

std::optional<std::string_view> extract_json_block(std::string_view reply) {
    constexpr std::string_view marker = "```json";
    constexpr std::string_view fence = "```";
    if (const std::size_t m = reply.find(marker); m != std::string_view::npos) {
        const std::size_t start = m + marker.size();
        // A fence that is opened but not closed, as in a reply cut short, falls through to the
        // bracket searches over the whole reply.
        if (const std::size_t end = reply.find(fence, start); end != std::string_view::npos)
            return base::text::trim(reply.substr(start, end - start));
    }
    // This must run before the brace span, which would cut [{"a":1},{"b":2}] down to
    // {"a":1},{"b":2}, and that is not one JSON value.
    if (auto whole = array_of_objects(reply))
        return whole;
    if (auto object = span(reply, '{', '}'))
        return object;
    return span(reply, '[', ']');
}

namespace {

// A static inside a function is made on first use, so the mutex and the slot are ready even for a
// call made while other globals are still being set up.
std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}
ProviderFactory& factory_slot() {
    static ProviderFactory slot;
    return slot;
}

ProviderResult create_configured_provider() {
    const std::string raw = base::env::get("LLM_PROVIDER").value_or("");
    // Trimming and lower-casing make " Google " and "google" the same choice; an unset or blank
    // variable means "google".
    std::string choice = base::text::to_lowercase(base::text::trim(raw));
    if (choice.empty())
        choice = "google";
    if (choice == "anthropic") {
        auto key = anthropic_api_key();
        // Only an absent key is refused here; an empty one is passed on to the provider.
        if (!key)
            return err("ANTHROPIC_API_KEY not set");
        return std::shared_ptr<LlmProvider>(
            std::make_shared<providers::anthropic::AnthropicProvider>(std::move(*key),
                                                                      net::http::new_client()));
    }
    if (choice == "google" || choice == "gemini") {
        auto key = gemini_api_key();
        if (!key)
            return err("GEMINI_API_KEY not set");
        return std::shared_ptr<LlmProvider>(std::make_shared<providers::google::GoogleProvider>(
            std::move(*key), net::http::new_client()));
    }
    return err(fmt::format("Unsupported LLM_PROVIDER: {}", choice));
}

}  // namespace

ProviderResult create_llm_provider() {
    ProviderFactory factory;
    {
        std::lock_guard lock(factory_mutex());
        // The factory is copied under the lock and called after its release, so a slow factory
        // holds up no other caller, and one that reaches for this mutex itself does not deadlock.
        factory = factory_slot();
    }
    if (factory)
        return factory();
    return create_configured_provider();
}

// The test hook (declared only in the tests' support headers): answers the factory it replaces.
ProviderFactory replace_provider_factory_for_test(ProviderFactory factory) {
    std::lock_guard lock(factory_mutex());
    return std::exchange(factory_slot(), std::move(factory));
}

}  // namespace kelm::llm
