/*
 * Computes pixel colours for batches of depth-tested spans, one stage at a time. Stages that use
 * vertex data turn three vertex values into planes in Setup and keep them as members, so Setup has
 * to run for a triangle before Process handles its records. Process hands per-record, per-skip and
 * per-draw callbacks to WalkSpans, which moves the channel pointers; combiners, fills and index
 * lookups need only the draw callback. In the channel list outputs come first and inputs after
 * them. Tables, constants and texels are set beforehand, and texels before Setup, because they fix
 * the scale of the texture planes.
 */
#include "spanstages.h"

#include "rendertables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Used in place of a table pointer that is null, so such a lookup writes 0 rather than reading
// through the null pointer.
const uint32_t BLACK_TABLE[257] = {};

float GetF(const int32_t *w)
{
    // The record words are integers that hold float bits; memcpy reinterprets them without
    // breaking the aliasing rules.
    float f;
    std::memcpy(&f, w, 4);
    return f;
}

// Runs over the records: frame channels start at each record's offset and
// step over hidden pixels, packed channels run on from record to record.
// onRecord(record) is called first, onSkip(position) at each skip entry,
// onDraw(pointers, n, step) for each draw entry before the pointers move.
template <int N, typename OnRecord, typename OnSkip, typename OnDraw>
void WalkSpans(const SpanChannel *ch, int32_t spanCount, const int32_t *rec, OnRecord onRecord, OnSkip onSkip,
               OnDraw onDraw)
{
    uint32_t *p[N > 0 ? N : 1];
    for (int32_t i = 0; i < N; ++i)
        p[i] = *ch[i].slot;
    for (int32_t s = 0; s < spanCount; ++s) {
        // Channel 0 of the chain can be the frame, where hidden pixels occupy memory. Packed
        // channels hold visible pixels only, so their pointers must not be reset here: each record
        // continues where the last one stopped.
        for (int32_t i = 0; i < N; ++i)
            if (ch[i].frame)
                p[i] = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(*ch[i].slot) + rec[2]);
        onRecord(rec);
        // Entries start after the six header words. The stages set their running values in onSkip,
        // so a record has to open with a skip entry, even one of 0 pixels; otherwise values from
        // the previous record would carry over.
        for (const int32_t *e = rec + 6; *e != ZRENDER_SPAN_END; e += 2) {
            const int32_t c = e[0];
            if (c <= 0) {
                // c is zero or negative here, so subtracting it moves forward: an entry of -5
                // steps a frame pointer over five hidden pixels.
                for (int32_t i = 0; i < N; ++i)
                    if (ch[i].frame)
                        p[i] -= c;
                onSkip(GetF(e + 1));
            } else {
                onDraw(p, c, GetF(e + 1));
                for (int32_t i = 0; i < N; ++i)
                    p[i] += c;
            }
        }
        rec += rec[1];
    }
}

template <int N, typename OnDraw>
void WalkPlain(const SpanChannel *ch, int32_t spanCount, const int32_t *rec, OnDraw onDraw)
{
    WalkSpans<N>(
        ch, spanCount, rec, [](const int32_t *) {}, [](float) {}, onDraw);
}

uint32_t Byte(uint32_t x, int32_t c)
{
    return (x >> (8 * c)) & 0xFF;
}
uint32_t Sat(uint32_t v)
{
    return v > 255 ? 255 : v;
}

// Per-output order of the (first, second, third) values.
template <typename T> void OrderOutputs(int32_t outputs, T first, T second, T third, T *out)
{
    // A single output takes the first value. With two or three outputs, output 0 takes the second
    // and output 1 the first, so callers pass the values in the same order whatever the count.
    out[0] = outputs == 1 ? first : second;
    out[1] = first;
    out[2] = third;
}

