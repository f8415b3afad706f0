#pragma once
// GDI-style output of frames drawn in memory: a window's device context
// that takes device-independent bitmaps row band by row band, and the
// palette calls that go with it. The context keeps the window's picture
// (32-bit 0x00RRGGBB) and hands it to the window when it is released, so
// that bands drawn in one frame land on what the earlier frames showed.
// The window is any SMRenderWindow: an in-memory image in tests, a Qt widget
// on screen. Palettes only matter on 8-bit screens, which this platform
// does not have: the palette calls succeed and change nothing.

#include "smrenderwindow.h"

#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int SMGDI_BITSPIXEL = 12;
inline constexpr uint32_t SMGDI_DIB_RGB_COLORS = 0;

// The header and colour table of a device-independent bitmap. A negative
// height means top-down rows.
struct SMBitmapInfo
{
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t BitCount = 0;
    uint32_t ColoursUsed = 0;
    uint32_t ColoursImportant = 0;
    uint8_t Colours[256][4] = {}; // blue, green, red, 0
};

// 0 is no palette.
using SMPaletteHandle = uint32_t;

class SMGdiSurface
{
  public:
    // window may be null: then there is no context to get.
    explicit SMGdiSurface(SMRenderWindow *window, int bitsPerPixel = 32);

    SMRenderWindow *GetWindow() const { return FWindow; }
    // The screen depth the context reports; 8, 16, 24 or 32 (tests set others).
    void SetScreenDepth(int bitsPerPixel) { FDepth = bitsPerPixel; }

    // Opens the window's context sized to its client area; false without window.
    bool GetDC();
    // Shows the picture in the window and closes the context.
    void ReleaseDC();
    int GetDeviceCaps(int index) const;
    // Copies the source rectangle (ySrc counted from the bitmap's bottom row)
    // to (xDest, yDest) of the window; the scan lines start..start + lines - 1
    // of the bitmap are in bits. Parts outside the window or the bitmap are
    // cut off. Answers the scan lines copied, 0 on bad arguments.
    int SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc, int startScan,
                          int scanLines, const void *bits, const SMBitmapInfo *info, uint32_t usage);
    SMPaletteHandle SelectPalette(SMPaletteHandle palette, bool forceBackground);
    int RealizePalette();

    // The picture as it stands (0x00RRGGBB, rows of the client width).
    const std::vector<uint32_t> &GetPicture() const { return FPicture; }
    int GetPictureWidth() const { return FWidth; }
    int GetPictureHeight() const { return FHeight; }
    // Pixels written by SetDIBitsToDevice since the surface was made.
    int64_t GetPixelsWritten() const { return FPixelsWritten; }

  private:
    SMRenderWindow *FWindow;
    int FDepth;
    bool FOpen = false;
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint32_t> FPicture;
    SMPaletteHandle FSelected = 0;
    int64_t FPixelsWritten = 0;
};

// Palettes: entries of red, green, blue, flags.
SMPaletteHandle SMCreatePalette(const uint8_t (*entries)[4], int count);
bool SMDeletePalette(SMPaletteHandle palette);
// The screen's palette (the first count entries); 0 on bad arguments.
int SMGetSystemPaletteEntries(int start, int count, uint8_t (*out)[4]);
