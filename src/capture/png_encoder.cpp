// The PNG writer for captured images: 8-bit RGBA, each row filtered by the cheapest of NONE, SUB,
// UP and PAETH by one estimate over the whole row (the sum of the filtered bytes' distances from
// zero, as signed bytes), packed into one zlib stream. Text and window areas favour NONE, UP and
// PAETH, photographs SUB; the greedy deflate below finds the long runs that flat areas filter
// into, then codes what is left with Huffman codes made for each block.
#include "capture/png_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace kelm::capture {

namespace {

// The filtered image is as large as the screenshot. The last large blocks are kept for the next
// encodes, so a screenshot every few seconds does not ask the system for fresh pages each time;
// only a few for the whole process, whichever threads encode, so that captures spread over many
// worker threads do not each leave a block behind.
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
constexpr std::size_t kKeptBlocks = 4;

struct RawBlock {
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
};

struct KeptBlocks {
    std::mutex mutex;
    std::vector<RawBlock> blocks;
};
// Never destroyed: a thread may still encode while the process ends.
KeptBlocks& kept() {
    static auto* k = new KeptBlocks;
    return *k;
}

RawBlock take_block(std::size_t n) {
    if (n >= kLargeBlock) {
        auto& k = kept();
        std::lock_guard lock(k.mutex);
        for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
            if (it->capacity >= n) {
                const RawBlock b = *it;
                k.blocks.erase(it);
                return b;
            }
    }
    return {static_cast<unsigned char*>(std::malloc(n)), n};
}

// Keeps the block in place of the smallest kept one when there is no room; frees what is left.
void give_back(RawBlock b) {
    if (b.data == nullptr)
        return;
    if (b.capacity >= kLargeBlock) {
        auto& k = kept();
        std::lock_guard lock(k.mutex);
        if (k.blocks.size() < kKeptBlocks) {
            k.blocks.push_back(b);
            return;
        }
        auto smallest = std::min_element(k.blocks.begin(), k.blocks.end(),
                                         [](auto& x, auto& y) { return x.capacity < y.capacity; });
        if (smallest->capacity < b.capacity)
            std::swap(*smallest, b);
    }
    std::free(b.data);
}

class Buffer {
  public:
    explicit Buffer(std::size_t n) : block_(take_block(n)) {}
    ~Buffer() { give_back(block_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    unsigned char* data() const { return block_.data; }

  private:
    RawBlock block_;
};

// Deflate's length and distance codes: symbols, extra bits and bases.
struct DeflateTables {
    std::array<std::uint16_t, 259> length_symbol{};
    std::array<std::uint8_t, 259> length_extra_bits{};
    std::array<std::uint16_t, 259> length_extra{};
    std::array<std::uint16_t, 30> distance_base{};
    std::array<std::uint8_t, 30> distance_extra_bits{};
    std::array<std::uint8_t, 512> distance_code_small{};  // at distance - 1, for 1 to 512
};
constexpr DeflateTables make_deflate_tables() {
    DeflateTables t;
    constexpr int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int len = 3; len <= 258; ++len) {
        int k = 28;
        while (base[k] > len)
            --k;
        t.length_symbol[len] = static_cast<std::uint16_t>(257 + k);
        t.length_extra_bits[len] = static_cast<std::uint8_t>(extra[k]);
        t.length_extra[len] = static_cast<std::uint16_t>(len - base[k]);
    }
    constexpr int dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int c = 0; c < 30; ++c) {
        t.distance_base[c] = static_cast<std::uint16_t>(dbase[c]);
        t.distance_extra_bits[c] = static_cast<std::uint8_t>(c < 4 ? 0 : (c - 2) / 2);
    }
    for (int d = 1; d <= 512; ++d) {
        int c = 29;
        while (dbase[c] > d)
            --c;
        t.distance_code_small[d - 1] = static_cast<std::uint8_t>(c);
    }
    return t;
}
constexpr DeflateTables kTables = make_deflate_tables();

// Greedy LZ77 with one candidate per 4-byte hash, wrapped as zlib. Each run of tokens is coded
// with Huffman codes made for it (a dynamic block): filtered screenshots use few byte values,
// on which the fixed codes spend eight or nine bits.
class FastDeflate {
  public:
    void compress(const unsigned char* data, std::size_t n, std::vector<std::uint8_t>& out) {
        out_ = &out;
        // Screenshots shrink a hundredfold; the vector grows when they do not.
        out.reserve(out.size() + std::max<std::size_t>(n / 64, 65536));
        out.push_back(0x78);
        out.push_back(0x01);
        tokens_.reserve(kBlockTokens);

        std::vector<std::uint32_t> head(kHashSize, kNone);
        std::size_t i = 0;
        while (i < n) {
            if (tokens_.size() == kBlockTokens)
                write_block(false);
            std::size_t best = 0;
            std::size_t distance = 0;
            if (i + 4 <= n) {
                const std::size_t limit = std::min<std::size_t>(kMaxMatch, n - i);
                // A run of one byte value, the zeros of a flat area, is best coded at distance
                // 1: the same two codes over and over. The hash would find it farther back at
                // a new distance each time.
                if (i > 0 && data[i] == data[i - 1]) {
                    const std::size_t len = match_length(data + i - 1, data + i, limit);
                    if (len >= kMinMatch) {
                        best = len;
                        distance = 1;
                    }
                }
                const std::uint32_t h = hash(data + i);
                const std::uint32_t candidate = head[h];
                head[h] = static_cast<std::uint32_t>(i);
                if (best < limit && candidate != kNone && i - candidate <= kWindow) {
                    const std::size_t len = match_length(data + candidate, data + i, limit);
                    if (len >= kMinMatch && len > best) {
                        best = len;
                        distance = i - candidate;
                    }
                }
            }
            if (best == 0) {
                tokens_.push_back(data[i]);
                ++literal_freq_[data[i]];
                ++i;
                continue;
            }
            tokens_.push_back(static_cast<std::uint32_t>(best << 16 | distance));
            ++literal_freq_[kTables.length_symbol[best]];
            ++distance_freq_[distance_code(distance)];
            // Short matches feed the hash so that nearby repeats are found; long runs are skipped.
            if (best < 32) {
                for (std::size_t k = i + 1; k < i + best && k + 4 <= n; ++k)
                    head[hash(data + k)] = static_cast<std::uint32_t>(k);
            }
            i += best;
        }
        write_block(true);
        if (bit_count_ % 8 != 0)
            put_bits(0, 8 - bit_count_ % 8);
        flush_bits();
        const std::uint32_t adler = adler32(data, n);
        for (int shift : {24, 16, 8, 0})
            out.push_back(static_cast<std::uint8_t>(adler >> shift));
    }

