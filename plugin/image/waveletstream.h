// Wavelet stream: the self-describing byte stream of a wavelet-coded image,
// its header, the per-plane coder state both directions build around it, the
// markers that close coded segments and the size queries on a raw stream.
#pragma once

#include "arithmeticcoder.h"
#include "byteorder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Result codes of the image coder.
constexpr int32_t WAVELET_OK = 0;
constexpr int32_t WAVELET_FAILED = -1;
constexpr int32_t WAVELET_MORE_LEVELS = 10;
constexpr int32_t WAVELET_NEED_INPUT = 11;
constexpr int32_t WAVELET_NOT_PROGRESSIVE = -19;
constexpr int32_t WAVELET_UNKNOWN_STREAM = -21;
constexpr int32_t WAVELET_BAD_IMAGE = -22;

// Coding modes of a stream: how its band symbols are coded.
constexpr uint8_t WAVELET_CODING_ADAPTIVE8 = 1;
constexpr uint8_t WAVELET_CODING_LOSSLESS_BYTES = 2;
constexpr uint8_t WAVELET_CODING_SYMBOLS16 = 3;
constexpr uint8_t WAVELET_CODING_STATIC8 = 5;
// Colour transforms: luminance and two chrominance planes, the reversible
// transform of lossless coding, the palette pyramid.
constexpr uint8_t WAVELET_COLOUR_YIQ = 1;
constexpr uint8_t WAVELET_COLOUR_REVERSIBLE = 2;
constexpr uint8_t WAVELET_COLOUR_PALETTE_PYRAMID = 100;

constexpr int32_t WAVELET_MAX_LEVELS = 9;
constexpr int32_t WAVELET_BANDS = 31;
constexpr uint16_t WAVELET_LOSSLESS_HEADER = 60;
constexpr size_t WAVELET_BITMAP_HEADER = 64; // file and info header records
constexpr size_t WAVELET_GREY_PIXEL_OFFSET = 1088;
// Largest image a reader accepts: far beyond any texture, small enough that a
// damaged size field cannot demand gigabytes of planes.
constexpr uint64_t WAVELET_MAX_PIXELS = uint64_t(1) << 26;

// One colour plane: its coder, coefficient array and per-band values
// (band k = 3d + o for depth d, 0 the finest, and orientation o; LL = 3n).
class CWaveletPlane
{
  public:
    CArithmeticCoder Coder;
    int16_t *Coefficients = nullptr;
    int16_t Offset = 128;
    uint16_t SubsamplingShift = 0;
    uint32_t LevelSizes[11] = {};
    std::vector<int16_t> OwnedBuffer;
    const int8_t *Mask = nullptr; // weight map on the padded pixel grid, or null
    uint32_t Width = 0, Height = 0;
    uint32_t Area = 0;
    uint16_t Levels = 5;
    uint16_t Discarded = 0;
    int16_t Q[WAVELET_BANDS] = {};
    int16_t Threshold[WAVELET_BANDS] = {};
    int16_t N[WAVELET_BANDS] = {};
    int16_t P[WAVELET_BANDS] = {};
    int32_t ZeroTreeMark = -126;
};

// Placement of one band inside its plane.
struct WaveletBand
{
    uint32_t Row = 0, Column = 0, Width = 0, Height = 0;
};
WaveletBand BandGeometry(const CWaveletPlane &plane, int32_t depth, int32_t orientation);
WaveletBand LowBandGeometry(const CWaveletPlane &plane);

class CWaveletStream
{
  public:
    // For encoding.
    CWaveletStream(uint16_t width, uint16_t height, uint16_t bits, uint16_t colour, uint8_t codingMode,
                   uint8_t reserved);
    // For decoding: everything else comes from ReadHeader.
    CWaveletStream();

    void PadSize();
    // Appends the header and the coded data to `output`.
    bool WriteHeader(std::vector<uint8_t> &output);
    // Reads and checks the header of a stream of which `size` bytes are present.
    bool ReadHeader(const uint8_t *stream, size_t size);
    uint32_t TotalLength() const { return static_cast<uint32_t>(HeaderLength) + ReservedLength; }
    bool AllocatePlanes();
    // Progressive decoding: the planes live in the caller's array of
    // 3 x padded width x padded height values.
    void AssignPlanes(int16_t *buffer);
    void ReleasePlanes();
    int32_t PlaneCount() const { return ColourFlag ? 3 : 1; }
    void SetPlaneGeometry(CWaveletPlane &plane) const;

    uint8_t ColourTransform = 1;
    uint8_t CodingMode = 1;
    uint8_t Constant[3] = {1, 1, 1};
    uint8_t Reserved = 0;
    CWaveletPlane Planes[3];
    uint32_t PaddedWidth = 0, PaddedHeight = 0;
    uint16_t BitsPerPixel = 0, Width = 0, Height = 0, Levels = 0;
    std::vector<uint8_t> CodedBuffer; // encoder: coded data built here
    std::vector<int8_t> MaskCopy;
    const int8_t *Mask = nullptr;
    const uint8_t *CodedData = nullptr; // decoder: the stream itself
    size_t StreamSize = 0;              // decoder: bytes of the stream present
    uint16_t ColourFlag = 0;
    uint8_t Signature[8] = {};
    uint32_t DataLength = 0;
    uint16_t HeaderLength = 0, ReservedLength = 0;
    uint32_t LevelSizes[10] = {};
};

void WritePlaneDescriptor(std::vector<uint8_t> &out, const CWaveletPlane &plane);
// Reads the two descriptor bytes at `at` (the caller has checked they are
// there); returns the bytes consumed.
size_t ReadPlaneDescriptor(const uint8_t *at, CWaveletPlane &plane);
void WriteMarker(std::vector<uint8_t> &out);
// Position behind the "cod" marker found at, before or just after `position`
// within [begin, end); `position` itself when there is none.
size_t FindMarker(const uint8_t *stream, size_t begin, size_t end, size_t position);
// Strict form used where a marker must be present: at the position, one or
// two bytes before it or one after it. Returns false when none is there.
bool FindMarkerNear(const uint8_t *stream, size_t begin, size_t end, size_t &position);

// Queries on a raw stream of `size` bytes.
int32_t GetImageSize(const uint8_t *stream, size_t size, int32_t &width, int32_t &height);
int32_t GetStreamLength(const uint8_t *stream, size_t size);
int32_t GetDecodedSize(const uint8_t *stream, size_t size);
int32_t GetProgressiveBufferSize(const uint8_t *stream, size_t size);
