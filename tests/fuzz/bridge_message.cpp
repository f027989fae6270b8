// The bridge's page message: any text a page could post. A text over the request limit is
// refused unread with the limit's text; a message that reads has an object of arguments, and its
// answer (ok or failed) is one JSON object that carries the message's id as the same value and
// reads back to what was answered. The id found in a message that does not read whole is a number
// the text holds near its start, and in a message that does read it is the invoke's own id.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/env.hpp"
#include "base/json/json.hpp"
#include "round_trip.hpp"
#include "shell/bridge_message.hpp"

namespace {

namespace json = kelm::base::json;
namespace bridge = kelm::shell::bridge;
using kelm::fuzz::fault;

// Small, so that inputs of the fuzzer's length reach both sides of it.
constexpr std::size_t kLimit = 512;

json::Value member_or_null(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v ? *v : json::Value();
}

void check_answer(const bridge::PageMessage& m, const json::Value& original,
                  const kelm::shell::Answer& answer) {
    const std::string text = bridge::answer_text(m.id, answer);
    auto back = json::parse(text);
    if (!back.ok() || !back->is_object())
        fault("the answer is not one JSON object", text);
    if ((*back)["kind"] != json::Value("answer") || (*back)["ok"] != json::Value(answer.ok()))
        fault("the answer's kind or outcome changed", text);
    // The id comes back as the page wrote it: the same JSON value.
    if ((*back)["id"] != member_or_null(original, "id"))
        fault("the id did not come back as written", text + "\n" + json::to_text(original));
    if (answer.ok()) {
        if ((*back)["value"] != *json::parse(answer.value().text()))
            fault("the answered value changed", text);
    } else if ((*back)["error"] != json::Value(answer.error())) {
        fault("the error text changed", text);
    }
}

// The id the host would answer without reading the message whole.
void check_call_id(std::string_view text) {
    const auto id = bridge::readable_call_id(text);
    if (id) {
        auto number = json::parse(id->text());
        if (!number.ok() || !number->is_number())
            fault("the call id found is no number", id->text());
        const auto at = text.find(id->text());
        if (at == std::string_view::npos || at >= bridge::CALL_ID_SCAN_BYTES)
            fault("the call id found is not in the searched stretch", id->text());
    }
    // Where the whole text reads (the searched stretch holds it all), both find the same call.
    if (text.size() > bridge::CALL_ID_SCAN_BYTES)
        return;
    const auto whole = json::parse(text);
    if (!whole.ok() || !whole->is_object())
        return;
    const json::Value* kind = whole->find("kind");
    const json::Value* whole_id = whole->find("id");
    const bool call = kind && *kind == json::Value("invoke") && whole_id && whole_id->is_number();
    if (call != id.has_value() || (id && id->value() != *whole_id))
        fault("the call id found differs from the message's own", std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        kelm::base::env::set(bridge::MAX_REQUEST_BYTES_ENV, std::to_string(kLimit));
        return bridge::max_request_bytes() == kLimit;
    }();
    if (!configured)
        fault("the request limit was not taken", "");
    const std::string_view text = kelm::fuzz::as_text(data, size);
    check_call_id(text);
    auto m = bridge::read_page_message(text);
    if (size > kLimit) {
        if (m.ok() || m.error() != *bridge::refuse_oversized(size))
            fault("a message over the limit was read", std::string(text.substr(0, 200)));
        return 0;
    }
    if (!m.ok())
        return 0;
    const auto original = json::parse(text);
    // A record also reads from its array form, as every record of the JSON module does.
    if (original.ok() && original->is_array())
        return 0;
    if (!original.ok() || !original->is_object())
        fault("a message that is no JSON object was read", std::string(text));
    if (member_or_null(*original, "args").is_null() &&
        !(m->args.is_object() && m->args.as_object()->empty()))
        fault("absent or null arguments are not an empty object", std::string(text));
    if (m->cmd && member_or_null(*original, "cmd") != json::Value(*m->cmd))
        fault("the command changed", std::string(text));
    check_answer(*m, *original, kelm::shell::Answer(m->args));
    check_answer(*m, *original, kelm::err(std::string(text)));
    return 0;
}
