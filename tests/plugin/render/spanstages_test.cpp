/*
 * Runs span stages one at a time, with no rasteriser in front of them, and compares their output
 * with formulas worked out in the tests. A test binds buffers to a stage, gives it its constants,
 * tables or texels, writes span records by hand and then runs it. Stages that interpolate across a
 * triangle also need Setup before the run. Inputs and outputs share one numbering: channel 0 is
 * the frame, addressed by screen position, and channels 1 to 4 are packed buffers, addressed by a
 * count of visible pixels. Random inputs come from fixed seeds.
 */
#include "spanstages.h"
#include "spantestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// A frame row of 64 pixels (channel 0) and four packed channels, with
// records written by hand.
struct CStageRig
{
    std::vector<uint32_t> frame = std::vector<uint32_t>(64, 0);
    std::vector<uint32_t> packed[4];
    // Index is the channel number: 0 is the frame, 1 to 4 are packed[0] to packed[3], and the rest
    // stay null. Assigning more than 64 words to one of the vectors would reallocate it and leave
    // its slot dangling, and a copied rig would still point into the buffers of its source.
    uint32_t *slots[8] = {};
    SpanChannel channels[8];
    std::vector<int32_t> records;
    int32_t spans = 0;
    CStageRig()
    {
        slots[0] = frame.data();
        for (int32_t i = 0; i < 4; ++i) {
            packed[i].assign(64, 0);
            slots[i + 1] = packed[i].data();
        }
    }
    // The list gives channel numbers in the order the stage expects them, outputs first and then
    // inputs: {4, 1, 2} writes packed[3] from packed[0] and packed[1]. At most 8 fit. The stride
    // is the number of floats per vertex in the attribute array later given to Setup.
    void Bind(CSpanStage &stage, std::initializer_list<int32_t> list, int32_t stride = 2)
    {
        int32_t k = 0;
        for (int32_t c : list) {
            channels[k].slot = &slots[c];
            // The mask tells the two addressing modes apart: all ones for the frame, where hidden
            // pixels take up room, and zero for a packed buffer, where they don't.
            channels[k].frame = c == 0 ? 0xFFFFFFFFu : 0;
            ++k;
        }
        stage.Bind(channels, stride);
    }
    // entries: (count, value) pairs after the record head.
    void Record(int32_t firstPixel, float x0, float y0, float m,
                std::vector<std::pair<int32_t, float>> entries)
    {
        // The start is kept as an index because the push_backs below may move the vector's
        // storage.
        const size_t at = records.size();
        int32_t visible = 0;
        // Only positive counts are drawn pixels. A count of 0 opens the record with the x of its
        // first pixel, and a negative count skips that many hidden pixels and gives the x where
        // drawing resumes.
        for (auto &e : entries)
            visible += e.first > 0 ? e.first : 0;
        records.push_back(visible);
        // Placeholder for the record's length, which is known only once the entries and the end
        // mark are in.
        records.push_back(0);
        // The frame offset is in bytes, four to a pixel, so pixel 2 is stored as 8.
        records.push_back(4 * firstPixel);
        for (float f : {x0, y0, m}) {
            int32_t w;
            // Floats travel in the integer stream as their raw bits; a cast would convert the
            // value and lose the fraction.
            std::memcpy(&w, &f, 4);
            records.push_back(w);
        }
        for (auto &e : entries) {
            int32_t w;
            std::memcpy(&w, &e.second, 4);
            records.push_back(e.first);
            records.push_back(w);
        }
        records.push_back(ZRENDER_SPAN_END);
        // Length in words, end mark included: six for the head, two per entry and one for the
        // mark. The record of SplitRecord has five entries and so holds 17.
        records[at + 1] = static_cast<int32_t>(records.size() - at);
        ++spans;
    }
    // Processes the records from the first one on, including those an earlier Run has already
    // seen. Packed positions carry on from one record to the next within a run.
    void Run(CSpanStage &stage) { stage.Process(spans, records.data()); }
};

