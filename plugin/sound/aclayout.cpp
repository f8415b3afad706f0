/*
 * Turns a configuration and key into the vector sets of a frame and the bit widths of its fields.
 * BuildFrameLayout subtracts the side information of each block class from the frame's bits, and
 * what is left becomes vector index bits, vector lengths and an element order. BuildFieldLists
 * then reads those finished sets and writes one width list per class, and AppendFillFields extends
 * the lists, so the three run in that order. Side information is counted in both builders: a field
 * added to one must be added to the other, or a list's sum no longer equals FrameBits.
 */
#include "aclayout.h"

#include <algorithm>
#include <cassert>

namespace {

int CeilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

// At most 14 bits per vector keeps each of its two indices within 7 bits. With vqBits = 100 there
// are 8 vectors, four of 13 bits and four of 12. vqBits must be positive, because the interleavers
// read Lengths[0]. Interleave is only sized here; the caller fills it.
void SplitVectors(AcVectorSet *set, int vqBits, int total)
{
    set->VqBits = vqBits;
    set->Count = CeilDiv(vqBits, 14);
    set->Bits.assign(static_cast<size_t>(set->Count), 0);
    SplitEvenBytes(static_cast<uint32_t>(vqBits), static_cast<uint32_t>(set->Count), set->Bits.data());
    set->Lengths.assign(static_cast<size_t>(set->Count), 0);
    SplitEven(static_cast<uint32_t>(total), static_cast<uint32_t>(set->Count), set->Lengths.data());
    set->Offsets.assign(static_cast<size_t>(set->Count), 0);
    for (int v = 1; v < set->Count; ++v)
        set->Offsets[static_cast<size_t>(v)] =
            set->Offsets[static_cast<size_t>(v - 1)] + set->Lengths[static_cast<size_t>(v - 1)];
    set->Interleave.assign(static_cast<size_t>(total), 0);
}

// Long frames: whole rows of the index grid rotate together (stereo, even
// count) so that each vector mixes both channels; positions alternate channels.
void InterleaveLong(AcVectorSet *set, int channels, int n)
{
    int count = set->Count;
    // Lengths differ by at most one and the longer come first, so rows below this count are full
    // and only the last may be partial. With 10 elements in 4 vectors the lengths are 3, 3, 2, 2:
    // rows 0 and 1 may rotate, while row 2 holds just indices 8 and 9 and must stay put, or a
    // position would fall past the end.
    int rows = static_cast<int>(set->Lengths[0]) - 1;
    bool rotate = channels == 2 && count % 2 == 0;
    size_t e = 0;
    for (int v = 0; v < count; ++v) {
        for (int k = 0; k < static_cast<int>(set->Lengths[static_cast<size_t>(v)]); ++k) {
            int i;
            // With an even count, an unrotated vector would see i of one parity and so one
            // channel. For count = 4, vector 1 takes i = 1 in row 0 and, rotated, i = 6 in row 1,
            // which is channel 0, coefficient 3.
            if (k < rows)
                i = (rotate ? (k + v) % count : v) + k * count;
            else
                i = k * count + v;
            set->Interleave[e++] = static_cast<uint16_t>((i % channels) * n + i / channels);
        }
    }
}

// Medium and short frames: positions alternate between the blocks.
void InterleaveBlocks(AcVectorSet *set, int groups, int blockLength)
{
    int count = set->Count;
    int rows = static_cast<int>(set->Lengths[0]) - 1;
    size_t e = 0;
    for (int v = 0; v < count; ++v) {
        for (int k = 0; k < static_cast<int>(set->Lengths[static_cast<size_t>(v)]); ++k) {
            int i;
            // The shift grows with the square of the row but is the same for all vectors of a row,
            // so each full row remains a permutation. For count = 8 the shifts run 0, 1, 4, 1, 0
            // and so on. Unlike in long frames, mono rotates too, since the groups are blocks as
            // well as channels.
            if (count % 2 == 0 && k < rows)
                i = (k * k + v) % count + k * count;
            else
                i = k * count + v;
            set->Interleave[e++] = static_cast<uint16_t>((i % groups) * blockLength + i / groups);
        }
    }
}

void InterleavePpc(AcVectorSet *set, int channels, int ppcLength)
{
    int count = set->Count;
    bool rotate = channels == 2 && count % 2 == 0;
    size_t e = 0;
    for (int v = 0; v < count; ++v) {
        for (int k = 0; k < static_cast<int>(set->Lengths[static_cast<size_t>(v)]); ++k) {
            // The last row rotates here as well, which stays a permutation of the positions when
            // that row is full, that is when all vectors have equal length.
            int i = (rotate ? (k * k + v) % count : v) + k * count;
            set->Interleave[e++] = static_cast<uint16_t>((i % channels) * ppcLength + i / channels);
        }
    }
}

// The range test comes first because Record indexes the table.
bool RecordMatches(const AcKeyInfo &key)
{
    static const int PAIRS[AC_CONFIG_COUNT][2] = {{8, 6},   {8, 8},   {11, 10}, {16, 16},
                                                  {22, 24}, {44, 32}, {44, 40}, {44, 48}};
    if (key.Record < 0 || key.Record >= AC_CONFIG_COUNT)
        return false;
    return PAIRS[key.Record][0] == key.RateCode && PAIRS[key.Record][1] == key.BitRateCode;
}

class FieldWriter
{
  public:
    FieldWriter(AcFieldList *fields, int cls) : Fields(fields), Class(cls)
    {
        // Constructing a writer empties the list of its class, so building again starts afresh and
        // anything appended earlier is lost.
        Fields->Count[Class] = 0;
        Fields->Sum[Class] = 0;
    }
    void Add(int width)
    {
        assert(Fields->Count[Class] < AC_MAX_FIELDS);
        Fields->Widths[Class][Fields->Count[Class]++] = static_cast<uint8_t>(width);
        Fields->Sum[Class] = static_cast<uint16_t>(Fields->Sum[Class] + width);
    }
    void AddVectors(const AcVectorSet &set)
    {
        for (int v = 0; v < set.Count; ++v) {
            // The first index takes the odd bit: 13 bits become fields of 7 and 6.
            int x = set.Bits[static_cast<size_t>(v)];
            Add((x + 1) / 2);
            Add(x / 2);
        }
    }

