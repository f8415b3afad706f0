// Progressive wavelet decoder: shows a wavelet image while its stream is
// still arriving. The caller appends bytes to its stream buffer, sets the
// count present and calls Decode again; each call decodes the levels whose
// data is complete and paints a preview enlarged by interpolation into the
// caller's 32-bit pixels (red << 16 | green << 8 | blue). Streams that cannot
// be decoded by level (lossless bytes, reversible colour, palette pyramid,
// grey) are decoded whole once all their bytes are there.
#pragma once

#include "waveletdecoder.h"
#include "waveletstream.h"

#include <cstdint>
#include <functional>
#include <vector>

// The planes a preview is painted from: luminance Y and chroma I and Q, their
// strides in values; the chroma planes may be subsampled by ChromaShift.
struct PreviewPlanes
{
    const int16_t *Y;
    const int16_t *I;
    const int16_t *Q;
    uint32_t Stride;
    uint32_t ChromaStride;
    uint32_t ChromaShift;
};

// The caller's picture: Width x Height pixels, red << 16 | green << 8 | blue.
struct PreviewPicture
{
    uint32_t *Pixels;
    uint32_t Width;
    uint32_t Height;
};

class CWaveletDecoder
{
  public:
    // `pixels` may be null; the decoder then keeps its own (see Pixels()).
    CWaveletDecoder(const uint8_t *stream, uint32_t *pixels);
    // Hands its working planes and own pixels to the next decoder of the
    // thread, which then takes no fresh pages for them.
    ~CWaveletDecoder();
    CWaveletDecoder(const CWaveletDecoder &) = delete;
    CWaveletDecoder &operator=(const CWaveletDecoder &) = delete;

    void SetAvailable(uint32_t available) { FAvailable = available; }
    // With deferred previews, Decode paints no picture itself: PaintPreview
    // paints the newest one when it is wanted, and the finished picture
    // waits too (TakeFinishedRows).
    void SetDeferredPreviews(bool flag) { FDeferPreviews = flag; }
    // WAVELET_OK (complete), WAVELET_MORE_LEVELS, WAVELET_NEED_INPUT,
    // WAVELET_FAILED or WAVELET_NOT_PROGRESSIVE.
    int32_t Decode();
    int32_t Prepare();
    int32_t DecodeWhole();
    // Paints the preview of the levels decoded so far when Decode deferred
    // it, or the finished picture; false when there is none waiting.
    bool PaintPreview();
    // With deferred previews the finished picture waits as well: a caller
    // that keeps pixels of its own form takes it once as rows of 3-byte
    // pixels (blue, green, red), instead of painting and converting it. False
    // when it is not waiting; PaintPreview then gives it, if anything.
    bool TakeFinishedRows(const std::function<void(uint32_t row, const uint8_t *pixels)> &take);

    uint16_t Width() const { return FWidth; }
    uint16_t Height() const { return FHeight; }
    // Width x Height pixels once Decode has shown a picture.
    const uint32_t *Pixels() const { return FPixels; }

  private:
    void PaintLevels();
    void ReleaseWorking();
    PreviewPlanes LevelPlanes() const;

    uint32_t *FPixels = nullptr;
    // Not cleared: every picture painted covers all of it.
    std::vector<uint32_t, WaveletUncleared<uint32_t>> FOwnedPixels;
    uint16_t FHeight = 0, FWidth = 0;
    uint32_t FAvailable = 0;
    const uint8_t *FStream = nullptr;
    WaveletLevelBuffer FWorking;
    uint32_t FLevelCounter = 0;
    int32_t FTotalLength = 0;
    uint32_t FPaddedHeight = 0, FPaddedWidth = 0;
    bool FDone = false, FHeaderRead = false, FProgressive = false;
    bool FDeferPreviews = false, FPreviewWaiting = false, FFinishedWaiting = false, FPainted = false;
    int32_t FFailure = 0; // the error returned once, then on every later call
    CWaveletStream FHeader;
};

// Row r of the full-scale picture of the planes as 3-byte pixels (blue,
// green, red), as the whole decode converts it; false for a chroma layout it
// does not know.
bool PlanesRowToPixels(const PreviewPlanes &planes, uint32_t r, uint32_t width, uint8_t *pixels);

// Paints the LL region of the planes at scale s: its shownWidth x
// shownHeight values are enlarged 2^s times by interpolation (s = 0 paints
// the planes as they are) and the last painted row and column repeated up
// to the picture's edges.
void RenderPreview(const PreviewPlanes &planes, const PreviewPicture &picture, uint32_t shownWidth,
                   uint32_t shownHeight, uint32_t s);
