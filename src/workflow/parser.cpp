/*
 * Finds the workflow and the variable values that a worded request asks for, by keyword search or
 * through a language model. The keyword side folds the request once in Folded, searches the folded
 * text, and maps each hit back to the original bytes to cut out the value. The model side builds a
 * prompt, takes the JSON block out of the reply and decodes it. Variable extraction falls back to
 * the keyword search on most failures, whereas intent classification reports its failures as error
 * texts.
 */
#include "workflow/parser.hpp"

#include <fmt/format.h>

#include "base/json/debug.hpp"
#include "base/log/log.hpp"
#include "base/text/lower_case.hpp"
#include "base/text/trim.hpp"
#include "llm/mod.hpp"
#include "workflow/model_json.hpp"

namespace kelm::workflow::parser {

namespace json = base::json;

// The reply shape asked for at the end must match the fields that decode_intent_response reads.
// The sample shows the id in quotes, so a model may well answer with the text "null" instead of a
// JSON null, and classify_intent accepts both as no match.
const std::string_view INTENT_SYSTEM_PROMPT =
    "You are a workflow intent classifier.\n"
    "\n"
    "Given a user message and a list of available workflows, determine which workflow (if any) "
    "the user wants to run.\n"
    "\n"
    "Match based on the user's INTENT, not exact keywords. Users may phrase things casually, use "
    "synonyms, abbreviations, or describe what they want indirectly. Use the workflow name, "
    "description, and example triggers to understand what each workflow does, then match the "
    "user's meaning to the closest one.\n"
    "\n"
    "If no workflow reasonably matches, return workflow_id as null. Only return a match if you "
    "are genuinely confident the user wants that action.\n"
    "\n"
    "Return ONLY valid JSON: {\"workflow_id\": \"the-id-or-null\", \"confidence\": 0.0-1.0}\n";

// The reply is decoded as one flat object of strings whose keys are variable names, so the
// examples and rules here must keep to that shape. A variable without a value is to be left out,
// which makes {} a valid answer rather than a failure.
const std::string_view VARIABLE_EXTRACTION_SYSTEM_PROMPT =
    "You are a variable extraction assistant. Extract specific values from natural language "
    "commands.\n"
    "\n"
    "Given a user command and a list of required variables, extract only the actual values, "
    "removing any connecting words like \"called\", \"named\", \"with\", etc.\n"
    "\n"
    "## Examples:\n"
    "\n"
    "Command: \"search for patient called John\"\n"
    "Variables: [{\"name\": \"search_query\", \"description\": \"Patient name to search for\"}]\n"
    "Response: {\"search_query\": \"John\"}\n"
    "\n"
    "Command: \"add new patient named Sarah Lee\"\n"
    "Variables: [{\"name\": \"patient_name\", \"description\": \"Patient's full name\"}]\n"
    "Response: {\"patient_name\": \"Sarah Lee\"}\n"
    "\n"
    "Command: \"search patient Smith\"\n"
    "Variables: [{\"name\": \"search_query\", \"description\": \"Patient name to search for\"}]\n"
    "Response: {\"search_query\": \"Smith\"}\n"
    "\n"
    "Command: \"add patient\"\n"
    "Variables: [{\"name\": \"patient_name\", \"description\": \"Patient's full name\", "
    "\"required\": true}]\n"
    "Response: {} (empty - variable is missing)\n"
    "\n"
    "## Rules:\n"
    "1. Extract ONLY the actual value, remove connecting words (\"called\", \"named\", \"with\", "
    "\"for\", etc.)\n"
    "2. If a variable is mentioned but no value is provided, don't include it in the response\n"
    "3. Return empty object {} if no variables can be extracted\n"
    "4. Always return valid JSON\n"
    "5. Preserve the exact capitalization/spelling of the extracted value\n";

namespace {

// The case-folded stretch of a text with a way back to the original's byte offsets, since
// lower-casing can change a character's length (U+0130 becomes three bytes). The way back is
// walked when asked, so the fold costs only its own text.
class Folded {
  public:
    // Keeps views into the caller's text, so that text must outlive this object. The member order
    // matters too: original_ and stretch_ are set before the body folds the stretch.
    explicit Folded(std::string_view original)
        : original_(original), stretch_(match_stretch(original)) {
        folded_ = base::text::to_lowercase(stretch_);
        // Adds up the folded length of each character taken alone, the same step that
        // original_offset repeats later. If the sum differs from the length of the text folded as
        // a whole, that walk would give misplaced offsets.
        std::size_t f = 0;
        for (std::size_t i = 0; i < stretch_.size();) {
            const std::size_t n = char_length(stretch_, i);
            f += base::text::to_lowercase(stretch_.substr(i, n)).size();
            i += n;
        }
        // Per-character lengths always add up to the whole (only the final sigma depends on
        // context, and both sigmas are two bytes); guard anyway so offsets stay in range.
        consistent_ = f == folded_.size();
    }

