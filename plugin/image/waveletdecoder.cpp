/*
 * Turns coded streams back into pixels by one of three routes chosen from the header: lossless
 * bytes, palette pyramid or wavelet planes. Wavelet planes are decoded level by level into a
 * workspace kept per thread and converted to pixels before TrimWorkspace may release it.
 * DecodeRgbImage converts colour planes straight to packed pixels and sends other streams through
 * DecodeImage and the bitmap it builds. DecodeLevel handles one level per call and keeps planes
 * and tree state in the caller's buffer, so its calls must start at level 0 and go up in order.
 */
#include "waveletdecoder.h"

#include "colourconversion.h"
#include "losslessmodes.h"
#include "waveletbands.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// DecodeLevel lays its buffer out for three planes and describes the result as a 24-bit bitmap, so
// only colour streams coded as YIQ planes qualify.
bool Progressive(const CWaveletStream &stream)
{
    return stream.CodingMode != WAVELET_CODING_LOSSLESS_BYTES &&
           stream.ColourTransform == WAVELET_COLOUR_YIQ && stream.ColourFlag == 1;
}

// The mark has to equal the one SetupPlanes gives the encoder for the same coding mode, or roots
// would not be recognised.
void SetMarks(CWaveletStream &stream)
{
    for (CWaveletPlane &plane : stream.Planes)
        plane.ZeroTreeMark = stream.CodingMode == WAVELET_CODING_SYMBOLS16 ? 16383 : -126;
}

// Working memory kept per thread between decodes, so that decoding one
// texture after another does not pay for fresh pages each time; dropped
// once it outgrows a few large textures.
struct DecodeWorkspace
{
    // Not cleared between decodes: every coefficient a decode reads it has
    // written before, the bands of its coded levels in full and the
    // low-pass regions that its transforms rebuild.
    std::unique_ptr<int16_t[]> Planes;
    // Counted in coefficients over all planes together, not in bytes.
    size_t PlaneCapacity = 0;
    // DecodeLevel borrows this too, although its planes and trees live in the caller's buffer.
    WaveletScratch Scratch;
    WaveletTreeState Trees[3];
};
// 64 MiB. Three padded planes of 4096 x 2048 take 48 MiB at 2 bytes a coefficient; three of 4096 x
// 4096 take 96 MiB and are released after the decode.
constexpr size_t WAVELET_KEPT_WORKSPACE_BYTES = size_t(64) << 20;

// One instance per thread, so decodes on different threads need no lock. The reference must stay
// on the thread that asked for it.
DecodeWorkspace &Workspace()
{
    thread_local DecodeWorkspace workspace;
    return workspace;
}

// Call this only after the last read of the planes, since replacing the workspace frees them.
void TrimWorkspace()
{
    DecodeWorkspace &w = Workspace();
    // Capacities count rather than sizes, because a vector keeps its memory when it shrinks. The
    // factor 2 is the size of a 16-bit entry; tree flags are left out of the sum.
    const size_t bytes = 2 * (w.PlaneCapacity + w.Scratch.Words.capacity() + w.Scratch.Work.capacity()) +
                         w.Scratch.Bytes.capacity();
    if (bytes > WAVELET_KEPT_WORKSPACE_BYTES)
        w = DecodeWorkspace();
}

// Decodes every level of every plane of a wavelet stream into the workspace.
bool DecodePlanes(CWaveletStream &stream, const uint8_t *data, size_t end)
{
    DecodeWorkspace &workspace = Workspace();
    stream.PadSize();
    const size_t needed = size_t(stream.PlaneCount()) * stream.PaddedWidth * stream.PaddedHeight;
    // The old block goes before the new one is requested, so the two never take memory together.
    // Capacity drops to 0 first, so a failed allocation leaves a consistent empty workspace.
    if (workspace.PlaneCapacity < needed) {
        workspace.Planes.reset();
        workspace.PlaneCapacity = 0;
        workspace.Planes.reset(new (std::nothrow) int16_t[needed]);
        if (!workspace.Planes)
            return false;
        workspace.PlaneCapacity = needed;
    }
    stream.AssignPlanes(workspace.Planes.get());
    SetMarks(stream);
    // A single read position runs through all levels and planes, so the loops below must visit
    // them in the order they were coded: levels outside, planes inside.
    size_t position = stream.HeaderLength;
    const auto decodeLevel =
        stream.ColourTransform == WAVELET_COLOUR_REVERSIBLE ? DecodePlaneLevelReversible : DecodePlaneLevel;
    // Level 0 counts as well, so a stream with 5 levels takes 6 rounds.
    for (int32_t level = 0; level <= stream.Levels; ++level)
        for (int32_t p = 0; p < stream.PlaneCount(); ++p)
            if (!decodeLevel(stream.Planes[p], data, end, position, level, stream.CodingMode,
                             workspace.Scratch, workspace.Trees[p]))
                return false;
    return true;
}

} // namespace

