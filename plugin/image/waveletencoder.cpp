/*
 * Codes images into streams. EncodeRgbImage wraps packed pixels in an image record and calls
 * EncodeImage, which derives the number of levels from the image size and fills the quantiser
 * settings for the chosen mode. EncodeOnce then does one complete pass: load the record, set up
 * the planes, convert the colours, code the bands and write the result to params.Output. The
 * target modes repeat that pass with changing quality until the compression ratio is close enough.
 * The settings pass through WaveletEncodeParams, where SetQuantizers must run before
 * ApplySubsampling.
 */
#include "waveletencoder.h"

#include "colourconversion.h"
#include "losslessmodes.h"
#include "waveletbands.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Quantiser steps by quality row (row 11 serves quality 99), plane and band
// k = 3d + o (d = 0 finest; the LL band of five levels is k = 15).
const int16_t WAVELET_STEP_TABLE[12][3][16] = {
    {{4, 4, 0, 4, 4, 0, 6, 6, 4, 8, 8, 6, 8, 8, 8, 30},
     {0, 0, 0, 4, 4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8},
     {0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8}},
    {{4, 4, 0, 8, 8, 4, 10, 10, 8, 12, 12, 10, 16, 16, 12, 30},
     {4, 4, 0, 4, 4, 0, 4, 4, 4, 4, 4, 4, 6, 6, 6, 15},
     {0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 6, 6, 6, 15}},
    {{6, 6, 0, 10, 10, 6, 12, 12, 10, 16, 16, 16, 24, 24, 24, 35},
     {4, 4, 0, 4, 4, 0, 6, 6, 4, 6, 6, 6, 8, 8, 6, 20},
     {0, 0, 0, 4, 4, 0, 6, 6, 4, 6, 6, 6, 8, 8, 6, 20}},
    {{6, 6, 0, 11, 11, 7, 14, 14, 13, 20, 20, 20, 27, 27, 27, 37},
     {4, 4, 0, 4, 4, 0, 6, 6, 4, 7, 7, 7, 9, 9, 7, 20},
     {0, 0, 0, 4, 4, 0, 6, 6, 4, 7, 7, 7, 9, 9, 7, 20}},
    {{6, 6, 0, 12, 12, 6, 16, 16, 16, 24, 24, 24, 30, 30, 30, 40},
     {4, 4, 0, 4, 4, 0, 6, 6, 4, 8, 8, 8, 10, 10, 10, 20},
     {0, 0, 0, 4, 4, 0, 6, 6, 4, 8, 8, 8, 10, 10, 10, 20}},
    {{6, 6, 0, 12, 12, 6, 20, 20, 20, 28, 28, 28, 38, 38, 38, 50},
     {4, 4, 0, 6, 6, 0, 8, 8, 8, 12, 12, 12, 16, 16, 16, 30},
     {0, 0, 0, 4, 4, 0, 8, 8, 4, 12, 12, 8, 16, 16, 12, 24}},
    {{8, 8, 2, 16, 16, 8, 24, 24, 20, 36, 36, 36, 48, 48, 48, 60},
     {4, 4, 0, 8, 6, 2, 12, 12, 8, 22, 22, 20, 30, 30, 30, 40},
     {0, 0, 0, 4, 4, 2, 8, 8, 4, 12, 12, 8, 24, 24, 24, 30}},
    {{12, 12, 6, 20, 20, 14, 30, 30, 24, 50, 50, 50, 76, 76, 76, 100},
     {4, 4, 0, 8, 6, 4, 14, 14, 10, 22, 22, 20, 34, 34, 30, 50},
     {0, 0, 0, 6, 6, 3, 12, 12, 8, 20, 20, 16, 26, 26, 26, 46}},
    {{20, 20, 16, 36, 36, 30, 48, 48, 44, 60, 60, 60, 80, 80, 80, 100},
     {8, 8, 4, 12, 12, 8, 24, 24, 24, 38, 38, 38, 48, 48, 48, 60},
     {8, 8, 4, 8, 8, 4, 24, 24, 24, 36, 36, 36, 48, 48, 48, 60}},
    {{30, 30, 28, 44, 44, 44, 56, 56, 56, 76, 76, 76, 90, 90, 90, 100},
     {12, 12, 8, 12, 12, 8, 40, 40, 40, 50, 50, 50, 60, 60, 60, 70},
     {12, 12, 8, 12, 12, 8, 40, 40, 40, 50, 50, 50, 60, 60, 60, 70}},
    {{42, 42, 40, 70, 70, 60, 96, 96, 96, 98, 98, 98, 99, 99, 99, 100},
     {30, 30, 28, 50, 50, 50, 60, 60, 60, 80, 80, 80, 96, 96, 96, 97},
     {22, 22, 18, 36, 36, 36, 50, 50, 50, 70, 70, 70, 96, 96, 96, 97}},
    {{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
};

// Dead-zone thresholds by quality row (row 10 serves quality 99).
const int16_t WAVELET_THRESHOLD_TABLE[11][3][16] = {
    {{190, 190, 190, 170, 170, 170, 160, 160, 160, 150, 150, 150, 120, 120, 120, 50},
     {190, 190, 190, 170, 170, 170, 160, 160, 160, 150, 150, 150, 120, 120, 120, 50},
     {190, 190, 190, 170, 170, 170, 160, 160, 160, 150, 150, 150, 120, 120, 120, 50}},
    {{80, 80, 80, 70, 70, 70, 60, 60, 60, 55, 55, 55, 40, 40, 40, 25},
     {80, 80, 80, 70, 70, 70, 60, 60, 60, 55, 55, 55, 40, 40, 40, 25},
     {80, 80, 80, 70, 70, 70, 60, 60, 60, 55, 55, 55, 40, 40, 40, 25}},
    {{43, 43, 43, 38, 38, 38, 30, 30, 30, 24, 24, 24, 19, 19, 19, 15},
     {43, 43, 43, 38, 38, 38, 30, 30, 30, 24, 24, 24, 19, 19, 19, 15},
     {43, 43, 43, 38, 38, 38, 30, 30, 30, 24, 24, 24, 19, 19, 19, 15}},
    {{38, 38, 38, 32, 32, 32, 25, 25, 25, 19, 19, 19, 16, 16, 16, 10},
     {38, 38, 38, 32, 32, 32, 25, 25, 25, 19, 19, 19, 16, 16, 16, 10},
     {38, 38, 38, 32, 32, 32, 25, 25, 25, 19, 19, 19, 16, 16, 16, 10}},
    {{33, 33, 33, 25, 25, 25, 20, 20, 20, 15, 15, 15, 15, 15, 15, 5},
     {33, 33, 33, 25, 25, 25, 20, 20, 20, 15, 15, 15, 15, 15, 15, 5},
     {33, 33, 33, 25, 25, 25, 20, 20, 20, 15, 15, 15, 15, 15, 15, 5}},
    {{25, 25, 25, 23, 23, 23, 15, 15, 15, 10, 10, 10, 7, 7, 7, 5},
     {26, 26, 26, 23, 23, 23, 15, 15, 15, 10, 10, 10, 7, 7, 7, 5},
     {27, 27, 27, 23, 23, 23, 15, 15, 15, 10, 10, 10, 7, 7, 7, 5}},
    {{19, 19, 19, 16, 16, 16, 13, 13, 13, 10, 10, 10, 6, 6, 6, 5},
     {20, 20, 20, 17, 17, 17, 13, 13, 13, 10, 10, 10, 6, 6, 6, 5},
     {20, 20, 20, 17, 17, 17, 13, 13, 13, 10, 10, 10, 6, 6, 6, 5}},
    {{14, 14, 14, 12, 12, 12, 10, 10, 10, 10, 10, 10, 6, 6, 6, 4},
     {14, 14, 14, 12, 12, 12, 10, 10, 10, 10, 10, 10, 6, 6, 6, 4},
     {14, 14, 14, 12, 12, 12, 10, 10, 10, 10, 10, 10, 6, 6, 6, 4}},
    {{11, 11, 11, 9, 9, 9, 8, 8, 8, 7, 7, 7, 5, 5, 5, 3},
     {12, 12, 12, 9, 9, 9, 8, 8, 8, 7, 7, 7, 5, 5, 5, 3},
     {11, 11, 11, 9, 9, 9, 8, 8, 8, 7, 7, 7, 5, 5, 5, 3}},
    {{6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2},
     {7, 7, 7, 5, 5, 5, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2},
     {6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 4, 4, 2, 2, 2, 2}},
    {{0}, {0}, {0}},
};

// Bands beyond the sixteenth only occur with deeper decompositions; they
// take the value of the last column.
int16_t TableValue(const int16_t (&row)[16], int32_t band)
{
    // Only the upper end is clamped, so `band` must not be negative.
    return row[std::min(band, 15)];
}

// Number of finest levels to drop in each of the three planes, for qualities from From upwards.
struct DiscardRow
{
    int32_t From;
    uint16_t Counts[3];
};

// Sorted by falling From, because SetQuantizers takes the first row that fits: quality 60 skips
// 99, 95 and 85 and uses the row of 50, {0, 2, 2}. The final row with From 0 catches whatever is
// left.
const DiscardRow WAVELET_DISCARD_TABLE[] = {
    {99, {0, 0, 0}}, {95, {0, 1, 1}}, {85, {0, 1, 2}}, {50, {0, 2, 2}}, {40, {0, 2, 3}},
    {20, {0, 3, 3}}, {10, {0, 3, 4}}, {7, {1, 3, 4}},  {3, {1, 4, 4}},  {0, {2, 4, 4}},
};

// Builds a 24-bit image record from 4-byte pixels.
bool ConvertToRgb24(WaveletEncodeParams &params, std::vector<uint8_t> &record)
{
    const uint32_t width = static_cast<uint32_t>(params.Width), height = static_cast<uint32_t>(params.Height);
    const size_t row = 3 * size_t(width) + RowPadding(3 * width);
    try {
        // The zero fill also sets the padding at the end of each row, which the pixel loop does
        // not touch.
        record.assign(WAVELET_RECORD_HEADER + row * height, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const uint32_t words[11] = {40, width, height, 0, 24, 0, 0, 0, 0, 0, 0};
    // Written byte by byte in little-endian order, so the record does not depend on the byte order
    // of the machine.
    for (int i = 0; i < 11; ++i)
        PutU32LE(record.data() + 4 * i, words[i]);
    // Takes the first three bytes of each 4-byte pixel and drops the fourth. Source rows have no
    // padding, the record's rows do.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&record[WAVELET_RECORD_HEADER + y * row + 3 * x],
                        params.Pixels + 4 * (size_t(y) * width + x), 3);
    // `params` merely points into the caller's vector, which has to stay alive and unresized until
    // the encode is done.
    params.ImageRecord = record.data();
    params.ImageRecordSize = record.size();
    params.BitsPerPixel = 24;
    return true;
}

// Runs after SetQuantizers, which sets Shift back to 0 and fills Discarded. Storing planes 1 and 2
// at reduced size already removes their finest detail, so one level fewer is discarded: at quality
// 50 the count goes from 2 to 1. The test for 0 keeps the unsigned count from wrapping.
void ApplySubsampling(WaveletEncodeParams &params)
{
    for (int c = 1; c < 3; ++c) {
        if (params.Planes[c].Discarded > 0)
            --params.Planes[c].Discarded;
        params.Planes[c].Shift = 1;
    }
}

} // namespace

void SetQuantizers(WaveletEncodeParams &params)
{
    const int32_t quality = params.Quality;
    // Quality 100 has no table row and leaves the settings as they are; EncodeOnce sends it to the
    // lossless byte coder.
    if (quality < 0 || quality >= 100)
        return;
    // The tens digit selects a table row and the units digit the position between it and the next.
    // Row 9 still has a successor in both tables.
    const int32_t row = quality / 10, fraction = quality % 10;
    // Index of the last band, not a count: 17 for five levels. TableValue lets indexes 16 and 17
    // reuse column 15.
    const int32_t bands = 3 * static_cast<int32_t>(params.Levels) + 2;
    for (int c = 0; c < 3; ++c) {
        WaveletPlaneParams &plane = params.Planes[c];
        for (int32_t k = 0; k <= bands && k < WAVELET_BANDS; ++k) {
            // Quality 99 takes its rows unblended: steps of 100 and thresholds of 0.
            if (quality == 99) {
                plane.Q[k] = TableValue(WAVELET_STEP_TABLE[11][c], k);
                plane.T[k] = TableValue(WAVELET_THRESHOLD_TABLE[10][c], k);
                continue;
            }
            const int32_t qa = TableValue(WAVELET_STEP_TABLE[row][c], k),
                          qb = TableValue(WAVELET_STEP_TABLE[row + 1][c], k);
            const int32_t ta = TableValue(WAVELET_THRESHOLD_TABLE[row][c], k),
                          tb = TableValue(WAVELET_THRESHOLD_TABLE[row + 1][c], k);
            // Linear blend in integers, truncated towards zero. For quality 57, plane 0 and k = 3
            // the step is 12 + (16 - 12) * 7 / 10 = 14, and the threshold is 23 + (16 - 23) * 7 /
            // 10 = 19.
            plane.Q[k] = static_cast<int16_t>(qa + (qb - qa) * fraction / 10);
            plane.T[k] = static_cast<int16_t>(ta + (tb - ta) * fraction / 10);
        }
        plane.Shift = 0;
    }
    for (const DiscardRow &entry : WAVELET_DISCARD_TABLE)
        if (quality >= entry.From) {
            // Small images have few levels, so the table's count is capped at the number that
            // exists.
            for (int c = 0; c < 3; ++c)
                params.Planes[c].Discarded =
                    std::min<uint16_t>(entry.Counts[c], static_cast<uint16_t>(params.Levels));
            break;
        }
}

// Prepares the stream and its planes for one pass. Returns false when memory runs out or when a
// plane's subsampling asks for more levels than the image has.
bool SetupPlanes(CWaveletStream &stream, const WaveletEncodeParams &params)
{
    stream.Levels = static_cast<uint16_t>(params.Levels);
    stream.PadSize();
    try {
        // Reserves the raw padded size plus some room, to spare the coder repeated reallocation;
        // it is not a limit on the output.
        stream.CodedBuffer.reserve(
            size_t(stream.BitsPerPixel / 8) * stream.PaddedWidth * stream.PaddedHeight + 1024);
        if (params.WeightMap) {
            // Padded by repeating the last column and row, like the planes.
            stream.MaskCopy.assign(size_t(stream.PaddedWidth) * stream.PaddedHeight, 0);
            for (uint32_t y = 0; y < stream.PaddedHeight; ++y)
                for (uint32_t x = 0; x < stream.PaddedWidth; ++x)
                    stream.MaskCopy[size_t(y) * stream.PaddedWidth + x] =
                        params.WeightMap[size_t(std::min<uint32_t>(y, stream.Height - 1)) * stream.Width +
                                         std::min<uint32_t>(x, stream.Width - 1)];
            // Points into MaskCopy, as do the planes' masks below, so MaskCopy must not be resized
            // while the stream is being coded.
            stream.Mask = stream.MaskCopy.data();
        }
        for (int32_t p = 0; p < stream.PlaneCount(); ++p) {
            CWaveletPlane &plane = stream.Planes[p];
            const WaveletPlaneParams &source = params.Planes[p];
            plane.SubsamplingShift = source.Shift;
            plane.Discarded = source.Discarded;
            // Each subsampling step uses up one level, so an image without levels cannot hold
            // subsampled planes.
            if (plane.SubsamplingShift > stream.Levels)
                return false;
            // Has to follow the assignment of SubsamplingShift and come before the uses of
            // plane.Levels and plane.Area below.
            stream.SetPlaneGeometry(plane);
            // Capped a second time, now against the plane's own levels, which can be fewer than
            // the stream's when it is subsampled.
            plane.Discarded = std::min(plane.Discarded, plane.Levels);
            for (int32_t k = 0; k <= 3 * plane.Levels + 2 && k < WAVELET_BANDS; ++k) {
                plane.Q[k] = source.Q[k];
                plane.Threshold[k] = source.T[k];
            }
            plane.ZeroTreeMark = stream.CodingMode == WAVELET_CODING_SYMBOLS16 ? 16383 : -126;
            plane.OwnedBuffer.assign(plane.Area, 0);
            plane.Coefficients = plane.OwnedBuffer.data();
            plane.Mask = stream.Mask;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Builds the image and the stream afresh, so the target search can call it repeatedly with new
// settings. It changes only Output and ResultSize in `params`.
int32_t EncodeOnce(WaveletEncodeParams &params)
{
    CWaveletImage image;
    if (!LoadImage(image, params.ImageRecord, params.ImageRecordSize))
        return WAVELET_BAD_IMAGE;
    const bool colour = IsColour(image) != 0;
    CWaveletStream stream(image.Width, image.Height, image.BitsPerPixel, colour ? 1 : 0, params.CodingMode,
                          params.Reserved);
    if (!SetupPlanes(stream, params))
        return WAVELET_FAILED;
    const int32_t w = image.Width, h = image.Height;
    const int32_t W = static_cast<int32_t>(stream.PaddedWidth), H = static_cast<int32_t>(stream.PaddedHeight);
    const uint8_t *rows = image.WorkingRows.data();
    bool ok;
    // Tested first, so quality 100 gives lossless output in the fixed quality modes too.
    if (params.EncodingMode == WAVELET_LOSSLESS_BYTES || params.Quality == 100) {
        ok = EncodeLossless(image, stream);
    } else if (params.ColourTransform == WAVELET_COLOUR_PALETTE_PYRAMID) {
        // In this mode Quality carries the palette bits that EncodeImage put there, and they
        // travel in the stream's BitsPerPixel field.
        stream.BitsPerPixel = static_cast<uint16_t>(params.Quality & 0xFFFF);
        ok = EncodePalettePyramid(image, stream);
    } else if (params.EncodingMode == WAVELET_LOSSLESS_WAVELET) {
        CWaveletPlane *planes = stream.Planes;
        if (colour)
            RgbToReversible(planes[0].Coefficients, planes[1].Coefficients, planes[2].Coefficients, rows, W,
                            w, h, image.RowPadding24, H);
        else
            GreyToPlane(planes[0].Coefficients, rows, W, w, h, image.RowPadding8, H);
        // Tells the decoder to use the reversible inverse transform; DecodePlanes chooses its
        // level decoder by this value.
        stream.ColourTransform = WAVELET_COLOUR_REVERSIBLE;
        ok = EncodeStreamBandsReversible(stream);
    } else {
        CWaveletPlane *planes = stream.Planes;
        if (!colour)
            GreyToPlane(planes[0].Coefficients, rows, W, w, h, image.RowPadding8, H);
        else if (planes[1].SubsamplingShift == 1 && planes[2].SubsamplingShift == 1)
            RgbToYiqSubsampled(planes[0].Coefficients, planes[1].Coefficients, planes[2].Coefficients, rows,
                               W, w, h, image.RowPadding24, H);
        else
            RgbToYiq(planes[0].Coefficients, planes[1].Coefficients, planes[2].Coefficients, rows, W, w, h,
                     image.RowPadding24, H);
        ok = EncodeStreamBands(stream);
    }
    if (!ok)
        return WAVELET_FAILED;
    // Output is replaced only after coding has succeeded. The header comes last because it records
    // data sizes that are known only then.
    params.Output->clear();
    stream.WriteHeader(*params.Output);
    params.ResultSize = static_cast<int32_t>(params.Output->size());
    return WAVELET_OK;
}

int32_t EncodeImage(WaveletEncodeParams &params)
{
    // The quality limit does not apply to the palette mode, which overwrites Quality with
    // PaletteBits further down.
    if (!params.Output || params.Width <= 0 || params.Height <= 0 || params.Width > 65535 ||
        params.Height > 65535 || params.Quality < 0 ||
        (params.Quality > 100 && params.EncodingMode != WAVELET_PALETTE_PYRAMID))
        return WAVELET_BAD_IMAGE;
    const int32_t w = params.Width, h = params.Height;
    // The smaller side decides: 120 x 50 fails the first test and gets 4 levels. Sides of 7 to 11
    // end up with 1 level.
    if (w > 99 && h > 99)
        params.Levels = 5;
    else if (w >= 45 && h >= 45)
        params.Levels = 4;
    else if (w >= 23 && h >= 23)
        params.Levels = 3;
    else if (w >= 12 && h >= 12)
        params.Levels = 2;
    else if (w < 7 || h < 7) {
        // Too small for even one transform level, so the requested mode is overridden.
        params.EncodingMode = WAVELET_LOSSLESS_BYTES;
        params.Levels = 0;
    } else
        params.Levels = 1;

    // Declared at function scope because params.ImageRecord points into it during all the passes
    // below.
    std::vector<uint8_t> converted;
    if (params.InputKind == WAVELET_INPUT_SEPARATE_PIXELS) {
        if (!params.Pixels || !ConvertToRgb24(params, converted))
            return WAVELET_FAILED;
    }
    switch (params.EncodingMode) {
    case WAVELET_FIXED_QUALITY:
        SetQuantizers(params);
        // This mode keeps the tables' steps and thresholds but codes all levels of full-size
        // planes, so the discard counts just set are cleared.
        for (WaveletPlaneParams &plane : params.Planes) {
            plane.Discarded = 0;
            plane.Shift = 0;
        }
        return EncodeOnce(params);
    case WAVELET_FIXED_QUALITY_SUBSAMPLED:
        SetQuantizers(params);
        ApplySubsampling(params);
        return EncodeOnce(params);
    case WAVELET_PALETTE_PYRAMID:
        params.Quality = static_cast<int32_t>(params.PaletteBits);
        params.ColourTransform = WAVELET_COLOUR_PALETTE_PYRAMID;
        return EncodeOnce(params);
    case WAVELET_LOSSLESS_BYTES:
        return EncodeOnce(params);
    case WAVELET_LOSSLESS_WAVELET:
        // 99 rather than 100, since EncodeOnce would send 100 to the byte coder. At 99 no level is
        // discarded and no plane is subsampled.
        params.Quality = 99;
        SetQuantizers(params);
        params.CodingMode = WAVELET_CODING_SYMBOLS16;
        return EncodeOnce(params);
    case WAVELET_TARGET_RATIO:
    case WAVELET_TARGET_SIZE: {
        const uint32_t bits = params.BitsPerPixel == 8 ? 8 : 24;
        // Uncompressed size, with rows rounded up to 4 bytes: a width of 5 at 24 bits gives 15,
        // then 16. For 100 x 50 the result is 300 * 50 + 1078 = 16078.
        const int64_t raw = int64_t((uint64_t(w) * bits / 8 + 3) / 4 * 4) * h + 1078;
        int64_t target = params.TargetRatio;
        if (params.EncodingMode == WAVELET_TARGET_SIZE) {
            // A wanted size of 0 gives no ratio to aim at.
            if (params.ResultSize <= 0)
                return WAVELET_FAILED;
            // ResultSize is the wanted size on entry, but EncodeOnce overwrites it with the actual
            // one, so the ratio has to be taken before the loop. A raw size of 16078 and a wanted
            // 2000 give a target of 8.
            target = raw / params.ResultSize;
        }
        // Bisection over quality: 50 is tried first, then 25 or 75. The midpoint never reaches 0
        // or 100, so the lossless route is not entered, and at most seven passes are needed.
        int32_t quality = 50, low = 0, high = 100;
        int64_t achieved = 0;
        int32_t code = WAVELET_FAILED;
        // At least one pass, so that a target of 1 or less still yields a stream.
        do {
            params.Quality = quality;
            SetQuantizers(params);
            ApplySubsampling(params);
            code = EncodeOnce(params);
            if (code != WAVELET_OK)
                return code;
            achieved = raw / std::max(params.ResultSize, 1);
            // Higher quality means a lower ratio. A ratio at or below the target therefore moves
            // the upper bound down, and one above it raises the lower bound.
            if (achieved <= target)
                high = quality;
            else
                low = quality;
            // The stream in Output comes from the pass just made; this new quality matters only if
            // the loop goes on, which it does not once the ratio is one off the target or the
            // bounds are adjacent.
            quality = (low + high) / 2;
        } while (high > low + 1 && achieved != target + 1 && achieved != std::max<int64_t>(target - 1, 0));
        return code;
    }
    default:
        return WAVELET_FAILED;
    }
}

int32_t EncodeRgbImage(int32_t width, int32_t height, const uint8_t *pixels, int32_t quality,
                       std::vector<uint8_t> &stream)
{
    stream.clear();
    // Repeats EncodeImage's limits because the record is sized and filled from these values before
    // that call.
    if (!pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535 || quality < 0 ||
        quality > 100)
        return WAVELET_BAD_IMAGE;
    // The pixels go straight into a 24-bit image record: the same image the
    // 4-byte conversion would build, without the intermediate copy.
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    const size_t row = 3 * size_t(w) + RowPadding(3 * w);
    std::vector<uint8_t> record;
    try {
        record.resize(WAVELET_RECORD_HEADER + row * h);
    } catch (const std::bad_alloc &) {
        return WAVELET_FAILED;
    }
    const uint32_t header[11] = {44, w, h, 1, 24, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 11; ++i)
        PutU32LE(record.data() + 4 * i, header[i]);
    // Input rows are packed without gaps, so each is copied to its padded place in the record.
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *out = record.data() + WAVELET_RECORD_HEADER + y * row;
        std::memcpy(out, pixels + size_t(y) * w * 3, size_t(w) * 3);
        std::memset(out + size_t(w) * 3, 0, row - size_t(w) * 3);
    }
    WaveletEncodeParams params;
    params.ImageRecord = record.data();
    params.ImageRecordSize = record.size();
    params.Output = &stream;
    // Fixed quality without subsampling. Quality 100, or a side under 7 pixels, still leads to the
    // lossless byte coder.
    params.EncodingMode = WAVELET_FIXED_QUALITY;
    params.Width = width;
    params.Height = height;
    params.BitsPerPixel = 24;
    params.Quality = quality;
    params.CodingMode = WAVELET_CODING_ADAPTIVE8;
    params.ColourTransform = WAVELET_COLOUR_YIQ;
    const int32_t code = EncodeImage(params);
    // The caller gets either a complete stream or an empty one.
    if (code != WAVELET_OK)
        stream.clear();
    return code;
}