    const std::string& text() const { return folded_; }

    // The original offset of the first character that starts at or after folded offset `f`.
    std::size_t original_offset(std::size_t f) const {
        // Without matching lengths the folded offset is taken as an original one, capped at the
        // stretch so that the later substr cannot go out of range.
        if (!consistent_)
            return std::min(f, stretch_.size());
        // Walks both texts in step. With U+0130 first, two bytes that fold to three, folded offset
        // 3 leads to original offset 2. Offset 1, which lies inside the folded character, also
        // gives 2, so a cut never splits an original character.
        std::size_t folded_at = 0;
        for (std::size_t i = 0; i < stretch_.size();) {
            if (folded_at >= f)
                return i;
            const std::size_t n = char_length(stretch_, i);
            folded_at += base::text::to_lowercase(stretch_.substr(i, n)).size();
            i += n;
        }
        return stretch_.size();
    }

    // The original text after the folded span ending at `folded_end`, trimmed.
    std::string value_after(std::size_t folded_end) const {
        return std::string(base::text::trim(original_.substr(original_offset(folded_end))));
    }

  private:
    // The byte length of the UTF-8 character at `i`, read from its lead byte. A stray, cut-off or
    // malformed sequence counts as one byte, so the result is at least 1 and the loops that step
    // by it always move on and stay within the text.
    static std::size_t char_length(std::string_view s, std::size_t i) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80           ? 1
                        : (c >> 5) == 0x6  ? 2
                        : (c >> 4) == 0xE  ? 3
                        : (c >> 3) == 0x1E ? 4
                                           : 1;
        if (i + n > s.size())
            return 1;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return 1;
        return n;
    }

    std::string_view original_;
    std::string_view stretch_;
    std::string folded_;
    bool consistent_ = true;
};

// Names the captured value after the workflow, and the order of the tests decides when several
// words occur: "Search Patient" gives "patient_name", not "query", because "patient" is tested
// first.
std::string variable_name_for(std::string_view workflow_name) {
    const std::string folded = base::text::to_lowercase(workflow_name);
    if (folded.find("patient") != std::string::npos)
        return "patient_name";
    if (folded.find("search") != std::string::npos || folded.find("find") != std::string::npos)
        return "query";
    if (folded.find("appointment") != std::string::npos)
        return "appointment_details";
    return "value";
}

// A pattern list as a bracketed list of quoted texts, escaped as a debug listing would.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        json::append_quote_debug(out, items[i]);
    }
    out += "]";
    return out;
}

}  // namespace

std::string_view match_stretch(std::string_view request) {
    if (request.size() <= MATCH_STRETCH_BYTES)
        return request;
    // Reading request[end] is within bounds because the request is longer than the limit here. If
    // a three-byte character starts at 4095, byte 4096 is a continuation byte and the cut moves
    // back to 4095, leaving the whole character out.
    std::size_t end = MATCH_STRETCH_BYTES;
    // Back to the start of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(request[end]) & 0xC0) == 0x80)
        --end;
    return request.substr(0, end);
}

