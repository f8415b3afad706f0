// Wavelet image encoder: quality-indexed quantiser steps and dead zones, the
// choice of levels and coding path, and the size-targeting search.
#pragma once

#include "waveletimage.h"
#include "waveletstream.h"

#include <cstdint>
#include <vector>

struct WaveletPlaneParams
{
    int16_t Q[WAVELET_BANDS] = {};
    int16_t T[WAVELET_BANDS] = {};
    uint16_t Discarded = 0;
    uint16_t Shift = 0;
};

// Encoding modes.
constexpr uint32_t WAVELET_FIXED_QUALITY = 1;
constexpr uint32_t WAVELET_FIXED_QUALITY_SUBSAMPLED = 2;
constexpr uint32_t WAVELET_TARGET_RATIO = 3;
constexpr uint32_t WAVELET_TARGET_SIZE = 5;
constexpr uint32_t WAVELET_PALETTE_PYRAMID = 7;
constexpr uint32_t WAVELET_LOSSLESS_BYTES = 8;
constexpr uint32_t WAVELET_LOSSLESS_WAVELET = 9;

// Where the pixels come from: the rows of the image record, or separate
// 4-byte pixels that are turned into a 24-bit image first.
constexpr uint32_t WAVELET_INPUT_IMAGE_RECORD = 0;
constexpr uint32_t WAVELET_INPUT_SEPARATE_PIXELS = 3;

struct WaveletEncodeParams
{
    // Image record (see LoadImage) and its size in bytes.
    const uint8_t *ImageRecord = nullptr;
    size_t ImageRecordSize = 0;
    // 4-byte pixels, rows without padding, for WAVELET_INPUT_SEPARATE_PIXELS.
    const uint8_t *Pixels = nullptr;
    // The stream is written here (it grows as needed).
    std::vector<uint8_t> *Output = nullptr;
    // Signed weights per pixel (width x height) or null.
    const int8_t *WeightMap = nullptr;
    // Bytes of the stream written; for WAVELET_TARGET_SIZE the wanted size on entry.
    int32_t ResultSize = 0;
    uint32_t InputKind = WAVELET_INPUT_IMAGE_RECORD;
    uint32_t EncodingMode = WAVELET_FIXED_QUALITY;
    int32_t Width = 0, Height = 0;
    uint32_t BitsPerPixel = 0;
    int32_t Quality = 0;
    int32_t TargetRatio = 0;
    uint8_t CodingMode = 1;
    uint8_t ColourTransform = 1;
    uint32_t Levels = 0;
    WaveletPlaneParams Planes[3];
    uint8_t Reserved = 0;
    uint32_t PaletteBits = 8;
};

// Codes width x height pixels of 3 bytes (blue, green, red; rows without
// padding) at quality 0..100 into a new stream. Returns WAVELET_OK, or a
// negative code with `stream` left empty.
int32_t EncodeRgbImage(int32_t width, int32_t height, const uint8_t *pixels, int32_t quality,
                       std::vector<uint8_t> &stream);

int32_t EncodeImage(WaveletEncodeParams &params);
void SetQuantizers(WaveletEncodeParams &params);
int32_t EncodeOnce(WaveletEncodeParams &params);
bool SetupPlanes(CWaveletStream &stream, const WaveletEncodeParams &params);
