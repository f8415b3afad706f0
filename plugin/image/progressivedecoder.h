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
#include <vector>

class CWaveletDecoder
{
  public:
    // `pixels` may be null; the decoder then keeps its own (see Pixels()).
    CWaveletDecoder(const uint8_t *stream, uint32_t *pixels);

    void SetAvailable(uint32_t available) { FAvailable = available; }
    // WAVELET_OK (complete), WAVELET_MORE_LEVELS, WAVELET_NEED_INPUT,
    // WAVELET_FAILED or WAVELET_NOT_PROGRESSIVE.
    int32_t Decode();
    int32_t Prepare();
    int32_t DecodeWhole();

    uint16_t Width() const { return FWidth; }
    uint16_t Height() const { return FHeight; }
    const uint32_t *Pixels() const { return FPixels; }

  private:
    uint32_t *FPixels = nullptr;
    std::vector<uint32_t> FOwnedPixels;
    uint16_t FHeight = 0, FWidth = 0;
    uint32_t FAvailable = 0;
    const uint8_t *FStream = nullptr;
    WaveletLevelBuffer FWorking;
    uint32_t FLevelCounter = 0;
    int32_t FTotalLength = 0;
    uint32_t FPaddedHeight = 0, FPaddedWidth = 0;
    bool FDone = false, FHeaderRead = false, FProgressive = false;
    int32_t FFailure = 0; // the error returned once, then on every later call
    CWaveletStream FHeader;
};

// Paints the LL region of planes Y, I, Q (strides in values; chroma planes
// may have subsampling shift `chromaShift`) at scale s into `pixels` of
// width x height, the shown region being (width >> s) x (height >> s).
void RenderPreview(const int16_t *y, const int16_t *i, const int16_t *q, uint32_t stride,
                   uint32_t chromaStride, uint32_t chromaShift, uint32_t *pixels, uint32_t width,
                   uint32_t height, uint32_t shownWidth, uint32_t shownHeight, uint32_t s);