// The same 9 visible pixels as split runs with hidden gaps, frame pixels
// 2-4, 5-6 and 9-12.
void SplitRecord(CStageRig &r)
{
    // The x values count from the record's first pixel, not from the frame's edge: 0.5 + 3 + 2
    // drawn + 2 hidden gives the 7.5 of the gap entry, while in the frame drawing resumes at 2 + 7
    // = 9.
    r.Record(2, 0, 0, 0, {{0, 0.5f}, {3, 1.0f}, {2, 1.0f}, {-2, 7.5f}, {4, 1.0f}});
}
// Maps the n-th visible pixel to its frame column; 7 and 8 are missing because they are the hidden
// gap.
const int32_t SPLIT_PIXELS[9] = {2, 3, 4, 5, 6, 9, 10, 11, 12};

uint32_t B(uint32_t x, int c)
{
    return (x >> (8 * c)) & 0xFF;
}
// Saturates each byte before shifting it into place, so that a sum above 255 can't carry into the
// next channel.
uint32_t Pack(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
{
    return std::min(b0, 255u) | std::min(b1, 255u) << 8 | std::min(b2, 255u) << 16 | std::min(b3, 255u) << 24;
}

TEST(SpanStages, CombinersEqualTheirFormulasInEachForm)
{
    std::mt19937 rng(35);
    struct Case
    {
        // Always called with three words; a stage with fewer inputs has a formula that ignores the
        // others.
        const char *name;
        std::function<CSpanStage *()> make;
        int32_t inputs;
        std::function<uint32_t(uint32_t, uint32_t, uint32_t)> expect;
    };
    // From the low byte up the factors are 64, 255, 192 and 128, so a swapped channel shows in the
    // result.
    const uint32_t k = 0x80C0FF40u;
    const std::vector<Case> cases = {
        {"copy", [] { return new CCopyStage; }, 1, [](uint32_t a, uint32_t, uint32_t) { return a; }},
        {"scale-add",
         [] {
             auto *s = new CScaleAddStage(false);
             s->SetColour(k);
             return s;
         },
         2,
         [](uint32_t a, uint32_t b, uint32_t) {
             return Pack((B(a, 0) * B(k, 0) >> 8) + B(b, 0), (B(a, 1) * B(k, 1) >> 8) + B(b, 1),
                         (B(a, 2) * B(k, 2) >> 8) + B(b, 2), 0);
         }},
        {"scale-add wide",
         [] {
             auto *s = new CScaleAddStage(true);
             s->SetColour(k);
             return s;
         },
         2,
         [](uint32_t a, uint32_t b, uint32_t) {
             uint32_t o[4];
             for (int c = 0; c < 4; ++c)
                 o[c] = (((B(a, c) >> 1) * B(k, c)) >> 7) + B(b, c);
             return Pack(o[0], o[1], o[2], o[3]);
         }},
        {"modulate-add", [] { return new CModulateAddStage(false); }, 3,
         [](uint32_t a, uint32_t b, uint32_t c) {
             return Pack((B(a, 0) * B(b, 0) >> 8) + B(c, 0), (B(a, 1) * B(b, 1) >> 8) + B(c, 1),
                         (B(a, 2) * B(b, 2) >> 8) + B(c, 2), 0);
         }},
        {"modulate-add wide", [] { return new CModulateAddStage(true); }, 3,
         [](uint32_t a, uint32_t b, uint32_t c) {
             uint32_t o[4];
             for (int i = 0; i < 4; ++i)
                 o[i] = (((B(a, i) >> 1) * B(b, i)) >> 7) + B(c, i);
             return Pack(o[0], o[1], o[2], o[3]);
         }},
        {"inverse alpha", [] { return new CInverseAlphaBlendStage; }, 3,
         [](uint32_t s, uint32_t a, uint32_t b) {
             const uint32_t f = 255 - (s >> 24);
             return Pack((B(a, 0) * f >> 8) + B(b, 0), (B(a, 1) * f >> 8) + B(b, 1),
                         (B(a, 2) * f >> 8) + B(b, 2), 0);
         }},
        {"alpha", [] { return new CAlphaBlendStage; }, 3,
         [](uint32_t s, uint32_t a, uint32_t b) {
             const uint32_t f = s >> 24;
             return Pack((B(a, 0) * f >> 8) + B(b, 0), (B(a, 1) * f >> 8) + B(b, 1),
                         (B(a, 2) * f >> 8) + B(b, 2), 0);
         }},
        {"modulate", [] { return new CModulateStage; }, 2,
         [](uint32_t a, uint32_t b, uint32_t) {
             uint32_t o[3];
             for (int c = 0; c < 3; ++c)
                 o[c] = static_cast<uint32_t>(std::nearbyint(B(a, c) * B(b, c) / 256.0));
             return Pack(o[0], o[1], o[2], 0);
         }},
    };
    for (const auto &c : cases)
        for (bool toFrame : {true, false}) {
            CStageRig r;
            for (int i = 0; i < 3; ++i)
                for (auto &v : r.packed[i])
                    v = rng();
            // Corner values that saturate and that are exact.
            r.packed[0][0] = 0xFFFFFFFFu;
            r.packed[1][0] = 0xFFFFFFFFu;
            r.packed[2][0] = 0xFFFFFFFFu;
            r.packed[0][1] = 0;
            std::unique_ptr<CSpanStage> s(c.make());
            // Channel 4 is packed[3], which no case reads as an input, so the inputs are still
            // intact when the expected values are computed from them.
            const int32_t out = toFrame ? 0 : 4;
            if (c.inputs == 1)
                r.Bind(*s, {out, 1});
            else if (c.inputs == 2)
                r.Bind(*s, {out, 1, 2});
            else
                r.Bind(*s, {out, 1, 2, 3});
            SplitRecord(r);
            r.Run(*s);
            for (int32_t j = 0; j < 9; ++j) {
                // The same visible pixel j sits at its screen column in the frame but at plain
                // index j in a packed buffer, while the inputs are read at j in both cases.
                const uint32_t got = toFrame ? r.frame[SPLIT_PIXELS[j]] : r.packed[3][j];
                EXPECT_EQ(got, c.expect(r.packed[0][j], r.packed[1][j], r.packed[2][j]))
                    << c.name << " pixel " << j;
            }
            if (toFrame) {
                // Column 7 lies in the gap between the runs and column 13 just past the last one;
                // a stage that ignored the negative count or ran one pixel too far would write
                // there.
                EXPECT_EQ(r.frame[7], 0u) << c.name << ": hidden pixels stay";
                EXPECT_EQ(r.frame[13], 0u) << c.name;
            }
        }
}

TEST(SpanStages, CombinerEdgeValues)
{
    CStageRig r;
    CModulateStage mod;
    r.packed[0][0] = r.packed[1][0] = 0xFFFFFFFFu;
    r.Bind(mod, {3, 1, 2});
    r.Record(0, 0, 0, 0, {{0, 0.5f}, {1, 1.0f}});
    r.Run(mod);
    // 255 * 255 / 256 rounds to 254, or 0xFE, so white times white is not quite white, and the top
    // byte is cleared.
    EXPECT_EQ(r.packed[2][0], 0x00FEFEFEu);

    CStageRig q;
    CInverseAlphaBlendStage inv;
    q.packed[0] = {0xFF000000u, 0x00000000u};
    q.packed[1] = {0x00FFFFFFu, 0x00FFFFFFu};
    q.packed[2] = {0x00123456u, 0x00010101u};
    q.Bind(inv, {4, 1, 2, 3});
    q.Record(0, 0, 0, 0, {{0, 0.5f}, {2, 1.0f}});
    q.Run(inv);
    EXPECT_EQ(q.packed[3][0], 0x00123456u) << "alpha 255 writes b";
    // With alpha 0 the factor is 255, not 256: 255 * 255 >> 8 = 254, and adding 1 gives 255.
    EXPECT_EQ(q.packed[3][1], 0x00FFFFFFu) << "alpha 0: a 255/256 + b, saturated";
}

TEST(SpanStages, ConstantsAndIndexLookupsFeedTheirOutputsInOrder)
{
    CStageRig r;
    CConstantStage c3(3);
    c3.SetConstants(0x111111, 0x222222, 0x333333);
    r.Bind(c3, {1, 2, 3});
    r.Record(0, 0, 0, 0, {{0, 0.5f}, {2, 1.0f}});
    r.Run(c3);
    // The first two outputs take their constants crosswise and the third takes its own; changing
    // this order would swap the colours of every stage set up this way.
    EXPECT_EQ(r.packed[0][1], 0x222222u) << "output 1 takes the second";
    EXPECT_EQ(r.packed[1][1], 0x111111u);
    EXPECT_EQ(r.packed[2][1], 0x333333u);

    std::vector<uint32_t> t1(256), t2(256), t3(256);
    for (uint32_t i = 0; i < 256; ++i) {
        t1[i] = i;
        t2[i] = i << 8;
        t3[i] = i << 16;
    }
    CIndexLookupStage l2(2);
    l2.SetTables(t1.data(), t2.data());
    r.packed[3] = {0xAB12345Fu, 0x7u};
    // Outputs are packed[0] and then the frame, with packed[3] as the input. The two tables are
    // crossed like the constants above: the first output reads t2 and the second t1. Only the low
    // byte of the input is the index, so 0xAB12345F looks up entry 0x5F.
    r.Bind(l2, {1, 0, 4});
    r.Run(l2);
    EXPECT_EQ(r.packed[0][0], 0x5F00u);
    EXPECT_EQ(r.frame[0], 0x5Fu);
    EXPECT_EQ(r.frame[1], 0x7u);
}

TEST(SpanStages, DiscLookupAtTheCentre)
{
    // Has to run before a stage or an expected value reads the ramp tables.
    BuildRampTables();
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = 1000 + i;
    CDiscLookupStage disc(1);
    disc.SetTables(table.data());
    CStageRig r;
    // Stride 4 matches the 12 attribute floats, four for each of the three vertices.
    r.Bind(disc, {1}, 4);
    const float g[6] = {0, 1, 1, 0, 0, 0};
    const float attrs[12] = {};
    disc.Setup(g, attrs);
    // One run of four pixels and one of five, to reach both ways the stage starts a run. With all
    // attributes zero the radius is 0, so the short run reads ramp entry 0, while the long one
    // reads 65536 >> 14 = 4.
    r.Record(0, 0, 0, 0, {{0, 0.5f}, {4, 1.0f}, {-1, 5.5f}, {5, 1.0f}});
    r.Run(disc);
    for (int32_t j = 0; j < 4; ++j)
        EXPECT_EQ(r.packed[0][j], 1000 + DiscRampTable[0]);
    for (int32_t j = 4; j < 9; ++j)
        EXPECT_EQ(r.packed[0][j], 1000 + DiscRampTable[4]) << "long runs start from r = 65536";
}

TEST(SpanStages, DiscLookupFollowsTheSquaredRadius)
{
    BuildRampTables();
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = i;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.6f, 0.6f);
    for (int32_t trial = 0; trial < 40; ++trial) {
        CDiscLookupStage disc(2);
        disc.SetTables(table.data(), table.data());
        CStageRig r;
        r.Bind(disc, {1, 2}, 4);
        // Triangle (0,0) (40,0) (0,40); per-vertex (p, q).
        const float g[6] = {0, 1.0f / 40, 1.0f / 40, 0, 0, 0};
        // The stage's p and q are the first two of the four floats of a vertex, hence the indices
        // 0, 4, 8 and 1, 5, 9 in the planes below.
        const float a[12] = {d(rng), d(rng), 0, 0, d(rng), d(rng), 0, 0, d(rng), d(rng), 0, 0};
        disc.Setup(g, a);
        const float y = 3.5f;
        r.Record(0, 0, y, 0, {{0, 0.5f}, {3, 1.0f}, {-2, 5.5f}, {30, 1.0f}});
        r.Run(disc);
        const int32_t xs[] = {0, 1, 2};
        for (int32_t j = 0; j < 33; ++j) {
            // From the fourth visible pixel on, the two hidden ones have to be added: j = 3 lies
            // at x = 5.5, the value in the gap entry.
            const double x = (j < 3 ? xs[j] : j + 2) + 0.5;
            const double p = 16383.0 * (a[0] + (a[4] - a[0]) * x / 40 + (a[8] - a[0]) * y / 40);
            const double q = 16383.0 * (a[1] + (a[5] - a[1]) * x / 40 + (a[9] - a[1]) * y / 40);
            const double rr = p * p + q * q;
            // The squared radius is shifted down by 14 to index the ramp. Attributes stay within
            // 0.6 and the pixels inside the triangle, so the index stays below about 11800 and the
            // upper limit is not reached.
            const int32_t want =
                static_cast<int32_t>(DiscRampTable[std::min<int64_t>(int64_t(rr) >> 14, 65535)]);
            // One step of tolerance, since the stage need not reproduce the exact squared radius
            // at every pixel.
            EXPECT_NEAR(static_cast<int32_t>(r.packed[1][j]), want, 1) << "trial " << trial << " pixel " << j;
        }
    }
}

