#pragma once
// What the hand-written image readers share: the dimensions they accept and
// taking in the rest of a stream without trusting sizes a file claims.

#include <cstdint>
#include <vector>

class SMStream;

// At most 2^28 pixels, so that a 32-bit image's block stays within 32-bit
// sizes; both sides positive.
inline constexpr int64_t SMIMAGE_MAX_PIXELS = int64_t(1) << 28;
bool SMImageSizeAllowed(int64_t width, int64_t height);

// Reads every byte from the position to the end of the stream. SM_OK,
// SM_ERROR_READ when the stream cannot tell its size or falls short, or
// SM_ERROR_OUT_OF_MEMORY.
int SMReadRestOfStream(SMStream *stream, std::vector<uint8_t> &bytes);
