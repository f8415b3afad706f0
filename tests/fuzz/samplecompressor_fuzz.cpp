// The sample compressor's readers on arbitrary bytes: the stream decoder
// fed in pieces whose size the first byte chooses, and the same bytes as a
// single sample block and a single byte block. Errors are fine; crashes,
// hangs and samples beyond what the blocks announce are not.
#include "sampleblock.h"
#include "samplecompressor.h"
#include "transformquantiser.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = 1 + data[0] % 64 * 37;
    const uint8_t *bytes = data + 1;
    size_t n = size - 1;

    CSampleCompressor decoder;
    decoder.InitDecoder();
    uint64_t samples = 0;
    for (size_t at = 0; at < n; at += piece) {
        int32_t rc = decoder.Decompress(bytes + at, static_cast<uint32_t>(std::min(piece, n - at)));
        samples += decoder.GetDecodedCount();
        if (rc != SC_OK && rc != SC_FINISHED && rc != SC_DAMAGED)
            std::abort();
        if (rc != SC_OK)
            break;
    }
    // Every decoded block took at least its 12-byte header.
    if (samples > (n / SCF_HEADER_SIZE + 1) * SC_BLOCK_SAMPLES)
        std::abort();
    decoder.EndDecoder();

    CQuantiserState state;
    std::vector<int16_t> out;
    uint32_t blockSize = 0, count = 0;
    if (DecodeSampleBlock(bytes, static_cast<uint32_t>(n), out, &blockSize, &count, &state) == 0 &&
        (out.size() != count || blockSize > n))
        std::abort();
    std::vector<uint8_t> plain;
    if (DecodeByteBlock(bytes, static_cast<uint32_t>(n), plain, &blockSize, &count) == 0 &&
        (plain.size() != count || blockSize > n))
        std::abort();
    return 0;
}