TEST(SpanStages, AngleLookupEndsAndClampedIndices)
{
    BuildRampTables();
    // Tables of exactly 256 entries: an index of 256 would read past them.
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = i;
    const float g[6] = {0, 1.0f / 16, 1.0f / 16, 0, 0, 0};
    const struct
    {
        float a[3];
        float s; // position of the first drawn pixel
        uint32_t first;
    } cases[] = {
        {{1, 1, 1}, 0.5f, 255},      {{0, 0, 0}, 0.5f, 0},
        {{1.5f, 2, 7}, 0.5f, 255},   // cosines above 1 are taken as 1
        {{-0.5f, NAN, -3}, 0.5f, 0}, // below 0 (or not a number) as 0
        {{0, 1, 1}, 40.0f, 255},     // far past the vertex of value 1
    };
    for (const auto &c : cases) {
        CAngleLookupStage st(1);
        st.SetTables(table.data());
        CStageRig r;
        r.Bind(st, {1}, 1);
        st.Setup(g, c.a);
        // The start position comes from the opening entry, so a case can begin outside the
        // triangle: x = 40 on a side of 16 extrapolates 0, 1, 1 to about 2.5, which must still end
        // at index 255.
        r.Record(0, 0, 0.5f, 0, {{0, c.s}, {4, 1.0f}});
        r.Run(st);
        EXPECT_EQ(r.packed[0][0], c.first) << c.a[0] << " " << c.s;
    }
}

