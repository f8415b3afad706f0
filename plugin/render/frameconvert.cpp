// The conversion half of the frame blitter: row converters from 0x00RRGGBB
// to the target's pixel format and the lookup tables they use.

#include "frameblitter.h"

#include <cstring>

namespace {

// Turns rows of 0x00RRGGBB pixels into 8, 16, 24 or 32-bit target pixels. The 8 and 16-bit paths
// add up precomputed table entries, one per colour channel, with dithering already worked into
// them. SetTarget picks the converter and refreshes the 16-bit tables for the target's masks, so
// it has to follow a change of dither mode or a palette match for that change to take effect.
// ConvertRow then stores the row number, which selects the table, and calls the converter, which
// handles the pixel runs that WalkMask reports.
constexpr int32_t TABLE8_BYTES = 12 * 256;
// Three channels for the two pixels of a 32-bit word; an 8-bit table holds three channels for four
// column phases. Both sizes in bytes are multiples of the alignments requested below, as
// std::aligned_alloc expects.
constexpr int32_t TABLE16_WORDS = 6 * 256;

// Ordered-dither thresholds of the 8-bit cube by row phase and column phase.
constexpr uint8_t DITHER_2X2[4][4] = {{31, 10, 31, 10}, {0, 21, 0, 21}, {31, 10, 31, 10}, {0, 21, 0, 21}};
// The largest threshold, 39, is tied to the factor 214 in FillTable8: 214 + 39 = 253 still fits a
// byte.
constexpr uint8_t DITHER_4X4[4][4] = {{39, 18, 34, 13}, {7, 28, 2, 23}, {31, 10, 36, 15}, {0, 21, 5, 26}};

// Splits the byte range into six nearly equal bands: 42 gives 252 >> 8 = 0, 43 gives 258 >> 8 = 1
// and 255 gives 5.
int32_t CubeLevel(int32_t u)
{
    return ((u & 255) * 6) >> 8;
}

// Writes a 256-byte sub-table for each column phase and channel, blue first, with the level
// already multiplied by its weight. Adding three entries yields 36 * red + 6 * green + blue, at
// most 215, the same numbering the constructor uses for FCubeColours.
void FillTable8(uint8_t *table, const uint8_t *thresholds, bool dither)
{
    static constexpr int32_t WEIGHTS[3] = {1, 6, 36};
    for (int32_t c = 0; c < 4; ++c) {
        int32_t t = dither ? thresholds[c] : 0;
        for (int32_t k = 0; k < 3; ++k) {
            uint8_t *sub = table + (3 * c + k) * 256;
            for (int32_t v = 0; v < 256; ++v) {
                // Scaling to 0..214 leaves room for the threshold. Unscaled, 255 + 39 would wrap
                // in CubeLevel's byte mask and come out as level 0. The value 128 scales to 107,
                // which becomes level 3 with threshold 39 and level 2 with threshold 0.
                int32_t scaled = dither ? 214 * v / 255 : v;
                sub[v] = static_cast<uint8_t>(CubeLevel(scaled + t) * WEIGHTS[k]);
            }
        }
    }
}

struct ChannelMask
{
    int32_t bits = 0;
    int32_t shift = 0;
};

// Finds position and width of a channel: 0x07E0 gives shift 5 and 6 bits. The mask must not be
// zero, or the first loop would not end. In a mask with gaps just the lowest run of ones counts.
ChannelMask DescribeMask(uint32_t mask)
{
    ChannelMask result;
    while (!(mask & 1)) {
        mask >>= 1;
        ++result.shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++result.bits;
    }
    return result;
}

// For a 5-bit channel at shift 11, the value 255 becomes 31 and then 0xF800.
uint32_t Level16(int32_t value, const ChannelMask &channel)
{
    uint32_t v = static_cast<uint32_t>(value) & 255;
    // A channel wider than a byte takes the byte in its top bits.
    uint32_t level = channel.bits >= 8 ? v << (channel.bits - 8) : v >> (8 - channel.bits);
    return level << channel.shift;
}

// offsets: the dither offset in quarter steps for the even and odd pixel.
void FillTable16(uint32_t *table, const ChannelMask channels[3], bool dither, const int32_t offsets[2])
{
    for (int32_t pixel = 0; pixel < 2; ++pixel) {
        for (int32_t k = 0; k < 3; ++k) {
            const ChannelMask &ch = channels[k];
            int32_t drop = ch.bits >= 8 ? 0 : 8 - ch.bits;
            int32_t step = 1 << drop;
            // The offset is a fraction of one output step. With 5 bits the step is 8, so offsets 3
            // and 1 become 6 and 2; the value 128, scaled to 124, then gives level 16 on one pixel
            // and 15 on the other.
            int32_t offset = dither ? (offsets[pixel] << drop) >> 2 : 0;
            uint32_t *sub = table + (3 * pixel + k) * 256;
            for (int32_t v = 0; v < 256; ++v) {
                // The top value shrinks by one step, to 248 for 5 bits. The offset stays below a
                // step, so the sum cannot pass 255 and wrap.
                int32_t scaled = dither ? v * (256 - step) / 255 : v;
                uint32_t entry = Level16(scaled + offset, ch);
                // The odd pixel's entries sit in the high half, so an even and an odd sum can be
                // added into one word holding two pixels.
                sub[v] = pixel == 0 ? entry : entry << 16;
            }
        }
    }
}

// Memory from std::aligned_alloc goes back through std::free, so an owner that takes the pointer
// over with release() needs a matching deleter. The result is null when the allocation fails.
template <typename T> std::unique_ptr<T, void (*)(void *)> AllocateAligned(size_t alignment, size_t bytes)
{
    return {static_cast<T *>(std::aligned_alloc(alignment, bytes)), std::free};
}

// Copying through memcpy avoids the alignment and aliasing rules that a cast to uint32_t pointer
// would bring in.
void Store32(uint8_t *dst, uint32_t value)
{
    std::memcpy(dst, &value, 4);
}

uint32_t Load32(const uint8_t *src)
{
    uint32_t value;
    std::memcpy(&value, src, 4);
    return value;
}

} // namespace

