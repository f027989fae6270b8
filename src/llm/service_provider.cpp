/*
 * Carries one written request to a model service and brings back a wholly read answer or an error
 * text. send sets the bounds, waits at the shared call gate, posts, and then sorts the outcome in
 * a fixed order: transport failure, unsuccessful status, broken body, answer. parse_failure and
 * log_reply serve a back end afterwards, when it turns the answer into a reply.
 */
#include "llm/service_provider.hpp"

#include <fmt/format.h>

#include "base/log/log.hpp"
#include "llm/call_gate.hpp"
#include "llm/keys.hpp"
#include "llm/service_error.hpp"
#include "llm/settings.hpp"
#include "net/http/body_reader.hpp"

namespace kelm::llm {

// The target and the tag are kept as views, so the text behind them must outlive the provider, as
// string literals do.
ServiceProvider::ServiceProvider(std::string api_key,
                                 std::shared_ptr<const net::http::Client> client,
                                 std::string_view log_target, std::string_view tag)
    : api_key_(std::move(api_key)),
      client_(std::move(client)),
      log_target_(log_target),
      tag_(tag) {}

Result<net::http::Response, std::string> ServiceProvider::send(net::http::Request post,
                                                               std::function<bool()> cancelled,
                                                               std::string_view unread_body) const {
    post.timeouts = settings::timeouts();
    // This must come before the gate, which is handed post.cancelled: the same callback then ends
    // both the wait in the queue and the exchange itself.
    post.cancelled = std::move(cancelled);
    post.max_body_bytes = net::http::MAX_SERVICE_ANSWER_BYTES;

    // The program's bound on calls in flight, held until the answer has arrived; a call whose
    // caller gives up while it waits leaves the queue.
    KELM_TRY(const auto permit, model_call_gate().enter(post.cancelled));
    auto sent = client_->post(post);
    if (!sent)
        return err(sent.error() == net::http::CANCELLED
                       ? std::string(CALL_CANCELLED)
                       : redact_keys(fmt::format("HTTP request failed: {}", sent.error())));
    net::http::Response answer = std::move(sent).value();
    // The status is looked at before body_error, so a 503 whose body broke off is still reported
    // as a 503, with the break noted only in the log line.
    if (!answer.success())
        return err(service_error(answer, log_target_, tag_));
    if (answer.body_error)
        return err(fmt::format("{}: {}", unread_body, *answer.body_error));
    return answer;
}

std::string ServiceProvider::parse_failure(std::string_view why) {
    return redact_keys(fmt::format("Failed to parse response: {}", why));
}

void ServiceProvider::log_reply(const LlmUsage& usage, std::string_view reason_name,
                                std::string_view reason, const std::string& reply,
                                bool truncated) const {
    base::log::info(log_target_, "{} tokens: in={}, out={}, {}={}", tag_, usage.input_tokens,
                    usage.output_tokens, reason_name, reason);
    base::log::info(log_target_, "{} Response ({} chars)", tag_, reply.size());
    if (truncated)
        base::log::warn(log_target_,
                        "{} Response was TRUNCATED (hit max_tokens). Output may be incomplete.",
                        tag_);
}

}  // namespace kelm::llm
