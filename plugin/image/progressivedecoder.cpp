/*
 * Decodes a wavelet image level by level as its bytes arrive and paints enlarged previews of what
 * is there. Decode lets Prepare read the header, then either runs DecodeLevel over the complete
 * levels or, for streams that cannot be shown by level, waits for all bytes and calls DecodeWhole.
 * PaintLevels hands the coefficient planes to RenderPreview, which paints full scale row by row
 * and coarser scales through CPreviewPainter. The planes must outlive every paint, so they are
 * released after the finished picture is painted or taken. Large buffers pass from one decoder to
 * the next through a per-thread store.
 */
#include "progressivedecoder.h"

#include "colourconversion.h"

#include <algorithm>
#include <new>

namespace {

using PlaneBuffer = decltype(WaveletLevelBuffer::Planes);
using PixelBuffer = std::vector<uint32_t, WaveletUncleared<uint32_t>>;

// The planes and pixels of the thread's last finished decoder, kept for the
// next one so that images read one after another reuse the same pages;
// dropped when they outgrow a few large textures.
struct CKeptBuffers
{
    PlaneBuffer Planes;
    PixelBuffer Pixels;
};
// Applies to each buffer separately: 4096 x 4096 pixels of 4 bytes are exactly 64 MiB and still
// kept.
constexpr size_t WAVELET_KEPT_DECODER_BYTES = size_t(64) << 20;

// One store per thread, so no lock is needed. A decoder destroyed on another thread leaves its
// buffers to that thread.
CKeptBuffers &Kept()
{
    thread_local CKeptBuffers kept;
    return kept;
}

// A buffer of `count` values, the kept one when there is one; its values are
// whatever they were.
template <typename Buffer> bool TakeBuffer(Buffer &mine, Buffer &kept, size_t count)
{
    // The swap empties the store, so a second decoder alive on the same thread allocates its own
    // memory instead of sharing this one.
    mine.swap(kept);
    try {
        mine.resize(count);
    } catch (const std::bad_alloc &) {
        Buffer().swap(mine);
        return false;
    }
    return true;
}

// Keeps the larger of the two buffers within the limit and frees the other. `mine` ends with no
// capacity, so a second call on it does nothing; the destructor relies on that after Decode has
// released the planes.
template <typename Buffer> void GiveBackBuffer(Buffer &mine, Buffer &kept)
{
    const size_t bytes = mine.capacity() * sizeof(typename Buffer::value_type);
    if (bytes > kept.capacity() * sizeof(typename Buffer::value_type) &&
        bytes <= WAVELET_KEPT_DECODER_BYTES) {
        // Cleared before it is stored, so a later resize that has to grow copies no old values.
        mine.clear();
        mine.swap(kept);
    }
    Buffer().swap(mine);
}

} // namespace

CWaveletDecoder::CWaveletDecoder(const uint8_t *stream, uint32_t *pixels) : FPixels(pixels), FStream(stream)
{
}

// After this, a pointer obtained from Pixels() to the decoder's own picture must not be used: the
// memory is freed or goes to the next decoder.
CWaveletDecoder::~CWaveletDecoder()
{
    ReleaseWorking();
    GiveBackBuffer(FOwnedPixels, Kept().Pixels);
}

void CWaveletDecoder::ReleaseWorking()
{
    GiveBackBuffer(FWorking.Planes, Kept().Planes);
}

// Returns 1 when ready, 0 when more bytes are needed, and WAVELET_FAILED otherwise. It may be
// called repeatedly; FHeaderRead is set last, so just a complete run counts.
int32_t CWaveletDecoder::Prepare()
{
    if (FHeaderRead)
        return 1;
    // The 16-bit value at offset 8 occupies bytes 8 and 9, hence the test for 10 bytes must come
    // first. That value is then the number of bytes that must be present before the header is
    // parsed.
    if (FAvailable < 10 || FAvailable < GetU16LE(FStream + 8))
        return 0;
    if (!FHeader.ReadHeader(FStream, FAvailable))
        return WAVELET_FAILED;
    FWidth = FHeader.Width;
    FHeight = FHeader.Height;
    FTotalLength = GetStreamLength(FStream, FAvailable);
    if (FTotalLength < 0)
        return WAVELET_FAILED;
    FProgressive = FHeader.CodingMode != WAVELET_CODING_LOSSLESS_BYTES &&
                   FHeader.ColourTransform == WAVELET_COLOUR_YIQ && FHeader.ColourFlag == 1;
    if (!FPixels) {
        // The cast comes first because two 16-bit sizes multiply as int, which 65535 * 65535 would
        // overflow.
        if (!TakeBuffer(FOwnedPixels, Kept().Pixels, size_t(FWidth) * FHeight))
            return WAVELET_FAILED;
        FPixels = FOwnedPixels.data();
    }
    if (FProgressive) {
        FPaddedWidth = FHeader.PaddedWidth;
        FPaddedHeight = FHeader.PaddedHeight;
        // One allocation holds the three planes back to back, each of the full padded size;
        // LevelPlanes finds them by that layout.
        if (!TakeBuffer(FWorking.Planes, Kept().Planes, 3 * size_t(FPaddedWidth) * FPaddedHeight))
            return WAVELET_FAILED;
    }
    FHeaderRead = true;
    return 1;
}

