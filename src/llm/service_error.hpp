// What the model back ends make of a service's answer outside 200..299. A service or proxy may
// echo the request in its error body, and with it the dictation, the patient's name and the key
// in forms no redaction can list (base64, split across lines, escaped twice …). So the body stays
// out of the error, which is logged at info and answered to the page: the error holds the status
// and its standard reason, the info log the status and the body's size, and only the debug log
// the body itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http/client.hpp"

namespace kelm::llm {

// "API error: HTTP {status} {reason}", the reason being the status's standard phrase, or
// "(no standard reason)" for a status that has none.
std::string service_error_text(std::uint16_t status);

// Logs the answer under `target` with `tag` as said above and gives service_error_text.
std::string service_error(const net::http::Response& answer, std::string_view target,
                          std::string_view tag);

}  // namespace kelm::llm
