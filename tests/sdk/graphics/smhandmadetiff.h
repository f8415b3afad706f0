#pragma once
// TIFF files put together byte by byte, for directories the library will
// not write (strips or tiles without byte counts): one directory of
// single-valued entries, the data right after the header; either byte
// order, classic or BigTIFF.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace smhandmadetiff {

struct TiffEntry
{
    uint16_t Tag;
    uint16_t Type; // TIFF_SHORT or TIFF_LONG
    uint32_t Value;
};

inline std::vector<uint8_t> HandMadeTiff(bool bigEndian, bool bigTiff, std::vector<TiffEntry> entries,
                                         const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> b;
    auto put = [&](uint64_t value, int size) {
        for (int i = 0; i < size; i++)
            b.push_back(uint8_t(value >> (8 * (bigEndian ? size - 1 - i : i))));
    };
    const uint64_t header = bigTiff ? 16 : 8;
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    put(bigTiff ? 43 : 42, 2);
    if (bigTiff) {
        put(8, 2);
        put(0, 2);
        put(header + data.size(), 8);
    } else {
        put(header + data.size(), 4);
    }
    b.insert(b.end(), data.begin(), data.end());
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry &a, const TiffEntry &c) { return a.Tag < c.Tag; });
    const int field = bigTiff ? 8 : 4;
    put(entries.size(), bigTiff ? 8 : 2);
    for (const TiffEntry &e : entries) {
        put(e.Tag, 2);
        put(e.Type, 2);
        put(1, field);
        // The value sits at the start of its field.
        const int size = e.Type == TIFF_SHORT ? 2 : 4;
        put(e.Value, size);
        put(0, field - size);
    }
    put(0, field);
    return b;
}

// A black and white image of one strip (rows per strip = length) or one
// 16 x 16 tile at the start of the data, with or without its byte count.
inline std::vector<uint8_t> BilevelTiff(bool bigEndian, bool bigTiff, bool tiled, bool counts, uint32_t width,
                                        uint32_t length, uint16_t compression,
                                        const std::vector<uint8_t> &data)
{
    std::vector<TiffEntry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
                                      {TIFFTAG_IMAGELENGTH, TIFF_LONG, length},
                                      {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1},
                                      {TIFFTAG_COMPRESSION, TIFF_SHORT, compression},
                                      {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK},
                                      {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1}};
    const uint32_t offset = bigTiff ? 16 : 8;
    if (tiled) {
        entries.push_back({TIFFTAG_TILEWIDTH, TIFF_LONG, 16});
        entries.push_back({TIFFTAG_TILELENGTH, TIFF_LONG, 16});
        entries.push_back({TIFFTAG_TILEOFFSETS, TIFF_LONG, offset});
        if (counts)
            entries.push_back({TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, uint32_t(data.size())});
    } else {
        entries.push_back({TIFFTAG_ROWSPERSTRIP, TIFF_LONG, length});
        entries.push_back({TIFFTAG_STRIPOFFSETS, TIFF_LONG, offset});
        if (counts)
            entries.push_back({TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, uint32_t(data.size())});
    }
    return HandMadeTiff(bigEndian, bigTiff, entries, data);
}

// A few hundred bytes of fax data without a byte count, claiming 16000 x
// 12400 pixels (0.8 GB as a bitmap). The data end early, which the fax
// decoder lets pass, so the library alone would load it.
inline std::vector<uint8_t> FaxBombTiff()
{
    return BilevelTiff(false, false, false, false, 16000, 12400, COMPRESSION_CCITTFAX4,
                       std::vector<uint8_t>(160, 0xFF));
}

} // namespace smhandmadetiff
