// What the model back ends share once their request is written: the post under the program's
// bound on calls in flight, cancellation, the service's error answers, and the log lines of a
// reply. Every failure text that may hold what was sent has the keys redacted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "llm/mod.hpp"
#include "net/http/client.hpp"

namespace kelm::llm {

class ServiceProvider : public LlmProvider {
  public:
    const std::string& api_key() const { return api_key_; }

  protected:
    // Logs go to `log_target`, each line opened by `tag`.
    ServiceProvider(std::string api_key, std::shared_ptr<const net::http::Client> client,
                    std::string_view log_target, std::string_view tag);

    // Sends `post` with the back ends' time-outs and answer bound, abandoned once `cancelled`
    // says so. Gives the answer of a successful status with its body read whole, else the
    // error: CALL_CANCELLED, "HTTP request failed: {}", the service error, or
    // "{unread_body}: {}" when the body could not be read.
    Result<net::http::Response, std::string> send(net::http::Request post,
                                                  std::function<bool()> cancelled,
                                                  std::string_view unread_body) const;

    // "Failed to parse response: {}".
    static std::string parse_failure(std::string_view why);

    // Info: the token counts, the stop reason (as `reason_name`: `reason`) and the reply's size;
    // debug: the reply; a warning when the reply was cut at its token limit.
    void log_reply(const LlmUsage& usage, std::string_view reason_name, std::string_view reason,
                   const std::string& reply, bool truncated) const;

  private:
    std::string api_key_;
    std::shared_ptr<const net::http::Client> client_;
    std::string_view log_target_;
    std::string_view tag_;
};

}  // namespace kelm::llm