TEST(SpanStages, DotProductIsClampedToTheAngleTable)
{
    BuildRampTables();
    CStageRig r;
    CDotProductStage dot;
    r.Bind(dot, {3, 1, 2});
    // Up against up; up against sideways; and far too long vectors.
    r.packed[0] = {0xFFFF8080u, 0xFFFF8080u, 0xFFFFFFFFu, 0x00000000u};
    r.packed[1] = {0x00FF8080u, 0x008080FFu, 0x00FFFFFFu, 0x00FFFFFFu};
    r.Record(0, 0, 0, 0, {{0, 0.5f}, {4, 1.0f}});
    r.Run(dot);
    auto expect = [](uint32_t a, uint32_t b) {
        // The first vector has a 16-bit third component and the second has 8 bits throughout, so
        // the two 8-bit products are multiplied by 256 to match. For pixel 0 this gives 32767 *
        // 127 = 4161409, and index 16255 after the shift by 8.
        const int64_t d = ((int64_t(B(a, 1)) - 128) * (int64_t(B(b, 1)) - 128) +
                           (int64_t(B(a, 0)) - 128) * (int64_t(B(b, 0)) - 128)) *
                              256 +
                          (int64_t(a >> 16) - 32768) * (int64_t(B(b, 2)) - 128);
        // Negative products go to 0 before the shift and long vectors stop at the last entry:
        // pixel 2 would reach 48513 and is held at 16383, pixel 3 is negative and reads entry 0.
        const int64_t index = std::clamp<int64_t>(std::max<int64_t>(d, 0) >> 8, 0, 16383);
        return (uint32_t(AngleRampTable[index]) >> 8) * 0x01010101u;
    };
    for (int32_t j = 0; j < 4; ++j)
        EXPECT_EQ(r.packed[2][j], expect(r.packed[0][j], r.packed[1][j])) << j;
    EXPECT_EQ(r.packed[2][2], (uint32_t(AngleRampTable[16383]) >> 8) * 0x01010101u);
}

