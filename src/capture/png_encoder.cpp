// The one place that compiles the PNG writer. The writer keeps its adaptive row filters, chunk
// framing and checksums; its deflate is replaced by the greedy one below, because the built-in
// one checks up to twenty candidates per match and takes over 100 ms on a full-HD screenshot.
#include "capture/png_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelm::capture {

namespace {

// The writer makes a filtered copy of the whole image on every encode. The last large blocks are
// kept for the next encodes, so a screenshot every few seconds does not ask the system for fresh
// pages each time; only a few for the whole process, whichever threads encode, so that captures
// spread over many worker threads do not each leave a block behind. Every block carries its
// capacity in front of it.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;
constexpr std::size_t kKeptBlocks = 4;

struct KeptBlocks {
    std::mutex mutex;
    std::vector<unsigned char*> blocks;  // raw, header included
};
// Never destroyed: a thread may still encode while the process ends.
KeptBlocks& kept() {
    static auto* k = new KeptBlocks;
    return *k;
}

std::size_t capacity_of(const unsigned char* raw) {
    std::size_t c;
    std::memcpy(&c, raw, sizeof c);
    return c;
}

// A kept block of at least `n` bytes, or null.
unsigned char* take_kept(std::size_t n) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
        if (capacity_of(*it) >= n) {
            unsigned char* raw = *it;
            k.blocks.erase(it);
            return raw;
        }
    return nullptr;
}

// Keeps the block in place of the smallest kept one when there is no room; frees what is left.
void keep(unsigned char* raw) {
    auto& k = kept();
    {
        std::lock_guard lock(k.mutex);
        if (k.blocks.size() < kKeptBlocks) {
            k.blocks.push_back(raw);
            return;
        }
        auto smallest = std::min_element(k.blocks.begin(), k.blocks.end(), [](auto* a, auto* b) {
            return capacity_of(a) < capacity_of(b);
        });
        if (capacity_of(*smallest) < capacity_of(raw))
            std::swap(*smallest, raw);
    }
    std::free(raw);
}

void* png_malloc(std::size_t n) {
    if (n >= kLargeBlock)
        if (unsigned char* raw = take_kept(n))
            return raw + kHeader;
    auto* raw = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &n, sizeof n);
    return raw + kHeader;
}

void png_free(void* p) {
    if (p == nullptr)
        return;
    unsigned char* raw = static_cast<unsigned char*>(p) - kHeader;
    if (capacity_of(raw) >= kLargeBlock) {
        keep(raw);
        return;
    }
    std::free(raw);
}

void* png_realloc(void* p, std::size_t n) {
    if (p == nullptr)
        return png_malloc(n);
    const std::size_t capacity = capacity_of(static_cast<unsigned char*>(p) - kHeader);
    if (n <= capacity)
        return p;
    void* grown = png_malloc(n);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, p, capacity);
    png_free(p);
    return grown;
}

// Greedy LZ77 with one candidate per 4-byte hash, coded with the fixed Huffman tables in one
// final block, wrapped as zlib. Screenshots are mostly flat areas that the row filters turn into
// long runs, which this finds at once.
class FastDeflate {
  public:
    FastDeflate() { build_tables(); }

    unsigned char* compress(const unsigned char* data, int data_len, int* out_len) {
        const std::size_t n = data_len > 0 ? static_cast<std::size_t>(data_len) : 0;
        // Screenshots shrink a hundredfold; the buffer grows when they do not.
        capacity_ = std::max<std::size_t>(n / 16, 65536);
        out_ = static_cast<unsigned char*>(png_malloc(capacity_));
        if (out_ == nullptr)
            return nullptr;
        size_ = 0;
        bits_ = 0;
        bit_count_ = 0;
        put_byte(0x78);
        put_byte(0x01);
        put_bits(1, 1);  // final block
        put_bits(1, 2);  // fixed Huffman codes

        std::vector<std::int32_t> head(kHashSize, -1);
        std::size_t i = 0;
        while (i < n) {
            if (!ensure(64))
                return fail();
            std::size_t best = 0;
            std::size_t distance = 0;
            if (i + 4 <= n) {
                const std::uint32_t h = hash(data + i);
                const std::int32_t candidate = head[h];
                head[h] = static_cast<std::int32_t>(i);
                if (candidate >= 0 && i - static_cast<std::size_t>(candidate) <= kWindow) {
                    const unsigned char* a = data + candidate;
                    const unsigned char* b = data + i;
                    const std::size_t limit = std::min<std::size_t>(kMaxMatch, n - i);
                    std::size_t len = 0;
                    while (len < limit && a[len] == b[len])
                        ++len;
                    if (len >= kMinMatch) {
                        best = len;
                        distance = i - static_cast<std::size_t>(candidate);
                    }
                }
            }
            if (best == 0) {
                put_code(literal_code_[data[i]], literal_bits_[data[i]]);
                ++i;
                continue;
            }
            put_match(best, distance);
            // Short matches feed the hash so that nearby repeats are found; long runs are skipped.
            if (best < 32) {
                for (std::size_t k = i + 1; k < i + best && k + 4 <= n; ++k)
                    head[hash(data + k)] = static_cast<std::int32_t>(k);
            }
            i += best;
        }
        if (!ensure(64))
            return fail();
        put_code(literal_code_[256], literal_bits_[256]);
        if (bit_count_ % 8 != 0)
            put_bits(0, 8 - bit_count_ % 8);
        flush_bits();
        const std::uint32_t adler = adler32(data, n);
        for (int shift : {24, 16, 8, 0})
            put_byte(static_cast<unsigned char>(adler >> shift));
        *out_len = static_cast<int>(size_);
        return out_;
    }

