// Stream kinds without wavelet planes: lossless bytes (pixel bytes coded
// directly) and the palette pyramid (a quantised index image split into a
// decimation pyramid, one coded segment per level).
#pragma once

#include "waveletimage.h"
#include "waveletstream.h"

#include <cstdint>
#include <vector>

bool EncodeLossless(CWaveletImage &image, CWaveletStream &stream);
// Decodes into the bitmap prepared for the stream (`image.Rows` set);
// `bitmap` is its start, of `bitmapSize` bytes.
bool DecodeLossless(CWaveletImage &image, CWaveletStream &stream, uint8_t *bitmap, size_t bitmapSize);
bool EncodePalettePyramid(CWaveletImage &image, CWaveletStream &stream);
bool DecodePalettePyramid(CWaveletImage &image, CWaveletStream &stream);

// Decimation pyramid of a width x height index array (first step reading
// rows with `rowPadding` bytes of padding); `partStarts[j]` is where the
// detail of step j + 1 begins.
void BuildPyramid(uint8_t *indices, std::vector<size_t> &partStarts, uint32_t width, uint32_t height,
                  uint32_t levels, uint32_t rowPadding);
void SplitLevel(uint8_t *array, size_t &partStart, uint32_t rows, uint32_t columns, uint32_t rowPadding);
void MergePyramid(uint8_t *indices, uint32_t width, uint32_t height, uint32_t levels);
void MergeLevel(uint8_t *array, uint32_t rows, uint32_t columns);
// Sizes of the pyramid's levels, level L (the coarsest image) first.
std::vector<size_t> PyramidLevelSizes(uint32_t width, uint32_t height, uint32_t levels);