// A span as a line through attribute space: moving s in x moves s * m in y. Along is therefore the
// change of a plane per unit of s. With plane (2, 4, 1), x0 = 3, y0 = 5 and m = 0.5, At(0) is 27,
// Along is 4, and At(2) is 35 = 27 + 2 * 4.
struct Linear
{
    float x0, y0, m;
    float At(const float *plane, float s) const
    {
        return plane[0] * (x0 + s) + plane[1] * (y0 + s * m) + plane[2];
    }
    float Along(const float *plane) const { return plane[0] + plane[1] * m; }
    explicit Linear(const int32_t *rec) : x0(GetF(rec + 3)), y0(GetF(rec + 4)), m(GetF(rec + 5)) {}
    Linear() : x0(0), y0(0), m(0) {}
};
} // namespace

void CTableStage::SetTables(const uint32_t *first, const uint32_t *second, const uint32_t *third)
{
    // The order depends on FOutputs at the time of the call, so the output count has to be final
    // before the tables are set.
    OrderOutputs(FOutputs, first, second, third, FTable);
}

// Disc lookup

uint32_t CDiscLookupStage::GetRequirements(int32_t &vertexFloats)
{
    // Claims four floats per vertex, of which Setup reads the first two.
    vertexFloats = 4;
    return ZRENDER_STAGE_SETUP | 1;
}

void CDiscLookupStage::Setup(const float *g, const float *a)
{
    // The scale matches the shift in DiscIndex: a value of 1.0 gives a squared radius of 16383 *
    // 16383, which is entry 16382 after the shift by 14. The last entry, 65535, is thus reached at
    // a radius of almost 2.
    FitPlane(g, a[0] * 16383.0f, a[FStride] * 16383.0f, a[2 * FStride] * 16383.0f, FP);
    FitPlane(g, a[1] * 16383.0f, a[FStride + 1] * 16383.0f, a[2 * FStride + 1] * 16383.0f, FQ);
}

namespace {
// Squared radii beyond the table (or wrapped by a guarded truncation) lie
// outside the disc, where the ramp is 0.
uint32_t DiscIndex(uint32_t r)
{
    const uint32_t i = r >> 14;
    return DiscRampTable[i < 65535u ? i : 65535u];
}
} // namespace

void CDiscLookupStage::Process(int32_t spanCount, const int32_t *records)
{
    const uint32_t *tab[3];
    for (int32_t i = 0; i < 3; ++i)
        tab[i] = FTable[i] ? FTable[i] : BLACK_TABLE;
    const int32_t outs = FOutputs;
    Linear lin;
    float p0 = 0, q0 = 0, dP = 0, dQ = 0, p = 0, q = 0;
    auto write = [&](uint32_t **ptr, int32_t j, uint32_t index) {
        for (int32_t o = 0; o < outs; ++o)
            ptr[o][j] = tab[o][index];
    };
    auto onDraw = [&](uint32_t **ptr, int32_t n, float t) {
        const float dp = t * dP;
        const float dq = t * dQ;
        // Short runs evaluate the squared radius afresh for each pixel; longer ones use the
        // integer differences below, which need three truncations up front but only two additions
        // per pixel.
        if (n <= 4) {
            for (int32_t j = 0; j < n; ++j) {
                write(ptr, j, DiscIndex(static_cast<uint32_t>(TruncGuarded(p * p + q * q))));
                p += dp;
                q += dq;
            }
            return;
        }
        // Forward differences of p * p + q * q. With p = 3, dp = 2 and q = dq = 0, r starts at 9,
        // d1 is 16 and d2 is 8, giving 9, 25, 49, the squares of 3, 5 and 7. The added 65536 is
        // four table entries of headroom: the fractions dropped from the differences can leave r
        // too low, and near the centre it would otherwise wrap to a huge unsigned value. A
        // negative d1 works through the same modulo arithmetic.
        uint32_t r = static_cast<uint32_t>(TruncGuarded(p * p + q * q)) + 65536u;
        uint32_t d1 = static_cast<uint32_t>(TruncGuarded((2 * p + dp) * dp + (2 * q + dq) * dq));
        const uint32_t d2 = static_cast<uint32_t>(TruncGuarded(2 * (dp * dp + dq * dq)));
        for (int32_t j = 0; j < n; ++j) {
            write(ptr, j, DiscIndex(r));
            r += d1;
            d1 += d2;
        }
        // The loop above leaves p and q untouched, yet another draw entry may follow without a
        // skip, so they are moved past the run here.
        p += static_cast<float>(n) * dp;
        q += static_cast<float>(n) * dq;
    };
    auto onRecord = [&](const int32_t *rec) {
        lin = Linear(rec);
        p0 = lin.At(FP, 0);
        q0 = lin.At(FQ, 0);
        dP = lin.Along(FP);
        dQ = lin.Along(FQ);
    };
    // Positions count from the start of the record, so each skip recomputes p and q from there and
    // rounding errors do not pass from one run to the next.
    auto onSkip = [&](float s) {
        p = p0 + s * dP;
        q = q0 + s * dQ;
    };
    // The walker needs the channel count at compile time. It has to match the number of outputs
    // that write stores through ptr.
    switch (outs) {
    case 3:
        WalkSpans<3>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
        break;
    case 2:
        WalkSpans<2>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
        break;
    default:
        WalkSpans<1>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
    }
}

