/*
 * Decodes a Brotli stream held whole in memory, passing the output through a 64 KiB buffer until
 * the decoder stops asking for room.
 */
#include <brotli/decode.h>

#include "shell/assets.hpp"

namespace kelm::shell {

Result<std::string> brotli_decode(std::span<const unsigned char> stored,
                                  std::size_t expected_size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st)
        return err("Brotli decoder could not be created");
    std::string out;
    out.reserve(expected_size);
    const std::uint8_t* next_in = stored.data();
    std::size_t avail_in = stored.size();
    std::uint8_t buffer[1 << 16];
    BrotliDecoderResult r;
    do {
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        // The call advances next_in and lowers avail_in itself, so each round goes on where the
        // last stopped; only the output buffer starts afresh.
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    std::string error;
    // All input is offered from the first round, so a decoder that wants more has met a cut
    // stream. The error is read before the decoder is destroyed.
    if (r == BROTLI_DECODER_RESULT_ERROR)
        error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
    else if (r != BROTLI_DECODER_RESULT_SUCCESS)
        error = "truncated stream";
    else if (avail_in != 0)
        error = "data after the end of the stream";
    BrotliDecoderDestroyInstance(st);
    if (!error.empty())
        return err("Brotli decoding failed: " + error);
    return out;
}

}  // namespace kelm::shell