  private:
    AcFieldList *Fields;
    int Class;
};

// Same order as the indices RebuildLsps takes: mode, first stage, then one second stage per split.
void AddLspFields(FieldWriter &writer, const AcConfig &config)
{
    writer.Add(config.LspModeBits);
    writer.Add(config.LspStage1Bits);
    for (int s = 0; s < config.LspStage2Splits; ++s)
        writer.Add(config.LspStage2Bits);
}

} // namespace

// Dividing what is left by the parts still to fill makes the sum exactly total: 10 over 4 gives 3,
// 3, 2, 2. With n = 0 nothing is written.
void SplitEven(uint32_t total, uint32_t n, uint32_t *out)
{
    uint32_t rest = total;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = (rest + (n - i) - 1) / (n - i);
        rest -= out[i];
    }
}

void SplitEvenBytes(uint32_t total, uint32_t n, uint8_t *out)
{
    uint32_t rest = total;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t part = (rest + (n - i) - 1) / (n - i);
        out[i] = static_cast<uint8_t>(part);
        rest -= part;
    }
}

int BuildFrameLayout(const AcConfig &config, const AcKeyInfo &key, AcFrameLayout *layout)
{
    // Rejects the key before layout is touched, so a failed call leaves it as it was.
    if (!RecordMatches(key) || (key.Channels != 1 && key.Channels != 2))
        return 1;
    AcGeometry g{};
    DeriveAcGeometry(config, key, &g);
    int c = key.Channels;
    int frameBits = AcFrameBits(config, key.RateCode, c);
    int header = key.BitRateCode == 6 ? 4 : 6;
    int lspBits = config.LspModeBits + config.LspStage1Bits + config.LspStage2Splits * config.LspStage2Bits;
    // Side sizes are for one channel and are multiplied by c below; the header is paid once per
    // frame. Only long frames carry the pitch, gain and vector bits of the periodic component.
    int sideLong = config.GainBits + lspBits + config.EnvLongParts * config.EnvLongBits + 1 +
                   config.PitchBits + config.PpcGainBits + config.PpcBits;
    int sideShort =
        config.GainBits + lspBits +
        config.ShortBlocks * (config.EnvShortParts * config.EnvShortBits + 1 + config.SubGainBits);
    int sideMedium =
        config.GainBits + lspBits +
        config.MediumBlocks * (config.EnvMediumParts * config.EnvMediumBits + 1 + config.SubGainBits);
    layout->FrameBits = frameBits;

    // One dimension serves the mono and the stereo handle of a record.
    double rate = AcRateOfCode(key.RateCode);
    int b1 = static_cast<int>(g.N * static_cast<double>(config.BitRate) / rate);
    int b2 = static_cast<int>(2.0 * g.N * static_cast<double>(config.BitRate) / rate);
    // A codebook row must cover the longest vector, which is coefficients over vectors, rounded
    // up. For example, 512 coefficients with 200 index bits in mono make 15 vectors of up to 35,
    // while 1024 with 404 bits in stereo make 29 of up to 36, so the dimension is 36 for both.
    auto dimension = [&](int coefficients, int side, int head) {
        return std::max(CeilDiv(coefficients, CeilDiv(b1 - side - head, 14)),
                        CeilDiv(2 * coefficients, CeilDiv(b2 - 2 * side - head, 14)));
    };

    AcVectorSet &lng = layout->Classes[AC_CLASS_LONG];
    SplitVectors(&lng, frameBits - c * sideLong - header, c * g.N);
    lng.Dimension = dimension(g.N, sideLong, header);
    InterleaveLong(&lng, c, g.N);

    AcVectorSet &med = layout->Classes[AC_CLASS_MEDIUM];
    SplitVectors(&med, frameBits - c * sideMedium - header, c * config.MediumBlocks * g.M);
    med.Dimension = dimension(config.MediumBlocks * g.M, sideMedium, header);
    InterleaveBlocks(&med, c * config.MediumBlocks, g.M);

    AcVectorSet &sht = layout->Classes[AC_CLASS_SHORT];
    // Short frames have a header of 4 bits at every bit rate, as BuildFieldLists gives them no
    // sparseness field.
    SplitVectors(&sht, frameBits - c * sideShort - 4, c * config.ShortBlocks * g.S);
    sht.Dimension = dimension(config.ShortBlocks * g.S, sideShort, 4);
    InterleaveBlocks(&sht, c * config.ShortBlocks, g.S);

    AcVectorSet &ppc = layout->Ppc;
    SplitVectors(&ppc, c * config.PpcBits, c * config.PpcLength);
    ppc.Dimension = CeilDiv(c * config.PpcLength, ppc.Count);
    InterleavePpc(&ppc, c, config.PpcLength);
    return 0;
}