CFrameBlitter::CFrameBlitter()
{
    // Index i is 36 * red + 6 * green + blue, stored red first. Entry 100 has levels 2, 4, 4 and
    // so the colour 102, 204, 204. The palette map starts as the identity.
    for (int32_t i = 0; i < 216; ++i) {
        FCubeColours[i][0] = static_cast<uint8_t>(51 * (i / 36));
        FCubeColours[i][1] = static_cast<uint8_t>(51 * (i / 6 % 6));
        FCubeColours[i][2] = static_cast<uint8_t>(51 * (i % 6));
        FCubeColours[i][3] = 0;
        FPaletteMap[i] = static_cast<uint8_t>(i);
    }
    BuildDitherTables8();
    BuildTables16(0xF800, 0x07E0, 0x001F);
}

CFrameBlitter::~CFrameBlitter() = default;

bool CFrameBlitter::SetDitherModes(int32_t mode8, int32_t dither16)
{
    FDitherMode8 = mode8;
    FDither16 = dither16;
    // The map belongs to an earlier palette match, so the next SetTarget goes back to Convert8
    // until MatchPalette runs again.
    FPaletteMatched = 0;
    BuildDitherTables8();
    return BuildTables16(0xF800, 0x07E0, 0x001F);
}

bool CFrameBlitter::BuildDitherTables8()
{
    if (FDitherMode8 == FBuiltMode8)
        return true;
    FBuiltMode8 = FDitherMode8;
    // The old block goes and the row pointers are cleared before allocating. If memory runs out
    // they stay null, which SetTarget reads as having no 8-bit converter.
    FTable8Block.reset();
    for (uint8_t *&row : FRowTable8)
        row = nullptr;
    // Mode 1 repeats after two rows and mode 2 after four; other modes use one undithered table.
    // In mode 1 the row phases 0 to 3 therefore point to tables 0, 1, 0, 1.
    int32_t tables = FDitherMode8 == 1 ? 2 : FDitherMode8 == 2 ? 4 : 1;
    auto block = AllocateAligned<uint8_t>(256, static_cast<size_t>(tables) * TABLE8_BYTES);
    if (!block)
        return false;
    for (int32_t phase = 0; phase < 4; ++phase) {
        int32_t index = phase % tables;
        uint8_t *table = block.get() + index * TABLE8_BYTES;
        if (phase < tables) {
            const uint8_t *thresholds = FDitherMode8 == 1 ? DITHER_2X2[phase] : DITHER_4X4[phase];
            FillTable8(table, thresholds, tables > 1);
        }
        FRowTable8[phase] = table;
    }
    FTable8Block.reset(block.release());
    return true;
}

