#pragma once
// Sample blocks and byte blocks of the 16-bit sample compressor. Every block
// starts with a 12-byte header: size in bytes (header included), count
// (samples of a sample block, bytes of a byte block) and flags, each u32
// little-endian. The flags choose the payload's form; their low byte carries
// the quality (0..100) of the lossy forms.
//
// Encoders append one block to their output. Decoders read one block from
// at most `available` bytes and fail (-1) on anything that does not fit:
// a short or oversized block, a count the payload cannot hold, a coding
// that does not decode to exactly its count.

#include <cstdint>
#include <vector>

class CQuantiserState;

constexpr uint32_t SCF_STORE = 0x0100;  // byte block: bytes as they are
constexpr uint32_t SCF_ARITH = 0x0200;  // byte block: adaptive arithmetic code
constexpr uint32_t SCF_ZLIB = 0x0400;   // byte block: zlib stream
constexpr uint32_t SCF_BEST = 0x0800;   // byte block: smaller of the two codings, or stored
constexpr uint32_t SCF_PLANES = 0x1000; // sample block: high bytes, then low bytes
constexpr uint32_t SCF_DELTA = 0x2000;  // sample block: first-order differences
constexpr uint32_t SCF_BANDS = 0x4000;  // sample block: band coder
constexpr uint32_t SCF_QUANT = 0x8000;  // sample block: transform quantiser
constexpr uint32_t SCF_QUALITY_MASK = 0xFF;
constexpr uint32_t SCF_HEADER_SIZE = 12;
// Largest count a decoder accepts for a sample block; the stream never
// writes more than 32768 samples to a block.
constexpr uint32_t SCF_MAX_SAMPLES = 1u << 20;
constexpr uint32_t SCF_MAX_BYTES = 4 * SCF_MAX_SAMPLES;

uint32_t GetBlockSize(const uint8_t *block);
uint32_t GetBlockCount(const uint8_t *block);
uint32_t GetBlockFlags(const uint8_t *block);
constexpr uint32_t GetBlockHeaderSize()
{
    return SCF_HEADER_SIZE;
}
void SetBlockSize(uint8_t *block, uint32_t size);
void SetBlockCount(uint8_t *block, uint32_t count);
void SetBlockFlags(uint8_t *block, uint32_t flags);

// 0, or -1 when memory runs out. size gets the block's size.
int32_t EncodeSampleBlock(std::vector<uint8_t> &output, const int16_t *samples, uint32_t *size,
                          uint32_t count, uint32_t flags, CQuantiserState *state);
// 0 or -1; samples gets exactly count samples.
int32_t DecodeSampleBlock(const uint8_t *block, uint32_t available, std::vector<int16_t> &samples,
                          uint32_t *size, uint32_t *count, CQuantiserState *state);
int32_t EncodeByteBlock(std::vector<uint8_t> &output, const uint8_t *bytes, uint32_t *size, uint32_t count,
                        uint32_t flags);
int32_t DecodeByteBlock(const uint8_t *block, uint32_t available, std::vector<uint8_t> &bytes, uint32_t *size,
                        uint32_t *count);

// A zlib stream (level 9, filtered) of the bytes appended to output; its
// size, 0 on failure (output then unchanged).
uint32_t ZlibCompressBlock(std::vector<uint8_t> &output, const uint8_t *bytes, uint32_t count);
// Inflates a zlib stream of length bytes, producing at most limit bytes;
// the count produced, 0 on failure.
uint32_t ZlibDecompressBlock(std::vector<uint8_t> &output, const uint8_t *stream, uint32_t length,
                             uint32_t limit);

// A streaming zlib pair over process-wide streams. The Init calls return
// true when zlib refused; Deflate and Inflate return the total output so
// far (0 on failure); the End calls return 1 on failure, else 0.
bool ZlibStreamDeflateInit(uint8_t *output, int32_t room);
uint32_t ZlibStreamDeflate(const uint8_t *bytes, uint32_t count);
int32_t ZlibStreamDeflateEnd();
bool ZlibStreamInflateInit(uint8_t *output, int32_t room);
uint32_t ZlibStreamInflate(const uint8_t *bytes, uint32_t count);
int32_t ZlibStreamInflateEnd();
