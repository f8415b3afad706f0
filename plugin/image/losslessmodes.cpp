/*
 * Packs pixels without a wavelet step, in two encoder and decoder pairs that must agree on the
 * byte layout. The lossless pair strips row padding and passes whole planes to image.Coder. The
 * palette pair quantises to indices, reorders them in place into a coarse image followed by
 * detail, and codes each part behind its size. Encoders fill stream.CodedBuffer and then set the
 * stream's length and kind fields; decoders walk stream.CodedData from HeaderLength and write to
 * image.Rows. Failure is a false return, and the lossless decoder may by then have written part of
 * the image.
 */
#include "losslessmodes.h"

#include <cstring>
#include <new>

namespace {

// One more than the 256 byte values; encoder and decoder must pass the same size.
constexpr int32_t WAVELET_BYTE_ALPHABET = 257;

// Rounds up, so the even positions take the extra element of an odd length: 5 splits into 3 even
// and 2 odd. A length of 1 stays 1, so further levels never reach 0.
uint32_t Half(uint32_t v)
{
    return (v + 1) / 2;
}

} // namespace

// An 8-bit image becomes one plane with no marker after it; otherwise three planes are coded, one
// per byte position, each closed by a marker. DecodeLossless depends on this layout.
bool EncodeLossless(CWaveletImage &image, CWaveletStream &stream)
{
    std::vector<uint8_t> &out = stream.CodedBuffer;
    out.clear();
    const uint32_t w = image.Width, h = image.Height;
    std::vector<uint8_t> plane(size_t(w) * h);
    if (image.BitsPerPixel == 8) {
        const size_t row = size_t(w) + image.RowPadding8;
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&plane[size_t(y) * w], &image.WorkingRows[y * row], w);
        if (!image.Coder.EncodeBytes(out, plane.data(), plane.size(), WAVELET_BYTE_ALPHABET))
            return false;
    } else {
        const size_t row = 3 * size_t(w) + image.RowPadding24;
        for (int c = 0; c < 3; ++c) {
            // Byte c of each pixel moves to a packed plane: with w = 2, channel 2 of pixel (1, 1)
            // goes from offset 5 of its row to plane[3].
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    plane[size_t(y) * w + x] = image.WorkingRows[y * row + 3 * x + c];
            if (!image.Coder.EncodeBytes(out, plane.data(), plane.size(), WAVELET_BYTE_ALPHABET))
                return false;
            WriteMarker(out);
        }
    }
    // Set only after all coding succeeded, so a failed coder call leaves the length and mode as
    // they were.
    stream.DataLength = static_cast<uint32_t>(out.size());
    stream.CodingMode = WAVELET_CODING_LOSSLESS_BYTES;
    return true;
}