bool CFrameBlitter::BuildTables16(uint32_t red, uint32_t green, uint32_t blue)
{
    if (red == FBuiltMasks[0] && green == FBuiltMasks[1] && blue == FBuiltMasks[2] &&
        FDither16 == FBuiltDither16)
        return true;
    FBuiltMasks[0] = red;
    FBuiltMasks[1] = green;
    FBuiltMasks[2] = blue;
    FBuiltDither16 = FDither16;
    // DescribeMask would loop forever on a zero mask, so this test has to come before it.
    if (!red || !green || !blue)
        return false;
    // Blue comes first so that sub-table k matches byte k of a 0x00RRGGBB pixel.
    ChannelMask channels[3] = {DescribeMask(blue), DescribeMask(green), DescribeMask(red)};
    FTable16Block.reset();
    FRowTable16[0] = FRowTable16[1] = nullptr;
    bool dither = FDither16 == 1;
    int32_t tables = dither ? 2 : 1;
    auto block = AllocateAligned<uint32_t>(1024, static_cast<size_t>(tables) * TABLE16_WORDS * 4);
    if (!block)
        return false;
    // Quarter-step offsets by row parity and pixel parity; together the four cells cover 0, 1, 2
    // and 3 quarters once each.
    static constexpr int32_t OFFSETS[2][2] = {{3, 1}, {0, 2}};
    for (int32_t parity = 0; parity < tables; ++parity)
        FillTable16(block.get() + parity * TABLE16_WORDS, channels, dither, OFFSETS[parity]);
    FRowTable16[0] = block.get();
    // Without dithering tables is 1, so both row parities share the first table.
    FRowTable16[1] = block.get() + (tables - 1) * TABLE16_WORDS;
    FTable16Block.reset(block.release());
    ++FTable16Builds;
    return true;
}

bool CFrameBlitter::SetTarget(int32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                              uint32_t, uint8_t *bits, int32_t pitch, int32_t x, int32_t y)
{
    if (!FFill)
        FFill = &CFrameBlitter::FillColour;
    switch (bitsPerPixel) {
    case 8:
        FConvert = FPaletteMatched ? &CFrameBlitter::Convert8Mapped : &CFrameBlitter::Convert8;
        FBytesPerPixel = 1;
        // Without tables (memory ran out) there is nothing to convert with.
        if (!FRowTable8[0])
            FConvert = nullptr;
        break;
    case 16:
        BuildTables16(redMask, greenMask, blueMask);
        FConvert = FRowTable16[0] ? &CFrameBlitter::Convert16 : nullptr;
        FBytesPerPixel = 2;
        break;
    case 24:
        // A red mask of 0xFF puts red in the lowest byte, the reverse of the source order, so red
        // and blue have to change places.
        FConvert = redMask == 0xFF ? &CFrameBlitter::Convert24Swapped : &CFrameBlitter::Convert24;
        FBytesPerPixel = 3;
        break;
    case 32:
        FConvert = redMask == 0xFF ? &CFrameBlitter::Convert32Swapped : &CFrameBlitter::Convert32;
        FBytesPerPixel = 4;
        break;
    default:
        FConvert = nullptr;
        break;
    }
    FDestPitch = pitch;
    // The row offset is computed in signed pointer width, so a negative pitch steps upwards
    // through memory.
    FDest = bits ? bits + static_cast<intptr_t>(pitch) * y + FBytesPerPixel * x : nullptr;
    return true;
}