// A 4 x 2 texture whose texels tell their column and row, alpha 0x80 + index.
std::vector<uint32_t> SmallTexture()
{
    std::vector<uint32_t> t(8);
    // All eight texels differ, alpha included, so a wrong address or a filtered alpha shows up:
    // texel 5 is 0x85000101.
    for (uint32_t i = 0; i < 8; ++i)
        t[i] = (0x80u + i) << 24 | (i / 4) << 8 | (i % 4);
    return t;
}

TEST(TextureStages, PointSamplerWrapsAndAddresses)
{
    const std::vector<uint32_t> tex = SmallTexture();
    CPointTextureStage st;
    st.SetTexels(tex.data(), 4, 2);
    CStageRig r;
    r.Bind(st, {0});
    // u = x / 4, v = y / 2 over a unit triangle: one column per pixel.
    const float g[6] = {0, 1, 1, 0, 0, 0};
    // At y = 1.5, v is 0.75 and times 2 falls in row 1. At the fifth pixel, x = 4.5, u is 1.125
    // and times 4 gives 4.5, which wraps to column 0.
    const float a[6] = {0, 0, 0.25f, 0, 0, 0.5f};
    st.Setup(g, a);
    r.Record(0, 0, 1.5f, 0, {{0, 0.5f}, {6, 1.0f}});
    r.Run(st);
    const uint32_t cols[6] = {0, 1, 2, 3, 0, 1};
    for (int32_t j = 0; j < 6; ++j)
        EXPECT_EQ(r.frame[j], tex[4 + cols[j]]) << j;

    // u = 1.0 wraps to column 0; a texture of width 1 reads column 0.
    CStageRig q;
    q.Bind(st, {1});
    const float one[6] = {1, 0, 1, 0, 1, 0};
    st.Setup(g, one);
    q.Record(0, 0, 0, 0, {{0, 0.0f}, {1, 1.0f}});
    q.Run(st);
    EXPECT_EQ(q.packed[0][0], tex[0]);
    const std::vector<uint32_t> column = {7, 9};
    st.SetTexels(column.data(), 1, 2);
    // Setup is repeated after SetTexels because the texture coordinates are scaled by the size of
    // the texture.
    st.Setup(g, a);
    q.Record(0, 0, 1.5f, 0, {{0, 0.5f}, {3, 1.0f}});
    // Runs the one-pixel record from before as well, so the three new pixels land at indices 1 to
    // 3.
    q.Run(st);
    EXPECT_EQ(q.packed[0][1], 9u);
    EXPECT_EQ(q.packed[0][3], 9u);
}