std::optional<ParsedCommand> parse_command(const std::vector<WorkflowSummary>& summaries,
                                           std::string_view request) {
    const Folded folded(request);
    std::string_view whole = folded.text();
    std::string_view trimmed = base::text::trim(whole);
    if (trimmed.empty())
        return std::nullopt;
    // The leading whitespace that trim removed, measured as the distance between the two views of
    // the same buffer. Hits are found in the trimmed text, but Folded counts from the start of the
    // untrimmed one, so this has to be added before an offset is mapped back.
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - whole.data());

    std::optional<ParsedCommand> best;
    std::size_t best_len = 0;
    for (const auto& s : summaries) {
        for (const auto& pattern : s.trigger_patterns) {
            const std::string p = base::text::to_lowercase(pattern);
            std::size_t at = trimmed.find(p);
            if (at == std::string_view::npos)
                continue;
            ParsedCommand candidate{s.id, s.name, {}, 0.0f};
            std::size_t end = at + p.size();
            // The variable exists only if something other than whitespace follows the pattern
            // within the folded stretch. The check uses folded text, while the value itself is cut
            // from the original.
            if (!base::text::trim(trimmed.substr(end)).empty())
                candidate.variables.emplace(variable_name_for(s.name),
                                            folded.value_after(lead + end));
            // For the pattern "find patient", the request "Find patient" scores 1.0, "Find patient
            // Smith" 0.9 and "please find patient Smith" 0.7.
            candidate.confidence = trimmed == p ? 1.0f : at == 0 ? 0.9f : 0.7f;
            // Length alone decides, not confidence: a longer pattern in the middle of the request
            // at 0.7 beats a shorter one at its start at 0.9.
            if (!best || p.size() > best_len) {
                best = std::move(candidate);
                best_len = p.size();
            }
        }
    }
    return best;
}

// Each required variable is searched for in the whole request on its own, so two required
// variables receive the same text. The order of the words counts, not their place in the request:
// in "search for patient called John", "called" is tried before "for" and gives "John".
std::map<std::string, std::string> extract_variables_simple(
    std::string_view request, const std::vector<WorkflowVariable>& definitions) {
    static constexpr std::string_view WORDS[] = {"called", "named", "with", "for"};
    static constexpr std::string_view PHRASES[] = {"search patient", "add patient", "find patient"};
    const Folded folded(request);
    std::map<std::string, std::string> values;
    auto try_all = [&](const auto& needles, const std::string& name) {
        for (std::string_view needle : needles) {
            std::size_t at = folded.text().find(needle);
            // A needle that is absent, or that has nothing but whitespace after it, does not end
            // the search; the next one is tried. Only the first occurrence of each needle is
            // looked at.
            if (at == std::string::npos)
                continue;
            std::string value = folded.value_after(at + needle.size());
            if (!value.empty()) {
                values.emplace(name, std::move(value));
                return true;
            }
        }
        return false;
    };
    for (const auto& d : definitions) {
        // A name defined twice keeps the value of its first definition.
        if (!d.required || values.count(d.name))
            continue;
        // The phrases are tried only when no connecting word gave a value. "search patient Smith"
        // holds none of the words, so "search patient" supplies "Smith".
        if (!try_all(WORDS, d.name))
            try_all(PHRASES, d.name);
    }
    return values;
}

std::string build_intent_prompt(std::string_view request,
                                const std::vector<WorkflowSummary>& summaries) {
    std::string lines;
    for (const auto& s : summaries)
        lines +=
            fmt::format("- id: \"{}\", name: \"{}\", description: \"{}\", example_triggers: {}\n",
                        s.id, s.name, s.description, quoted_list(s.trigger_patterns));
    return fmt::format(
        "User message: \"{}\"\n\nAvailable workflows:\n{}\nWhich workflow should be triggered? "
        "Respond with JSON only.",
        request, lines);
}

// All definitions go into the prompt, optional ones too, each with its "required" flag, so the
// model can also fill variables that the keyword extraction passes over.
std::string build_variable_prompt(std::string_view request,
                                  const std::vector<WorkflowVariable>& definitions) {
    return fmt::format(
        "User command: {}\n\nRequired variables:\n{}\n\nExtract the variable values from the "
        "command. Remove connecting words like 'called', 'named', 'with', etc. Return only the "
        "actual values.\n\nRespond with JSON object with variable names as keys and extracted "
        "values as strings.",
        request, variables_to_json_text(definitions));
}

namespace {

// What was extracted, without the values, which are the request's own words.
std::string value_sizes(const std::map<std::string, std::string>& values) {
    std::string out;
    for (const auto& [name, value] : values)
        out += fmt::format("{}{} ({} chars)", out.empty() ? "" : ", ", name, value.size());
    return out.empty() ? std::string("none") : out;
}

}  // namespace

