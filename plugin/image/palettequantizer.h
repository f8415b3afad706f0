// Palette image quantiser: reduces packed 3-byte pixels to at most 256
// colours by greedy variance-minimising box splits over a 64 x 64 x 64
// histogram, and maps every pixel through an exact nearest-colour table.
#pragma once

#include <cstdint>
#include <vector>

// Returns the width x height index image (empty on failure) and fills
// `palette` with 768 bytes: entry i holds 3 bytes in the order pixel byte 2,
// byte 1, byte 0; entries behind the last colour are 0.
std::vector<uint8_t> QuantizeToPalette(const uint8_t *pixels, int32_t width, int32_t height, int32_t colours,
                                       std::vector<uint8_t> &palette);

// Box of histogram cells with its statistics (all sums 64-bit).
struct PaletteBox
{
    uint64_t Error = 0, Count = 0, Sum[3] = {}, SumSquares = 0;
    uint32_t Lower[3] = {}, Upper[3] = {};
};

// The steps, exposed for tests. `histogram` has 64^3 cells addressed
// (a0 * 64 + a1) * 64 + a2.
void BuildPalette(const std::vector<uint32_t> &histogram, uint32_t colours, uint8_t *palette,
                  uint32_t &count);
void ShrinkBox(const std::vector<uint32_t> &histogram, const uint32_t lowerIn[3], const uint32_t upperIn[3],
               uint32_t lowerOut[3], uint32_t upperOut[3]);
void BoxStatistics(const std::vector<uint32_t> &histogram, PaletteBox &box);
uint64_t BoxError(uint64_t count, uint64_t sumSquares, const uint64_t sum[3]);
std::vector<uint8_t> BuildInverseMap(uint32_t count, const uint8_t *palette);
