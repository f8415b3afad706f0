// Band quantisation, zero trees and band coding: turns transformed planes
// into coded band segments and back.
#pragma once

#include "waveletstream.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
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
// between bands.
struct WaveletScratch
{
    std::vector<int16_t> Words;
    std::vector<int8_t> Bytes;
    std::vector<int16_t> Work; // working plane of the inverse transform
};
// An allocator whose resize leaves new bytes as they are: the band filling
// writes every flag of a band before any is read, so clearing them first
// would be wasted work on each band.
template <typename T> struct WaveletUncleared : std::allocator<T>
{
    template <typename U> struct rebind
    {
        using other = WaveletUncleared<U>;
    };
    WaveletUncleared() = default;
    template <typename U> WaveletUncleared(const WaveletUncleared<U> &) noexcept {}
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... A> void construct(U *p, A &&...arguments)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(arguments)...);
    }
};
using WaveletFlags = std::vector<uint8_t, WaveletUncleared<uint8_t>>;
// Zero-tree state of one plane while its levels are decoded in order: per
// orientation, for each coefficient of the last decoded level, whether it is
// a zero-tree root or lies below one (its children then carry no symbols).
struct WaveletTreeState
{
    WaveletFlags Below[3];
    WaveletFlags Next;
};
// Decodes the bands of stream level `level` of a plane and, from level 1 on,
// rebuilds the next larger low-pass region: DecodePlaneLevel with the inverse
// of the lossy transform, DecodePlaneLevelReversible with that of the
// reversible one. A level beyond the plane's levels is skipped.
bool DecodePlaneLevel(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position, int32_t level,
                      uint8_t mode, WaveletScratch &scratch, WaveletTreeState &tree);
bool DecodePlaneLevelReversible(CWaveletPlane &plane, const uint8_t *data, size_t end, size_t &position,
                                int32_t level, uint8_t mode, WaveletScratch &scratch, WaveletTreeState &tree);

// Fill a band in row-major order from its decoded symbols. A coefficient
// whose parent is a zero-tree root or lies below one takes no symbol and is
// 0; `parents` holds those flags for the parent band (null for the low band
// and the coarsest detail level) and `flags`, when the next level needs
// them, receives the same for this band. A detail band's symbol q + 1 makes
// a root (0). ReconstructBand dequantises 8-bit symbols over the band's range
// n..p; ReconstructBandReversible stores 16-bit symbols as they are. The
// symbol array holds at least one entry more than `count`. Fail when the
// symbols do not match the band.
bool ReconstructBand(CWaveletPlane &plane, const WaveletBand &band, bool low, int16_t p, int16_t n, int16_t q,
                     const int8_t *symbols, size_t count, const uint8_t *parents, uint8_t *flags);
bool ReconstructBandReversible(CWaveletPlane &plane, const WaveletBand &band, bool low, int16_t q,
                               const int16_t *symbols, size_t count, const uint8_t *parents, uint8_t *flags);
