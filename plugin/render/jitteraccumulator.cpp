/*
 * Keeps four 16-bit sums per pixel and overwrites the caller's frame with their average. The
 * constructor fills the tables of offsets and weights; after that FCount drives the sequence,
 * since it selects the weight, triggers the clearing of the sums at zero and is the number a
 * caller passes to GetOffset. SetFrame must describe the buffer before Accumulate runs.
 */
#include "jitteraccumulator.h"

#include <cstring>
#include <new>

CJitterAccumulator::CJitterAccumulator()
{
    // Points on the squares with half-sides 1 to 7, visited in an order that
    // interleaves the squares so that every prefix of the sequence spreads
    // over the pixel.
    static constexpr int32_t CYCLE[7] = {4, 6, 2, 5, 3, 7, 1};
    const double unit = 1.41 / 16.0;
    int32_t visits[8] = {};
    FOffset[0][0] = FOffset[0][1] = 0.0f;
    int32_t n = 1;
    for (int32_t step = 0; n <= ZRENDER_JITTER_SAMPLES; ++step) {
        int32_t r = CYCLE[step % 7];
        // Square r has 8r points, four per visit, so it is used up after 2r visits. Squares 1 to 7
        // hold 224 points in total, exactly ZRENDER_JITTER_SAMPLES; with a larger constant this
        // loop would not end.
        if (visits[r] == 2 * r)
            continue;
        int32_t c = ++visits[r];
        int32_t a = r;
        int32_t b = c - r - 1;
        // Quarter turns of one point, so the four offsets cancel out. The first visit, r = 4 and b
        // = -4, gives the corners at 0.3525 pixels from the centre on both axes.
        const int32_t points[4][2] = {{a, b}, {-a, -b}, {b, -a}, {-b, a}};
        for (const auto &p : points) {
            FOffset[n][0] = static_cast<float>(p[0] * unit);
            FOffset[n][1] = static_cast<float>(p[1] * unit);
            ++n;
        }
    }
    // Weights are reciprocals scaled by 2^24, slightly enlarged so that truncation keeps full
    // white at 255. The largest product, 255 * 0x01010101, just fits in 32 bits.
    FWeight[0] = 0x01010101u;
    for (int32_t k = 1; k <= ZRENDER_JITTER_SAMPLES; ++k)
        FWeight[k] = 16843008u / static_cast<uint32_t>(k + 1);
}

CJitterAccumulator::~CJitterAccumulator() = default;

void CJitterAccumulator::SetFrame(uint32_t *frame, int32_t width, int32_t height, int32_t pitch)
{
    if (width != FWidth || height != FHeight) {
        FSums.reset();
        FCount = 0;
    }
    FFrame = frame;
    FWidth = width;
    FHeight = height;
    FPitch = pitch;
}

void CJitterAccumulator::GetOffset(int32_t k, float *dx, float *dy) const
{
    if (k < 0 || k > ZRENDER_JITTER_SAMPLES) {
        *dx = *dy = 0.0f;
        return;
    }
    *dx = FOffset[k][0];
    *dy = FOffset[k][1];
}

void CJitterAccumulator::WriteAverage(uint16_t *sums, uint32_t *pixel, uint32_t weight) const
{
    uint32_t blue = (sums[0] * weight) >> 24;
    uint32_t green = (sums[1] * weight) >> 24;
    uint32_t red = (sums[2] * weight) >> 24;
    *pixel = red << 16 | green << 8 | blue;
}

bool CJitterAccumulator::Accumulate()
{
    if (FWidth <= 0 || FHeight <= 0 || !FFrame) {
        FSums.reset();
        return false;
    }
    size_t pixels = static_cast<size_t>(FWidth) * FHeight;
    if (!FSums) {
        // If memory runs out the frame stays as rendered, and the next call tries again.
        FSums.reset(new (std::nothrow) uint16_t[pixels * 4]);
        FCount = 0;
        if (!FSums)
            return true;
    }
    // Restart just resets the count, so old sums are cleared here.
    if (FCount == 0)
        std::memset(FSums.get(), 0, pixels * 8);
    int32_t c = FCount;
    int32_t n = FSampleCount;
    bool complete = c > n - 1;
    FComplete = complete ? 1 : 0;
    uint16_t *sums = FSums.get();
    for (int32_t y = 0; y < FHeight; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(FFrame) +
                                                     static_cast<intptr_t>(FPitch) * y);
        for (int32_t x = 0; x < FWidth; ++x, sums += 4) {
            uint32_t pixel = row[x];
            auto add = [&] {
                for (int32_t k = 0; k < 4; ++k)
                    sums[k] = static_cast<uint16_t>(sums[k] + ((pixel >> (8 * k)) & 255));
            };
            if (complete) {
                // The sums hold frames 0 to 223 by now, so the weight is the one for 224 frames
                // and nothing more is added.
                WriteAverage(sums, &row[x], FWeight[n - 1]);
            } else if (c % 2 == 0) {
                add();
                WriteAverage(sums, &row[x], FWeight[c]);
            } else {
                // Odd counts show the average before this frame is added: count 1 shows frame 0
                // alone, count 2 the mean of three frames.
                WriteAverage(sums, &row[x], FWeight[c - 1]);
                add();
            }
        }
    }
    if (c < n + 1)
        ++FCount;
    return true;
}
