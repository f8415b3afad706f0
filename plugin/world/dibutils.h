#pragma once
// Utilities of device-independent bitmaps: bottom-up sections with their
// headers and colour tables, the spectrum palette, loading a bitmap of the
// program's data folder and drawing a section stretched onto a context.
// Palettes are colour lists (0x00BBGGRR); true-colour displays have nothing
// to realise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SMDibSection;
class SMMemoryDC;

// Null for a size the sections refuse and for bit counts other than 1, 4,
// 8, 16, 24 and 32.
std::unique_ptr<SMDibSection> DibCreateSection(int32_t width, int32_t height, int32_t bitsPerPixel);
// The header (52 bytes with bit fields, else 40) and 256 colour slots
// (blue, green, red, 0): the spectrum for more than 8 bits per pixel, else
// the section's own table.
std::vector<uint8_t> DibGetInfo(const SMDibSection &bitmap);
std::vector<uint32_t> DibCreateSpectrumPalette();
// The section's table for 8 bits or fewer, else the spectrum.
std::vector<uint32_t> DibCreatePalette(const SMDibSection &bitmap);
// "<name>.bmp" of the data folder beside the program as a 32-bit section;
// the palette is filled only when asked for. False when it cannot be read.
bool DibLoadResource(const std::string &name, std::unique_ptr<SMDibSection> &bitmap,
                     std::vector<uint32_t> *palette);
// The whole section stretched into (left, top, right, bottom) of the
// context; false for an empty rectangle or a section that is not 32-bit.
bool DibDraw(SMMemoryDC &dc, const SMDibSection &bitmap, int32_t left, int32_t top, int32_t right,
             int32_t bottom);