void PrepareBitmap(CWaveletImage &image, const CWaveletStream &stream, uint8_t *bitmap)
{
    uint32_t bits = stream.ColourFlag ? 24 : 8;
    if (stream.CodingMode == WAVELET_CODING_LOSSLESS_BYTES)
        bits = stream.BitsPerPixel;
    PrepareBitmapFor(image, bitmap, stream.Width, stream.Height, bits);
}

// Each level below the last halves both sides, rounding down: width 805 with 5 levels gives 805 >>
// 3 = 100 at level 2. `level` must not exceed stream.Levels, or the unsigned shift count wraps.
void PrepareLevelBitmap(const CWaveletStream &stream, uint8_t *bitmap, uint32_t level)
{
    CWaveletImage image;
    // PrepareBitmapFor works on a temporary block, and just the header records are copied to the
    // caller, whose array has no room for more.
    std::vector<uint8_t> headers(WAVELET_GREY_PIXEL_OFFSET);
    PrepareBitmapFor(image, headers.data(), stream.Width >> (stream.Levels - level),
                     stream.Height >> (stream.Levels - level), 24);
    std::memcpy(bitmap, headers.data(), WAVELET_BITMAP_HEADER);
}

int32_t DecodeAll(const uint8_t *data, size_t length, std::vector<uint8_t> &bitmap)
{
    CWaveletStream stream;
    if (!stream.ReadHeader(data, length))
        return WAVELET_FAILED;
    const size_t end = size_t(stream.HeaderLength) + stream.DataLength;
    // The whole declared data must be present before a decoder is started on it.
    if (end > length)
        return WAVELET_FAILED;
    const int32_t size = GetDecodedSize(data, length);
    if (size < 0)
        return WAVELET_FAILED;
    // Turns a failed allocation into a plain false, so that each route can choose when to
    // allocate.
    auto allocate = [&]() {
        try {
            bitmap.assign(size_t(size), 0);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    };
    CWaveletImage image;
    if (stream.CodingMode == WAVELET_CODING_LOSSLESS_BYTES) {
        if (!allocate())
            return WAVELET_FAILED;
        PrepareBitmap(image, stream, bitmap.data());
        return DecodeLossless(image, stream, bitmap.data(), bitmap.size()) ? WAVELET_OK : WAVELET_FAILED;
    }
    if (stream.ColourTransform == WAVELET_COLOUR_PALETTE_PYRAMID) {
        if (!allocate())
            return WAVELET_FAILED;
        PrepareBitmapFor(image, bitmap.data(), stream.Width, stream.Height, stream.ColourFlag ? 24 : 8);
        return DecodePalettePyramid(image, stream) ? WAVELET_OK : WAVELET_FAILED;
    }
    // The bitmap is made only once the planes have decoded: a damaged stream
    // that declares a large image then fails without filling it first.
    bool decoded = DecodePlanes(stream, data, end) && allocate();
    // The planes still point into the workspace here, so the conversion has to finish before
    // TrimWorkspace.
    if (decoded) {
        PrepareBitmap(image, stream, bitmap.data());
        PlanesToPixels(stream, image.Rows, image.RowPadding24, image.RowPadding8);
    }
    TrimWorkspace();
    return decoded ? WAVELET_OK : WAVELET_FAILED;
}

int32_t DecodeImage(const uint8_t *stream, size_t length, std::vector<uint8_t> &bitmap)
{
    return DecodeAll(stream, length, bitmap);
}

// `width` and `height` are set only on success; after a failure `pixels` is empty.
int32_t DecodeRgbImage(const uint8_t *stream, size_t length, int32_t &width, int32_t &height,
                       std::vector<uint8_t> &pixels)
{
    CWaveletStream header;
    if (!header.ReadHeader(stream, length) || size_t(header.HeaderLength) + header.DataLength > length) {
        pixels.clear();
        return WAVELET_FAILED;
    }
    if (header.CodingMode != WAVELET_CODING_LOSSLESS_BYTES &&
        header.ColourTransform != WAVELET_COLOUR_PALETTE_PYRAMID && header.ColourFlag) {
        // Colour wavelet streams go from the planes straight to packed pixels.
        bool decoded = DecodePlanes(header, stream, size_t(header.HeaderLength) + header.DataLength);
        if (decoded) {
            // Every byte is written below: a caller's buffer of the right
            // size from an earlier decode is reused as it is, not cleared.
            try {
                pixels.resize(size_t(header.Width) * header.Height * 3);
                PlanesToPixels(header, pixels.data(), 0, 0);
            } catch (const std::bad_alloc &) {
                decoded = false;
            }
        }
        TrimWorkspace();
        if (!decoded) {
            pixels.clear();
            return WAVELET_FAILED;
        }
        width = header.Width;
        height = header.Height;
        return WAVELET_OK;
    }
    pixels.clear();
    std::vector<uint8_t> bitmap;
    if (DecodeImage(stream, length, bitmap) != WAVELET_OK)
        return WAVELET_FAILED;
    // The remaining streams may give 8 or 24 bits, so the layout is taken from the bitmap's own
    // header.
    const WaveletBitmap layout = WaveletBitmap::Read(bitmap.data());
    const uint32_t w = layout.Width, h = layout.Height, bits = layout.BitsPerPixel;
    const uint32_t offset = layout.PixelOffset;
    // Source rows are stepped with their padding, output rows without it.
    const size_t rowBytes = layout.RowBytes();
    try {
        pixels.assign(size_t(w) * h * 3, 0);
    } catch (const std::bad_alloc &) {
        return WAVELET_FAILED;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = bitmap.data() + offset + y * rowBytes;
        uint8_t *out = pixels.data() + size_t(y) * w * 3;
        if (bits == 24) {
            std::memcpy(out, row, size_t(w) * 3);
            continue;
        }
        // 8-bit bitmaps (grey ramp or own palette) are expanded through the palette.
        for (uint32_t x = 0; x < w; ++x)
            std::memcpy(out + 3 * x, bitmap.data() + WAVELET_BITMAP_HEADER + 4 * row[x], 3);
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return WAVELET_OK;
}

int32_t DecodeLevel(const uint8_t *data, size_t available, WaveletLevelBuffer &buffer, uint32_t &level)
{
    CWaveletStream stream;
    if (!stream.ReadHeader(data, available))
        return WAVELET_FAILED;
    if (!Progressive(stream))
        return WAVELET_NOT_PROGRESSIVE;
    if (level > stream.Levels)
        return WAVELET_FAILED;
    // `before` ends up as the start of this level's data and `needed` as its end. With a 40-byte
    // header and level sizes 100 and 300, level 1 spans 140 to 440. The sums are 64-bit so that
    // large sizes do not wrap.
    uint64_t before = stream.HeaderLength, needed = stream.HeaderLength;
    for (uint32_t l = 0; l <= level; ++l) {
        if (l < level)
            before += stream.LevelSizes[l];
        needed += stream.LevelSizes[l];
    }
    // Nothing has been changed yet, so the caller can repeat the call with the same level once
    // more bytes arrive.
    if (available < needed)
        return WAVELET_NEED_INPUT;
    const size_t planeArea = size_t(stream.PaddedWidth) * stream.PaddedHeight;
    // A buffer of another size cannot hold the earlier levels of this stream, so it is accepted
    // only at level 0, where it is set up.
    if (buffer.Planes.size() != 3 * planeArea) {
        if (level != 0)
            return WAVELET_FAILED;
        try {
            buffer.Planes.assign(3 * planeArea, 0);
        } catch (const std::bad_alloc &) {
            return WAVELET_FAILED;
        }
    }
    // The stream object is new in each call, so its planes must be pointed at the lasting buffer
    // again.
    stream.AssignPlanes(buffer.Planes.data());
    SetMarks(stream);
    size_t position = static_cast<size_t>(before);
    bool decoded = true;
    for (int32_t p = 0; p < stream.PlaneCount() && decoded; ++p)
        decoded = DecodePlaneLevel(stream.Planes[p], data, static_cast<size_t>(needed), position,
                                   static_cast<int32_t>(level), stream.CodingMode, Workspace().Scratch,
                                   buffer.Trees[p]);
    TrimWorkspace();
    if (!decoded)
        return WAVELET_FAILED;
    PrepareLevelBitmap(stream, buffer.Bitmap, level);
    // Advances only on success, after the bitmap header has used the old value. With 5 levels,
    // finishing level 5 makes this 6 and the call returns WAVELET_OK.
    ++level;
    return level <= stream.Levels ? WAVELET_MORE_LEVELS : WAVELET_OK;
}
