#pragma once
// Resizing of 32-bit pixel arrays (row by row, top row first) with a
// separable cubic filter whose support widens when the image shrinks. The
// four bytes of a pixel are filtered independently; their order is the
// caller's.

#include <cstdint>
#include <vector>

using CPixelArray = std::vector<uint32_t>;

// Takes over the pixels and returns the array to use: the very same one when
// both sizes are equal, else a new array of newWidth × newHeight pixels.
// Empty when a size is 0, the input does not hold width × height pixels, or
// memory runs out.
CPixelArray ResampleImage(CPixelArray pixels, uint32_t width, uint32_t height, uint32_t newWidth,
                          uint32_t newHeight);
// One pass along the rows: newWidth × height pixels (empty on failure).
CPixelArray ResampleRows(const CPixelArray &pixels, uint32_t width, uint32_t height, uint32_t newWidth);
// One pass along the columns: width × newHeight pixels (empty on failure).
CPixelArray ResampleColumns(const CPixelArray &pixels, uint32_t width, uint32_t height, uint32_t newHeight);