bool DecodeLossless(CWaveletImage &image, CWaveletStream &stream, uint8_t *bitmap, size_t bitmapSize)
{
    if (stream.CodingMode != WAVELET_CODING_LOSSLESS_BYTES)
        return false;
    const uint8_t *data = stream.CodedData;
    const size_t end = size_t(stream.HeaderLength) + stream.DataLength;
    if (end > stream.StreamSize)
        return false;
    size_t position = stream.HeaderLength;
    const uint32_t w = image.Width, h = image.Height;
    const size_t area = size_t(w) * h;
    std::vector<uint8_t> plane(area);
    size_t count = 0;
    if (stream.BitsPerPixel == 24) {
        const size_t row = 3 * size_t(w) + image.RowPadding24;
        for (int c = 0; c < 3; ++c) {
            // A plane that yields fewer bytes than the area is a failure, not a partly filled
            // channel.
            if (!image.Coder.DecodeBytes(data, end, position, plane.data(), area, count,
                                         WAVELET_BYTE_ALPHABET) ||
                count != area)
                return false;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    image.Rows[y * row + 3 * x + c] = plane[size_t(y) * w + x];
            // The encoder puts a marker after each plane; the search for it gives the start of the
            // next one.
            position = FindMarker(data, stream.HeaderLength, end, position);
        }
        return true;
    }
    // Stays 0 for an image without its own palette, which switches off the index check at the end.
    uint32_t entries = 0;
    if (stream.ColourFlag) {
        // An 8-bit image over its own colour palette.
        if (position > end || end - position < 2)
            return false;
        // The table is a 16-bit count followed by 3 bytes per colour. An index is one byte, hence
        // the limit of 256.
        entries = GetU16LE(data + position);
        position += 2;
        if (entries == 0 || entries > 256 || end - position < 3 * size_t(entries))
            return false;
        // The palette sits between header and pixels, so its size moves the pixel start: 16
        // entries put it 64 bytes after the header. The total is compared with bitmapSize before
        // the bitmap is touched.
        const uint32_t rowBytes = (w + 3) / 4 * 4;
        const uint32_t offset = WAVELET_BITMAP_HEADER + 4 * entries;
        if (offset + size_t(rowBytes) * h > bitmapSize)
            return false;
        WaveletBitmap header = WaveletBitmap::Read(bitmap);
        header.TotalSize = offset + rowBytes * h;
        header.PixelOffset = offset;
        header.ColoursUsed = header.ColoursImportant = entries;
        header.Write(bitmap);
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t *entry = bitmap + WAVELET_BITMAP_HEADER + 4 * i;
            std::memcpy(entry, data + position + 3 * i, 3);
            entry[3] = 0;
        }
        position += 3 * size_t(entries);
        // Replaces the row pointer set by the caller, because the pixels now begin after this
        // palette. The pixel loop below must come later.
        image.Rows = bitmap + offset;
    }
    if (!image.Coder.DecodeBytes(data, end, position, plane.data(), area, count, WAVELET_BYTE_ALPHABET) ||
        count != area)
        return false;
    const size_t row = size_t(w) + image.RowPadding8;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t value = plane[size_t(y) * w + x];
            // An index without a palette entry rejects the stream, although earlier pixels are
            // already written.
            if (entries != 0 && value >= entries)
                return false;
            image.Rows[y * row + x] = value;
        }
    return true;
}

// Reorders one level in place into three packed parts: even columns of even rows, odd columns of
// even rows, then whole odd rows. For 3 rows of 5 columns these take 6, 4 and 5 bytes, and
// partStart is 6. The first part is the half-size image that the next level splits again.
void SplitLevel(uint8_t *array, size_t &partStart, uint32_t rows, uint32_t columns, uint32_t rowPadding)
{
    const uint32_t evenRows = Half(rows), evenColumns = Half(columns);
    std::vector<uint8_t> work(size_t(rows) * columns);
    const size_t stride = size_t(columns) + rowPadding;
    for (uint32_t r = 0; r < rows; ++r) {
        // Even rows go on top and odd rows below, so 3 rows are stored as 0, 2, 1. Copying to work
        // also drops the padding and frees array to be overwritten.
        const uint32_t target = r % 2 == 0 ? r / 2 : evenRows + r / 2;
        std::memcpy(&work[size_t(target) * columns], array + r * stride, columns);
    }
    partStart = size_t(evenColumns) * evenRows;
    uint8_t *even = array, *odd = array + partStart;
    for (uint32_t r = 0; r < evenRows; ++r) {
        const uint8_t *line = &work[size_t(r) * columns];
        for (uint32_t c = 0; c < columns; c += 2)
            *even++ = line[c];
        for (uint32_t c = 1; c < columns; c += 2)
            *odd++ = line[c];
    }
    std::memcpy(array + size_t(evenRows) * columns, &work[size_t(evenRows) * columns],
                size_t(rows - evenRows) * columns);
}

