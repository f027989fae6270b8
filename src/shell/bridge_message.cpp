#include "shell/bridge_message.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/log/log.hpp"
#include "base/text/trim.hpp"

namespace kelm::shell::bridge {

namespace json = base::json;

namespace {

constexpr std::string_view LOG_TARGET = "kelm_lib::shell";

// Kind and command of another type are no error of reading: such a message is "other" or a
// malformed invoke.
struct RawPageMessage {
    std::optional<json::Value> kind;
    std::optional<json::Written> id;
    std::optional<json::Value> cmd;
    std::optional<json::Value> args;
};

constexpr auto describe_json(json::For<RawPageMessage>) {
    return json::record<RawPageMessage>("PageMessage", json::field("kind", &RawPageMessage::kind),
                                        json::field("id", &RawPageMessage::id),
                                        json::field("cmd", &RawPageMessage::cmd),
                                        json::field("args", &RawPageMessage::args));
}

std::size_t read_limit() {
    auto v = base::env::get(MAX_REQUEST_BYTES_ENV);
    if (!v)
        return DEFAULT_MAX_REQUEST_BYTES;
    const std::string_view t = base::text::trim(*v);
    std::size_t out = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || out == 0) {
        base::log::warn(LOG_TARGET, "Ignoring {}: not a positive number of bytes",
                        MAX_REQUEST_BYTES_ENV);
        return DEFAULT_MAX_REQUEST_BYTES;
    }
    return out;
}

}  // namespace

std::size_t max_request_bytes() {
    static const std::size_t limit = read_limit();
    return limit;
}

std::optional<std::string> refuse_oversized(std::size_t size) {
    const std::size_t limit = max_request_bytes();
    if (size <= limit)
        return std::nullopt;
    return fmt::format("request refused: {} bytes is more than the limit of {} bytes ({})", size,
                       limit, MAX_REQUEST_BYTES_ENV);
}

Result<PageMessage, std::string> read_page_message(std::string_view text) {
    if (auto refused = refuse_oversized(text.size()))
        return err(std::move(*refused));
    auto raw = json::from_text<RawPageMessage>(text, PAGE_MESSAGE_BUDGET);
    if (!raw.ok())
        return err(raw.error().to_string());
    PageMessage m;
    if (raw->kind && raw->kind->is_string())
        m.kind = *raw->kind->as_string();
    if (raw->id)
        m.id = std::move(*raw->id);
    if (raw->cmd && raw->cmd->is_string())
        m.cmd = std::move(*raw->cmd->as_string());
    m.args = raw->args ? std::move(*raw->args) : json::Value(json::Object{});
    return m;
}

std::string answer_text(const json::Written& id, const Answer& answer) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string("answer");
    w.key("id");
    w.written(id);
    w.key("ok");
    w.boolean(answer.ok());
    if (answer.ok()) {
        w.key("value");
        w.written(answer.value());
    } else {
        w.key("error");
        w.string(answer.error());
    }
    w.end_object();
    return out;
}

std::string event_text(std::string_view event, const json::Written& payload) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string("event");
    w.key("event");
    w.string(event);
    w.key("payload");
    w.written(payload);
    w.end_object();
    return out;
}

}  // namespace kelm::shell::bridge