TEST(TextureStages, BadSizesSampleAsOpaqueWhite)
{
    const std::vector<uint32_t> tex(12, 0x11223344u);
    const struct
    {
        uint32_t w, h;
    } sizes[] = {{0, 4}, {4, 0}, {3, 4}, {4, 3}, {131072, 1}, {1, 131072}};
    for (const auto &s : sizes)
        for (int32_t kind = 0; kind < 3; ++kind) {
            std::unique_ptr<CTextureStage> st;
            if (kind == 0)
                st = std::make_unique<CPointTextureStage>();
            else
                st = std::make_unique<CBilinearTextureStage>(kind == 2);
            st->SetTexels(tex.data(), s.w, s.h);
            CStageRig r;
            r.Bind(*st, {1});
            const float g[6] = {0, 1, 1, 0, 0, 0};
            const float a[6] = {0.3f, 0.9f, 5.3f, 0.2f, 0.7f, 9.1f};
            st->Setup(g, a);
            r.Record(0, 0, 0.5f, 0, {{0, 0.5f}, {8, 1.0f}});
            r.Run(*st);
            for (int32_t j = 0; j < 8; ++j)
                EXPECT_EQ(r.packed[0][j], 0xFFFFFFFFu) << s.w << "x" << s.h << " kind " << kind;
        }
}

