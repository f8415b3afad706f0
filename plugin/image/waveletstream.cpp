/*
 * Writes and parses the stream header, sizes the coefficient planes and finds the markers between
 * coded segments. An encoder sets levels, subsampling and plane values, allocates the planes,
 * fills CodedBuffer and DataLength, and then calls WriteHeader. A decoder starts with ReadHeader,
 * which rejects inconsistent fields before they size anything, and then either allocates planes or
 * places them in a caller's array. Both directions derive plane sizes through PadSize and
 * SetPlaneGeometry, so they agree on the layout. The queries at the end work on raw bytes and need
 * no stream object.
 */
#include "waveletstream.h"

#include <cstring>
#include <new>

namespace {

const uint8_t WAVELET_SIGNATURE_30[8] = {'C', 'I', 'S', '3', '.', '0', '\n', 0};
const uint8_t WAVELET_MARKER_BYTES[3] = {'c', 'o', 'd'};

// Bytes 4, 6 and 7 are not compared. A match guarantees only eight readable bytes, so callers
// check the size again before reading further fields.
bool KnownSignature(const uint8_t *stream, size_t size)
{
    return stream != nullptr && size >= 8 && stream[0] == 'C' && stream[1] == 'I' && stream[2] == 'S' &&
           stream[3] == '3' && stream[5] == '0';
}

// The older version 2 header carries only the size at the same offsets.
bool OlderSignature(const uint8_t *stream, size_t size)
{
    // Twenty bytes are required so that width and height at offsets 16 to 19 can be read after a
    // match.
    return stream != nullptr && size >= 20 && stream[0] == 'C' && stream[1] == 'I' && stream[2] == 'S' &&
           stream[3] == '2' && stream[5] >= '0' && stream[5] <= '5';
}

// Testing at <= end first keeps the unsigned difference end - at from wrapping.
bool MarkerAt(const uint8_t *stream, size_t begin, size_t end, size_t at)
{
    return at >= begin && at <= end && end - at >= 3 &&
           std::memcmp(stream + at, WAVELET_MARKER_BYTES, 3) == 0;
}

} // namespace

// Orientation 0 lies below the low band, 1 to its right and 2 diagonally from it. In a 64 x 32
// plane, depth 0 gives bands of 32 x 16 at row 16 column 0, row 0 column 32 and row 16 column 32.
WaveletBand BandGeometry(const CWaveletPlane &plane, int32_t depth, int32_t orientation)
{
    WaveletBand band;
    band.Width = plane.Width >> (depth + 1);
    band.Height = plane.Height >> (depth + 1);
    band.Row = orientation == 1 ? 0 : band.Height;
    band.Column = orientation == 0 ? 0 : band.Width;
    return band;
}

// The low band sits at the plane's origin, so Row and Column keep their zero defaults. A 64 x 32
// plane with 3 levels leaves 8 x 4.
WaveletBand LowBandGeometry(const CWaveletPlane &plane)
{
    WaveletBand band;
    band.Width = plane.Width >> plane.Levels;
    band.Height = plane.Height >> plane.Levels;
    return band;
}

// DataLength starts as the raw pixel size, for example 100 x 50 x 24 / 8 = 15000. WriteHeader
// copies that many bytes from CodedBuffer, so it must hold the coded size by then.
CWaveletStream::CWaveletStream(uint16_t width, uint16_t height, uint16_t bits, uint16_t colour,
                               uint8_t codingMode, uint8_t reserved)
    : CodingMode(codingMode), Reserved(reserved), PaddedWidth(width), PaddedHeight(height),
      BitsPerPixel(bits), Width(width), Height(height), ColourFlag(colour),
      DataLength(static_cast<uint32_t>(uint64_t(bits) * width * height / 8)), HeaderLength(60)
{
    std::memcpy(Signature, WAVELET_SIGNATURE_30, 8);
}

CWaveletStream::CWaveletStream() = default;

// Rounds both sides up to a multiple of 2^Levels so that each halving is exact. With 5 levels, 100
// becomes 100 + (32 - 4) = 128; the outer modulo leaves 96 as it is.
void CWaveletStream::PadSize()
{
    const uint32_t step = 1u << Levels;
    PaddedWidth = Width + ((step - Width % step) % step);
    PaddedHeight = Height + ((step - Height % step) % step);
}

// A subsampled plane gets fewer levels, so its low band matches that of a full plane: 128 x 64 at
// 5 levels and 64 x 32 at 4 levels both end at 4 x 2. SubsamplingShift must already be set and
// must not exceed Levels.
void CWaveletStream::SetPlaneGeometry(CWaveletPlane &plane) const
{
    plane.Levels = static_cast<uint16_t>(Levels - plane.SubsamplingShift);
    plane.Width = PaddedWidth >> plane.SubsamplingShift;
    plane.Height = PaddedHeight >> plane.SubsamplingShift;
    plane.Area = plane.Width * plane.Height;
}

