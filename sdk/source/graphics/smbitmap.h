#pragma once
// The SDK's image in memory: one block of pixel rows (owned or borrowed) with
// its width, height, row pitch and pixel size, conversions between 8, 24 and
// 32 bits per pixel, resampling, flips, blending, the compact stream block
// and the image file-handler registry.

#include "smstring.h"

#include <cstdint>

class SMStream;
class SMFileHandler;
class SMFormatHandler;

class SMBitmap
{
  public:
    // Values of FFlags: exactly one is set.
    static constexpr uint32_t SMBITMAP_OWNS_PIXELS = 1;
    static constexpr uint32_t SMBITMAP_BORROWS_PIXELS = 2;

    SMBitmap();
    SMBitmap(int width, int height, int bitsPerPixel);
    SMBitmap(const SMBitmap &other);
    SMBitmap &operator=(const SMBitmap &) = delete;
    virtual ~SMBitmap();

    bool Create(int width, int height, int bitsPerPixel);
    bool Create(uint8_t *pixels, int width, int height, int pitch, int bitsPerPixel);

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    int GetPitch() const { return FPitch; }
    int GetPixelSize() const { return FPixelSize; }
    uint8_t *GetPixels() const { return FPixels; }
    uint32_t GetFlags() const { return FFlags; }

    uint8_t *GetScanLine(int y) const;
    uint32_t GetPixel(int x, int y) const;
    bool SetPixel(int x, int y, uint32_t colour);
    bool SetPixelAlpha(int x, int y, uint8_t alpha);
    void Fill(uint32_t colour);

    bool SetBitsPerPixel(int bitsPerPixel);
    bool SetBitsPerPixel(int bitsPerPixel, const uint8_t *palette, int paletteEntrySize);
    bool SetSize(int width, int height, int pitch);
    bool Resize(int width, int height, int pitch);
    bool Resize(int width, int height) { return Resize(width, height, 0); }
    bool FlipHorizontal();
    bool FlipVertical();
    bool SwapRedBlue();

    void DrawTransparent(int x, int y, const SMBitmap &source, uint32_t keyColour);
    void DrawBlended(int x, int y, const SMBitmap &source);
    static uint32_t BlendColours(uint32_t a, uint32_t b, int weightA, int weightB);
    static uint32_t BlendColours(uint32_t a, uint32_t b, int alpha);

    void SaveToStream(SMStream *stream) const;
    // SM_OK, or a result code when the block is damaged or short; the bitmap
    // is then unchanged.
    int LoadFromStream(SMStream *stream);
    int LoadFromFile(const char *fileName);

    // Which picture the bitmap holds: a number no other bitmap of the process
    // had, and a count that rises whenever the pixels are created, loaded or
    // changed through the bitmap. A cache of the picture keys on both, not
    // on addresses, which a freed block or bitmap may hand to the next one.
    // Rows written through GetPixels or GetScanLine are not counted, nor are
    // single pixels (SetPixel, SetPixelAlpha): readers write rows right after
    // Create, which counts, and single pixels are the per-pixel road of bakes
    // and rasterisers, which a count per write would slow by a quarter or
    // more. Every operation on the whole picture counts once.
    uint64_t GetSerial() const { return FSerial; }
    uint64_t GetChangeCount() const { return FChangeCount; }

    const SMString &GetName() const { return FName; }
    void SetName(const SMString &name) { FName = name; }

    static bool RegisterFileHandler(SMFileHandler *handler);
    static SMFormatHandler &GetFileHandlers();

  private:
    void FreePixels();
    void TakeBlock(uint8_t *pixels, int width, int height, int pitch);
    void Swap(SMBitmap &other);
    static uint64_t NextSerial();

    uint32_t FFlags = SMBITMAP_OWNS_PIXELS;
    int FWidth = 0;
    int FHeight = 0;
    int FPitch = 0;
    int FPixelSize = 4;
    uint8_t *FPixels = nullptr;
    SMString FName;
    uint64_t FSerial = NextSerial();
    uint64_t FChangeCount = 0;
};