// Angle lookup

uint32_t CAngleLookupStage::GetRequirements(int32_t &vertexFloats)
{
    vertexFloats = 1;
    return ZRENDER_STAGE_SETUP | 1;
}

void CAngleLookupStage::Setup(const float *g, const float *a)
{
    float v[3];
    for (int32_t i = 0; i < 3; ++i) {
        // A cosine a little outside 0..1 (rounding in the lighting) must
        // not index past the angle table.
        float c = a[i * FStride];
        // Written so that a NaN fails the first comparison and becomes 0.
        c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
        const int32_t index = std::clamp(TruncGuarded(c * 16383.0f), 0, ZRENDER_ANGLE_RAMP_SIZE - 1);
        // The table is read per vertex and its result is interpolated, not the raw input. The
        // factor moves the value into 16.16 fixed point: an entry of 32768 becomes about 8388800,
        // which Process reads as index 128 after the shift by 16.
        v[i] = static_cast<float>(AngleRampTable[index]) * 256.00195f + 128.0f;
    }
    FitPlane(g, v[0], v[1], v[2], FPlane);
}

void CAngleLookupStage::Process(int32_t spanCount, const int32_t *records)
{
    const uint32_t *tab[3];
    for (int32_t i = 0; i < 3; ++i)
        tab[i] = FTable[i] ? FTable[i] : BLACK_TABLE;
    const int32_t outs = FOutputs;
    Linear lin;
    float dA = 0;
    uint32_t value = 0;
    auto onDraw = [&](uint32_t **ptr, int32_t n, float t) {
        // A negative step becomes a large unsigned number, and adding it wraps to the right
        // smaller value. The signed cast in the loop then lets a value below zero clamp to index
        // 0.
        const uint32_t step = static_cast<uint32_t>(TruncGuarded(t * dA));
        for (int32_t j = 0; j < n; ++j) {
            // The value reaches 256.0 when the float rounds up at the top
            // of the ramp; the tables have 256 entries.
            const int32_t index = std::clamp(static_cast<int32_t>(value) >> 16, 0, 255);
            for (int32_t o = 0; o < outs; ++o)
                ptr[o][j] = tab[o][index];
            value += step;
        }
    };
    auto onRecord = [&](const int32_t *rec) {
        lin = Linear(rec);
        dA = lin.Along(FPlane);
    };
    auto onSkip = [&](float s) { value = static_cast<uint32_t>(TruncGuarded(lin.At(FPlane, s))); };
    switch (outs) {
    case 3:
        WalkSpans<3>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
        break;
    case 2:
        WalkSpans<2>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
        break;
    default:
        WalkSpans<1>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
    }
}

// Constant fill

void CConstantStage::SetConstants(uint32_t first, uint32_t second, uint32_t third)
{
    OrderOutputs(FOutputs, first, second, third, FValue);
}

uint32_t CConstantStage::GetRequirements(int32_t &vertexFloats)
{
    vertexFloats = 0;
    return 1;
}

