#pragma once
// Glyph bitmaps for text drawn by the renderers: a font is a face file and
// a pixel height; each character becomes a one-bit bitmap with its origin
// and advance, as raster text needs them.

#include <string>
#include <vector>

struct SMFont
{
    std::string File;
    int PixelHeight = 13;
};

struct SMGlyph
{
    int Width = 0;
    int Height = 0;
    // Where the pen stands, from the bitmap's lower-left corner.
    float XOrigin = 0;
    float YOrigin = 0;
    float Advance = 0;
    // One bit a pixel, most significant first, rows of (Width + 7) / 8
    // bytes, the bottom row first.
    std::vector<unsigned char> Bits;
};

// The program's text font: DejaVu Sans at 13 pixels; null when the system
// has no such face.
const SMFont *SMGetDefaultFont();

// The glyphs of the characters first .. first + count - 1 (Latin-1 codes);
// false when the face cannot be read, leaving glyphs empty.
bool SMRenderGlyphs(const SMFont &font, int first, int count, std::vector<SMGlyph> &glyphs);
