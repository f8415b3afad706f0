#pragma once
// Moves the software device's finished frame (32-bit pixels 0x00RRGGBB) to
// the screen surface or bitmap of a display, converting it to the target's
// pixel format, and clears the device's render target behind the picture
// with the world's background. Both directions work only on the blocks of
// pixels that the device marked as changed (one 32-bit mask per row, bit k
// standing for the k-th block of 2^s pixels).
//
// Eight-bit targets show a fixed 6 x 6 x 6 colour cube with optional ordered
// dither and an optional map onto the colours the system palette holds;
// 16-bit targets take any three channel masks with optional 2 x 2 dither;
// 24- and 32-bit targets are packed or copied. The conversion is table
// lookups and adds only.

#include "chunknode.h"
#include "texturenodes.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

// What the owner copies from the device before each use. The target is the
// frame itself or, with 2 x 2 supersampling, the larger buffer the frame is
// reduced from.
struct FrameBlitterFrame
{
    uint32_t *frame = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0; // bytes
    int32_t blockShift = 0;
    uint32_t *mask = nullptr; // null: every block counts as changed
    uint32_t *prevMask = nullptr;
    uint32_t *target = nullptr;
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    int32_t targetPitch = 0; // bytes
    int32_t targetBlockShift = 0;
    uint32_t *targetMask = nullptr;
    uint32_t *targetPrevMask = nullptr;
    int32_t scaleX = 1;
    int32_t scaleY = 1;
};

class CFrameBlitter : private CNodeLinkListener
{
  public:
    using RowFill = void (CFrameBlitter::*)(int32_t x, int32_t width, int32_t row, uint32_t mask,
                                            uint32_t *rowPtr);
    using RowConvert = void (CFrameBlitter::*)(int32_t x, int32_t width, uint32_t mask, const uint32_t *src,
                                               uint8_t *dst);

    CFrameBlitter();
    virtual ~CFrameBlitter();
    CFrameBlitter(const CFrameBlitter &) = delete;
    CFrameBlitter &operator=(const CFrameBlitter &) = delete;

    // --- conversion -------------------------------------------------------
    // mode8: 1 = 2 x 2, 2 = 4 x 4, other = none; dither16: 1 = 2 x 2.
    // Drops the palette match. False when a table could not be built.
    bool SetDitherModes(int32_t mode8, int32_t dither16);
    // Chooses the converter for the format; bits addresses the target's
    // pixel (0, 0). True.
    bool SetTarget(int32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t ignored, uint8_t *bits, int32_t pitch, int32_t x, int32_t y);
    // palette: 256 entries of red, green, blue, flags. Takes effect at the
    // next SetTarget. True.
    bool MatchPalette(const uint8_t palette[256][4]);
    // Converts one row with the current converter; row is the screen row
    // (the dither phase); src and dst address pixel x. Nothing without a
    // converter.
    void ConvertRow(int32_t row, int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);

    // --- presentation -----------------------------------------------------
    void SetFrame(const FrameBlitterFrame &frame) { FFrame = frame; }
    const FrameBlitterFrame &GetFrame() const { return FFrame; }
    bool Invalidate();
    void SetInterlaced(uint8_t on) { FInterleaved = on; }
    bool SetBackground(CBackgroundNode *background);
    // Converts the frame rectangle to the target at (x, y); always false.
    bool Present(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t clearWhilePresenting);
    // Clears the render target behind the next frame; false without target.
    bool ClearTarget(uint8_t all);
    void BeginDirty();
    void EndDirty();

    // --- state, for the owner and tests -----------------------------------
    RowConvert GetConverter() const { return FConvert; }
    RowFill GetFill() const { return FFill; }
    int32_t GetBytesPerPixel() const { return FBytesPerPixel; }
    uint8_t *GetDest() const { return FDest; }
    bool IsPaletteMatched() const { return FPaletteMatched != 0; }
    const uint8_t *GetPaletteMap() const { return FPaletteMap; }
    const uint8_t (*GetCubeColours() const)[4] { return FCubeColours; }
    const uint8_t *GetRowTable8(int32_t phase) const { return FRowTable8[phase & 3]; }
    const uint32_t *GetRowTable16(int32_t parity) const { return FRowTable16[parity & 1]; }
    // How often each kind of table was built; shows that unchanged settings
    // are not rebuilt.
    int32_t GetTable16Builds() const { return FTable16Builds; }
    bool IsDirtyOpen() const { return FDirtyOpen != 0; }
    int32_t GetColumnMapLength() const { return FColumnMapLength; }

