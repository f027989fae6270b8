#include "net/http/body_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "net/http/client.hpp"

namespace kelm::net::http {
namespace {

// A peer that sends its body in pieces, each arriving `gap_ms` after the one before, on a
// virtual clock. It counts the reads and checks that none asks for more than was said to be
// available.
class SlowBody final : public BodySource {
  public:
    SlowBody(std::vector<std::string> pieces, std::uint64_t gap_ms)
        : pieces_(pieces.begin(), pieces.end()), gap_ms_(gap_ms) {}

    Result<std::uint64_t, std::string> available() override {
        if (pieces_.empty())
            return std::uint64_t{0};
        if (!announced_) {
            clock_.sleep_ms(gap_ms_);
            announced_ = true;
        }
        if (fail_at_piece != 0 && pieces_served_ + 1 == fail_at_piece)
            return err(std::string("the connection to the server was reset"));
        told_ = pieces_.front().size();
        return told_;
    }
    Result<std::uint64_t, std::string> read(char* into, std::uint64_t size) override {
        ++reads;
        if (size > told_)
            over_asked = true;
        std::string& piece = pieces_.front();
        const std::size_t n = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size));
        std::memcpy(into, piece.data(), n);
        piece.erase(0, n);
        bytes_read += n;
        told_ -= n;
        if (piece.empty()) {
            pieces_.pop_front();
            ++pieces_served_;
            announced_ = false;
        }
        if (cancel_after_reads != 0 && reads == cancel_after_reads)
            cancelled_ = true;
        return n;
    }
    std::uint64_t now_ms() const override { return clock_.now_ms(); }
    bool cancelled() const override { return cancelled_; }

    // 0: never.
    int cancel_after_reads = 0;
    std::size_t fail_at_piece = 0;
    int reads = 0;
    std::uint64_t bytes_read = 0;
    bool over_asked = false;

  private:
    base::VirtualClock clock_;
    std::deque<std::string> pieces_;
    std::uint64_t gap_ms_;
    std::uint64_t told_ = 0;
    bool announced_ = false;
    std::size_t pieces_served_ = 0;
    bool cancelled_ = false;
};

std::vector<std::string> pieces(int count, std::size_t size) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(size, static_cast<char>('a' + i % 26));
    return out;
}

constexpr std::string_view kDeadlineText = "timeout was reached (transport's own words)";

TEST(HttpBodyReader, ReadsABodyWithinItsBoundsWhole) {
    // Pieces larger than one read, to show a piece is read over several reads.
    const auto body = pieces(4, 40'000);
    std::string whole;
    for (const auto& p : body)
        whole += p;
    SlowBody source(body, 500);
    const BodyRead r = read_body(source, {60'000, std::string(kDeadlineText), whole.size(), 0});
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(r.error.has_value()) << r.error.value_or("");
    EXPECT_EQ(r.body, whole);
    EXPECT_FALSE(source.over_asked);
}

TEST(HttpBodyReader, EndsAtTheBoundsItIsGiven) {
    struct Case {
        const char* what;
        std::uint64_t deadline_ms;
        std::uint64_t limit;
        int cancel_after_reads;
        std::size_t fail_at_piece;
        // Expected:
        bool cancelled;
        std::string error;
        std::uint64_t body_bytes;
        int reads;
    };
    // Ten pieces of 1000 bytes, one each second.
    const Case cases[] = {
        // The 4th piece arrives at 4 s, past the deadline of 3.5 s: no read follows it.
        {"deadline mid-body", 3'500, 0, 0, 0, false, std::string(kDeadlineText), 4'000, 4},
        {"cancel mid-body", 60'000, 0, 3, 0, true, "", 0, 3},
        {"cancel at the first read", 60'000, 0, 1, 0, true, "", 0, 1},
        {"over the limit", 60'000, 2'500, 0, 0, false, too_large_text(2'500), 0, 2},
        {"exactly the limit", 60'000, 10'000, 0, 0, false, "", 10'000, 10},
        {"a failing peer keeps what arrived", 60'000, 0, 0, 5, false,
         "the connection to the server was reset", 4'000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlowBody source(pieces(10, 1'000), 1'000);
        source.cancel_after_reads = c.cancel_after_reads;
        source.fail_at_piece = c.fail_at_piece;
        const BodyRead r =
            read_body(source, {c.deadline_ms, std::string(kDeadlineText), c.limit, 0});
        EXPECT_EQ(r.cancelled, c.cancelled);
        EXPECT_EQ(r.error.value_or(""), c.error);
        if (!c.cancelled) {
            EXPECT_EQ(r.body.size(), c.body_bytes);
        }
        EXPECT_EQ(source.reads, c.reads);
        EXPECT_FALSE(source.over_asked);
        if (c.limit != 0) {
            EXPECT_LE(source.bytes_read, c.limit);
        }
    }
}

}  // namespace
}  // namespace kelm::net::http