// Decodes as many levels as the present bytes allow, up to three worth showing per call. After
// WAVELET_MORE_LEVELS the caller can call again at once, since complete levels may remain;
// WAVELET_NEED_INPUT means that bytes are missing. A failure is stored and returned by every later
// call.
int32_t CWaveletDecoder::Decode()
{
    if (FFailure != 0)
        return FFailure;
    if (FDone)
        return WAVELET_OK;
    const int32_t prepared = Prepare();
    if (prepared == 0)
        return WAVELET_NEED_INPUT;
    if (prepared < 0) {
        FFailure = WAVELET_FAILED;
        return FFailure;
    }
    if (!FProgressive) {
        if (FAvailable < static_cast<uint32_t>(FTotalLength))
            return WAVELET_NEED_INPUT;
        return DecodeWhole();
    }
    uint32_t shown = 0;
    int32_t r;
    do {
        r = DecodeLevel(FStream, FAvailable, FWorking, FLevelCounter);
        if (r == WAVELET_FAILED || r == WAVELET_NOT_PROGRESSIVE) {
            // The picture stays as far as it was shown.
            PaintPreview();
            // Released after the paint above, which reads the planes. That paint does something
            // just when an earlier call left a deferred preview waiting.
            ReleaseWorking();
            FFailure = r;
            return r;
        }
        // FLevelCounter is advanced by DecodeLevel, and the expression is the scale that
        // PaintLevels will use. Levels enlarged more than 16 times are decoded but not counted:
        // with 5 levels, counter 1 gives scale 5 and is passed over, counter 2 gives scale 4 and
        // counts.
        if ((r == WAVELET_MORE_LEVELS || r == WAVELET_OK) && FHeader.Levels - FLevelCounter + 1 < 5)
            ++shown;
    } while (r != WAVELET_NEED_INPUT && r != WAVELET_OK && shown < 3);
    // Nothing new worth showing, so the caller gets DecodeLevel's own code.
    if (shown == 0)
        return r;
    if (r != WAVELET_OK) {
        // Set before the call because PaintPreview returns at once when nothing is waiting.
        FPreviewWaiting = true;
        if (!FDeferPreviews)
            PaintPreview();
        return WAVELET_MORE_LEVELS;
    }
    FPreviewWaiting = false;
    FDone = true;
    if (FDeferPreviews) {
        // The planes stay allocated until PaintPreview or TakeFinishedRows consumes the finished
        // picture, or the decoder is destroyed.
        FFinishedWaiting = true;
        return WAVELET_OK;
    }
    PaintLevels();
    ReleaseWorking();
    return WAVELET_OK;
}

bool CWaveletDecoder::PaintPreview()
{
    if (!FPreviewWaiting && !FFinishedWaiting)
        return false;
    FPreviewWaiting = false;
    PaintLevels();
    // The finished picture is handed out once; its planes are no longer needed afterwards.
    if (FFinishedWaiting) {
        FFinishedWaiting = false;
        ReleaseWorking();
    }
    return true;
}

// The bytes passed to `take` sit in one buffer that the next row overwrites, so the callback must
// copy what it wants to keep.
bool CWaveletDecoder::TakeFinishedRows(const std::function<void(uint32_t row, const uint8_t *pixels)> &take)
{
    if (!FFinishedWaiting)
        return false;
    const PreviewPlanes planes = LevelPlanes();
    std::vector<uint8_t> row(size_t(FWidth) * 3);
    for (uint32_t r = 0; r < FHeight; ++r) {
        // The layout test gives the same answer for each row, so a refusal comes at row 0 before
        // `take` has run. The picture is left waiting, and PaintPreview can still paint it.
        if (!PlanesRowToPixels(planes, r, FWidth, row.data()))
            return false;
        take(r, row.data());
    }
    FFinishedWaiting = false;
    ReleaseWorking();
    return true;
}