  private:
    static constexpr std::size_t kHashBits = 16;
    static constexpr std::size_t kHashSize = std::size_t{1} << kHashBits;
    static constexpr std::size_t kWindow = 32768;
    static constexpr std::size_t kMinMatch = 4;
    static constexpr std::size_t kMaxMatch = 258;

    static std::uint32_t hash(const unsigned char* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    static std::uint32_t reverse(std::uint32_t code, int bits) {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b) {
            r = (r << 1) | (code & 1);
            code >>= 1;
        }
        return r;
    }

    void build_tables() {
        for (int c = 0; c < 288; ++c) {
            std::uint32_t code;
            int bits;
            if (c < 144) {
                code = 0x30 + c;
                bits = 8;
            } else if (c < 256) {
                code = 0x190 + (c - 144);
                bits = 9;
            } else if (c < 280) {
                code = c - 256;
                bits = 7;
            } else {
                code = 0xC0 + (c - 280);
                bits = 8;
            }
            literal_code_[c] = reverse(code, bits);
            literal_bits_[c] = bits;
        }
        static constexpr int base[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (int len = 3; len <= 258; ++len) {
            int k = 28;
            while (base[k] > len)
                --k;
            length_symbol_[len] = static_cast<std::uint16_t>(257 + k);
            length_extra_bits_[len] = static_cast<std::uint8_t>(extra[k]);
            length_extra_[len] = static_cast<std::uint16_t>(len - base[k]);
        }
        static constexpr int dbase[] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        for (int c = 0; c < 30; ++c) {
            distance_base_[c] = dbase[c];
            distance_extra_bits_[c] = c < 4 ? 0 : (c - 2) / 2;
            distance_code_[c] = reverse(static_cast<std::uint32_t>(c), 5);
        }
    }

    void put_match(std::size_t len, std::size_t distance) {
        const int sym = length_symbol_[len];
        put_code(literal_code_[sym], literal_bits_[sym]);
        if (length_extra_bits_[len])
            put_bits(length_extra_[len], length_extra_bits_[len]);
        int c = 29;
        while (distance_base_[c] > static_cast<int>(distance))
            --c;
        put_code(distance_code_[c], 5);
        if (distance_extra_bits_[c])
            put_bits(static_cast<std::uint32_t>(distance - distance_base_[c]),
                     distance_extra_bits_[c]);
    }

    void put_code(std::uint32_t reversed, int bits) { put_bits(reversed, bits); }

    void put_bits(std::uint32_t value, int bits) {
        bits_ |= static_cast<std::uint64_t>(value) << bit_count_;
        bit_count_ += bits;
        if (bit_count_ >= 32)
            flush_bits();
    }

    void flush_bits() {
        while (bit_count_ >= 8) {
            out_[size_++] = static_cast<unsigned char>(bits_);
            bits_ >>= 8;
            bit_count_ -= 8;
        }
    }

    void put_byte(unsigned char b) {
        if (ensure(1))
            out_[size_++] = b;
    }

    bool ensure(std::size_t extra) {
        if (size_ + extra <= capacity_)
            return true;
        const std::size_t wanted = capacity_ * 2 + extra;
        auto* grown = static_cast<unsigned char*>(png_realloc(out_, wanted));
        if (grown == nullptr)
            return false;
        out_ = grown;
        capacity_ = wanted;
        return true;
    }

    unsigned char* fail() {
        png_free(out_);
        out_ = nullptr;
        return nullptr;
    }

    static std::uint32_t adler32(const unsigned char* data, std::size_t n) {
        std::uint32_t a = 1, b = 0;
        while (n > 0) {
            const std::size_t chunk = std::min<std::size_t>(n, 5552);
            for (std::size_t i = 0; i < chunk; ++i) {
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

    std::array<std::uint32_t, 288> literal_code_{};
    std::array<int, 288> literal_bits_{};
    std::array<std::uint16_t, 259> length_symbol_{};
    std::array<std::uint8_t, 259> length_extra_bits_{};
    std::array<std::uint16_t, 259> length_extra_{};
    std::array<int, 30> distance_base_{};
    std::array<int, 30> distance_extra_bits_{};
    std::array<std::uint32_t, 30> distance_code_{};
    unsigned char* out_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::uint64_t bits_ = 0;
    int bit_count_ = 0;
};

unsigned char* fast_zlib_compress(unsigned char* data, int data_len, int* out_len, int) {
    FastDeflate deflate;
    return deflate.compress(data, data_len, out_len);
}

}  // namespace

}  // namespace kelm::capture

// The row filters run over every byte five times; let the compiler vectorise them (clang has
// no per-file optimisation pragma and vectorises at -O2 already).
#if !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#define STBIW_ZLIB_COMPRESS kelm::capture::fast_zlib_compress
#define STBIW_MALLOC(size) kelm::capture::png_malloc(size)
#define STBIW_REALLOC(p, size) kelm::capture::png_realloc(p, size)
#define STBIW_FREE(p) kelm::capture::png_free(p)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace kelm::capture {

namespace {

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool write_png_rgba(const std::uint8_t* pixels, int width, int height,
                    std::vector<std::uint8_t>& out) {
    // The writer's defaults: adaptive row filters. Its level setting is unused by our deflate.
    return stbi_write_png_to_func(append, &out, width, height, 4, pixels, width * 4) != 0;
}

}  // namespace kelm::capture