// Levels, ColourFlag and each plane's SubsamplingShift must be final before this call. If memory
// runs out, the planes already allocated are released too.
bool CWaveletStream::AllocatePlanes()
{
    PadSize();
    for (int32_t p = 0; p < PlaneCount(); ++p) {
        CWaveletPlane &plane = Planes[p];
        SetPlaneGeometry(plane);
        try {
            plane.OwnedBuffer.assign(plane.Area, 0);
        } catch (const std::bad_alloc &) {
            ReleasePlanes();
            return false;
        }
        // Points into OwnedBuffer, so resizing that vector later would leave this pointer
        // dangling.
        plane.Coefficients = plane.OwnedBuffer.data();
    }
    return true;
}

void CWaveletStream::AssignPlanes(int16_t *buffer)
{
    PadSize();
    const size_t area = size_t(PaddedWidth) * PaddedHeight;
    for (int32_t p = 0; p < PlaneCount(); ++p) {
        CWaveletPlane &plane = Planes[p];
        SetPlaneGeometry(plane);
        plane.OwnedBuffer.clear();
        // Planes are spaced by the full padded area even when subsampled, so each starts at a
        // fixed place whatever its shift.
        plane.Coefficients = buffer + p * area;
    }
}

// Swapping with an empty vector gives the memory back, which clear() need not do. A caller's array
// from AssignPlanes is merely forgotten, not freed.
void CWaveletStream::ReleasePlanes()
{
    for (CWaveletPlane &plane : Planes) {
        std::vector<int16_t>().swap(plane.OwnedBuffer);
        plane.Coefficients = nullptr;
    }
}

void WritePlaneDescriptor(std::vector<uint8_t> &out, const CWaveletPlane &plane)
{
    AppendU8(out, static_cast<uint8_t>(plane.Discarded));
    AppendU8(out, static_cast<uint8_t>(plane.SubsamplingShift));
}

size_t ReadPlaneDescriptor(const uint8_t *at, CWaveletPlane &plane)
{
    plane.Discarded = at[0];
    plane.SubsamplingShift = at[1];
    return 2;
}

void WriteMarker(std::vector<uint8_t> &out)
{
    out.insert(out.end(), WAVELET_MARKER_BYTES, WAVELET_MARKER_BYTES + 3);
}

// Offsets count from `start` because `out` may already hold data. CodingMode lands at offset 24;
// the other modes add fixed fields up to offset 29, the level sizes, the plane descriptors and 7
// zero bytes. A colour image with 5 levels takes 30 + 24 + 6 + 7 = 67 bytes.
bool CWaveletStream::WriteHeader(std::vector<uint8_t> &out)
{
    const size_t start = out.size();
    out.insert(out.end(), Signature, Signature + 8);
    AppendU16LE(out, 0); // header length, stored last
    AppendU32LE(out, DataLength);
    AppendU16LE(out, ReservedLength);
    AppendU16LE(out, Width);
    AppendU16LE(out, Height);
    AppendU8(out, static_cast<uint8_t>(BitsPerPixel));
    AppendU8(out, static_cast<uint8_t>(ColourFlag));
    AppendU8(out, Reserved);
    AppendU8(out, 0);
    AppendU8(out, CodingMode);
    if (CodingMode == WAVELET_CODING_LOSSLESS_BYTES) {
        out.resize(start + WAVELET_LOSSLESS_HEADER, 0);
    } else {
        AppendU8(out, ColourTransform);
        AppendU8(out, Constant[0]);
        AppendU8(out, Constant[1]);
        AppendU8(out, Constant[2]);
        AppendU8(out, static_cast<uint8_t>(Levels));
        for (int32_t level = 0; level <= Levels; ++level) {
            // One size is stored per level, summed over the planes.
            uint32_t sum = 0;
            for (int32_t p = 0; p < PlaneCount(); ++p)
                sum += Planes[p].LevelSizes[level];
            AppendU32LE(out, sum);
        }
        for (int32_t p = 0; p < PlaneCount(); ++p)
            WritePlaneDescriptor(out, Planes[p]);
        out.insert(out.end(), 7, 0);
    }
    HeaderLength = static_cast<uint16_t>(out.size() - start);
    PutU16LE(out.data() + start + 8, HeaderLength);
    // CodedBuffer must hold at least DataLength bytes.
    out.insert(out.end(), CodedBuffer.begin(), CodedBuffer.begin() + DataLength);
    return true;
}

