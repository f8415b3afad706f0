// Median-cut colour quantiser: reduces 24-bit pixels to a palette of at most
// a given number of colours over a 5-6-5 histogram and maps every pixel to a
// palette index, optionally with serpentine Floyd-Steinberg dithering.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CMedianCutQuantizer
{
  public:
    struct Box
    {
        uint16_t Min[3] = {}, Max[3] = {};
        uint32_t Volume = 0;
        uint32_t ColourCount = 0;
    };

    // `pixels`: rows of 3-byte pixels padded to 4 bytes; `indices`: rows of
    // one byte per pixel padded to 4 bytes; `palette`: 3 bytes per colour in
    // the pixels' byte order (filled unless `useGivenPalette`). Returns the
    // colour count, 0 for a missing pointer or size.
    uint32_t Quantize(const uint8_t *pixels, uint8_t *indices, bool dither, bool useGivenPalette,
                      uint8_t *palette, uint32_t wanted, uint32_t width, uint32_t height);

    // The palette pass, exposed for tests.
    void CountColours();
    void UpdateBox(Box &box);
    void MedianCut();
    void ComputeColour(const Box &box, uint8_t *entry);
    void SelectColours();
    const std::vector<Box> &Boxes() const { return FBoxes; }

  private:
    static size_t Cell(uint32_t c0, uint32_t c1, uint32_t c2) { return size_t(c0) * 2048 + c1 * 32 + c2; }
    void FindNearbyColours(const int32_t corner[3], std::vector<uint32_t> &candidates);
    // The nearest candidate of each of the 128 cells of a block, in cell order.
    void FindBestColours(const int32_t corner[3], const std::vector<uint32_t> &candidates, uint8_t best[128]);
    void FillInverseMap(uint32_t c0, uint32_t c1, uint32_t c2);
    void MapPixels();
    void MapPixelsDithered();

    uint32_t FWidth = 0, FHeight = 0, FWanted = 0;
    uint32_t FInputRowBytes = 0, FInputPadding = 0, FOutputPadding = 0;
    const uint8_t *FPixels = nullptr;
    uint8_t *FIndices = nullptr;
    uint8_t *FPalette = nullptr;
    uint32_t FColourCount = 0;
    std::vector<Box> FBoxes;
    std::vector<int32_t> FErrorLimit; // indexed from -255
    std::vector<uint32_t> FHistogram;
};
