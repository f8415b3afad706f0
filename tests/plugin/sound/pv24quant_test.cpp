/*
 * Checks the quantisers that turn pitch, voicing, energy and ten line spectral frequencies into
 * small indices, and the packer that lays those indices out as bits in a byte ring. The first
 * tests call the quantisers directly; the layout tests set indices in the state of a FrameFixture,
 * pack them, and read back single bits or unpack into a second state. The last test takes one
 * frame through both directions and compares what the encoder is left with to what the decoder
 * gets. Random inputs use fixed seeds, so a failure repeats.
 */
#include "pv24.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

TEST(Pv24Quantisers, PitchEdges)
{
    // Pitch falls as the index rises: 125 is 0 and 16 is 255, so a step is 109/255, about 0.43. A
    // pitch of 200 clamps to 0, but 10 does not clamp to 255: it takes the index of 20. The
    // midpoint 70.5 lies at 127.5 and rounds up to 128.
    const struct
    {
        float Pitch;
        uint16_t Index;
    } cases[] = {{125.0f, 0}, {16.0f, 255}, {200.0f, 0}, {10.0f, Pv24QuantisePitch(20.0f)}, {70.5f, 128}};
    for (const auto &c : cases)
        EXPECT_EQ(Pv24QuantisePitch(c.Pitch), c.Index) << c.Pitch;
    EXPECT_EQ(Pv24QuantisePitch(20.0f), 246);
    EXPECT_FLOAT_EQ(Pv24DequantisePitch(255), 16.0f);
    EXPECT_FLOAT_EQ(Pv24DequantisePitch(0), 125.0f);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Pv24QuantisePitch(Pv24DequantisePitch(static_cast<uint16_t>(i))), i);
}

TEST(Pv24Quantisers, VoicingRoundsUpFromAQuarterStep)
{
    // In fifteenths, 0.49 is 7.35 and 0.48 is 7.2. Rounding to nearest would give 7 for both; with
    // the quarter-step threshold the first goes up to 8.
    EXPECT_EQ(Pv24QuantiseVoicing(0.49f), 8);
    EXPECT_EQ(Pv24QuantiseVoicing(0.48f), 7);
    EXPECT_EQ(Pv24QuantiseVoicing(1.0f), 15);
    EXPECT_EQ(Pv24QuantiseVoicing(0.0f), 0);
    EXPECT_EQ(Pv24QuantiseVoicing(1.5f), 15);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Pv24QuantiseVoicing(Pv24VoicingTable()[i]), i);
}