bool CWaveletStream::ReadHeader(const uint8_t *stream, size_t size)
{
    // The fields shared by all coding modes end at offset 24, hence 25 bytes.
    if (!KnownSignature(stream, size) || size < 25)
        return false;
    std::memcpy(Signature, stream, 8);
    HeaderLength = GetU16LE(stream + 8);
    DataLength = GetU32LE(stream + 10);
    ReservedLength = GetU16LE(stream + 14);
    Width = GetU16LE(stream + 16);
    Height = GetU16LE(stream + 18);
    BitsPerPixel = stream[20];
    ColourFlag = stream[21];
    Reserved = stream[22];
    CodingMode = stream[24];
    // Keeps a pointer rather than a copy, so the stream must stay alive while this object uses it.
    CodedData = stream;
    StreamSize = size;
    if (Width == 0 || Height == 0 || uint64_t(Width) * Height > WAVELET_MAX_PIXELS || ColourFlag > 1)
        return false;
    if (HeaderLength > size)
        return false;
    if (CodingMode == WAVELET_CODING_LOSSLESS_BYTES) {
        // With zero levels PadSize leaves the padded size equal to the real one.
        Levels = 0;
        ColourTransform = 0;
        PadSize();
        return HeaderLength >= 25 && (BitsPerPixel == 8 || (BitsPerPixel == 24 && ColourFlag == 1));
    }
    if (size < 30)
        return false;
    ColourTransform = stream[25];
    if (ColourTransform != WAVELET_COLOUR_YIQ && ColourTransform != WAVELET_COLOUR_REVERSIBLE &&
        ColourTransform != WAVELET_COLOUR_PALETTE_PYRAMID)
        return false;
    if (stream[26] != 1 || stream[27] != 1)
        return false;
    Constant[0] = stream[26];
    Constant[1] = stream[27];
    Constant[2] = stream[28];
    Levels = stream[29];
    // Nine levels need ten sizes, which is exactly what LevelSizes holds.
    if (Levels > WAVELET_MAX_LEVELS)
        return false;
    if (CodingMode != WAVELET_CODING_ADAPTIVE8 && CodingMode != WAVELET_CODING_SYMBOLS16 &&
        CodingMode != WAVELET_CODING_STATIC8)
        return false;
    if (ColourTransform != WAVELET_COLOUR_PALETTE_PYRAMID &&
        !((BitsPerPixel == 8 && ColourFlag == 0) || (BitsPerPixel == 24 && ColourFlag == 1)))
        return false;
    const size_t descriptors = 30 + 4 * (size_t(Levels) + 1);
    const size_t fieldsEnd = descriptors + 2 * size_t(PlaneCount());
    // HeaderLength was checked against size above, so this also bounds the reads of level sizes
    // and descriptors. Three planes at 5 levels put the descriptors at 54 and the end at 60.
    if (HeaderLength < fieldsEnd)
        return false;
    // Summed in 64 bits so that large sizes cannot wrap round to match DataLength.
    uint64_t levelTotal = 0;
    for (int32_t level = 0; level <= Levels; ++level) {
        LevelSizes[level] = GetU32LE(stream + 30 + 4 * level);
        levelTotal += LevelSizes[level];
    }
    // The level sizes place each level's data; they must cover it exactly.
    if (ColourTransform != WAVELET_COLOUR_PALETTE_PYRAMID && levelTotal != DataLength)
        return false;
    PadSize();
    // Padding can enlarge a narrow image greatly, a width of 1 becoming 512 at 9 levels, so the
    // area is checked again.
    if (uint64_t(PaddedWidth) * PaddedHeight > 2 * WAVELET_MAX_PIXELS)
        return false;
    for (int32_t p = 0; p < PlaneCount(); ++p) {
        CWaveletPlane &plane = Planes[p];
        ReadPlaneDescriptor(stream + descriptors + 2 * p, plane);
        // The first plane is kept at full size and the others are halved at most. The test against
        // Levels keeps the subtraction in SetPlaneGeometry from going below zero.
        if (plane.SubsamplingShift > (p == 0 ? 0 : 1) || plane.SubsamplingShift > Levels)
            return false;
        SetPlaneGeometry(plane);
        if (plane.Discarded > plane.Levels)
            return false;
    }
    // The transforms need lines of at least four samples at every level.
    if (ColourTransform != WAVELET_COLOUR_PALETTE_PYRAMID && Levels > 0 &&
        ((PaddedWidth >> (Levels - 1)) < 4 || (PaddedHeight >> (Levels - 1)) < 4))
        return false;
    return true;
}