// The pointers lead into FWorking and are valid until ReleaseWorking. Subsampled chroma keeps a
// full-size slot but has shorter rows: a padded width of 64 with shift 1 gives a chroma stride of
// 32.
PreviewPlanes CWaveletDecoder::LevelPlanes() const
{
    const size_t area = size_t(FPaddedWidth) * FPaddedHeight;
    const int16_t *planes = FWorking.Planes.data();
    const uint32_t chromaShift = FHeader.Planes[1].SubsamplingShift;
    return PreviewPlanes{
        planes, planes + area, planes + 2 * area, FPaddedWidth, FPaddedWidth >> chromaShift, chromaShift};
}

// Paints the low-pass region of the levels decoded so far.
void CWaveletDecoder::PaintLevels()
{
    // The number of halvings still missing, 0 once all levels are in. With 5 levels and counter 3
    // it is 3: a width of 203 shows 203 >> 3 = 25 values, enlarged to 200 pixels, and the last 3
    // columns are repeated.
    const uint32_t s = FHeader.Levels - FLevelCounter + 1;
    if ((FWidth >> s) == 0 || (FHeight >> s) == 0) {
        // Nothing to enlarge yet: a picture not painted before is black.
        if (!FPainted)
            std::fill(FPixels, FPixels + size_t(FWidth) * FHeight, 0u);
        FPainted = true;
        return;
    }
    RenderPreview(LevelPlanes(), PreviewPicture{FPixels, FWidth, FHeight}, FWidth >> s, FHeight >> s, s);
    FPainted = true;
}