// Exact inverse of SplitLevel, except that the rows come out packed, without padding.
void MergeLevel(uint8_t *array, uint32_t rows, uint32_t columns)
{
    const uint32_t evenRows = Half(rows), evenColumns = Half(columns);
    // The sources overlap the rows being written, so they are read from a copy.
    std::vector<uint8_t> work(array, array + size_t(rows) * columns);
    const uint8_t *even = work.data(), *odd = work.data() + size_t(evenColumns) * evenRows;
    const uint8_t *oddRows = work.data() + size_t(evenRows) * columns;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t *line = array + size_t(r) * columns;
        // The even and odd pointers advance only on even rows; odd rows were stored whole and are
        // copied back by number.
        if (r % 2) {
            std::memcpy(line, oddRows + size_t(r / 2) * columns, columns);
            continue;
        }
        for (uint32_t c = 0; c < columns; c += 2)
            line[c] = *even++;
        for (uint32_t c = 1; c < columns; c += 2)
            line[c] = *odd++;
    }
}

void BuildPyramid(uint8_t *indices, std::vector<size_t> &partStarts, uint32_t width, uint32_t height,
                  uint32_t levels, uint32_t rowPadding)
{
    partStarts.assign(levels, 0);
    uint32_t rows = height, columns = width;
    for (uint32_t step = 0; step < levels; ++step) {
        // Only the first step sees padded rows. Its output is packed, and each later step works on
        // the leading part left by the one before, leaving the detail behind it untouched.
        SplitLevel(indices, partStarts[step], rows, columns, step == 0 ? rowPadding : 0);
        rows = Half(rows);
        columns = Half(columns);
    }
}

void MergePyramid(uint8_t *indices, uint32_t width, uint32_t height, uint32_t levels)
{
    // Halving with round-up cannot be undone from the small size (5 and 6 both give 3), so the
    // sizes are computed downwards and kept.
    std::vector<uint32_t> rows(levels + 1), columns(levels + 1);
    rows[0] = height;
    columns[0] = width;
    for (uint32_t step = 1; step <= levels; ++step) {
        rows[step] = Half(rows[step - 1]);
        columns[step] = Half(columns[step - 1]);
    }
    // Runs from the coarsest level up, since each merge rebuilds the leading part that the next
    // one needs.
    for (uint32_t step = levels; step > 0; --step)
        MergeLevel(indices, rows[step - 1], columns[step - 1]);
}

std::vector<size_t> PyramidLevelSizes(uint32_t width, uint32_t height, uint32_t levels)
{
    std::vector<size_t> area(levels + 1);
    uint32_t rows = height, columns = width;
    for (uint32_t step = 0; step <= levels; ++step) {
        area[step] = size_t(rows) * columns;
        rows = Half(rows);
        columns = Half(columns);
    }
    std::vector<size_t> sizes;
    sizes.push_back(area[levels]);
    // A level's detail is what its image has beyond the next smaller one. For 5 x 3 and two levels
    // the areas are 15, 6 and 2, giving sizes 2, 4 and 9, which add up to the full 15.
    for (uint32_t level = levels; level > 0; --level)
        sizes.push_back(area[level - 1] - area[level]);
    return sizes;
}

