/*
 * Codes 16-bit samples as six bands of a five-level pairwise transform, and decodes them again.
 * The encoder pads to a fixed family of lengths, splits each level into averages and differences,
 * optionally divides every part of a band by a power of two, and passes each band as bytes to
 * EncodeByteBlock. The decoder checks header and payload, undoes these steps in reverse and drops
 * the padding. Both sides must derive the same length, band sizes and part boundaries, as only the
 * length and the steps are stored.
 */
#include "bandcoder.h"

#include "byteorder.h"
#include "sampleblock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

constexpr uint32_t SCB_LEVELS = 5;
constexpr uint32_t SCB_PAYLOAD_HEADER = 8;
// Steps beyond this cannot come from 16-bit values.
constexpr int32_t SCB_MAX_STEP = 16;

int32_t Limit16(int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

// Each level halves the length, and the last band has the size of the one before it because it
// holds the remaining averages. A length of 1024 gives 512, 256, 128, 64, 32 and 32, which adds up
// to 1024 again.
uint32_t BandSize(uint32_t length, uint32_t band)
{
    return band < SCB_LEVELS ? length >> (band + 1) : length >> SCB_LEVELS;
}

// Arithmetic shift right of a signed value, whatever the compiler.
int32_t ShiftRight(int32_t v, int s)
{
    // Rounds towards minus infinity: -3 shifted by 1 gives -((3 + 1) >> 1) = -2. The decoder's
    // reconstruction depends on this rounding.
    return v >= 0 ? v >> s : -((-v + (1 << s) - 1) >> s);
}

} // namespace

uint32_t BandLength(uint32_t n)
{
    uint32_t length = SCB_MIN_LENGTH;
    // The second condition stops the doubling at 2^31, where one more shift would lose the top
    // bit.
    while (length < n && length < (1u << 31))
        length <<= 1;
    return length;
}

