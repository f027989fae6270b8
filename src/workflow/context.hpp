// The state of one workflow run: who it is, where it works (EXACT's main window), its variables
// (named JSON values), progress, usage totals, the perio jaw layout and the receiving end of its
// prompt-reply channel. The run task owns it and lends it to the node executor for the whole
// run; nothing else touches it, so it needs no lock. Blocking jobs get copies, never the context.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "base/runtime/channel.hpp"
#include "shell/app.hpp"
#include "workflow/model.hpp"
#include "workflow/perio/layout.hpp"

namespace kelm::workflow::context {

inline constexpr std::string_view LOG_TARGET = "kelm_lib::workflow::context";

using Variables = std::map<std::string, base::json::Value>;
using TextMap = std::map<std::string, std::string>;
using ReplyReceiver = base::runtime::Receiver<std::string>;
using ReplySender = base::runtime::Sender<std::string>;

// The price of one minute of speech audio, in US dollars.
inline constexpr double DEEPGRAM_USD_PER_MINUTE = 0.0048;

struct WorkflowUsage {
    double llm_cost_usd = 0.0;
    std::uint64_t deepgram_audio_ms = 0;  // nothing adds to it from this side
    std::uint32_t llm_input_tokens = 0;
    std::uint32_t llm_output_tokens = 0;
    std::uint32_t llm_calls = 0;
};

// Set once a run is withdrawn from the registry (cancelled); shared by the registry entry and the
// run's context so the run can stop before it acts on EXACT again.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
// Set while a Prompt node has asked and no answer has been taken for it; shared like CancelFlag,
// so an answer that comes when no question is open is refused instead of queued for the next.
using AwaitingAnswer = std::shared_ptr<std::atomic<bool>>;

struct WorkflowContext {
    shell::AppHandle app;
    std::string workflow_id;
    std::string execution_id;
    std::optional<std::string> appointment_id;
    Variables variables;
    ReplyReceiver reply_rx;
    std::int64_t target_hwnd = 0;
    std::uint64_t completed_nodes = 0;
    std::uint64_t total_nodes = 0;
    std::string last_completed_node;  // its id
    WorkflowUsage usage;
    PerioJawLayout perio_layout;
    // The patient file EXACT showed when the run started, as its title names it; a chart is
    // typed only into that file.
    std::optional<std::string> start_patient;
    std::optional<std::string> start_patient_dob;
    // What a saved chart's end text adds to "saved": the count of what was typed, what was not
    // entered, what was not checked.
    std::string chart_end_note;
    CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
    AwaitingAnswer awaiting_answer = std::make_shared<std::atomic<bool>>(false);
    // Nesting of sub-workflows with a node tree currently running inside this run.
    std::uint32_t subworkflow_depth = 0;

    bool is_cancelled() const { return cancelled && cancelled->load(); }
};

WorkflowContext make_context(std::int64_t target_hwnd, shell::AppHandle app,
                             std::string workflow_id, std::string execution_id,
                             ReplyReceiver reply_rx, std::uint64_t total_nodes);

const base::json::Value* get_variable(const WorkflowContext& ctx, std::string_view name);
// A value as logs show it: texts and containers by their size only, for they hold the screen's
// tree, the dictation, replies and answers, which may name the patient; null, booleans and
// numbers as they are.
std::string value_shape(const base::json::Value& value);
// Logs "[ctx.set] 'name' = summary" at DEBUG (the value's shape) and stores, replacing any
// earlier value.
void set_variable(WorkflowContext& ctx, std::string_view name, base::json::Value value);
// Stores each text as a JSON string; no log line.
void set_variables(WorkflowContext& ctx, TextMap values);

// The display text: a string itself, null/true/false, numbers and containers as compact JSON.
std::optional<std::string> value_to_text(const WorkflowContext& ctx, std::string_view name);
std::string value_text(const base::json::Value& value);

// For a Loop over a list variable: an array, or a text holding a JSON array.
Result<std::vector<base::json::Value>, std::string> get_list_variable(const WorkflowContext& ctx,
                                                                      std::string_view name);
// For a Loop over a count: a non-negative integer, or a text of decimal digits.
Result<std::uint64_t, std::string> get_count_variable(const WorkflowContext& ctx,
                                                      std::string_view name);

// `t` in the machine's local time zone, formatted with strftime's `pattern`.
std::string format_local_time(std::chrono::system_clock::time_point t, const char* pattern);

// Replaces each "{{ name }}" by the variable's text ("_local_time" and "_local_date" by the local
// clock); unknown names stay as "{{name}}". Inserted text is never scanned again.
std::string render_template(const WorkflowContext& ctx, std::string_view tmpl);

// A copy of the step whose variable reference is replaced by the map's text when it resolves.
WorkflowStep resolve_step_value(const WorkflowStep& step, const TextMap& values);

// Every variable whose value is a JSON string, as text.
TextMap text_variables(const WorkflowContext& ctx);

}  // namespace kelm::workflow::context