TEST(Pv24Quantisers, EnergyTableRoundTrips)
{
    EXPECT_EQ(Pv24QuantiseEnergy(0.0f), 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(Pv24QuantiseEnergy(Pv24DequantiseEnergy(static_cast<uint16_t>(i))), i);
    // Index 64 is one past the 64 entries and must decode to the same value as index 0.
    EXPECT_FLOAT_EQ(Pv24DequantiseEnergy(64), Pv24DequantiseEnergy(0));
}

TEST(Pv24Quantisers, TablesHoldTheirValues)
{
    // Round trips pass with any ascending table; streams of other coders
    // need these exact values. Ends and sums catch a slipped digit.
    const float *energy = Pv24EnergyTable();
    EXPECT_FLOAT_EQ(energy[0], -0.3537996f);
    EXPECT_FLOAT_EQ(energy[31], 1.3552066f);
    EXPECT_FLOAT_EQ(energy[63], 3.0357473f);
    double energySum = 0.0;
    for (int i = 0; i < 64; ++i)
        energySum += energy[i];
    EXPECT_NEAR(energySum, 88.700063, 1e-4);
    EXPECT_FLOAT_EQ(Pv24VoicingTable()[1], 0.06666667f);
    const struct
    {
        float First;
        float Last;
        double Sum;
    } codebooks[PV24_LPC_ORDER] = {
        {80.80548f, 566.94147f, 2326.68715},   {42.4258f, 704.9366f, 4768.43577},
        {80.33781f, 977.8154f, 6761.51182},    {103.333305f, 1035.945f, 7760.722125},
        {95.787346f, 1176.9664f, 8516.817376}, {92.85644f, 1195.975f, 7982.41827},
        {164.66591f, 1060.9612f, 4321.10007},  {122.973495f, 912.5349f, 3532.198945},
        {172.44257f, 1147.0659f, 4519.02918},  {108.666855f, 755.255f, 3018.389855},
    };
    for (int k = 0; k < PV24_LPC_ORDER; ++k) {
        const float *book = Pv24LsfCodebook(k);
        int last = Pv24LsfHighest()[k];
        // This is the last valid index, not a count, so the loop below includes it. Book 0 and
        // books 6 to 9 take three bits, the others four, which matches the field widths in the
        // layout test.
        EXPECT_EQ(last, k == 0 || k >= 6 ? 7 : 15) << k;
        EXPECT_FLOAT_EQ(book[0], codebooks[k].First) << k;
        EXPECT_FLOAT_EQ(book[last], codebooks[k].Last) << k;
        double sum = 0.0;
        for (int i = 0; i <= last; ++i)
            sum += book[i];
        EXPECT_NEAR(sum, codebooks[k].Sum, 1e-3) << k;
    }
}

TEST(Pv24Quantisers, LsfSearchKeepsOrderAndTheDequantiserGuardsTheTop)
{
    std::mt19937 generator(3);
    // Gaps from 5 to 700 give ascending inputs that are sometimes closer together than the
    // smallest codebook step and sometimes run past 3900.
    std::uniform_real_distribution<float> gap(5.0f, 700.0f);
    for (int trial = 0; trial < 200; ++trial) {
        float input[PV24_LPC_ORDER];
        float position = 0.0f;
        for (float &f : input)
            f = position += gap(generator);
        float coded[PV24_LPC_ORDER];
        // The quantiser overwrites its argument with the coded frequencies, so the input is kept
        // apart for the comparisons.
        std::copy(input, input + PV24_LPC_ORDER, coded);
        uint16_t indices[PV24_LPC_ORDER];
        Pv24QuantiseLsf(coded, indices);
        for (int k = 0; k < PV24_LPC_ORDER; ++k) {
            EXPECT_LE(indices[k], Pv24LsfHighest()[k]);
            // Index 0 is exempt because there is no smaller step to fall back on: with inputs 5
            // and 10, even the smallest first entry, 80.8, lies above both.
            if (k + 1 < PV24_LPC_ORDER && indices[k] > 0) {
                EXPECT_LT(coded[k], input[k + 1]) << trial << " " << k;
            }
            if (k > 0) {
                EXPECT_GT(coded[k], coded[k - 1]);
            }
        }
        float decoded[PV24_LPC_ORDER];
        Pv24DequantiseLsf(indices, decoded);
        // The encoder's values may exceed 3900 and only the dequantiser limits them, so the two
        // agree just when the highest frequency is within the limit.
        if (coded[9] <= 3900.0f) {
            for (int k = 0; k < PV24_LPC_ORDER; ++k)
                EXPECT_FLOAT_EQ(decoded[k], coded[k]);
        }
    }
    // The largest steps everywhere overshoot 3900: the top is pulled down
    // and its neighbours pushed to keep 40 Hz gaps.
    uint16_t top[PV24_LPC_ORDER];
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        top[k] = static_cast<uint16_t>(Pv24LsfHighest()[k]);
    float lsf[PV24_LPC_ORDER];
    Pv24DequantiseLsf(top, lsf);
    EXPECT_FLOAT_EQ(lsf[9], 3900.0f);
    // With the top at 3900, the gaps put lsf[8] at 3860 or less and lsf[0] at 3540 or less. The
    // 1e-3 allows for float rounding.
    for (int k = 0; k < 9; ++k)
        EXPECT_LE(lsf[k], lsf[k + 1] - 40.0f + 1e-3f);
}

TEST(Pv24Quantisers, LsfConversionsRoundTrip)
{
    // With zero prediction coefficients, the frequencies divide 0 to 4000 Hz into eleven equal
    // parts: 363.6, 727.3 and so on up to 3636.4.
    float flat[PV24_LPC_ORDER + 1] = {1.0f};
    float lsf[PV24_LPC_ORDER];
    EXPECT_EQ(LpcToLsf(flat, PV24_LPC_ORDER, 8000.0f, lsf), 0);
    for (int k = 0; k < PV24_LPC_ORDER; ++k) {
        EXPECT_NEAR(lsf[k], 4000.0f * (k + 1) / 11.0f, 0.5f) << k;
        if (k > 0) {
            EXPECT_GT(lsf[k], lsf[k - 1]);
        }
    }
    const float speechLike[PV24_LPC_ORDER] = {280, 520, 900, 1300, 1750, 2200, 2600, 3000, 3350, 3700};
    float poly[PV24_LPC_ORDER + 1];
    // This direction takes the reciprocal of the sample rate, while LpcToLsf takes the rate
    // itself.
    LsfToLpc(speechLike, PV24_LPC_ORDER, 1.0f / 8000.0f, poly);
    EXPECT_FLOAT_EQ(poly[0], 1.0f);
    EXPECT_EQ(LpcToLsf(poly, PV24_LPC_ORDER, 8000.0f, lsf), 0);
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        EXPECT_NEAR(lsf[k], speechLike[k], 0.5f) << k;
    // A polynomial with no valid roots falls back to an even spread.
    float bad[PV24_LPC_ORDER + 1] = {1.0f, 5.0f, -9.0f, 4.0f, 8.0f, -3.0f, 2.0f, 9.0f, -7.0f, 1.0f, 6.0f};
    EXPECT_EQ(LpcToLsf(bad, PV24_LPC_ORDER, 8000.0f, lsf), 1);
    EXPECT_FLOAT_EQ(lsf[0], 200.0f);
    EXPECT_FLOAT_EQ(lsf[9], 3800.0f);
    // Half of 125 is 62.5, cut to 62, but 182 gives 90 and not 91, so a plain halving would fail
    // here. Half voicing then keeps 31 of the 62 harmonics.
    EXPECT_EQ(HarmonicCount(125.0f), 62);
    EXPECT_EQ(HarmonicCount(182.0f), 90);
    EXPECT_EQ(VoicedHarmonicCount(125.0f, 0.5f), 31);
}

namespace {

// Owns a parameter list and the quantiser state created on it. The state is freed first because it
// was made with the list. Don't copy a fixture: both copies would free the same pointers.
struct FrameFixture
{
    CodecParamList *List = CreateCodecParamList();
    Pv24QuantState *State = nullptr;
    FrameFixture() { Pv24QuantCreate(&State, List); }
    ~FrameFixture()
    {
        Pv24QuantFree(&State);
        DestroyCodecParamList(List);
    }
};

// Bit k of the ring, counted from the least significant bit of byte 0.
int BitAt(const std::vector<uint8_t> &bytes, int k)
{
    return (bytes[static_cast<size_t>(k / 8)] >> (k % 8)) & 1;
}

} // namespace

TEST(Pv24FrameLayout, FieldsSitAtTheirBitPositions)
{
    const struct
    {
        int Field; // 0 voicing, 1 pitch, 2 energy, 3.. LSF 1..10
        int First;
        int Width;
    } layout[] = {{0, 0, 4},  {1, 4, 8},  {2, 12, 6}, {3, 18, 3},  {4, 21, 4},  {5, 25, 4}, {6, 29, 4},
                  {7, 33, 4}, {8, 37, 4}, {9, 41, 3}, {10, 44, 3}, {11, 47, 3}, {12, 50, 3}};
    for (const auto &field : layout) {
        // A new state for each field leaves the other indices at zero, which the check for zero
        // bits outside the field relies on.
        FrameFixture f;
        uint16_t all = static_cast<uint16_t>((1u << field.Width) - 1);
        uint16_t *slot = field.Field == 0   ? &f.State->VoicingIndex
                         : field.Field == 1 ? &f.State->PitchIndex
                         : field.Field == 2 ? &f.State->EnergyIndex
                                            : &f.State->LsfIndices[field.Field - 3];
        *slot = all;
        // The ring starts full of ones, so packing from bit 0 must overwrite old bytes and not
        // merely OR into them.
        std::vector<uint8_t> ring(9, 0xFF);
        uint16_t byte = 0;
        uint8_t bit = 0;
        Pv24PackFrame(f.State, ring.data(), &byte, &bit, 9);
        // Byte 6, bit 6 is position 54: 53 bits of fields and one spare bit.
        EXPECT_EQ(byte, 6);
        EXPECT_EQ(bit, 6);
        for (int k = 0; k < PV24_FRAME_BITS; ++k)
            EXPECT_EQ(BitAt(ring, k), k >= field.First && k < field.First + field.Width ? 1 : 0)
                << "field " << field.Field << " bit " << k;
    }
}

TEST(Pv24FrameLayout, AnyIndicesRoundTripFromAnyBitAndTheSpareIsZero)
{
    std::mt19937 generator(11);
    for (int trial = 0; trial < 64; ++trial) {
        FrameFixture f;
        f.State->VoicingIndex = static_cast<uint16_t>(generator() % 16);
        f.State->PitchIndex = static_cast<uint16_t>(generator() % 256);
        f.State->EnergyIndex = static_cast<uint16_t>(generator() % 64);
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            f.State->LsfIndices[k] = static_cast<uint16_t>(generator() % (Pv24LsfHighest()[k] + 1));
        std::vector<uint8_t> ring(9, 0); // the encoder clears the ring: fields OR into a started byte
        // As 9 and 8 share no factor, the 64 trials start at 64 different positions, and late
        // starts make the frame wrap round the nine bytes.
        uint16_t byte = static_cast<uint16_t>(trial % 9);
        uint8_t bit = static_cast<uint8_t>(trial % 8);
        uint16_t startByte = byte;
        uint8_t startBit = bit;
        Pv24PackFrame(f.State, ring.data(), &byte, &bit, 9);
        // The spare bit follows the 53 field bits. From byte 8, bit 1 it is 65 + 53 = 118, which
        // wraps to bit 46 of the 72.
        int spare = startByte * 8 + startBit + 53;
        EXPECT_EQ(BitAt(ring, spare % 72), 0);
        FrameFixture g;
        uint16_t readByte = startByte;
        uint8_t readBit = startBit;
        Pv24UnpackFrame(g.State, ring.data(), &readByte, &readBit, 9);
        EXPECT_EQ(readByte, byte);
        EXPECT_EQ(readBit, bit);
        EXPECT_EQ(g.State->VoicingIndex, f.State->VoicingIndex);
        EXPECT_EQ(g.State->PitchIndex, f.State->PitchIndex);
        EXPECT_EQ(g.State->EnergyIndex, f.State->EnergyIndex);
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            EXPECT_EQ(g.State->LsfIndices[k], f.State->LsfIndices[k]);
    }
    // From bit 5, the voicing index takes bits 5-7 and bit 0 of the next byte.
    FrameFixture f;
    f.State->VoicingIndex = 0xB;
    std::vector<uint8_t> ring(9, 0);
    uint16_t byte = 2;
    uint8_t bit = 5;
    Pv24PackFrame(f.State, ring.data(), &byte, &bit, 9);
    // 0xB is binary 1011: its low three bits, 011, fill the top of byte 2 and the remaining 1
    // starts byte 3.
    EXPECT_EQ(ring[2] >> 5, 0xB & 7);
    EXPECT_EQ(ring[3] & 1, 1);
}

TEST(Pv24Quantisers, QuantiseFiresItsHookAndLeavesTheDecodersView)
{
    FrameFixture f;
    int fired = 0;
    CodecListNode *handler = AddHandler(
        f.List->Registry, "count",
        [](uintptr_t context, CodecListNode *) { ++*reinterpret_cast<int *>(context); }, nullptr,
        reinterpret_cast<uintptr_t>(&fired));
    // One counter serves both hooks: a count of 1 after quantising and 2 after dequantising shows
    // that each direction fires once.
    AttachHandler(FindHook(f.List->Registry, "post quan"), handler, 1);
    AttachHandler(FindHook(f.List->Registry, "post unquan"), handler, 1);
    Pv24FrameParams params{};
    const float lsf[PV24_LPC_ORDER] = {300, 650, 1000, 1400, 1800, 2200, 2550, 2950, 3300, 3650};
    LsfToLpc(lsf, PV24_LPC_ORDER, 1.0f / 8000.0f, params.lpcPoly);
    params.pitch = 57.3f;
    params.pv = 0.7f;
    params.resEnergy = 2500.0f;
    Pv24Quantise(f.State, &params);
    EXPECT_EQ(fired, 1);
    EXPECT_FLOAT_EQ(params.pv, Pv24VoicingTable()[f.State->VoicingIndex]);
    Pv24FrameParams decoded{};
    Pv24Dequantise(f.State, &decoded);
    EXPECT_EQ(fired, 2);
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        EXPECT_FLOAT_EQ(decoded.lsf[k], params.lsf[k]);
    // Half a pitch step is 0.214, so 0.22 is just wide enough for the rounding error.
    EXPECT_NEAR(decoded.pitch, 57.3f, 0.22f);
    EXPECT_FLOAT_EQ(decoded.pv, params.pv);
    int n = HarmonicCount(decoded.pitch);
    // The energy is shared equally: n harmonics of amplitude A carry n * A * A / 2, which solved
    // for A gives this root. The entry after the last harmonic stays zero.
    EXPECT_FLOAT_EQ(decoded.amplitudes[0], std::sqrt(2.0f * decoded.resEnergy / n));
    EXPECT_FLOAT_EQ(decoded.amplitudes[n], 0.0f);
    uint16_t maxPitch = 0;
    GetVariable(FindVariable(f.List->Registry, "max pitch"), &maxPitch);
    EXPECT_EQ(maxPitch, 125);
}