int32_t EncodeBandBlock(std::vector<uint8_t> &output, const int16_t *samples, uint32_t *size, uint32_t count,
                        uint32_t flags)
{
    uint32_t quality = flags & SCF_QUALITY_MASK;
    uint32_t length = BandLength(count);
    size_t at = output.size();
    try {
        // levels[0] is the padded signal, levels[l] the averages of level l.
        std::vector<std::vector<int32_t>> levels(SCB_LEVELS + 1);
        levels[0].assign(length, 0);
        for (uint32_t i = 0; i < count; ++i)
            levels[0][i] = samples[i];
        std::vector<std::vector<int32_t>> bands(SCB_BANDS);
        for (uint32_t l = 1; l <= SCB_LEVELS; ++l) {
            const std::vector<int32_t> &x = levels[l - 1];
            uint32_t half = length >> l;
            levels[l].resize(half);
            bands[l - 1].resize(half);
            for (uint32_t k = 0; k < half; ++k) {
                // The average drops the half of an odd sum, but the difference has the same parity
                // and lets the decoder restore it. For 5 and 2 the pair becomes 3 and 3.
                levels[l][k] = ShiftRight(x[2 * k] + x[2 * k + 1], 1);
                bands[l - 1][k] = x[2 * k] - x[2 * k + 1];
                // A limited value would rebuild other samples than these.
                if (bands[l - 1][k] != Limit16(bands[l - 1][k]))
                    return SCB_OUT_OF_RANGE;
            }
        }
        bands[SCB_LEVELS] = levels[SCB_LEVELS];
        // Band 0's statistics look at neighbouring differences of the whole
        // level-1 array: band 0 followed by the samples it replaced.
        std::vector<int32_t> firstLevel = levels[0];
        std::copy(bands[0].begin(), bands[0].end(), firstLevel.begin());

        output.resize(at + SCF_HEADER_SIZE);
        AppendU8(output, 1);
        // From quality 100 upwards no steps are written and the bands stay unquantised.
        AppendU8(output, quality < 100 ? 1 : 0);
        AppendU8(output, SCB_BANDS);
        AppendU32LE(output, length);
        AppendU8(output, SCB_PARTS);
        if (quality < 100) {
            for (uint32_t p = 0; p < SCB_PARTS; ++p) {
                double level[SCB_BANDS], a[SCB_BANDS];
                // All levels of a part are measured before any band of it is quantised, because
                // each step also depends on the neighbouring bands.
                for (uint32_t j = 0; j < SCB_BANDS; ++j) {
                    uint32_t bandSize = BandSize(length, j);
                    uint32_t from = p * bandSize / SCB_PARTS, to = (p + 1) * bandSize / SCB_PARTS;
                    double sum = 0.0;
                    for (uint32_t k = from; k < to; ++k) {
                        int32_t v = bands[j][k];
                        // At the last k of the band, k + 1 is the first original sample left
                        // behind it, so the read stays inside the array.
                        if (j == 0 && k > 0)
                            v = firstLevel[k + 1] - firstLevel[k];
                        sum += std::abs(v);
                    }
                    double m = sum / (bandSize / SCB_PARTS);
                    // Roughly the bits a typical value needs: a mean of 0 gives 1, a mean of 255
                    // gives 9.
                    level[j] = std::log2(m + 1.0) + 1.0;
                }
                double t = 0.0;
                for (uint32_t j = 0; j < SCB_BANDS; ++j)
                    t += 2.0 * level[j] * j / 6.0;
                for (uint32_t j = 0; j < SCB_BANDS; ++j) {
                    // A step starts from the band's own level and is raised where a neighbour or
                    // the weighted sum of all levels is loud enough.
                    a[j] = std::max(level[j] - 8.0, 0.0);
                    if (j > 0)
                        a[j] = std::max(a[j], level[j - 1] - 9.0);
                    if (j < SCB_BANDS - 1)
                        a[j] = std::max(a[j], level[j + 1] - 8.0);
                    a[j] = std::max(a[j], t / 6.0 - 10.0);
                }
                // The bands with the finest time resolution get the coarsest steps. The limit
                // below keeps a step from exceeding the band's own level.
                a[0] += 6;
                a[1] += 3;
                a[2] += 2;
                a[3] += 1;
                for (uint32_t j = 0; j < SCB_BANDS; ++j) {
                    a[j] = std::min(a[j], level[j]);
                    // Quality 50 uses the value as it is, lower settings move it towards the full
                    // level, higher ones towards 0. With level 9 and a = 7, quality 25 gives 8 and
                    // quality 75 gives 3.5, which is cut to step 3.
                    if (quality <= 50)
                        a[j] += (50.0 - quality) * (level[j] - a[j]) / 50.0;
                    else
                        a[j] = (100.0 - quality) * a[j] / 50.0;
                    int32_t step = static_cast<int32_t>(a[j]);
                    int32_t s = std::clamp(step, 0, SCB_MAX_STEP);
                    int32_t divisor = 1 << s;
                    int32_t half = divisor / 2 + (j == SCB_BANDS - 1 ? 1 : 0);
                    uint32_t bandSize = BandSize(length, j);
                    // Step 3 divides by 8 after adding 4: 21 becomes 25 / 8 = 3 and is decoded as
                    // 24. Only the current part changes, so the statistics of later parts still
                    // see original values.
                    for (uint32_t k = p * bandSize / SCB_PARTS; k < (p + 1) * bandSize / SCB_PARTS; ++k)
                        bands[j][k] = (bands[j][k] + half) / divisor;
                    AppendU8(output,
                             static_cast<uint8_t>(static_cast<int8_t>(std::clamp(step, -128, SCB_MAX_STEP))));
                }
            }
        }
        for (uint32_t j = 0; j < SCB_BANDS; ++j) {
            std::vector<uint8_t> bytes(2 * bands[j].size());
            for (size_t k = 0; k < bands[j].size(); ++k) {
                int32_t v = bands[j][k];
                if (v < -32768)
                    std::printf("a1 %d\n", v);
                else if (v > 32767)
                    std::printf("a2 %d\n", v);
                // The offset lets values from -128 to 127 share a high byte of 0: -1 is stored as
                // 127. The sum may wrap in 16 bits, which the decoder reverses.
                PutU16LE(bytes.data() + 2 * k, static_cast<uint16_t>(Limit16(v) + 128));
            }
            uint32_t inner = 0;
            uint32_t bandFlags = j == SCB_BANDS - 1 ? flags & ~SCF_DELTA : flags & ~SCF_BANDS;
            if (EncodeByteBlock(output, bytes.data(), &inner, static_cast<uint32_t>(bytes.size()),
                                bandFlags) != 0) {
                // A failure removes everything appended for this block, leaving the caller's
                // earlier output intact.
                output.resize(at);
                return -1;
            }
        }
    } catch (const std::bad_alloc &) {
        output.resize(at);
        return -1;
    }
    // The header is filled in last because the size is known only now. It records the original
    // count, not the padded length.
    uint32_t blockSize = static_cast<uint32_t>(output.size() - at);
    SetBlockSize(output.data() + at, blockSize);
    SetBlockCount(output.data() + at, count);
    SetBlockFlags(output.data() + at, flags);
    *size = blockSize;
    return 0;
}