void CConstantStage::Process(int32_t spanCount, const int32_t *records)
{
    const uint32_t v0 = FValue[0], v1 = FValue[1], v2 = FValue[2];
    switch (FOutputs) {
    case 3:
        WalkPlain<3>(FChannels, spanCount, records, [&](uint32_t **p, int32_t n, float) {
            std::fill_n(p[0], n, v0);
            std::fill_n(p[1], n, v1);
            std::fill_n(p[2], n, v2);
        });
        break;
    case 2:
        WalkPlain<2>(FChannels, spanCount, records, [&](uint32_t **p, int32_t n, float) {
            std::fill_n(p[0], n, v0);
            std::fill_n(p[1], n, v1);
        });
        break;
    default:
        WalkPlain<1>(FChannels, spanCount, records,
                     [&](uint32_t **p, int32_t n, float) { std::fill_n(p[0], n, v0); });
    }
}

// Index lookup

uint32_t CIndexLookupStage::GetRequirements(int32_t &vertexFloats)
{
    vertexFloats = 0;
    return 1;
}

void CIndexLookupStage::Process(int32_t spanCount, const int32_t *records)
{
    const uint32_t *tab[3];
    for (int32_t i = 0; i < 3; ++i)
        tab[i] = FTable[i] ? FTable[i] : BLACK_TABLE;
    // Turns the output count into a compile-time constant. Channels 0 to O - 1 are outputs and
    // channel O is the index source, of which only the low byte counts. The index is read before
    // any output is written, so an output may share the source's pixels.
    auto run = [&](auto outs) {
        constexpr int32_t O = decltype(outs)::value;
        WalkPlain<O + 1>(FChannels, spanCount, records, [&](uint32_t **p, int32_t n, float) {
            for (int32_t j = 0; j < n; ++j) {
                const uint32_t index = p[O][j] & 0xFF;
                for (int32_t o = 0; o < O; ++o)
                    p[o][j] = tab[o][index];
            }
        });
    };
    switch (FOutputs) {
    case 3:
        run(std::integral_constant<int32_t, 3>());
        break;
    case 2:
        run(std::integral_constant<int32_t, 2>());
        break;
    default:
        run(std::integral_constant<int32_t, 1>());
    }
}

// Combiners

uint32_t CCombineStage::GetRequirements(int32_t &vertexFloats)
{
    vertexFloats = 0;
    return 1;
}

void CCopyStage::Process(int32_t spanCount, const int32_t *records)
{
    // Channel 0 receives channel 1. memmove keeps this defined even when both slots point at the
    // same or overlapping pixels.
    WalkPlain<2>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
        std::memmove(p[0], p[1], static_cast<size_t>(n) * 4);
    });
}

namespace {
// Computes a * k / 256 + b for the three low bytes and leaves the top byte 0. A k of 255 is
// slightly less than one: 255 * 255 >> 8 is 254. Saturation keeps a carry out of the next byte, so
// 254 + 10 gives 255.
uint32_t ScaleAddNarrow(uint32_t a, uint32_t k, uint32_t b)
{
    uint32_t out = 0;
    for (int32_t c = 0; c < 3; ++c)
        out |= Sat((Byte(a, c) * Byte(k, c) >> 8) + Byte(b, c)) << (8 * c);
    return out;
}

// The packed form: halved a times k keeps within a signed 16-bit product,
// then shifted by 7; all four bytes, saturated.
uint32_t ScaleAddWide(uint32_t a, uint32_t k, uint32_t b)
{
    // Halving first loses the lowest bit of a, so results can differ from the narrow form: 255
    // with k = 255 gives 127 * 255 >> 7 = 253 instead of 254.
    uint32_t out = 0;
    for (int32_t c = 0; c < 4; ++c)
        out |= Sat(((Byte(a, c) >> 1) * Byte(k, c) >> 7) + Byte(b, c)) << (8 * c);
    return out;
}

// One factor f, 0 to 255, scales all three colour bytes of a, while b is added at full weight.
// With a = 200, f = 128 and b = 50 the byte is 100 + 50 = 150. The top byte becomes 0.
uint32_t Blend(uint32_t a, uint32_t f, uint32_t b)
{
    uint32_t out = 0;
    for (int32_t c = 0; c < 3; ++c)
        out |= Sat((Byte(a, c) * f >> 8) + Byte(b, c)) << (8 * c);
    return out;
}
} // namespace

