// The body loop of a transport that reads an answer in pieces (the Windows build's), apart from
// the transport so that its bounds hold and are tested in both builds: before each read it asks
// whether the request was abandoned and whether the overall deadline passed, and it reads only
// what the transport says is available.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace kelm::net::http {

// The most a language-model service's answer may hold, as the updater bounds its manifest: an
// answer is a few thousand tokens of text, so one beyond this is a fault of the service or of a
// proxy before it, and is not read.
inline constexpr std::uint64_t MAX_SERVICE_ANSWER_BYTES = 4 * 1024 * 1024;

class BodySource {
  public:
    virtual ~BodySource() = default;
    // The bytes readable now, waiting (within the transport's own receive time-out) until some
    // arrive; 0 at the end of the body.
    virtual Result<std::uint64_t, std::string> available() = 0;
    // Reads at most `size` bytes into `into`; the count read.
    virtual Result<std::uint64_t, std::string> read(char* into, std::uint64_t size) = 0;
    // Milliseconds on the transport's monotonic clock.
    virtual std::uint64_t now_ms() const = 0;
    virtual bool cancelled() const = 0;
};

struct BodyBounds {
    // On the source's clock; 0 = none.
    std::uint64_t deadline_ms = 0;
    // The transport's own text for its overall time-out.
    std::string deadline_text;
    // 0 = no limit.
    std::uint64_t max_body_bytes = 0;
    // What a declared length let the caller reserve.
    std::uint64_t reserve = 0;
};

struct BodyRead {
    std::string body;
    std::optional<std::string> error;
    // The request was abandoned; body and error mean nothing then.
    bool cancelled = false;
};

BodyRead read_body(BodySource& source, const BodyBounds& bounds);

}  // namespace kelm::net::http