// Expects a successful Prepare and all FTotalLength bytes to be present; Decode checks both before
// calling. Errors are stored in FFailure, so later Decode calls return them too.
int32_t CWaveletDecoder::DecodeWhole()
{
    if (FDone)
        return WAVELET_OK;
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    const int32_t code = DecodeRgbImage(FStream, static_cast<size_t>(FTotalLength), width, height, pixels);
    if (code != WAVELET_OK) {
        FFailure = code;
        return code;
    }
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t *p = &pixels[3 * i];
        FPixels[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    FPainted = true;
    FDone = true;
    return WAVELET_OK;
}

namespace {

// Per channel a / 2 + b / 2 + 1, at most 255.
uint32_t Half(uint32_t a, uint32_t b)
{
    // Each value is halved before the addition, which loses the low bits, and the 1 makes up for
    // that. Two channels of 255 give 127 + 127 + 1 = 255, and two of 100 give 101.
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        result |= std::min<uint32_t>(x / 2 + y / 2 + 1, 255) << shift;
    }
    return result;
}

// Paints one preview. Coarse scales interpolate the three channels of a
// pixel at once in one 32-bit word: values are taken down by the scale so
// that the sums of a block's steps cannot carry into the next channel.
class CPreviewPainter
{
  public:
    // Keeps references to both structures, so they must outlive the painter. The channel mask
    // drops the low `scale` bits of each channel: scale 2 gives 0xFCFCFC. From scale 8 on it is 0,
    // which makes every step 0.
    CPreviewPainter(const PreviewPlanes &planes, const PreviewPicture &picture, uint32_t scale)
        : FPlanes(planes), FPicture(picture), FScale(scale),
          FChromaScale(static_cast<int32_t>(scale) - static_cast<int32_t>(planes.ChromaShift)),
          FChromaDown(FChromaScale < 0 ? static_cast<uint32_t>(-FChromaScale) : 0), FBlock(1u << scale),
          FChannelMask(scale < 8 ? (((1u << (8 - scale)) - 1) * 0x010101u) << scale : 0)
    {
    }

    void PaintFullScale();
    void PaintDoubled(uint32_t shownWidth, uint32_t shownHeight);
    void PaintInterpolated(uint32_t shownWidth, uint32_t shownHeight);
    void RepeatEdges(uint32_t paintedWidth, uint32_t paintedHeight);

  private:
    // The colour of the LL value at (row, column).
    uint32_t Colour(uint32_t row, uint32_t column) const;
    // Not range-checked. Blocks stay inside the picture because the shown sizes come from FWidth
    // >> s and FHeight >> s, so a whole number of blocks fits.
    uint32_t &Pixel(uint32_t row, uint32_t column)
    {
        return FPicture.Pixels[size_t(row) * FPicture.Width + column];
    }
    // A packed colour taken down by the scale, and the mean of two colours.
    uint32_t Down(uint32_t colour) const { return (colour & FChannelMask) >> FScale; }
    // Clearing each channel's low bit leaves room for the carry from the channel below, which the
    // shift then moves back where it belongs. Two channels of 255 give 508 >> 1 = 254.
    static uint32_t Mid(uint32_t a, uint32_t b) { return ((a & 0xFEFEFEu) + (b & 0xFEFEFEu)) >> 1; }

    void FillFirstBlock();
    void InterpolateTopRow(uint32_t shownWidth);
    void InterpolateLeftColumn(uint32_t shownHeight);
    void InterpolateInnerBlock(uint32_t row, uint32_t column);

    const PreviewPlanes &FPlanes;
    const PreviewPicture &FPicture;
    const uint32_t FScale;
    // Chroma planes of half resolution are one level behind: at the finest
    // scale each chroma value serves a 2 x 2 block.
    const int32_t FChromaScale;
    // How far a luma position is shifted to find its chroma value. At scale 0 with chroma shift 1
    // this is 1, so luma row 5 reads chroma row 2.
    const uint32_t FChromaDown;
    const uint32_t FBlock;
    const uint32_t FChannelMask;
};

uint32_t CPreviewPainter::Colour(uint32_t row, uint32_t column) const
{
    const size_t at = size_t(row) * FPlanes.Stride + column;
    const size_t chroma = size_t(row >> FChromaDown) * FPlanes.ChromaStride + (column >> FChromaDown);
    // Values of coarser levels are brought down by their scale before conversion; at scale 2 a
    // luma value of 400 becomes 100, plus the offset.
    const int32_t luma = (FPlanes.Y[at] >> FScale) + WAVELET_PLANE_OFFSET;
    // Chroma is shifted by its own scale, which is smaller when the planes are subsampled. The
    // test is needed because a negative shift count is undefined.
    const int32_t i = FChromaScale > 0 ? FPlanes.I[chroma] >> FChromaScale : FPlanes.I[chroma];
    const int32_t q = FChromaScale > 0 ? FPlanes.Q[chroma] >> FChromaScale : FPlanes.Q[chroma];
    uint8_t blue, green, red;
    YiqPixel(luma, i, q, blue, green, red);
    return uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
}

// RenderPreview comes here when the row conversions refuse the chroma layout; Colour works for
// other subsampling shifts as well.
void CPreviewPainter::PaintFullScale()
{
    for (uint32_t row = 0; row < FPicture.Height; ++row)
        for (uint32_t column = 0; column < FPicture.Width; ++column)
            Pixel(row, column) = Colour(row, column);
}

// Every value becomes a 2 x 2 block: the value at its lower right, halves
// towards the left and upper neighbours elsewhere.
void CPreviewPainter::PaintDoubled(uint32_t shownWidth, uint32_t shownHeight)
{
    // Rows and columns must run upwards, since each block reads pixels painted for the blocks
    // above it and to its left.
    for (uint32_t row = 0; row < shownHeight; ++row)
        for (uint32_t column = 0; column < shownWidth; ++column) {
            const uint32_t colour = Colour(row, column);
            const uint32_t top = 2 * row, left = 2 * column;
            if (row == 0) {
                if (column == 0) {
                    Pixel(0, 0) = Pixel(0, 1) = Pixel(1, 0) = Pixel(1, 1) = colour;
                } else {
                    Pixel(0, left) = Pixel(1, left) = Half(Colour(0, column - 1), colour);
                    Pixel(0, left + 1) = Pixel(1, left + 1) = colour;
                }
                continue;
            }
            if (column == 0) {
                Pixel(top, 0) = Pixel(top, 1) = Half(Pixel(top - 1, 0), colour);
                Pixel(top + 1, 0) = Pixel(top + 1, 1) = colour;
                continue;
            }
            // The upper right pixel comes first because the upper left one is averaged from it.
            Pixel(top, left + 1) = Half(Pixel(top - 1, left + 1), colour);
            Pixel(top, left) = Half(Pixel(top, left - 1), Pixel(top, left + 1));
            Pixel(top + 1, left) = Half(Colour(row, column - 1), colour);
            Pixel(top + 1, left + 1) = colour;
        }
}

// Scales of 2 and more: the first block is flat, the blocks of the top row
// and the left column ramp from their neighbour, inner blocks interpolate
// between their three painted corners and their own value.
void CPreviewPainter::PaintInterpolated(uint32_t shownWidth, uint32_t shownHeight)
{
    // The order matters: an inner block starts from the last pixels of the blocks above, to the
    // left and diagonally above, so the top row and left column have to exist first.
    FillFirstBlock();
    InterpolateTopRow(shownWidth);
    InterpolateLeftColumn(shownHeight);
    for (uint32_t row = 1; row < shownHeight; ++row)
        for (uint32_t column = 1; column < shownWidth; ++column)
            InterpolateInnerBlock(row, column);
}

void CPreviewPainter::FillFirstBlock()
{
    const uint32_t colour = Colour(0, 0);
    for (uint32_t row = 0; row < FBlock; ++row)
        for (uint32_t column = 0; column < FBlock; ++column)
            Pixel(row, column) = colour;
}

void CPreviewPainter::InterpolateTopRow(uint32_t shownWidth)
{
    for (uint32_t x = 1; x < shownWidth; ++x) {
        uint32_t value = Pixel(0, FBlock * x - 1);
        const uint32_t colour = Colour(0, x);
        // One subtraction serves all three channels. A falling channel borrows from the next one,
        // and adding the step to value settles this, because the ramp stays within 0 to 255. At
        // scale 2, going from 100 to 140 gives 35 - 25 = 10 and the pixels 110, 120, 130, 140.
        const uint32_t step = Down(colour) - Down(value);
        for (uint32_t column = FBlock * x; column < FBlock * x + FBlock; ++column) {
            value += step;
            for (uint32_t row = 0; row < FBlock; ++row)
                Pixel(row, column) = value & 0xFFFFFFu;
        }
        // Down discards low bits, so the ramp can end short of the colour: from 101 to 142 at
        // scale 2 it reaches 141. The next block's ramp starts from this pixel, so setting it
        // exactly keeps the error from adding up.
        Pixel(0, FBlock * x + FBlock - 1) = colour;
    }
}

void CPreviewPainter::InterpolateLeftColumn(uint32_t shownHeight)
{
    // The same ramp as in the top row, turned downwards; the exact colour is put in column 0,
    // where the next block starts.
    for (uint32_t y = 1; y < shownHeight; ++y) {
        uint32_t value = Pixel(FBlock * y - 1, 0);
        const uint32_t colour = Colour(y, 0);
        const uint32_t step = Down(colour) - Down(value);
        for (uint32_t row = FBlock * y; row < FBlock * y + FBlock; ++row) {
            value += step;
            for (uint32_t column = 0; column < FBlock; ++column)
                Pixel(row, column) = value & 0xFFFFFFu;
        }
        Pixel(FBlock * y + FBlock - 1, 0) = colour;
    }
}

void CPreviewPainter::InterpolateInnerBlock(uint32_t y, uint32_t x)
{
    const uint32_t top = FBlock * y, left = FBlock * x;
    const uint32_t colour = Colour(y, x);
    const uint32_t aboveLeft = Pixel(top - 1, left - 1);
    const uint32_t aboveRight = Pixel(top - 1, left + FBlock - 1);
    const uint32_t belowLeft = Pixel(top + FBlock - 1, left - 1);
    // Steps down the block's left and right edges, and along each row.
    const uint32_t leftStep = Down(belowLeft) - Down(aboveLeft);
    const uint32_t rightStep = Down(colour) - Down(aboveRight);
    const uint32_t half = FScale - 1;
    // The edges start from the middle of their two corners and go back half a block of steps, so
    // that rounding is shared between both ends. At scale 2, corners 100 and 140 give step 10 and
    // start 120 - 20 + 1 = 101; the rows then get 111, 121, 131 and 141.
    uint32_t leftEdge = Mid(aboveLeft, belowLeft) - (leftStep << half) + 0x010101u;
    uint32_t rightEdge = Mid(aboveRight, colour) - (rightStep << half) + 0x010101u;
    for (uint32_t row = top; row < top + FBlock; ++row) {
        leftEdge += leftStep;
        rightEdge += rightStep;
        // Each row repeats the scheme between the two edge values, starting again from their mean.
        const uint32_t rowStep = Down(rightEdge) - Down(leftEdge);
        uint32_t value = Mid(rightEdge, leftEdge) - (rowStep << half) + 0x010101u;
        for (uint32_t column = left; column < left + FBlock; ++column) {
            value += rowStep;
            Pixel(row, column) = value & 0xFFFFFFu;
        }
    }
    // Inner blocks to the right and below read this corner, so it must hold the exact colour
    // rather than the interpolated one.
    Pixel(top + FBlock - 1, left + FBlock - 1) = colour;
}

// Both painted sizes must be at least 1, because the first repeated pixel copies its neighbour.
// Columns go first, so that the rows copied below already have their full width.
void CPreviewPainter::RepeatEdges(uint32_t paintedWidth, uint32_t paintedHeight)
{
    for (uint32_t row = 0; row < paintedHeight; ++row)
        for (uint32_t column = paintedWidth; column < FPicture.Width; ++column)
            Pixel(row, column) = Pixel(row, column - 1);
    for (uint32_t row = paintedHeight; row < FPicture.Height; ++row)
        for (uint32_t column = 0; column < FPicture.Width; ++column)
            Pixel(row, column) = Pixel(row - 1, column);
}

} // namespace