void CScaleAddStage::Process(int32_t spanCount, const int32_t *records)
{
    const uint32_t k = FK;
    // The form is chosen once per batch, outside the pixel loop. Channel 1 is scaled by the
    // constant and channel 2 is added.
    if (FWide)
        WalkPlain<3>(FChannels, spanCount, records, [k](uint32_t **p, int32_t n, float) {
            for (int32_t j = 0; j < n; ++j)
                p[0][j] = ScaleAddWide(p[1][j], k, p[2][j]);
        });
    else
        WalkPlain<3>(FChannels, spanCount, records, [k](uint32_t **p, int32_t n, float) {
            for (int32_t j = 0; j < n; ++j)
                p[0][j] = ScaleAddNarrow(p[1][j], k, p[2][j]);
        });
}

void CModulateAddStage::Process(int32_t spanCount, const int32_t *records)
{
    // Like the constant version, but the factor comes per pixel from channel 2 and the addend
    // moves to channel 3.
    if (FWide)
        WalkPlain<4>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
            for (int32_t j = 0; j < n; ++j)
                p[0][j] = ScaleAddWide(p[1][j], p[2][j], p[3][j]);
        });
    else
        WalkPlain<4>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
            for (int32_t j = 0; j < n; ++j)
                p[0][j] = ScaleAddNarrow(p[1][j], p[2][j], p[3][j]);
        });
}

void CInverseAlphaBlendStage::Process(int32_t spanCount, const int32_t *records)
{
    // The top byte of channel 1 weakens channel 2: at 255 the factor is 0 and only channel 3
    // remains, at 0 channel 2 enters at 255/256.
    WalkPlain<4>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
        for (int32_t j = 0; j < n; ++j)
            p[0][j] = Blend(p[2][j], 255 - (p[1][j] >> 24), p[3][j]);
    });
}

void CAlphaBlendStage::Process(int32_t spanCount, const int32_t *records)
{
    // Here the top byte of channel 1 is used directly, so 0 leaves channel 3 alone.
    WalkPlain<4>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
        for (int32_t j = 0; j < n; ++j)
            p[0][j] = Blend(p[2][j], p[1][j] >> 24, p[3][j]);
    });
}

void CModulateStage::Process(int32_t spanCount, const int32_t *records)
{
    WalkPlain<3>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
        for (int32_t j = 0; j < n; ++j) {
            uint32_t out = 0;
            for (int32_t c = 0; c < 3; ++c) {
                const uint32_t prod = Byte(p[1][j], c) * Byte(p[2][j], c);
                uint32_t q = prod >> 8;
                const uint32_t rest = prod & 0xFF;
                // Rounds to nearest, with ties going to the even value: a product of 384 (1.5)
                // becomes 2, and 640 (2.5) also becomes 2. The largest product, 65025, gives 254,
                // so the result fits its byte without saturation.
                if (rest > 128 || (rest == 128 && (q & 1)))
                    ++q;
                out |= q << (8 * c);
            }
            p[0][j] = out;
        }
    });
}

void CDotProductStage::Process(int32_t spanCount, const int32_t *records)
{
    WalkPlain<3>(FChannels, spanCount, records, [](uint32_t **p, int32_t n, float) {
        for (int32_t j = 0; j < n; ++j) {
            const uint32_t a = p[1][j];
            const uint32_t b = p[2][j];
            // Components are stored with an offset that makes the middle value zero. The upper 16
            // bits of a hold one component at higher precision, so the two byte products are
            // multiplied by 256 to reach the same scale. For example 65535 against 255 gives 32767
            // * 127 = 4161409, index 16255 after the shift by 8. Negative sums become 0.
            const int32_t d =
                ((static_cast<int32_t>(Byte(a, 1)) - 128) * (static_cast<int32_t>(Byte(b, 1)) - 128) +
                 (static_cast<int32_t>(Byte(a, 0)) - 128) * (static_cast<int32_t>(Byte(b, 0)) - 128)) *
                    256 +
                (static_cast<int32_t>(a >> 16) - 32768) * (static_cast<int32_t>(Byte(b, 2)) - 128);
            // Vectors longer than unit length would index past the table.
            const int32_t index = std::min(std::max(d, 0) >> 8, ZRENDER_ANGLE_RAMP_SIZE - 1);
            // Copies the table entry's high byte into all four bytes, so a later stage can use the
            // result as a colour or through its top byte.
            p[0][j] = (static_cast<uint32_t>(AngleRampTable[index]) >> 8) * 0x01010101u;
        }
    });
}