TEST(TextureStages, BilinearFormsEqualTheirFormulas)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> tex(16 * 8);
    for (auto &t : tex)
        t = rng();
    const uint16_t *w = BilinearWeights();
    // Four weights per pair of 4-bit fractions. They must add up to 256 so that the shift by 8
    // gives back a flat colour unchanged.
    for (int32_t e = 0; e < 256; ++e)
        ASSERT_EQ(w[4 * e] + w[4 * e + 1] + w[4 * e + 2] + w[4 * e + 3], 256);
    for (bool wide : {false, true}) {
        CBilinearTextureStage st(wide);
        st.SetTexels(tex.data(), 16, 8);
        CStageRig r;
        r.Bind(st, {1});
        const float g[6] = {0, 1, 1, 0, 0, 0};
        // The steps are chosen to cross the texture's edge: u starts near -0.2 texels, which wraps
        // to column 15, and ends near 23, past the width of 16.
        const float a[6] = {0.05f, 0.1f, 0.05f + 0.0371f, 0.1f + 0.013f, 0.05f - 0.02f, 0.1f + 0.0551f};
        st.Setup(g, a);
        const float y = 2.5f;
        r.Record(0, 0, y, 0, {{0, 0.5f}, {40, 1.0f}});
        r.Run(st);
        for (int32_t j = 0; j < 40; ++j) {
            // Planes as the stage fits them, in 16.16 texels, half a texel back.
            const float U0 = 16 * 65536.0f * a[0] - 32768, U1 = 16 * 65536.0f * a[2] - 32768,
                        U2 = 16 * 65536.0f * a[4] - 32768;
            const float V0 = 8 * 65536.0f * a[1] - 32768, V1 = 8 * 65536.0f * a[3] - 32768,
                        V2 = 8 * 65536.0f * a[5] - 32768;
            // Start and step are truncated to integers separately and then added up j times, as a
            // fixed-point walk does. Evaluating the plane in float at each pixel would drift from
            // this in the low bits and break the exact comparison.
            const uint32_t u =
                static_cast<uint32_t>(static_cast<int32_t>((U1 - U0) * 0.5f + (U2 - U0) * y + U0) +
                                      j * static_cast<int32_t>(U1 - U0));
            const uint32_t v =
                static_cast<uint32_t>(static_cast<int32_t>((V1 - V0) * 0.5f + (V2 - V0) * y + V0) +
                                      j * static_cast<int32_t>(V1 - V0));
            const uint32_t col = (u >> 16) & 15, col1 = (col + 1) & 15;
            const uint32_t row = (v >> 16) & 7, row1 = (row + 1) & 7;
            const uint32_t t00 = tex[row * 16 + col], t10 = tex[row * 16 + col1];
            const uint32_t t01 = tex[row1 * 16 + col], t11 = tex[row1 * 16 + col1];
            uint32_t want = 0;
            if (!wide) {
                // The narrow form keeps 4 bits of each fraction, so the four products of weights
                // add up to 16 * 16 = 256. Alpha is not filtered and comes from t00.
                const uint32_t fa = (u >> 12) & 15, fb = (v >> 12) & 15;
                want = t00 & 0xFF000000u;
                for (int c = 0; c < 3; ++c)
                    want |= (((16 - fa) * (16 - fb) * B(t00, c) + fa * (16 - fb) * B(t10, c) +
                              (16 - fa) * fb * B(t01, c) + fa * fb * B(t11, c)) >>
                             8)
                            << (8 * c);
            } else {
                // Seven bits for u keep the horizontal sums within 255 * 128 = 32640, which fits a
                // signed 16-bit word; v keeps nine.
                const uint32_t fu = (u & 0xFFFF) >> 9, fv = (v & 0xFFFF) >> 7;
                for (int c = 0; c < 4; ++c) {
                    const int32_t h0 = B(t00, c) * (128 - fu) + B(t10, c) * fu;
                    const int32_t h1 = B(t01, c) * (128 - fu) + B(t11, c) * fu;
                    // Signed 16 x 16 multiplies keeping the high half.
                    const int32_t hi0 = (int16_t(h0) * int16_t(514 - fv)) >> 16;
                    const int32_t hi1 = (int16_t(h1) * int16_t(fv)) >> 16;
                    want |= std::min<uint32_t>(std::max(hi0 + hi1, 0), 255) << (8 * c);
                }
            }
            ASSERT_EQ(r.packed[0][j], want) << (wide ? "wide " : "narrow ") << j;
        }
    }
}

TEST(TextureStages, BilinearAtWholeTexelsReturnsTheTexel)
{
    const std::vector<uint32_t> tex = SmallTexture();
    for (bool wide : {false, true}) {
        CBilinearTextureStage st(wide);
        st.SetTexels(tex.data(), 4, 2);
        CStageRig r;
        r.Bind(st, {1});
        // Texel centres: u = (i + 0.5) / 4 lands on fraction 0 after the
        // half-texel shift.
        const float g[6] = {0, 1, 1, 0, 0, 0};
        const float a[6] = {0.125f, 0.25f, 0.375f, 0.25f, 0.125f, 0.75f};
        st.Setup(g, a);
        // Starts at x = 0 rather than 0.5 because u = 0.125 at the first vertex is already the
        // centre of texel 0: 0.125 * 4 - 0.5 = 0. Each pixel then moves on by exactly one texel.
        r.Record(0, 0, 0, 0, {{0, 0.0f}, {4, 1.0f}});
        r.Run(st);
        for (int32_t j = 0; j < 4; ++j) {
            const uint32_t t = tex[j];
            // The narrow form keeps the alpha of t00, the wide one filters it.
            EXPECT_EQ(r.packed[0][j], t) << (wide ? "wide " : "narrow ") << j;
        }
    }
}

} // namespace
