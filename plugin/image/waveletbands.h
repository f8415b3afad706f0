// Band quantisation, zero trees and band coding: turns transformed planes
// into coded band segments and back.
#pragma once

#include "waveletstream.h"

#include <cstdint>
#include <vector>

// Encoder.
bool EncodePlane(CWaveletPlane &plane);
bool EncodePlaneReversible(CWaveletPlane &plane);
void QuantizePlane(CWaveletPlane &plane);
void BandRange(const CWaveletPlane &plane, const WaveletBand &band, int16_t &p, int16_t &n);
void AdjustRange(int16_t &q, int16_t &p, int16_t &n);
void QuantizeBand(CWaveletPlane &plane, const WaveletBand &band, int16_t p, int16_t n, int16_t q, int16_t t);
void QuantizeBandWeighted(CWaveletPlane &plane, const WaveletBand &band, int32_t depth, int16_t p, int16_t n,
                          int16_t q, int16_t t);
void BuildZeroTrees(CWaveletPlane &plane);
bool EncodePlaneLevel(CWaveletPlane &plane, std::vector<uint8_t> &out, int32_t level, uint8_t mode);
bool EncodeBand(CWaveletPlane &plane, std::vector<uint8_t> &out, int32_t level, int32_t orientation,
                uint8_t mode);
bool EncodeStreamBands(CWaveletStream &stream);
bool EncodeStreamBandsReversible(CWaveletStream &stream);

// Decoder. Reads coded data in data[position .. end); `scratch` is reused
// between bands. `reversible` selects the inverse family.
struct WaveletScratch
{
    std::vector<int16_t> Words;
    std::vector<int8_t> Bytes;
    std::vector<int16_t> Work; // working plane of the inverse transform
};
// Zero-tree state of one plane while its levels are decoded in order: per
// orientation, for each coefficient of the last decoded level, whether it is
// a zero-tree root or lies below one (its children then carry no symbols).
struct WaveletTreeState
{
    std::vector<uint8_t> Below[3];
    std::vector<uint8_t> Next;
};
bool DecodePlaneLevel(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position, int32_t level,
                      uint8_t mode, bool reversible, WaveletScratch &scratch, WaveletTreeState &tree);