// Texture samplers

namespace {
int32_t Log2(uint32_t v)
{
    int32_t k = 0;
    while ((1u << (k + 1)) <= v && k < 31)
        ++k;
    return k;
}

// Wrapping is done with bit masks, which only works for powers of two. Beyond a width of 65536
// FVShift would turn negative, and 16.16 coordinates have just 16 integer bits.
bool GoodSize(uint32_t v)
{
    return v >= 1 && v <= 65536 && (v & (v - 1)) == 0;
}

// Has static storage because a stage keeps a pointer to it.
const uint32_t WHITE = 0xFFFFFFFFu;

struct WeightTable
{
    uint16_t w[256][4];
    WeightTable()
    {
        for (int32_t a = 0; a < 16; ++a)
            for (int32_t b = 0; b < 16; ++b) {
                // a is the fraction in u and b the fraction in v, in sixteenths. The four weights
                // add up to 256, so a shift by 8 normalises them: a = 4, b = 8 gives 96, 32, 96
                // and 32. A single weight can be 256, too large for a byte.
                uint16_t *e = w[a * 16 + b];
                e[0] = static_cast<uint16_t>((16 - a) * (16 - b));
                e[1] = static_cast<uint16_t>(a * (16 - b));
                e[2] = static_cast<uint16_t>((16 - a) * b);
                e[3] = static_cast<uint16_t>(a * b);
            }
    }
};
} // namespace

const uint16_t *BilinearWeights()
{
    static const WeightTable table;
    return &table.w[0][0];
}

void CTextureStage::SetTexels(const uint32_t *texels, uint32_t width, uint32_t height)
{
    if (!texels || !GoodSize(width) || !GoodSize(height)) {
        // One opaque white texel: the layer leaves the colour as it is.
        texels = &WHITE;
        width = height = 1;
    }
    // For 256 x 64 texels sw is 23 and sh is 25, so FUMask is 255, FVMask is 63 << 8 and FVShift
    // is 8. Shifting a 16.16 v by 8 thus yields the row already multiplied by the width. Only the
    // pointer is stored, so the texels must outlive their use, with rows packed without gaps.
    const int32_t sw = 31 - Log2(width);
    const int32_t sh = 31 - Log2(height);
    FTexels = texels;
    FUMask = 0x7FFFFFFFu >> sw;
    FVMask = (0x7FFFFFFFu >> sh) << (31 - sw);
    FVShift = sw - 15;
    FUScale = static_cast<float>(width) * 65536.0f;
    FVScale = static_cast<float>(height) * 65536.0f;
    FRowStride = width;
}

uint32_t CTextureStage::GetRequirements(int32_t &vertexFloats)
{
    vertexFloats = 2;
    return ZRENDER_STAGE_SETUP | 1;
}

void CTextureStage::Setup(const float *g, const float *a)
{
    // FOffset is added after scaling, so its unit is 1/65536 of a texel.
    FitPlane(g, FUScale * a[0] + FOffset, FUScale * a[FStride] + FOffset, FUScale * a[2 * FStride] + FOffset,
             FU);
    FitPlane(g, FVScale * a[1] + FOffset, FVScale * a[FStride + 1] + FOffset,
             FVScale * a[2 * FStride + 1] + FOffset, FV);
}