  private:
    static constexpr std::size_t kHashBits = 16;
    static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::size_t kWindow = 32768;
    static constexpr std::size_t kMinMatch = 4;
    static constexpr std::size_t kMaxMatch = 258;
    static constexpr std::size_t kBlockTokens = 1 << 16;
    static constexpr int kMaxBits = 15;
    static constexpr int kMaxLengthBits = 7;

    static int distance_code(std::size_t distance) {
        if (distance <= 512)
            return kTables.distance_code_small[distance - 1];
        // Above 512 each pair of codes covers a power of two.
        const int top = 31 - std::countl_zero(static_cast<std::uint32_t>(distance - 1));
        return 2 * top + static_cast<int>(((distance - 1) >> (top - 1)) & 1);
    }

    // How many bytes from a equal those from b, up to limit; eight at a time.
    static std::size_t match_length(const unsigned char* a, const unsigned char* b,
                                    std::size_t limit) {
        std::size_t len = 0;
        for (; len + 8 <= limit; len += 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) {
                const int same_bits = std::endian::native == std::endian::little
                                          ? std::countr_zero(x ^ y)
                                          : std::countl_zero(x ^ y);
                return len + static_cast<std::size_t>(same_bits / 8);
            }
        }
        while (len < limit && a[len] == b[len])
            ++len;
        return len;
    }

