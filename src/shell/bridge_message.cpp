/*
 * Turns the text a page posts into a PageMessage and writes the answers and events sent back.
 * read_page_message checks the size, parses under a memory budget, then settles absent or wrongly
 * typed members. For text that does not read whole, the two readable functions scan its start with
 * a streaming reader to recover a number id, so that the call can still be answered. The request
 * limit comes from the environment and is shared by all calls.
 */
#include "shell/bridge_message.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/env.hpp"
#include "base/json/decode.hpp"
#include "base/json/reader.hpp"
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
    // The whole trimmed text must be one number: "16MB" stops at the M and is ignored, and so are
    // an empty value, zero and a number too large for size_t.
    if (t.empty() || ec != std::errc() || p != t.data() + t.size() || out == 0) {
        base::log::warn(LOG_TARGET, "Ignoring {}: not a positive number of bytes",
                        MAX_REQUEST_BYTES_ENV);
        return DEFAULT_MAX_REQUEST_BYTES;
    }
    return out;
}

}  // namespace

std::size_t max_request_bytes() {
    // A local static is initialised once even when several threads arrive together, so the
    // variable is read, and a bad value logged, a single time; later changes to it have no effect.
    static const std::size_t limit = read_limit();
    return limit;
}

std::optional<std::string> refuse_oversized(std::size_t size) {
    const std::size_t limit = max_request_bytes();
    // A request of exactly the limit still passes.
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
    // A value of another type than object is kept as it came; only an absent one becomes an empty
    // object here.
    m.args = raw->args ? std::move(*raw->args) : json::Value(json::Object{});
    return m;
}

namespace {

// The number id and whether the kind is "invoke", as far as the message's start reads.
struct LeadingMembers {
    std::optional<json::Written> id;
    bool invoke = false;
};

// Each way out of the loop keeps what was read before it, so a fault after `kind` and `id` does
// not lose them.
LeadingMembers read_leading_members(std::string_view text) {
    const std::string_view start = text.substr(0, CALL_ID_SCAN_BYTES);
    json::TextSource in(start);
    if (in.peek_kind() != json::Peek::Map || !in.begin_map())
        return {};
    std::optional<json::Written> id;
    bool invoke = false;
    json::MapState st;
    for (;;) {
        std::string_view key;
        bool has = false;
        if (!in.next_key(st, key, has) || !has)
            break;
        const bool is_id = key == "id";
        const bool is_kind = key == "kind";
        if (!in.begin_value())
            break;
        const json::Peek next = in.peek_kind();
        if (is_id && next == json::Peek::Number) {
            // The marks before and after the number delimit its own text, which becomes the id
            // without being formatted anew.
            const char* from = in.mark().p;
            json::Number n;
            if (!in.read_number(n))
                break;
            // Digits "12" at the very end of the stretch may be the head of "1234"; a text that
            // fits in the stretch whole leaves no such doubt.
            const char* to = in.mark().p;
            // A number cut by the end of the stretch is no id.
            if (to == start.data() + start.size() && start.size() < text.size())
                break;
            id = json::Written::trusted(std::string(from, to));
        } else if (is_kind && next == json::Peek::String) {
            std::string_view kind;
            if (!in.read_string(kind))
                break;
            invoke = kind == "invoke";
        } else {
            // So {"kind":"invoke","id":7,"id":"x"} ends with no id, the 7 being cleared by the
            // later string.
            if (is_id || is_kind) {
                // A repeated key counts by its last value, as the reader keeps it.
                id = is_id ? std::nullopt : id;
                invoke = is_kind ? false : invoke;
            }
            if (!in.skip_value())
                break;
        }
    }
    return {std::move(id), invoke};
}

}  // namespace

std::optional<json::Written> readable_call_id(std::string_view text) {
    LeadingMembers read = read_leading_members(text);
    // Judged after the scan has ended, so `kind` may stand before or after `id`.
    if (!read.invoke)
        return std::nullopt;
    return std::move(read.id);
}

std::optional<json::Written> readable_leading_id(std::string_view text) {
    return read_leading_members(text).id;
}

// The id and the value are JSON text already and go in as they are, while an error is plain text
// that the writer turns into a JSON string. `ok` tells the page which of `value` and `error`
// follows.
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