// Writes the palette, then for each level a 32-bit size, the coded indices and a marker. On entry
// BitsPerPixel sets the colour limit, for example 4 bits for 16 colours; on success it is replaced
// by the colour count.
bool EncodePalettePyramid(CWaveletImage &image, CWaveletStream &stream)
{
    const uint32_t bits = stream.BitsPerPixel;
    if (bits > 8 || stream.CodingMode != WAVELET_CODING_ADAPTIVE8)
        return false;
    const uint32_t limit = 1u << bits;
    const uint32_t w = image.Width, h = image.Height;
    const size_t indexRow = size_t(w) + image.RowPadding8;
    uint8_t palette[256 * 3] = {};
    uint32_t colours;
    try {
        image.IndexRows.assign(indexRow * h, 0);
        if (image.ColourFlag) {
            colours = image.Quantizer.Quantize(image.WorkingRows.data(), image.IndexRows.data(), true, false,
                                               palette, limit, w, h);
        } else {
            // The quantiser reads 3-byte pixels only, so each grey value is repeated three times
            // in a temporary image with padded rows.
            const size_t row24 = 3 * size_t(w) + RowPadding(3 * w);
            std::vector<uint8_t> grey(row24 * h, 0);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    std::memset(&grey[y * row24 + 3 * x], image.WorkingRows[y * indexRow + x], 3);
            colours = image.Quantizer.Quantize(grey.data(), image.IndexRows.data(), false, false, palette,
                                               limit, w, h);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (colours == 0)
        return false;
    std::vector<uint8_t> &out = stream.CodedBuffer;
    out.assign(palette, palette + 3 * size_t(colours));
    std::vector<size_t> partStarts;
    BuildPyramid(image.IndexRows.data(), partStarts, w, h, stream.Levels, image.RowPadding8);
    const std::vector<size_t> sizes = PyramidLevelSizes(w, h, stream.Levels);
    size_t start = 0;
    for (size_t size : sizes) {
        // Parts lie one after another in IndexRows, coarsest first, so start is the running sum of
        // the sizes. Indices are below colours, which therefore serves as the alphabet size.
        AppendU32LE(out, static_cast<uint32_t>(size));
        if (!image.Coder.EncodeBytes(out, image.IndexRows.data() + start, size,
                                     static_cast<int32_t>(colours)))
            return false;
        WriteMarker(out);
        start += size;
    }
    stream.DataLength = static_cast<uint32_t>(out.size());
    stream.BitsPerPixel = static_cast<uint16_t>(colours);
    stream.ColourTransform = WAVELET_COLOUR_PALETTE_PYRAMID;
    return true;
}

bool DecodePalettePyramid(CWaveletImage &image, CWaveletStream &stream)
{
    if (stream.CodingMode != WAVELET_CODING_ADAPTIVE8)
        return false;
    // The low byte holds the count, and 256 leaves it 0, so 0 is read as 256.
    const uint32_t colours = (stream.BitsPerPixel & 0xFF) == 0 ? 256 : (stream.BitsPerPixel & 0xFF);
    const uint8_t *data = stream.CodedData;
    const size_t end = size_t(stream.HeaderLength) + stream.DataLength;
    if (end > stream.StreamSize)
        return false;
    size_t position = stream.HeaderLength;
    if (end - position < 3 * size_t(colours))
        return false;
    // Full size whatever the count, so a one-byte index cannot read outside it; unused entries
    // stay black.
    uint8_t palette[256 * 3] = {};
    std::memcpy(palette, data + position, 3 * size_t(colours));
    position += 3 * size_t(colours);
    const uint32_t w = image.Width, h = image.Height;
    std::vector<uint8_t> indices;
    try {
        // Room for rows rounded up to 4 bytes, at least the w * h bytes the pyramid fills.
        indices.assign(size_t((w * 8 + 31) / 32) * 4 * h, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Every level's count must be the one its geometry gives.
    const std::vector<size_t> sizes = PyramidLevelSizes(w, h, stream.Levels);
    size_t start = 0;
    for (size_t size : sizes) {
        if (end - position < 4 || GetU32LE(data + position) != size)
            return false;
        position += 4;
        size_t count = 0;
        if (!image.Coder.DecodeBytes(data, end, position, indices.data() + start, size, count,
                                     static_cast<int32_t>(colours)) ||
            count != size)
            return false;
        if (!FindMarkerNear(data, stream.HeaderLength, end, position))
            return false;
        start += size;
    }
    // Needs all levels in place; afterwards the indices are packed rows of w bytes, unlike the
    // padded target rows.
    MergePyramid(indices.data(), w, h, stream.Levels);
    const size_t row = image.RowBytes();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t *entry = palette + 3 * indices[size_t(y) * w + x];
            // A 24-bit target gets the whole entry, any other depth just its first byte.
            if (image.BitsPerPixel == 24)
                std::memcpy(image.Rows + y * row + 3 * x, entry, 3);
            else
                image.Rows[y * row + x] = entry[0];
        }
    return true;
}
