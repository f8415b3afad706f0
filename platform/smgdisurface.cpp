/*
 * Keeps a window's picture in memory, copies bitmap bands into it and shows the result. A frame
 * runs from GetDC, which sizes the picture, through calls of SetDIBitsToDevice, which convert
 * pixels to 0x00RRGGBB, to ReleaseDC, which hands a copy to the window. Bands sent outside that
 * pair are refused. Palettes live apart from the surfaces, in a process-wide table of handles
 * guarded by one mutex.
 */
#include "smgdisurface.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

// Guards both the palette table and the handle counter; hold it around each use of Palettes().
std::mutex &PaletteLock()
{
    static std::mutex lock;
    return lock;
}

std::map<SMPaletteHandle, std::vector<uint8_t>> &Palettes()
{
    static std::map<SMPaletteHandle, std::vector<uint8_t>> palettes;
    return palettes;
}

// Reads pixel x of a stored row as 0x00RRGGBB. It checks no bounds: the caller has already clipped
// x and limited BitCount to 8, 16, 24 or 32.
uint32_t ReadPixel(const uint8_t *row, int x, const SMBitmapInfo &info)
{
    switch (info.BitCount) {
    case 8: {
        const uint8_t *c = info.Colours[row[x]];
        return uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
    }
    case 16: {
        // The two bytes are joined low byte first, giving 5-5-5 pixels whose top bit is ignored.
        const uint32_t v = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
        // 5 bits per channel, widened so that 31 becomes 255.
        const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }
    case 24:
        return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    default: {
        uint32_t v;
        // Copying the bytes avoids an unaligned 32-bit read when the caller's buffer has no such
        // alignment; the mask then clears the unused top byte.
        std::memcpy(&v, row + 4 * x, 4);
        return v & 0x00FFFFFFu;
    }
    }
}

} // namespace

SMGdiSurface::SMGdiSurface(SMRenderWindow *window, int bitsPerPixel) : FWindow(window), FDepth(bitsPerPixel)
{
}

bool SMGdiSurface::GetDC()
{
    if (!FWindow)
        return false;
    int width = 0, height = 0;
    FWindow->GetClientSize(width, height);
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    // The picture is cleared only when the size changes. At an unchanged size the earlier frame
    // stays, so a frame may redraw just some bands.
    if (width != FWidth || height != FHeight) {
        FWidth = width;
        FHeight = height;
        FPicture.assign(size_t(width) * size_t(height), 0);
    }
    FOpen = true;
    return true;
}

void SMGdiSurface::ReleaseDC()
{
    // Without an open context there is nothing to show. FOpen also implies a window, since GetDC
    // sets it only after that check.
    if (!FOpen)
        return;
    FOpen = false;
    if (FWidth > 0 && FHeight > 0) {
        // The opaque alpha goes into a copy, so FPicture itself keeps its top byte zero for
        // GetPicture and later bands.
        std::vector<uint32_t> shown(FPicture);
        for (uint32_t &p : shown)
            p |= 0xFF000000u;
        FWindow->ShowImage(reinterpret_cast<const uint8_t *>(shown.data()), FWidth, FHeight);
    }
}

int SMGdiSurface::GetDeviceCaps(int index) const
{
    return index == SMGDI_BITSPIXEL ? FDepth : 0;
}

int SMGdiSurface::SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                    int startScan, int scanLines, const void *bits, const SMBitmapInfo *info,
                                    uint32_t usage)
{
    if (!FOpen || !bits || !info || usage != SMGDI_DIB_RGB_COLORS || width <= 0 || height <= 0 ||
        info->Width <= 0 || info->Height == 0 || startScan < 0 || scanLines <= 0)
        return 0;
    const int bpp = info->BitCount;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return 0;
    const bool topDown = info->Height < 0;
    const int rows = topDown ? -info->Height : info->Height;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, stored as 16.
    const size_t pitch = (size_t(info->Width) * bpp / 8 + 3) & ~size_t(3);
    const auto *base = static_cast<const uint8_t *>(bits);
    for (int j = 0; j < height; ++j) {
        // Source rows count from the bitmap's bottom.
        const int fromBottom = ySrc + height - 1 - j;
        if (fromBottom < startScan || fromBottom >= startScan + scanLines || fromBottom >= rows)
            continue;
        // In a top-down bitmap of 4 rows, the bottom row 0 is stored last, as row 3.
        const int stored = topDown ? rows - 1 - fromBottom : fromBottom;
        const uint8_t *row = base + pitch * size_t(stored);
        const int y = yDest + j;
        if (y < 0 || y >= FHeight)
            continue;
        for (int i = 0; i < width; ++i) {
            const int sx = xSrc + i, x = xDest + i;
            // Clipping pixel by pixel keeps both the row read and the picture write in range,
            // whatever offsets are passed.
            if (sx < 0 || sx >= info->Width || x < 0 || x >= FWidth)
                continue;
            FPicture[size_t(y) * size_t(FWidth) + size_t(x)] = ReadPixel(row, sx, *info);
            ++FPixelsWritten;
        }
    }
    return scanLines;
}

SMPaletteHandle SMGdiSurface::SelectPalette(SMPaletteHandle palette, bool)
{
    // The former handle is returned so that the caller can select it again afterwards.
    const SMPaletteHandle old = FSelected;
    FSelected = palette;
    return old;
}

int SMGdiSurface::RealizePalette()
{
    return 0; // no entries change on a screen without palette
}

SMPaletteHandle SMCreatePalette(const uint8_t (*entries)[4], int count)
{
    if (!entries || count <= 0 || count > 256)
        return 0;
    std::lock_guard<std::mutex> guard(PaletteLock());
    // Handles start at 1 because 0 stands for no palette and for failure.
    static SMPaletteHandle next = 1;
    const SMPaletteHandle handle = next++;
    std::vector<uint8_t> &palette = Palettes()[handle];
    palette.reserve(size_t(count) * 4);
    // Entry by entry: each entry is an array of its own.
    for (int i = 0; i < count; ++i)
        palette.insert(palette.end(), entries[i], entries[i] + 4);
    return handle;
}

bool SMDeletePalette(SMPaletteHandle palette)
{
    std::lock_guard<std::mutex> guard(PaletteLock());
    return Palettes().erase(palette) > 0;
}

int SMGetSystemPaletteEntries(int start, int count, uint8_t (*out)[4])
{
    // The range must end within 256 entries: start 250 allows a count of 6, while 7 is refused.
    if (!out || start < 0 || count <= 0 || start + count > 256)
        return 0;
    // A grey ramp: what a true-colour screen would answer is of no use anyway.
    for (int i = 0; i < count; ++i) {
        const uint8_t v = static_cast<uint8_t>(start + i);
        out[i][0] = out[i][1] = out[i][2] = v;
        out[i][3] = 0;
    }
    return count;
}
