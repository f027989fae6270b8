// The bridge's messages as text: what a page posts and what a host sends back. A message longer
// than the request limit is refused before it is read, and one whose values would pass its
// budget while they are read, so a page cannot make the host hold many times its size in parsed
// form. The id of a call is echoed exactly as the page wrote it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/written.hpp"
#include "base/result.hpp"
#include "shell/invoke.hpp"

namespace kelm::shell::bridge {

// The setting that names the request limit in bytes, and its default.
inline constexpr std::string_view MAX_REQUEST_BYTES_ENV = "KELM_MAX_REQUEST_BYTES";
inline constexpr std::size_t DEFAULT_MAX_REQUEST_BYTES = 16u * 1024u * 1024u;

// Read once per process; a value that is not a positive number leaves the default (logged).
std::size_t max_request_bytes();
// The refusal of a request of `size` bytes, or nothing when it is within the limit.
std::optional<std::string> refuse_oversized(std::size_t size);

// What a page message's values may hold in memory: four times its text, and 4 MiB for any
// smaller one. A page sends long texts and a few hundred values at most; millions of tiny values
// (40 bytes each as a Value) are refused before they are held.
inline constexpr base::json::Budget PAGE_MESSAGE_BUDGET{4, 4u * 1024u * 1024u};

// {"kind":"invoke","id":N,"cmd":NAME,"args":{...}}; `ready` and other kinds carry no command.
struct PageMessage {
    std::string kind;
    // Absent or null: "null".
    base::json::Written id;
    std::optional<std::string> cmd;
    // Absent or null: an empty object.
    base::json::Value args;
};
Result<PageMessage, std::string> read_page_message(std::string_view text);

// How much of a message that does not read whole is searched for its call's id.
inline constexpr std::size_t CALL_ID_SCAN_BYTES = 4096;
// The id of a call in a message that does not read whole (over the limit, or no valid JSON), so
// that the call can still be answered: the members of the top object are read in order from the
// start, at most CALL_ID_SCAN_BYTES of them and up to the first fault (the page writes kind and id
// first). A number id of a message whose kind is "invoke", as written; nothing otherwise.
std::optional<base::json::Written> readable_call_id(std::string_view text);
// As readable_call_id, for messages that carry no kind (a headless tool's request lines): the
// number id, whatever else the message holds.
std::optional<base::json::Written> readable_leading_id(std::string_view text);

std::string answer_text(const base::json::Written& id, const Answer& answer);
std::string event_text(std::string_view event, const base::json::Written& payload);

}  // namespace kelm::shell::bridge
