/*
 * Creates, describes, loads and draws bitmap sections, leaving the pixel work to SMDibSection,
 * SMMemoryDC and the file loader. DibGetInfo and DibLoadResource both take their colours from
 * DibCreatePalette, so the choice between own table and spectrum is made in one place.
 */
#include "dibutils.h"

#include "smmemorydc.h"
#include "smpaths.h"

std::unique_ptr<SMDibSection> DibCreateSection(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    return SMDibSection::Create(width, height, bitsPerPixel);
}

std::vector<uint8_t> DibGetInfo(const SMDibSection &bitmap)
{
    std::vector<uint8_t> info = bitmap.GetHeaderBytes();
    const std::vector<uint32_t> colours = DibCreatePalette(bitmap);
    for (size_t i = 0; i < 256; ++i) {
        // Slots past the end of a short table become black, so 1024 colour bytes follow the header
        // at every bit depth.
        const uint32_t c = i < colours.size() ? colours[i] : 0;
        // Blue goes first: 0x00112233 is appended as 11 22 33 00.
        info.push_back(static_cast<uint8_t>(c >> 16));
        info.push_back(static_cast<uint8_t>(c >> 8));
        info.push_back(static_cast<uint8_t>(c));
        info.push_back(0);
    }
    return info;
}

std::vector<uint32_t> DibCreateSpectrumPalette()
{
    return SMSpectrumPalette();
}

std::vector<uint32_t> DibCreatePalette(const SMDibSection &bitmap)
{
    return bitmap.GetBitCount() <= 8 ? bitmap.GetColourTable() : SMSpectrumPalette();
}

bool DibLoadResource(const std::string &name, std::unique_ptr<SMDibSection> &bitmap,
                     std::vector<uint32_t> *palette)
{
    std::unique_ptr<SMDibSection> loaded = SMLoadBitmapFile(SMProgramFolder() + "Data/" + name + ".bmp");
    if (!loaded)
        return false;
    if (palette)
        *palette = DibCreatePalette(*loaded);
    // Replaced only after a successful load, so a failure leaves the caller's bitmap and palette
    // untouched.
    bitmap = std::move(loaded);
    return true;
}

bool DibDraw(SMMemoryDC &dc, const SMDibSection &bitmap, int32_t left, int32_t top, int32_t right,
             int32_t bottom)
{
    if (right <= left || bottom <= top || bitmap.GetBitCount() != 32)
        return false;
    SMMemoryDC source;
    source.SelectBitmap(const_cast<SMDibSection *>(&bitmap));
    const bool drawn = dc.StretchBlt(left, top, right - left, bottom - top, source, 0, 0, bitmap.GetWidth(),
                                     bitmap.GetHeight());
    source.SelectBitmap(nullptr);
    return drawn;
}