// Finds the nearest palette entry for each of the 216 cube colours by squared distance. Palette
// bytes must be in red, green, blue order to match FCubeColours; the fourth is ignored. On a tie
// the lower index wins. The largest distance, 3 * 255 * 255 = 195075, fits easily in 32 bits.
bool CFrameBlitter::MatchPalette(const uint8_t palette[256][4])
{
    for (int32_t i = 0; i < 216; ++i) {
        int32_t best = 0;
        int32_t bestDistance = INT32_MAX;
        for (int32_t p = 0; p < 256; ++p) {
            int32_t distance = 0;
            for (int32_t k = 0; k < 3; ++k) {
                int32_t d = palette[p][k] - FCubeColours[i][k];
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                best = p;
            }
        }
        FPaletteMap[i] = static_cast<uint8_t>(best);
    }
    FPaletteMatched = 1;
    return true;
}

void CFrameBlitter::ConvertRow(int32_t row, int32_t x, int32_t width, uint32_t mask, const uint32_t *src,
                               uint8_t *dst)
{
    if (!FConvert)
        return;
    // The 8 and 16-bit converters read FRow to choose their dither table, so it must be set before
    // the call.
    FRow = row;
    (this->*FConvert)(x, width, mask, src, dst);
}

template <bool Mapped> void CFrameBlitter::Convert8Run(const uint32_t *src, uint8_t *dst, int32_t count)
{
    const uint8_t *table = FRowTable8[FRow & 3];
    // The column phase comes from the destination address, not from the pixel's position in the
    // row. The three entries add up to at most 215, so the byte cannot overflow.
    auto index = [&](uint32_t pixel, uintptr_t phase) -> uint8_t {
        const uint8_t *sub = table + phase * 3 * 256;
        uint8_t i = static_cast<uint8_t>(sub[pixel & 255] + sub[256 + ((pixel >> 8) & 255)] +
                                         sub[512 + ((pixel >> 16) & 255)]);
        return Mapped ? FPaletteMap[i] : i;
    };
    int32_t i = 0;
    // Single pixels are written until the address is a multiple of four. From there the phases
    // within a word are fixed at 0 to 3.
    while (i < count && (reinterpret_cast<uintptr_t>(dst + i) & 3)) {
        dst[i] = index(src[i], reinterpret_cast<uintptr_t>(dst + i) & 3);
        ++i;
    }
    for (; i + 4 <= count; i += 4) {
        // The first pixel goes into the low byte, which is the lowest address on a little-endian
        // machine. The last index is widened to unsigned because shifting a byte of 128 or more by
        // 24 would overflow int.
        uint32_t word = index(src[i], 0) | index(src[i + 1], 1) << 8 | index(src[i + 2], 2) << 16 |
                        static_cast<uint32_t>(index(src[i + 3], 3)) << 24;
        Store32(dst + i, word);
    }
    for (; i < count; ++i)
        dst[i] = index(src[i], reinterpret_cast<uintptr_t>(dst + i) & 3);
}

void CFrameBlitter::Convert8(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift,
             [&](int32_t pos, int32_t count) { Convert8Run<false>(src + pos, dst + pos, count); });
}

void CFrameBlitter::Convert8Mapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift,
             [&](int32_t pos, int32_t count) { Convert8Run<true>(src + pos, dst + pos, count); });
}

