#pragma once
// The band form of a sample block: an integer Haar decomposition into five
// bands of differences and one of averages, optionally quantised per
// quarter of each band with power-of-two steps chosen from the band's
// statistics and the quality, each band stored in its own byte block at two
// bytes per value.

#include <cstdint>
#include <vector>

constexpr uint32_t SCB_BANDS = 6;
constexpr uint32_t SCB_PARTS = 4;
constexpr uint32_t SCB_MIN_LENGTH = 256;

// The padded length L of n samples: the smallest power of two that is at
// least 256 and at least n.
uint32_t BandLength(uint32_t n);

// EncodeBandBlock's answer for samples whose averages or differences leave
// the 16-bit range the bands store: nothing is written, and the caller codes
// the block in another form.
constexpr int32_t SCB_OUT_OF_RANGE = 1;

// The whole block (header included) appended to output. 0, -1 when memory
// runs out, or SCB_OUT_OF_RANGE.
int32_t EncodeBandBlock(std::vector<uint8_t> &output, const int16_t *samples, uint32_t *size, uint32_t count,
                        uint32_t flags);
// 0, or -1 for a damaged block.
int32_t DecodeBandBlock(const uint8_t *block, uint32_t available, std::vector<int16_t> &samples,
                        uint32_t *size, uint32_t *count);