// There is no keyword fallback here: a failed client, request or decode comes back as an error
// text. An empty optional is a success and means that the model answered but named no workflow.
Result<std::optional<IntentMatch>, std::string> classify_intent(
    std::string_view request, const std::vector<WorkflowSummary>& summaries) {
    auto provider = llm::create_llm_provider();
    if (!provider.ok())
        return err(fmt::format("LLM Client could not be created: {}", provider.error()));
    std::string prompt = build_intent_prompt(request, summaries);
    auto req = llm::new_llm_request(std::string(INTENT_SYSTEM_PROMPT), prompt, 128);
    // The request, and so the prompt and the reply, may name a patient: only their sizes are
    // logged.
    base::log::info(LOG_TARGET, "[IntentLLM] Classifying a request of {} chars", request.size());
    base::log::debug(LOG_TARGET, "[IntentLLM] Prompt ({} chars)", prompt.size());
    auto reply = provider.value()->complete(std::move(req));
    if (!reply.ok())
        return err(std::move(reply).error());
    const auto& response = reply.value();
    base::log::debug(LOG_TARGET, "[IntentLLM] tokens: in={}, out={}", response.usage.input_tokens,
                     response.usage.output_tokens);
    base::log::info(LOG_TARGET, "[IntentLLM] Raw response ({} chars)", response.text.size());
    auto block = llm::extract_json_block(response.text);
    if (!block)
        return err("No JSON found in LLM response");
    auto intent = decode_intent_response(*block);
    if (!intent.ok())
        return err(fmt::format("Failed to parse intent JSON: {} ({} chars)", intent.error(),
                               block->size()));
    const auto id = intent.value().workflow_id();
    // Three forms of "no workflow" end here: an id that is absent or not a string, an empty
    // string, and the quoted word "null".
    if (!id || id->empty() || *id == "null") {
        base::log::info(LOG_TARGET, "[IntentLLM] No workflow matched");
        return std::optional<IntentMatch>{};
    }
    // A reply may name a workflow and leave its confidence out; it then gets 0.8, the same value
    // as the default in IntentMatch.
    float confidence = intent.value().confidence.value_or(0.8f);
    base::log::info(LOG_TARGET, "[IntentLLM] Matched: workflow_id=\"{}\" confidence={}", *id,
                    confidence);
    return std::optional<IntentMatch>{IntentMatch{*id, confidence}};
}

Result<std::map<std::string, std::string>, std::string> extract_variables(
    std::string_view request, const std::vector<WorkflowVariable>& definitions) {
    auto provider = llm::create_llm_provider();
    if (!provider.ok()) {
        base::log::warn(LOG_TARGET,
                        "LLM Client could not be created, falling back to simple extraction");
        return extract_variables_simple(request, definitions);
    }
    auto req = llm::new_llm_request(std::string(VARIABLE_EXTRACTION_SYSTEM_PROMPT),
                                    build_variable_prompt(request, definitions), 256);
    auto reply = provider.value()->complete(std::move(req));
    if (!reply.ok()) {
        base::log::warn(LOG_TARGET, "API request failed: {}, falling back to simple extraction",
                        reply.error());
        return extract_variables_simple(request, definitions);
    }
    const auto& response = reply.value();
    base::log::debug(LOG_TARGET, "[VariableExtraction] tokens: in={}, out={}",
                     response.usage.input_tokens, response.usage.output_tokens);
    auto block = llm::extract_json_block(response.text);
    if (!block)
        return err("No JSON found in response");
    // The map decodes as a whole or not at all. A single number, as in {"age": 42}, discards the
    // other values of the reply as well, and the keyword extraction then supplies the entire
    // result.
    auto values = decode_text_map(*block);
    if (!values.ok()) {
        base::log::warn(LOG_TARGET, "Failed to parse JSON: {}, falling back to simple extraction",
                        values.error());
        return extract_variables_simple(request, definitions);
    }
    base::log::debug(LOG_TARGET, "LLM extracted variables: {}", value_sizes(values.value()));
    return std::move(values).value();
}

}  // namespace kelm::workflow::parser