template <typename Sample> void CTextureStage::Walk(int32_t spanCount, const int32_t *records, Sample sample)
{
    // With the one-texel fallback both masks are 0, so any u and v read that texel, whatever
    // planes Setup left behind.
    if (!FTexels)
        SetTexels(nullptr, 0, 0);
    Linear lin;
    float u0 = 0, v0 = 0, dU = 0, dV = 0;
    uint32_t u = 0, v = 0;
    auto onRecord = [&](const int32_t *rec) {
        lin = Linear(rec);
        u0 = lin.At(FU, 0);
        v0 = lin.At(FV, 0);
        dU = lin.Along(FU);
        dV = lin.Along(FV);
    };
    auto onSkip = [&](float s) {
        // Negative coordinates wrap as unsigned numbers, and the masks then repeat the texture: -1
        // texel is 0xFFFF0000, which selects column 255 at width 256.
        u = static_cast<uint32_t>(TruncGuarded(u0 + s * dU));
        v = static_cast<uint32_t>(TruncGuarded(v0 + s * dV));
    };
    auto onDraw = [&](uint32_t **p, int32_t n, float t) {
        const uint32_t du = static_cast<uint32_t>(TruncGuarded(t * dU));
        const uint32_t dv = static_cast<uint32_t>(TruncGuarded(t * dV));
        uint32_t *out = p[0];
        for (int32_t j = 0; j < n; ++j) {
            out[j] = sample(u, v);
            u += du;
            v += dv;
        }
    };
    WalkSpans<1>(FChannels, spanCount, records, onRecord, onSkip, onDraw);
}

void CPointTextureStage::Process(int32_t spanCount, const int32_t *records)
{
    // Row offset and column use separate bits, so OR joins them. At width 256, u = 5.5 and v = 2.0
    // give 512 | 5 = 517.
    Walk(spanCount, records, [this](uint32_t u, uint32_t v) {
        return FTexels[((v >> FVShift) & FVMask) | ((u >> 16) & FUMask)];
    });
}

void CBilinearTextureStage::Process(int32_t spanCount, const int32_t *records)
{
    if (!FWide) {
        const uint16_t *weights = BilinearWeights();
        Walk(spanCount, records, [this, weights](uint32_t u, uint32_t v) {
            const uint32_t col = (u >> 16) & FUMask;
            const uint32_t row = (v >> FVShift) & FVMask;
            // The right and lower neighbours wrap to the opposite edge. row is already in texels,
            // so the next row is one FRowStride further.
            const uint32_t col1 = (col + 1) & FUMask;
            const uint32_t row1 = (row + FRowStride) & FVMask;
            const uint32_t t00 = FTexels[row | col], t10 = FTexels[row | col1];
            const uint32_t t01 = FTexels[row1 | col], t11 = FTexels[row1 | col1];
            const uint16_t *w = weights + 4 * (((u >> 12) & 15) * 16 + ((v >> 12) & 15));
            // The top byte is taken from the nearest upper-left texel; only the three colour bytes
            // are filtered.
            uint32_t out = t00 & 0xFF000000u;
            for (int32_t c = 0; c < 3; ++c)
                out |= ((w[0] * Byte(t00, c) + w[1] * Byte(t10, c) + w[2] * Byte(t01, c) +
                         w[3] * Byte(t11, c)) >>
                        8)
                       << (8 * c);
            return out;
        });
        return;
    }
    Walk(spanCount, records, [this](uint32_t u, uint32_t v) {
        const uint32_t col = (u >> 16) & FUMask;
        const uint32_t row = (v >> FVShift) & FVMask;
        const uint32_t col1 = (col + 1) & FUMask;
        const uint32_t row1 = (row + FRowStride) & FVMask;
        const uint32_t t00 = FTexels[row | col], t10 = FTexels[row | col1];
        const uint32_t t01 = FTexels[row1 | col], t11 = FTexels[row1 | col1];
        const uint32_t fu = (u & 0xFFFF) >> 9;
        const uint32_t fv = (v & 0xFFFF) >> 7;
        uint32_t out = 0;
        for (int32_t c = 0; c < 4; ++c) {
            const uint32_t h0 = Byte(t00, c) * (128 - fu) + Byte(t10, c) * fu;
            const uint32_t h1 = Byte(t01, c) * (128 - fu) + Byte(t11, c) * fu;
            // The vertical weights add up to 514, not 512, to make up for truncating both halves.
            // With four texels of 255 and fv = 256, h0 and h1 are 32640 and the halves are 128 and
            // 127, together 255; a total of 512 would give 127 + 127 = 254.
            out |= Sat((h0 * (514 - fv) >> 16) + (h1 * fv >> 16)) << (8 * c);
        }
        return out;
    });
}