bool PlanesRowToPixels(const PreviewPlanes &planes, uint32_t r, uint32_t width, uint8_t *pixels)
{
    // The whole decode's conversions read chroma at these strides.
    if (planes.ChromaShift > 1 || planes.ChromaStride != planes.Stride >> planes.ChromaShift)
        return false;
    const int16_t *y = planes.Y + size_t(r) * planes.Stride;
    // With chroma shift 1, two neighbouring picture rows share one chroma row.
    const size_t chroma = size_t(r >> planes.ChromaShift) * planes.ChromaStride;
    if (planes.ChromaShift == 0)
        YiqToRgb(y, planes.I + chroma, planes.Q + chroma, pixels, static_cast<int32_t>(planes.Stride),
                 static_cast<int32_t>(width), 1, 0, WAVELET_PLANE_OFFSET);
    else
        YiqToRgbSubsampled(y, planes.I + chroma, planes.Q + chroma, pixels,
                           static_cast<int32_t>(planes.Stride), static_cast<int32_t>(width), 1, 0,
                           WAVELET_PLANE_OFFSET);
    return true;
}

namespace {

// The full-scale picture through the row conversions of the whole decode,
// which give the same colours as the painter's pixel by pixel.
bool PaintFullScaleRows(const PreviewPlanes &planes, const PreviewPicture &picture)
{
    // One row buffer serves the whole picture. A refused layout shows at the first row, before any
    // pixel is written, so the caller can fall back to the painter.
    std::vector<uint8_t> row(size_t(picture.Width) * 3);
    for (uint32_t r = 0; r < picture.Height; ++r) {
        if (!PlanesRowToPixels(planes, r, picture.Width, row.data()))
            return false;
        uint32_t *out = picture.Pixels + size_t(r) * picture.Width;
        const uint8_t *in = row.data();
        for (uint32_t x = 0; x < picture.Width; ++x, in += 3)
            out[x] = uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
    }
    return true;
}

} // namespace

void RenderPreview(const PreviewPlanes &planes, const PreviewPicture &picture, uint32_t shownWidth,
                   uint32_t shownHeight, uint32_t s)
{
    // Also protects RepeatEdges, which would otherwise read the pixel before the first one.
    if (shownWidth == 0 || shownHeight == 0)
        return;
    if (s == 0 && PaintFullScaleRows(planes, picture))
        return;
    CPreviewPainter painter(planes, picture, s);
    if (s == 0) {
        // Full scale goes by the picture's own size and covers all of it, so there are no edges to
        // repeat.
        painter.PaintFullScale();
        return;
    }
    if (s == 1)
        painter.PaintDoubled(shownWidth, shownHeight);
    else
        painter.PaintInterpolated(shownWidth, shownHeight);
    const uint32_t enlargement = 1u << s;
    painter.RepeatEdges(std::min(picture.Width, enlargement * shownWidth),
                        std::min(picture.Height, enlargement * shownHeight));
}