// The order of the Add calls is the order of the fields in the bit stream, so moving one changes
// the format. The layout must already be built for the same configuration and key.
void BuildFieldLists(const AcConfig &config, const AcKeyInfo &key, const AcFrameLayout &layout,
                     AcFieldList *fields)
{
    int c = key.Channels;
    bool sparseness = key.BitRateCode != 6;

    FieldWriter lng(fields, AC_CLASS_LONG);
    lng.Add(4);
    if (sparseness)
        lng.Add(2);
    lng.AddVectors(layout.Classes[AC_CLASS_LONG]);
    for (int i = 0; i < c * config.EnvLongParts; ++i)
        lng.Add(config.EnvLongBits);
    for (int ch = 0; ch < c; ++ch)
        lng.Add(1);
    for (int ch = 0; ch < c; ++ch)
        lng.Add(config.GainBits);
    for (int ch = 0; ch < c; ++ch)
        AddLspFields(lng, config);
    lng.AddVectors(layout.Ppc);
    for (int ch = 0; ch < c; ++ch) {
        lng.Add(config.PitchBits);
        lng.Add(config.PpcGainBits);
    }

    struct BlockClass
    {
        int Class, Blocks, Parts, Bits;
    };
    const BlockClass blockClasses[2] = {
        {AC_CLASS_MEDIUM, config.MediumBlocks, config.EnvMediumParts, config.EnvMediumBits},
        {AC_CLASS_SHORT, config.ShortBlocks, config.EnvShortParts, config.EnvShortBits},
    };
    for (const BlockClass &bc : blockClasses) {
        FieldWriter w(fields, bc.Class);
        w.Add(4);
        if (sparseness && bc.Class == AC_CLASS_MEDIUM)
            w.Add(2);
        w.AddVectors(layout.Classes[bc.Class]);
        for (int i = 0; i < c * bc.Blocks * bc.Parts; ++i)
            w.Add(bc.Bits);
        for (int i = 0; i < c * bc.Blocks; ++i)
            w.Add(1);
        // Each channel's frame gain is followed directly by the gains of its blocks, whereas the
        // envelope fields and flags above run over all channels and blocks first.
        for (int ch = 0; ch < c; ++ch) {
            w.Add(config.GainBits);
            for (int b = 0; b < bc.Blocks; ++b)
                w.Add(config.SubGainBits);
        }
        for (int ch = 0; ch < c; ++ch)
            AddLspFields(w, config);
    }
}

int AcFillFields(uint32_t key, uint8_t widths[2])
{
    switch (key) {
    case 0x12224:
    case 0x14432:
        widths[0] = 2;
        return 1;
    case 0x32224:
    case 0x14448:
        widths[0] = 3;
        return 1;
    case 0x34432:
        widths[0] = 4;
        return 1;
    case 0x34440:
        widths[0] = 8;
        widths[1] = 5;
        return 2;
    case 0x34448:
        widths[0] = 6;
        return 1;
    case 0x14440:
        widths[0] = 7;
        return 1;
    default:
        return 0;
    }
}

// Must follow BuildFieldLists, which resets the counts. A key without fill leaves the lists
// unchanged; otherwise each class grows by the same bits, 8 + 5 = 13 for 0x34440, beyond
// FrameBits.
void AppendFillFields(uint32_t key, AcFieldList *fields)
{
    uint8_t widths[2] = {};
    int count = AcFillFields(key, widths);
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        for (int f = 0; f < count; ++f) {
            assert(fields->Count[cls] < AC_MAX_FIELDS);
            fields->Widths[cls][fields->Count[cls]++] = widths[f];
            fields->Sum[cls] = static_cast<uint16_t>(fields->Sum[cls] + widths[f]);
        }
    }
}

int AcClassOfType(int type)
{
    switch (type) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 6:
        return AC_CLASS_LONG;
    case 4:
    case 7:
    case 8:
        return AC_CLASS_MEDIUM;
    // Also takes type 2 and AC_MISSING_FRAME, so a missing frame has to be recognised before its
    // class is asked for.
    default:
        return AC_CLASS_SHORT;
    }
}