int32_t DecodeBandBlock(const uint8_t *block, uint32_t available, std::vector<int16_t> &samples,
                        uint32_t *size, uint32_t *count)
{
    samples.clear();
    if (available < SCF_HEADER_SIZE)
        return -1;
    uint32_t blockSize = GetBlockSize(block);
    uint32_t n = GetBlockCount(block);
    // The size must fit the data at hand and the count is limited before anything is allocated
    // from it.
    if (blockSize < SCF_HEADER_SIZE || blockSize > available || n > SCF_MAX_SAMPLES)
        return -1;
    *size = blockSize;
    *count = n;
    // An empty block succeeds with no samples, and its payload is not examined.
    if (n == 0)
        return 0;
    const uint8_t *at = block + SCF_HEADER_SIZE;
    uint32_t left = blockSize - SCF_HEADER_SIZE;
    if (left < SCB_PAYLOAD_HEADER)
        return -1;
    bool quantised = at[1] != 0;
    uint32_t length = GetU32LE(at + 3);
    // L must be the length the encoder derives from the count.
    if (at[0] != 1 || at[2] != SCB_BANDS || at[7] != SCB_PARTS || length != BandLength(n))
        return -1;
    at += SCB_PAYLOAD_HEADER;
    left -= SCB_PAYLOAD_HEADER;
    int32_t steps[SCB_PARTS][SCB_BANDS] = {};
    if (quantised) {
        if (left < SCB_PARTS * SCB_BANDS)
            return -1;
        for (uint32_t p = 0; p < SCB_PARTS; ++p)
            for (uint32_t j = 0; j < SCB_BANDS; ++j) {
                int32_t s = static_cast<int8_t>(*at++);
                // With 16 as the largest step, the product formed later is at worst -32768·65536 =
                // -2^31, which still fits. Negative steps count as 0.
                if (s > SCB_MAX_STEP)
                    return -1;
                steps[p][j] = std::max(s, 0);
            }
        left -= SCB_PARTS * SCB_BANDS;
    }
    std::vector<std::vector<int32_t>> bands(SCB_BANDS);
    for (uint32_t j = 0; j < SCB_BANDS; ++j) {
        uint32_t bandSize = BandSize(length, j);
        std::vector<uint8_t> bytes;
        uint32_t innerSize = 0, innerCount = 0;
        // The bands follow one another without a directory; each inner block reports its own size.
        // It must hold exactly two bytes per value, or the reads below would not match.
        if (DecodeByteBlock(at, left, bytes, &innerSize, &innerCount) != 0 || innerCount != 2 * bandSize)
            return -1;
        at += innerSize;
        left -= innerSize;
        bands[j].resize(bandSize);
        for (uint32_t k = 0; k < bandSize; ++k) {
            // The encoder added 128 as a 16-bit value, so it comes off the
            // same way: values near the top wrapped round to the bottom.
            int32_t v = static_cast<int16_t>(static_cast<uint16_t>(GetU16LE(bytes.data() + 2 * k) - 128));
            // The inverse of the encoder's part boundaries, so every value gets the step it was
            // divided by.
            uint32_t part = k * SCB_PARTS / bandSize;
            bands[j][k] = Limit16(v * (1 << steps[part][j]));
        }
    }
    std::vector<int32_t> x = bands[SCB_BANDS - 1];
    // Runs from the coarsest level to the finest, doubling the length each time. The averages
    // rebuilt at one level are the input of the next.
    for (uint32_t l = SCB_LEVELS; l >= 1; --l) {
        const std::vector<int32_t> &d = bands[l - 1];
        std::vector<int32_t> up(2 * x.size());
        for (size_t k = 0; k < x.size(); ++k) {
            int32_t a = x[k];
            // Adding the parity bit restores the half lost in the average. Average 3 and
            // difference 3 give 3 + 2 = 5 and 3 + (-1) = 2, the pair from the encoder. Quantised
            // bands can overshoot, so the results are limited.
            up[2 * k] = Limit16(a + ShiftRight(d[k] + (d[k] & 1), 1));
            up[2 * k + 1] = Limit16(a + ShiftRight((d[k] & 1) - d[k], 1));
        }
        x.swap(up);
    }
    samples.resize(n);
    // Only the first n values are returned; the rest is the zero padding.
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(x[i]);
    return 0;
}
