#pragma once
// ImageMagick as the judge of the image handlers: small source images
// written as plain netpbm files, converted by ImageMagick into the format
// under test, and ImageMagick's own decoding of a file as RGBA bytes to
// compare our pixels with. Also the truncation and byte-flip sweep every
// reader must survive.

#include "smbitmap.h"
#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace smimagejudge {

inline constexpr int WIDTH = 7;
inline constexpr int HEIGHT = 5;

inline std::vector<uint8_t> Colour(int x, int y)
{
    static const uint8_t palette[16][3] = {{255, 0, 0},    {0, 255, 0},    {0, 0, 255},   {255, 255, 0},
                                           {0, 255, 255},  {255, 0, 255},  {128, 64, 32}, {10, 20, 30},
                                           {200, 100, 50}, {50, 100, 200}, {0, 0, 0},     {255, 255, 255},
                                           {90, 90, 90},   {30, 160, 90},  {160, 30, 90}, {77, 88, 99}};
    const uint8_t *c = palette[(x + 3 * y) % 16];
    return {c[0], c[1], c[2]};
}

// The source images: 16 colours, 2 colours, 40 colours, grey, and 16
// colours with alpha. Odd width so that every row needs padding.
inline void WriteSources(const SMTempFolder &folder)
{
    std::string c16 = "P6 7 5 255\n", c2 = c16, c40 = c16, grey = "P5 7 5 255\n";
    std::string rgba = "P7\nWIDTH 7\nHEIGHT 5\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            std::vector<uint8_t> c = Colour(x, y);
            c16.append(c.begin(), c.end());
            rgba.append(c.begin(), c.end());
            rgba += char(x == 0 ? 255 : (x * 40 + y * 9) % 256);
            c2.append(3, (x + y) % 3 ? char(255) : char(0));
            int i = x + WIDTH * y;
            c40 += char(i * 7 % 256);
            c40 += char(i * 5 % 256);
            c40 += char(255 - i * 3);
            grey += char((x * 37 + y * 11) % 256);
        }
    auto put = [&](const char *name, const std::string &text) {
        ASSERT_TRUE(SMWriteWholeFile(folder.File(name), std::vector<uint8_t>(text.begin(), text.end())));
    };
    put("c16.ppm", c16);
    put("c2.ppm", c2);
    put("c40.ppm", c40);
    put("grey.pgm", grey);
    put("rgba.pam", rgba);
}

// Runs ImageMagick's convert on the arguments; the command must succeed.
inline void Convert(const std::string &arguments)
{
    std::string output;
    ASSERT_EQ(SMRunCommand("/usr/bin/convert " + arguments + " 2>&1", &output), 0) << arguments << "\n"
                                                                                   << output;
}

// A file made by ImageMagick from one of the sources: the options, then
// the output as prefix (the format, "BMP3:") and a name in the folder.
inline std::string MakeImage(const SMTempFolder &folder, const std::string &source,
                             const std::string &options, const std::string &prefix, const std::string &name)
{
    std::string path = folder.File(name);
    Convert(SMShellQuote(folder.File(source)) + " " + options + " " + SMShellQuote(prefix + path));
    return path;
}

// ImageMagick's decoding of a file: width x height x 4 bytes, red, green,
// blue, alpha, top row first. Only the first image counts (a Photoshop
// file's composite, not its layers); the file's row order is applied
// (ImageMagick reports Targa rows in stored order with an orientation).
inline std::vector<uint8_t> Decode(const SMTempFolder &folder, const std::string &path)
{
    std::string raw = folder.File("decoded.rgba");
    Convert(SMShellQuote(path + "[0]") + " -auto-orient -depth 8 " + SMShellQuote("rgba:" + raw));
    return SMReadWholeFile(raw);
}

// Our pixels against ImageMagick's; alpha only when asked. Photoshop files
// store see-through colours matted against white, which readers undo in
// their own ways: for them colours count only where a pixel is opaque.
inline void ExpectSamePixels(const SMBitmap &bitmap, const std::vector<uint8_t> &expected, bool alpha,
                             bool coloursWhereOpaque = false)
{
    ASSERT_EQ(expected.size(), size_t(bitmap.GetWidth()) * size_t(bitmap.GetHeight()) * 4);
    int mismatches = 0;
    for (int y = 0; y < bitmap.GetHeight(); y++)
        for (int x = 0; x < bitmap.GetWidth(); x++) {
            uint32_t ours = bitmap.GetPixel(x, y);
            const uint8_t *theirs = &expected[(size_t(y) * size_t(bitmap.GetWidth()) + size_t(x)) * 4];
            bool colours = coloursWhereOpaque && theirs[3] != 255;
            bool same = (colours || (uint8_t(ours >> 16) == theirs[0] && uint8_t(ours >> 8) == theirs[1] &&
                                     uint8_t(ours) == theirs[2])) &&
                        (!alpha || uint8_t(ours >> 24) == theirs[3]);
            if (!same && mismatches++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): ours " << std::hex << ours
                              << ", ImageMagick " << int(theirs[0]) << " " << int(theirs[1]) << " "
                              << int(theirs[2]) << " " << int(theirs[3]);
        }
}

inline int LoadBytes(SMFileHandler &handler, const std::vector<uint8_t> &bytes, SMBitmap &bitmap)
{
    SMMemoryStream stream;
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
    stream.FPosition = 0;
    return handler.LoadFromStream(&stream, &bitmap);
}

// Every prefix of a file fails to load or gives a consistent bitmap, and so
// does the file with any byte flipped; nothing crashes or overruns.
inline void SurvivesDamage(SMFileHandler &handler, const std::vector<uint8_t> &good, bool truncationsFail)
{
    for (size_t length = 0; length < good.size(); length++) {
        SMBitmap bitmap;
        int result =
            LoadBytes(handler, std::vector<uint8_t>(good.begin(), good.begin() + long(length)), bitmap);
        if (truncationsFail) {
            EXPECT_NE(result, SM_OK) << "cut at " << length;
        }
    }
    for (size_t i = 0; i < good.size(); i++)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x10), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> damaged = good;
            damaged[i] ^= flip;
            SMBitmap bitmap;
            if (LoadBytes(handler, damaged, bitmap) == SM_OK) {
                EXPECT_GE(bitmap.GetPitch(), bitmap.GetWidth() * bitmap.GetPixelSize());
            }
        }
}

} // namespace smimagejudge