    // The converters and fills, chosen through the pointers above.
    void Convert8(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert8Mapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert16(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert24(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert24Swapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert32(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void Convert32Swapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst);
    void FillColour(int32_t x, int32_t width, int32_t row, uint32_t mask, uint32_t *rowPtr);
    void FillImage(int32_t x, int32_t width, int32_t row, uint32_t mask, uint32_t *rowPtr);

  private:
    struct AlignedFree
    {
        void operator()(void *p) const { std::free(p); }
    };

    bool BuildDitherTables8();
    bool BuildTables16(uint32_t red, uint32_t green, uint32_t blue);
    void UpdateColumnMap();
    void RefreshBackground();
    void LinkedNodeGone(CNodeLink &link) override;
    template <typename Run>
    static void WalkMask(int32_t x, int32_t width, uint32_t mask, int32_t shift, Run run);
    template <bool Mapped> void Convert8Run(const uint32_t *src, uint8_t *dst, int32_t count);

    RowFill FFill = nullptr;
    RowConvert FConvert = nullptr;
    FrameBlitterFrame FFrame;

    int32_t FDitherMode8 = 0;
    int32_t FDither16 = 0;
    int32_t FBuiltMode8 = -1;
    int32_t FBuiltDither16 = -1;
    uint32_t FBuiltMasks[3] = {0, 0, 0};
    std::unique_ptr<uint8_t, AlignedFree> FTable8Block;
    uint8_t FPaletteMap[216];
    std::unique_ptr<uint32_t, AlignedFree> FTable16Block;
    uint8_t *FRowTable8[4] = {nullptr, nullptr, nullptr, nullptr};
    uint32_t *FRowTable16[2] = {nullptr, nullptr};
    uint8_t FPaletteMatched = 0;
    uint8_t FCubeColours[216][4];
    int32_t FTable16Builds = 0;

    std::unique_ptr<int32_t[]> FColumnMap;
    int32_t FColumnMapLength = 0;
    int32_t FRow = 0;
    int32_t FBytesPerPixel = 0;
    uint8_t FClearWhilePresenting = 0;
    uint8_t FDirtyOpen = 0;
    uint8_t FInterleaved = 0;
    uint32_t FBackgroundColour = 0;
    // Both are the world's; when either is deleted the fill is chosen again
    // from what is left.
    TNodeLink<CTextureNode> FBackgroundImage{this};
    TNodeLink<CBackgroundNode> FBackground{this};
    int32_t FColumnMapKey = 0;
    uint8_t *FDest = nullptr;
    int32_t FDestPitch = 0;
    uint32_t FForceMask = 0;
    uint8_t FInvalidate = 0;
};

// Walks a row's dirty mask from pixel x: bit 0 stands for the block that
// holds x; each run of set bits becomes one call run(offset, count). A run
// that takes in bit 31 lasts to the end of the row, so that an all-ones mask
// (a frame without dirty tracking) covers any row length.
template <typename Run>
void CFrameBlitter::WalkMask(int32_t x, int32_t width, uint32_t mask, int32_t shift, Run run)
{
    int32_t bit = x >> shift;
    if (bit >= 32)
        return;
    mask >>= bit;
    int32_t block = 1 << shift;
    int32_t length = block - (x & (block - 1)); // the first block starts inside
    int32_t pos = 0;
    while (pos < width && mask) {
        if (mask & 1) {
            int32_t runLength = length;
            mask >>= 1;
            ++bit;
            while (mask & 1) {
                runLength += block;
                mask >>= 1;
                ++bit;
            }
            if (bit == 32)
                runLength = width - pos;
            int32_t count = runLength < width - pos ? runLength : width - pos;
            run(pos, count);
            pos += runLength;
        } else {
            pos += length;
            mask >>= 1;
            ++bit;
        }
        length = block;
    }
}