// The exact position is tried first, then up to four bytes earlier, then one later. For position
// 100 and a marker at 98, offset -2 matches and 101 is returned.
size_t FindMarker(const uint8_t *stream, size_t begin, size_t end, size_t position)
{
    static const int32_t WAVELET_MARKER_OFFSETS[] = {0, -1, -2, -3, -4, 1};
    for (int32_t offset : WAVELET_MARKER_OFFSETS) {
        // Skips offsets that would step before the start of the buffer.
        if (offset < 0 && position < size_t(-offset))
            continue;
        const size_t at = position + offset;
        if (MarkerAt(stream, begin, end, at))
            return at + 3;
    }
    return position;
}

// `position` changes only on success; 100 with a marker at 101 becomes 104.
bool FindMarkerNear(const uint8_t *stream, size_t begin, size_t end, size_t &position)
{
    static const int32_t WAVELET_MARKER_OFFSETS[] = {0, -1, -2, 1};
    for (int32_t offset : WAVELET_MARKER_OFFSETS) {
        if (offset < 0 && position < size_t(-offset))
            continue;
        const size_t at = position + offset;
        if (MarkerAt(stream, begin, end, at)) {
            position = at + 3;
            return true;
        }
    }
    return false;
}

// Serves both signature versions, and leaves width and height untouched on failure.
int32_t GetImageSize(const uint8_t *stream, size_t size, int32_t &width, int32_t &height)
{
    if (!(KnownSignature(stream, size) || OlderSignature(stream, size)) || size < 20)
        return WAVELET_UNKNOWN_STREAM;
    width = GetU16LE(stream + 16);
    height = GetU16LE(stream + 18);
    return WAVELET_OK;
}

int32_t GetStreamLength(const uint8_t *stream, size_t size)
{
    if (!KnownSignature(stream, size) || size < 14)
        return WAVELET_UNKNOWN_STREAM;
    const uint64_t length = uint64_t(GetU16LE(stream + 8)) + GetU32LE(stream + 10);
    // Negative results are error codes, so a length beyond the signed 32-bit range is refused.
    if (length > 0x7FFFFFFF)
        return WAVELET_UNKNOWN_STREAM;
    return static_cast<int32_t>(length);
}

int32_t GetDecodedSize(const uint8_t *stream, size_t size)
{
    uint32_t bits = 24;
    if (KnownSignature(stream, size) && size >= 26) {
        bits = stream[20];
        // The coding mode is tested first because a lossless byte stream carries no colour
        // transform at offset 25.
        if (stream[24] != 2 && stream[25] == 100)
            bits = stream[21] ? 24 : 8;
    } else if (!OlderSignature(stream, size)) {
        return WAVELET_UNKNOWN_STREAM;
    }
    const uint64_t rowBytes = (uint64_t(GetU16LE(stream + 16)) * bits + 31) / 32 * 4;
    // Adds the larger 8-bit pixel offset for either depth, so a 24-bit result exceeds the bitmap's
    // TotalSize by 1024. For 100 x 50 at 24 bits that is 300 x 50 + 1088 = 16088.
    const uint64_t total = rowBytes * GetU16LE(stream + 18) + WAVELET_GREY_PIXEL_OFFSET;
    if (total > 0x7FFFFFFF)
        return WAVELET_UNKNOWN_STREAM;
    return static_cast<int32_t>(total);
}

int32_t GetProgressiveBufferSize(const uint8_t *stream, size_t size)
{
    if (!KnownSignature(stream, size) || size < 30)
        return WAVELET_UNKNOWN_STREAM;
    if (stream[24] == 2 || stream[24] == 9 || stream[25] != 1 || stream[21] != 1)
        return WAVELET_NOT_PROGRESSIVE;
    const uint32_t levels = stream[29];
    // Bounds the shift below.
    if (levels > WAVELET_MAX_LEVELS)
        return WAVELET_UNKNOWN_STREAM;
    const uint32_t step = 1u << levels;
    const uint64_t width = GetU16LE(stream + 16), height = GetU16LE(stream + 18);
    const uint64_t paddedWidth = width + (step - width % step) % step;
    const uint64_t paddedHeight = height + (step - height % step) % step;
    // Three planes of 2-byte coefficients take 6 bytes per padded pixel, matching the layout of
    // AssignPlanes. At 5 levels 100 x 50 pads to 128 x 64, giving 49152 + 1078 = 50230.
    const uint64_t total = 6 * paddedWidth * paddedHeight + 1078;
    if (total > 0x7FFFFFFF)
        return WAVELET_UNKNOWN_STREAM;
    return static_cast<int32_t>(total);
}