    static std::uint32_t hash(const unsigned char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    // Code lengths no longer than `limit` for the counts; unused symbols get 0. Counts are
    // halved until the longest code fits, which costs little on the rare block that needs it.
    template <std::size_t N>
    static void code_lengths(std::array<std::uint32_t, N> freq, std::array<std::uint8_t, N>& bits,
                             int limit) {
        // At least two used symbols, so that every used one gets a code of at least one bit.
        int used = 0;
        for (auto f : freq)
            used += f != 0;
        for (std::size_t s = 0; used < 2 && s < N; ++s)
            if (freq[s] == 0) {
                freq[s] = 1;
                ++used;
            }
        struct Node {
            std::uint64_t weight;
            int left, right;  // children, -1 for a leaf
            int symbol;
        };
        while (true) {
            std::vector<Node> nodes;
            nodes.reserve(2 * N);
            for (std::size_t s = 0; s < N; ++s)
                if (freq[s] != 0)
                    nodes.push_back({freq[s], -1, -1, static_cast<int>(s)});
            // Leaves sorted by weight, merged nodes made in order of weight: two queues.
            std::sort(nodes.begin(), nodes.end(),
                      [](const Node& a, const Node& b) { return a.weight < b.weight; });
            const std::size_t leaves = nodes.size();
            std::size_t next_leaf = 0, next_merged = leaves;
            auto take = [&] {
                if (next_leaf < leaves && (next_merged >= nodes.size() ||
                                           nodes[next_leaf].weight <= nodes[next_merged].weight))
                    return static_cast<int>(next_leaf++);
                return static_cast<int>(next_merged++);
            };
            for (std::size_t k = 1; k < leaves; ++k) {
                const int a = take();
                const int b = take();
                nodes.push_back({nodes[a].weight + nodes[b].weight, a, b, -1});
            }
            bits.fill(0);
            int longest = 0;
            std::vector<std::pair<int, int>> stack{{static_cast<int>(nodes.size()) - 1, 0}};
            while (!stack.empty()) {
                const auto [node, depth] = stack.back();
                stack.pop_back();
                if (nodes[node].left < 0) {
                    bits[nodes[node].symbol] = static_cast<std::uint8_t>(depth);
                    longest = std::max(longest, depth);
                } else {
                    stack.push_back({nodes[node].left, depth + 1});
                    stack.push_back({nodes[node].right, depth + 1});
                }
            }
            if (longest <= limit)
                return;
            for (auto& f : freq)
                if (f != 0)
                    f = (f + 1) / 2;
        }
    }

    // Canonical codes for the lengths, bit-reversed for writing from the low bit up.
    template <std::size_t N>
    static void codes_of(const std::array<std::uint8_t, N>& bits,
                         std::array<std::uint16_t, N>& codes) {
        std::array<int, kMaxBits + 2> count{};
        for (auto b : bits)
            ++count[b];
        count[0] = 0;
        std::array<int, kMaxBits + 2> next{};
        int code = 0;
        for (int b = 1; b <= kMaxBits + 1; ++b) {
            code = (code + count[b - 1]) << 1;
            next[b] = code;
        }
        for (std::size_t s = 0; s < N; ++s) {
            const int b = bits[s];
            if (b == 0)
                continue;
            std::uint32_t c = static_cast<std::uint32_t>(next[b]++), r = 0;
            for (int k = 0; k < b; ++k, c >>= 1)
                r = (r << 1) | (c & 1);
            codes[s] = static_cast<std::uint16_t>(r);
        }
    }

    void write_block(bool final) {
        ++literal_freq_[256];
        std::array<std::uint8_t, 286> literal_bits{};
        std::array<std::uint8_t, 30> distance_bits{};
        code_lengths(literal_freq_, literal_bits, kMaxBits);
        code_lengths(distance_freq_, distance_bits, kMaxBits);
        std::array<std::uint16_t, 286> literal_codes{};
        std::array<std::uint16_t, 30> distance_codes{};
        codes_of(literal_bits, literal_codes);
        codes_of(distance_bits, distance_codes);

        int hlit = 286, hdist = 30;
        while (hlit > 257 && literal_bits[hlit - 1] == 0)
            --hlit;
        while (hdist > 1 && distance_bits[hdist - 1] == 0)
            --hdist;
        // Both length lists as one sequence, runs written with the repeat symbols 16, 17, 18.
        std::vector<std::uint8_t> lengths(literal_bits.begin(), literal_bits.begin() + hlit);
        lengths.insert(lengths.end(), distance_bits.begin(), distance_bits.begin() + hdist);
        std::vector<std::pair<std::uint8_t, std::uint8_t>> runs;  // symbol, extra value
        std::array<std::uint32_t, 19> length_freq{};
        for (std::size_t k = 0; k < lengths.size();) {
            const std::uint8_t v = lengths[k];
            std::size_t run = 1;
            while (k + run < lengths.size() && lengths[k + run] == v)
                ++run;
            std::size_t left = run;
            auto emit = [&](std::uint8_t symbol, std::uint8_t extra) {
                runs.push_back({symbol, extra});
                ++length_freq[symbol];
            };
            if (v == 0) {
                while (left >= 11) {
                    const std::size_t r = std::min<std::size_t>(left, 138);
                    emit(18, static_cast<std::uint8_t>(r - 11));
                    left -= r;
                }
                if (left >= 3) {
                    emit(17, static_cast<std::uint8_t>(left - 3));
                    left = 0;
                }
            } else {
                emit(v, 0);
                --left;
                while (left >= 3) {
                    const std::size_t r = std::min<std::size_t>(left, 6);
                    emit(16, static_cast<std::uint8_t>(r - 3));
                    left -= r;
                }
            }
            for (; left > 0; --left)
                emit(v, 0);
            k += run;
        }
        std::array<std::uint8_t, 19> length_bits{};
        std::array<std::uint16_t, 19> length_codes{};
        code_lengths(length_freq, length_bits, kMaxLengthBits);
        codes_of(length_bits, length_codes);
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        int hclen = 19;
        while (hclen > 4 && length_bits[kOrder[hclen - 1]] == 0)
            --hclen;

        put_bits(final ? 1 : 0, 1);
        put_bits(2, 2);  // dynamic Huffman codes
        put_bits(static_cast<std::uint32_t>(hlit - 257), 5);
        put_bits(static_cast<std::uint32_t>(hdist - 1), 5);
        put_bits(static_cast<std::uint32_t>(hclen - 4), 4);
        for (int k = 0; k < hclen; ++k)
            put_bits(length_bits[kOrder[k]], 3);
        for (const auto& [symbol, extra] : runs) {
            put_bits(length_codes[symbol], length_bits[symbol]);
            if (symbol == 16)
                put_bits(extra, 2);
            else if (symbol == 17)
                put_bits(extra, 3);
            else if (symbol == 18)
                put_bits(extra, 7);
        }

        for (const std::uint32_t t : tokens_) {
            if (t < 256) {
                put_bits(literal_codes[t], literal_bits[t]);
                continue;
            }
            const std::size_t len = t >> 16;
            const std::size_t distance = t & 0xFFFF;
            const int sym = kTables.length_symbol[len];
            put_bits(literal_codes[sym], literal_bits[sym]);
            put_bits(kTables.length_extra[len], kTables.length_extra_bits[len]);
            const int c = distance_code(distance);
            put_bits(distance_codes[c], distance_bits[c]);
            put_bits(static_cast<std::uint32_t>(distance - kTables.distance_base[c]),
                     kTables.distance_extra_bits[c]);
        }
        put_bits(literal_codes[256], literal_bits[256]);
        tokens_.clear();
        literal_freq_.fill(0);
        distance_freq_.fill(0);
    }

    void put_bits(std::uint32_t value, int bits) {
        bits_ |= static_cast<std::uint64_t>(value) << bit_count_;
        bit_count_ += bits;
        if (bit_count_ >= 32)
            flush_bits();
    }

    void flush_bits() {
        while (bit_count_ >= 8) {
            out_->push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            bit_count_ -= 8;
        }
    }

    // Sixteen bytes at a time, in a form the compiler vectorises: over a block,
    // b grows by 16 a plus each byte weighted by how many sums it still enters.
    static std::uint32_t adler32(const unsigned char* data, std::size_t n) {
        std::uint32_t a = 1, b = 0;
        while (n > 0) {
            const std::size_t chunk = std::min<std::size_t>(n, 5552 / 16 * 16);
            std::size_t i = 0;
            for (; i + 16 <= chunk; i += 16) {
                std::uint32_t sum = 0, weighted = 0;
                for (std::size_t k = 0; k < 16; ++k) {
                    sum += data[i + k];
                    weighted += static_cast<std::uint32_t>(16 - k) * data[i + k];
                }
                b += 16 * a + weighted;
                a += sum;
            }
            for (; i < chunk; ++i) {
                a += data[i];
                b += a;
            }
            a %= 65521;
            b %= 65521;
            data += chunk;
            n -= chunk;
        }
        return (b << 16) | a;
    }

    // A literal byte (below 256) or a match: its length above bit 16, its distance below.
    std::vector<std::uint32_t> tokens_;
    std::array<std::uint32_t, 286> literal_freq_{};
    std::array<std::uint32_t, 30> distance_freq_{};
    std::vector<std::uint8_t>* out_ = nullptr;
    std::uint64_t bits_ = 0;
    int bit_count_ = 0;
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Starts a chunk: room for its length, then its type. Returns where it starts.
std::size_t open_chunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
    const std::size_t start = out.size();
    put_u32(out, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

// Fills in the length of the chunk opened at `start` and appends its checksum.
void close_chunk(std::vector<std::uint8_t>& out, std::size_t start) {
    const auto length = static_cast<std::uint32_t>(out.size() - start - 8);
    for (int i = 0; i < 4; ++i)
        out[start + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    put_u32(out, crc32(out.data() + start + 4, out.size() - start - 4));
}

// How far a filtered byte is from zero, taken as signed: deflate codes small values best.
inline unsigned distance(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kPaeth = 4 };

// The neighbour (left, above or above-left) nearest to left + above - above-left.
inline std::uint8_t paeth(int left, int above, int corner) {
    const int p = left + above - corner;
    const int to_left = std::abs(p - left), to_above = std::abs(p - above),
              to_corner = std::abs(p - corner);
    if (to_left <= to_above && to_left <= to_corner)
        return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(to_above <= to_corner ? above : corner);
}

// Sixteen bytes (four pixels) at a time, in the compiler's vector types: SSE2 on every x86-64.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Words = std::uint16_t __attribute__((vector_size(16)));

inline Bytes load(const std::uint8_t* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(std::uint8_t* p, Bytes v) {
    std::memcpy(p, &v, sizeof v);
}

// Lanes of `yes` where the mask is set, of `no` elsewhere.
inline Bytes select(Bytes mask, Bytes yes, Bytes no) {
    return (mask & yes) | (~mask & no);
}

inline Bytes distances(Bytes v) {
    const Bytes negated = -v;
    return select(reinterpret_cast<Bytes>(v < negated), v, negated);
}

// The Paeth predictor on bytes: |p - left| = |above - corner|, |p - above| = |left - corner|,
// and |p - corner| is their sum when both differences have one sign, else the difference of
// the two (a sum past 255 saturates: it then loses every comparison either way).
inline Bytes paeth(Bytes left, Bytes above, Bytes corner) {
    auto absolute_difference = [](Bytes x, Bytes y) {
        return select(reinterpret_cast<Bytes>(x > y), x - y, y - x);
    };
    const Bytes to_left = absolute_difference(above, corner);
    const Bytes to_above = absolute_difference(left, corner);
    const Bytes same_sign =
        ~(reinterpret_cast<Bytes>(above >= corner) ^ reinterpret_cast<Bytes>(left >= corner));
    Bytes sum = to_left + to_above;
    sum |= reinterpret_cast<Bytes>(sum < to_left);
    const Bytes to_corner = select(same_sign, sum, absolute_difference(to_left, to_above));
    const Bytes take_left = reinterpret_cast<Bytes>(to_left <= to_above) &
                            reinterpret_cast<Bytes>(to_left <= to_corner);
    const Bytes take_above = reinterpret_cast<Bytes>(to_above <= to_corner);
    return select(take_left, left, select(take_above, above, corner));
}

// Adds the sixteen byte values to eight 16-bit sums.
inline void add_bytes(Words& sums, Bytes v) {
    const Words w = reinterpret_cast<Words>(v);
    sums += (w & 0xFF) + (w >> 8);
}

inline unsigned total(Words sums) {
    unsigned t = 0;
    for (int k = 0; k < 8; ++k)
        t += sums[k];
    return t;
}

// One row's candidates: SUB, UP and PAETH written out, NONE being the row itself, and each one's
// sum of distances from zero over the whole row.
struct Candidates {
    std::uint8_t* sub;
    std::uint8_t* up;
    std::uint8_t* paeth;
    unsigned none_cost = 0, sub_cost = 0, up_cost = 0, paeth_cost = 0;
};

void try_filters(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                 Candidates& c) {
    Words none{}, sub{}, up{}, predicted{};
    auto flush = [&] {
        c.none_cost += total(none);
        c.sub_cost += total(sub);
        c.up_cost += total(up);
        c.paeth_cost += total(predicted);
        none = sub = up = predicted = Words{};
    };
    auto chunk = [&](std::size_t i, Bytes left, Bytes corner) {
        const Bytes x = load(row + i);
        const Bytes b = load(above + i);
        const Bytes s = x - left, u = x - b, p = x - paeth(left, b, corner);
        store(c.sub + i, s);
        store(c.up + i, u);
        store(c.paeth + i, p);
        add_bytes(none, distances(x));
        add_bytes(sub, distances(s));
        add_bytes(up, distances(u));
        add_bytes(predicted, distances(p));
    };
    // The first pixel has no left neighbour: its SUB and PAETH take zeros there.
    std::size_t i = 0;
    if (stride >= 16) {
        std::uint8_t left[16] = {}, corner[16] = {};
        std::memcpy(left + 4, row, 12);
        std::memcpy(corner + 4, above, 12);
        chunk(0, load(left), load(corner));
        // A sum gains at most 256 per chunk: flushed well before 16 bits overflow.
        for (i = 16; i + 16 <= stride; i += 16) {
            chunk(i, load(row + i - 4), load(above + i - 4));
            if ((i & 0x7F0) == 0)
                flush();
        }
    }
    flush();
    for (; i < stride; ++i) {
        const std::uint8_t left = i >= 4 ? row[i - 4] : 0;
        const std::uint8_t corner = i >= 4 ? above[i - 4] : 0;
        c.sub[i] = static_cast<std::uint8_t>(row[i] - left);
        c.up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        c.paeth[i] = static_cast<std::uint8_t>(row[i] - paeth(left, above[i], corner));
        c.none_cost += distance(row[i]);
        c.sub_cost += distance(c.sub[i]);
        c.up_cost += distance(c.up[i]);
        c.paeth_cost += distance(c.paeth[i]);
    }
}

// Each row starts with its filter byte; SUB holds each byte's difference to the same channel of
// the pixel on its left, UP to the byte above, PAETH to the Paeth predictor of the three. The
// row takes the candidate with the smallest sum. Above the first row lie zeros, where UP is NONE
// and PAETH is SUB, so that row chooses between those two.
bool filter_rows(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                 unsigned char* out) {
    const std::size_t stride = width * 4;
    Buffer scratch(stride * 4);
    if (scratch.data() == nullptr)
        return false;
    std::uint8_t* zeros = scratch.data() + 3 * stride;
    std::memset(zeros, 0, stride);
    Candidates c{scratch.data(), scratch.data() + stride, scratch.data() + 2 * stride};
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + y * stride;
        const std::uint8_t* above = y > 0 ? row - stride : zeros;
        // Screens repeat most rows: UP makes them zeros, which no other filter beats.
        if (y > 0 && std::memcmp(row, above, stride) == 0) {
            *out++ = kUp;
            std::memset(out, 0, stride);
            out += stride;
            continue;
        }
        c.none_cost = c.sub_cost = c.up_cost = c.paeth_cost = 0;
        try_filters(row, above, stride, c);
        Filter f = c.sub_cost < c.none_cost ? kSub : kNone;
        unsigned best = std::min(c.none_cost, c.sub_cost);
        if (c.up_cost < best) {
            f = kUp;
            best = c.up_cost;
        }
        if (c.paeth_cost < best)
            f = kPaeth;
        *out++ = f;
        const std::uint8_t* chosen = f == kNone  ? row
                                     : f == kSub ? c.sub
                                     : f == kUp  ? c.up
                                                 : c.paeth;
        std::memcpy(out, chosen, stride);
        out += stride;
    }
    return true;
}

}  // namespace

bool write_png_rgba(const std::uint8_t* pixels, int width, int height,
                    std::vector<std::uint8_t>& out) {
    if (width <= 0 || height <= 0)
        return false;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t filtered_size = h * (1 + w * 4);
    // The hash keeps 32-bit positions.
    if (filtered_size >= std::numeric_limits<std::uint32_t>::max())
        return false;
    Buffer filtered(filtered_size);
    if (filtered.data() == nullptr)
        return false;
    if (!filter_rows(pixels, w, h, filtered.data()))
        return false;

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);

    std::size_t start = open_chunk(out, "IHDR");
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(height));
    // 8 bits per channel, RGBA, deflate, adaptive filtering, not interlaced.
    out.insert(out.end(), {8, 6, 0, 0, 0});
    close_chunk(out, start);

    start = open_chunk(out, "IDAT");
    FastDeflate().compress(filtered.data(), filtered_size, out);
    if (out.size() - start - 8 > 0x7FFFFFFFu)
        return false;
    close_chunk(out, start);

    start = open_chunk(out, "IEND");
    close_chunk(out, start);
    return true;
}

}  // namespace kelm::capture