void CFrameBlitter::Convert16(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst)
{
    const uint32_t *table = FRowTable16[FRow & 1];
    auto even = [table](uint32_t p) {
        return table[p & 255] + table[256 + ((p >> 8) & 255)] + table[512 + ((p >> 16) & 255)];
    };
    auto odd = [table](uint32_t p) {
        return table[768 + (p & 255)] + table[1024 + ((p >> 8) & 255)] + table[1280 + ((p >> 16) & 255)];
    };
    WalkMask(x, width, mask, FFrame.blockShift, [&](int32_t pos, int32_t count) {
        const uint32_t *s = src + pos;
        uint8_t *d = dst + 2 * pos;
        int32_t i = 0;
        // An address ending in 2 is the upper half of an aligned word, so its pixel uses the odd
        // table and is shifted down. Five pixels starting there are written as one single and two
        // pairs.
        if (count > 0 && (reinterpret_cast<uintptr_t>(d) & 3) == 2) {
            uint16_t value = static_cast<uint16_t>(odd(s[0]) >> 16);
            std::memcpy(d, &value, 2);
            i = 1;
        }
        for (; i + 2 <= count; i += 2)
            Store32(d + 2 * i, even(s[i]) + odd(s[i + 1]));
        // A pixel left over after the pairs lies in the low half of its word, hence the even
        // table.
        if (i < count) {
            uint16_t value = static_cast<uint16_t>(even(s[i]));
            std::memcpy(d + 2 * i, &value, 2);
        }
    });
}

namespace {

// Packs pixels as three bytes each; swapped puts red first.
template <bool Swapped> void Pack24(const uint32_t *s, uint8_t *d, int32_t count)
{
    auto put = [](uint8_t *out, uint32_t p) {
        uint8_t b = static_cast<uint8_t>(p), g = static_cast<uint8_t>(p >> 8),
                r = static_cast<uint8_t>(p >> 16);
        out[0] = Swapped ? r : b;
        out[1] = g;
        out[2] = Swapped ? b : r;
    };
    int32_t i = 0;
    // Moving by three bytes reaches a multiple of four after at most three pixels: an address
    // ending in 3 needs three, one ending in 1 needs one.
    while (i < count && (reinterpret_cast<uintptr_t>(d + 3 * i) & 3)) {
        put(d + 3 * i, s[i]);
        ++i;
    }
    // Four pixels fill exactly twelve bytes, so they are packed in a local buffer and stored as
    // three aligned words.
    for (; i + 4 <= count; i += 4) {
        uint8_t bytes[12];
        for (int32_t k = 0; k < 4; ++k)
            put(bytes + 3 * k, s[i + k]);
        for (int32_t w = 0; w < 3; ++w)
            Store32(d + 3 * i + 4 * w, Load32(bytes + 4 * w));
    }
    for (; i < count; ++i)
        put(d + 3 * i, s[i]);
}

} // namespace

void CFrameBlitter::Convert24(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift,
             [&](int32_t pos, int32_t count) { Pack24<false>(src + pos, dst + 3 * pos, count); });
}

void CFrameBlitter::Convert24Swapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src,
                                     uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift,
             [&](int32_t pos, int32_t count) { Pack24<true>(src + pos, dst + 3 * pos, count); });
}

void CFrameBlitter::Convert32(int32_t x, int32_t width, uint32_t mask, const uint32_t *src, uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift, [&](int32_t pos, int32_t count) {
        // Source and target layouts agree here, so the run is copied unchanged, top byte included.
        std::memcpy(dst + 4 * pos, src + pos, static_cast<size_t>(count) * 4);
    });
}

void CFrameBlitter::Convert32Swapped(int32_t x, int32_t width, uint32_t mask, const uint32_t *src,
                                     uint8_t *dst)
{
    WalkMask(x, width, mask, FFrame.blockShift, [&](int32_t pos, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t p = src[pos + i];
            // Green stays in place while red and blue swap: 0x00112233 becomes 0x00332211. The top
            // byte is cleared.
            Store32(dst + 4 * (pos + i), (p & 0x00FF00) | (p >> 16 & 0xFF) | (p & 0xFF) << 16);
        }
    });
}
