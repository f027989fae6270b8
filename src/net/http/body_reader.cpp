/*
 * Gathers an answer's body from a BodySource piece by piece until it ends, the request is
 * abandoned, the deadline passes, the size bound is hit or the source fails. After a deadline or a
 * source failure the part read so far stays in the result beside the error; after an oversized
 * body it is dropped.
 */
#include "net/http/body_reader.hpp"

#include <algorithm>

#include "net/http/client.hpp"

namespace kelm::net::http {

namespace {

constexpr std::uint64_t kChunk = 16384;

}  // namespace

BodyRead read_body(BodySource& source, const BodyBounds& bounds) {
    BodyRead out;
    const std::uint64_t limit = bounds.max_body_bytes;
    // The declared length is clipped to the limit: 1 GiB declared under a 4 MiB limit reserves 4
    // MiB. Without a limit nothing is reserved.
    if (bounds.reserve != 0 && limit != 0)
        out.body.reserve(static_cast<std::size_t>(std::min(bounds.reserve, limit)));
    // Swapping with a temporary gives the memory back at once, where clear() would keep the
    // capacity.
    const auto too_large = [&] {
        std::string().swap(out.body);
        out.error = too_large_text(limit);
        return std::move(out);
    };
    char buf[kChunk];
    for (;;) {
        if (source.cancelled()) {
            out.cancelled = true;
            return out;
        }
        if (bounds.deadline_ms != 0 && source.now_ms() >= bounds.deadline_ms) {
            out.error = bounds.deadline_text;
            return out;
        }
        auto ready = source.available();
        if (ready.ok() && *ready == 0)
            return out;
        // Refused before the read, so bytes beyond the limit are not even fetched.
        if (ready.ok() && limit != 0 && out.body.size() + *ready > limit)
            return too_large();
        auto got = ready.ok() ? source.read(buf, std::min(*ready, kChunk)) : std::move(ready);
        if (!got.ok()) {
            // A blocking call ended by the abandonment fails; the abandonment is the answer.
            out.cancelled = source.cancelled();
            out.error = std::move(got).error();
            return out;
        }
        if (*got == 0)
            return out;
        // The count is clamped to the buffer's size, so append stays inside buf whatever the
        // source reports.
        const auto n = static_cast<std::size_t>(std::min(*got, kChunk));
        if (limit != 0 && out.body.size() + n > limit)
            return too_large();
        if (out.body.size() + n > out.body.capacity())
            out.body.reserve(grown_capacity(out.body.capacity(), out.body.size() + n, limit));
        out.body.append(buf, n);
    }
}

}  // namespace kelm::net::http
