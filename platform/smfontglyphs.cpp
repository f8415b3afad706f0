/*
 * Turns a run of character codes into one-bit bitmaps with FreeType and finds the default face
 * among fixed paths. A render call opens its own library and face and closes both before
 * returning. The bitmaps are copied out with their rows reversed, because FreeType's slot is
 * reused by the next character and glyphs keep the bottom row first.
 */
#include "smfontglyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>

namespace {

const char *const SMFONT_DEFAULT_FILES[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};

} // namespace

const SMFont *SMGetDefaultFont()
{
    // The search runs once; its result, null included, is kept for the life of the process.
    static const SMFont *font = [] {
        for (const char *file : SMFONT_DEFAULT_FILES) {
            std::error_code error;
            if (std::filesystem::is_regular_file(file, error))
                return new SMFont{file, 13};
        }
        return static_cast<SMFont *>(nullptr);
    }();
    return font;
}

bool SMRenderGlyphs(const SMFont &font, int first, int count, std::vector<SMGlyph> &glyphs)
{
    glyphs.clear();
    if (count <= 0 || font.PixelHeight <= 0)
        return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(library, font.File.c_str(), 0, &face) != 0) {
        FT_Done_FreeType(library);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(font.PixelHeight));
    glyphs.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        SMGlyph &glyph = glyphs[size_t(i)];
        // Characters the face lacks stay empty.
        if (FT_Load_Char(face, FT_ULong(first + i),
                         FT_LOAD_RENDER | FT_LOAD_MONOCHROME | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap &bitmap = slot->bitmap;
        // FreeType gives advances in 64ths of a pixel, so 448 becomes 7. It is set before the
        // bitmap test so that a blank such as the space still moves the pen.
        glyph.Advance = float(slot->advance.x) / 64.0f;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.width == 0 || bitmap.rows == 0)
            continue;
        glyph.Width = int(bitmap.width);
        glyph.Height = int(bitmap.rows);
        glyph.XOrigin = float(-slot->bitmap_left);
        // A bitmap 12 rows high whose top lies 9 above the baseline gets 3: the pen stands three
        // rows up.
        glyph.YOrigin = float(glyph.Height - slot->bitmap_top);
        int rowBytes = (glyph.Width + 7) / 8;
        glyph.Bits.resize(size_t(rowBytes) * size_t(glyph.Height));
        for (int row = 0; row < glyph.Height; ++row) {
            // Source rows are pitch bytes apart, which can be more than the packed rowBytes; 9
            // pixels pack into 2 bytes.
            const unsigned char *source = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
            unsigned char *target = glyph.Bits.data() + size_t(glyph.Height - 1 - row) * size_t(rowBytes);
            for (int b = 0; b < rowBytes; ++b)
                target[b] = source[b];
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}
