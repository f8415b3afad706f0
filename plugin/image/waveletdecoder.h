// Wavelet image decoder: whole streams into a decoded bitmap, packed 3-byte
// pixels for the image node, and level-by-level decoding for progressive
// display.
#pragma once

#include "waveletbands.h"
#include "waveletimage.h"
#include "waveletstream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Decodes a stream of `length` bytes into width x height pixels of 3 bytes
// (blue, green, red; rows without padding). Grey and palette streams are
// expanded to the same layout. Returns WAVELET_OK or WAVELET_FAILED.
int32_t DecodeRgbImage(const uint8_t *stream, size_t length, int32_t &width, int32_t &height,
                       std::vector<uint8_t> &pixels);

// Decodes into a bitmap of GetDecodedSize bytes (resized here).
int32_t DecodeImage(const uint8_t *stream, size_t length, std::vector<uint8_t> &bitmap);
int32_t DecodeAll(const uint8_t *stream, size_t length, std::vector<uint8_t> &bitmap);

// Working state of level-by-level decoding: the level bitmap's header
// records, the three planes and their zero-tree state, which must survive
// between calls.
struct WaveletLevelBuffer
{
    uint8_t Bitmap[WAVELET_BITMAP_HEADER] = {};
    // Left as they are when resized: each level writes what it reads later.
    std::vector<int16_t, WaveletUncleared<int16_t>> Planes;
    WaveletTreeState Trees[3];
};

// Decodes level `level` once `available` bytes of the stream are present.
// Returns WAVELET_MORE_LEVELS, WAVELET_OK (last level done),
// WAVELET_NEED_INPUT, WAVELET_NOT_PROGRESSIVE or WAVELET_FAILED.
int32_t DecodeLevel(const uint8_t *stream, size_t available, WaveletLevelBuffer &buffer, uint32_t &level);

void PrepareBitmap(CWaveletImage &image, const CWaveletStream &stream, uint8_t *bitmap);
void PrepareLevelBitmap(const CWaveletStream &stream, uint8_t *bitmap, uint32_t level);
