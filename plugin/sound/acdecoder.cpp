/*
 * Builds a decoder from a configuration key and turns one coded frame at a time into 16-bit
 * samples. DecodeAcFrame reads the frame's bit fields into plain numbers, sorts them into
 * parameters, lets the synthesis fill the float output and converts that to interleaved samples.
 * The field list built at set-up and the order in which FillFrameParams consumes values describe
 * the same stream layout and must change together. The decoder carries overlap, envelope history
 * and loss counters from frame to frame, so frames have to be decoded in order and one decoder
 * serves one sound.
 */
#include "acdecoder.h"

#include "acspectrum.h"
#include "acsynthesis.h"

#include <cmath>
#include <new>

namespace {

// Rotations of the inverse transform of length L through an L/2-point FFT.
void BuildImdctRotations(int length, std::vector<float> *pre, std::vector<float> *post)
{
    // Each table holds half pairs of cosine and sine, one complex factor per FFT point. The first
    // table's angles are shifted by a quarter step; the second starts at angle 0, that is with the
    // pair 1, 0.
    int half = length / 2;
    pre->resize(static_cast<size_t>(2 * half));
    post->resize(static_cast<size_t>(2 * half));
    for (int n = 0; n < half; ++n) {
        double a = -M_PI * (n + 0.25) / length;
        double b = -M_PI * n / length;
        (*pre)[static_cast<size_t>(2 * n)] = static_cast<float>(std::cos(a));
        (*pre)[static_cast<size_t>(2 * n + 1)] = static_cast<float>(std::sin(a));
        (*post)[static_cast<size_t>(2 * n)] = static_cast<float>(std::cos(b));
        (*post)[static_cast<size_t>(2 * n + 1)] = static_cast<float>(std::sin(b));
    }
}

// The order matters: the codebooks supply the LSP table, the geometry supplies the array sizes,
// and the layout is needed for the field lists at the end. An early return leaves the decoder
// partly built, for FreeAcDecoder to clean up.
int BuildDecoder(AcDecoder *s, uint32_t key)
{
    if (CreateArena(AC_DECODER_ARENA_BYTES, &s->Arena) != 0)
        return 1;
    const AcConfig &config = *s->Config;
    if (ChooseCodebooks(s->KeyInfo.RateCode, s->KeyInfo.BitRateCode, config.ArraySizes, &s->Books) != 0)
        return 1;
    BuildFrameLayout(config, s->KeyInfo, &s->Layout);

    DeriveAcGeometry(config, s->KeyInfo, &s->Geometry);
    const AcGeometry &g = s->Geometry;
    int c = g.Channels;
    s->LspResidual.assign(2 * (AC_LSP_MAX_ORDER + 1), 0.0f);
    s->Overlap.assign(AC_OVERLAP_CAPACITY, 0.0f);
    CreateLspTables(config, s->Books.LspTable, &s->Lsp, s->SplitBounds);

    s->Twiddle.resize(static_cast<size_t>(2 * g.N));
    BuildAcTwiddles(g.N, s->Twiddle.data());
    s->LongSlope.resize(static_cast<size_t>(g.N));
    s->MediumSlope.resize(static_cast<size_t>(g.M));
    s->ShortTable.resize(static_cast<size_t>(g.S));
    BuildAcSlopes(g, s->LongSlope.data(), s->MediumSlope.data(), s->ShortTable.data());
    // Indexed by block class in the order long, medium, short, like the parts array below.
    const int lengths[AC_CLASS_COUNT] = {g.N, g.M, g.S};
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls)
        BuildImdctRotations(lengths[cls], &s->ImdctPre[cls], &s->ImdctPost[cls]);

    // These sizes are fixed capacities, and the fill below writes the band count times the
    // channels. In stereo that allows at most 64 long, 20 medium and 10 short bands per channel.
    s->EnvHistory[AC_CLASS_LONG].assign(128, 0.0f);
    s->EnvHistory[AC_CLASS_MEDIUM].assign(40, 0.0f);
    s->EnvHistory[AC_CLASS_SHORT].assign(20, 0.0f);
    s->Output.assign(AC_OUTPUT_CAPACITY, 0.0f);

    const int parts[AC_CLASS_COUNT] = {config.EnvLongParts, config.EnvMediumParts, config.EnvShortParts};
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        if (!AcBandEdges(s->KeyInfo.RateCode, lengths[cls], &s->Bands[cls]))
            return 1;
        // Bands covered by one envelope vector; the division is exact only if the band count is a
        // multiple of the parts.
        s->EnvDimension[cls] = s->Bands[cls].Count / parts[cls];
        // The history starts at a small positive level instead of zero; entries beyond the bands
        // in use stay zero.
        FillWords(s->Bands[cls].Count * c, 0.1f, s->EnvHistory[cls].data());
    }
    s->Weights.resize(AC_INTERPOLATION_WEIGHTS);
    BuildInterpolationWeights(s->Weights.data());

    s->ShapeA.resize(static_cast<size_t>(g.N));
    s->ShapeB.resize(static_cast<size_t>(g.N));
    s->ConcealWindow.resize(static_cast<size_t>(g.ConcealLength));
    s->LostFrames = 0;
    s->ConcealedFrames = 0;
    BuildTransitionShapes(g, s->MediumSlope.data(), s->ShortTable.data(), s->ShapeA.data(), s->ShapeB.data());
    BuildConcealWindow(g.ConcealLength, s->ConcealWindow.data());

    BuildFieldLists(config, s->KeyInfo, s->Layout, &s->Fields);
    // Has to come after BuildFieldLists, because it appends to the lists made there.
    AppendFillFields(key, &s->Fields);
    return 0;
}

} // namespace

// A bad key or a failed first allocation leaves *state null. A failure later on returns 1 with
// *state already set, so the caller must pass it to FreeAcDecoder in that case too.
int IniDecAc(AcDecoder **state, uint32_t key)
{
    *state = nullptr;
    AcKeyInfo info{};
    if (!DecodeAcConfigKey(key, &info))
        return 1;
    AcDecoder *s = new (std::nothrow) AcDecoder;
    if (s == nullptr)
        return 1;
    *state = s;
    s->Key = key;
    s->KeyInfo = info;
    s->Config = &AC_CONFIGS[info.Record];
    // The vectors report lack of memory by throwing; here that becomes the same return value as
    // the other failures.
    try {
        return BuildDecoder(s, key);
    } catch (const std::bad_alloc &) {
        return 1;
    }
}

void FreeAcDecoder(AcDecoder **state)
{
    if (*state == nullptr)
        return;
    // The decoder holds the arena by plain pointer, so it is released first; its buffer may become
    // the spare that the next decoder picks up.
    FreeArena(&(*state)->Arena);
    delete *state;
    *state = nullptr;
    // The transform tables are shared by the whole process and never change:
    // they stay for the next decoder instead of being rebuilt for each one.
}

// Reads a field with its lowest bits first. With *bit = 6, width 5 and the bytes 0xC0, 0x05, the
// first byte gives 3, the low three bits of the second give 5, shifted by 2, and the result is 23
// with *bit = 3. *byte must be below size, *bit at most 7 and width below 32. The position wraps
// to the start at the end of the buffer.
uint32_t ReadBits(const uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit, int width)
{
    uint32_t mask = (1u << width) - 1;
    uint32_t value = (static_cast<uint32_t>(buffer[*byte]) >> *bit) & mask;
    uint32_t shift = 8 - *bit;
    *bit += static_cast<uint32_t>(width);
    // Strictly greater, so that a field ending exactly on a byte boundary does not touch the next
    // byte; the step to that byte is made after the loop.
    while (*bit > 8) {
        if (++*byte == size)
            *byte = 0;
        // The shifted mask keeps only the bits the field still lacks, so bits of the following
        // field stay out.
        value |= (buffer[*byte] & (mask >> shift)) << shift;
        shift += 8;
        *bit -= 8;
    }
    if (*bit == 8) {
        *bit = 0;
        if (++*byte == size)
            *byte = 0;
    }
    return value;
}

int UnpackFields(const uint8_t *buffer, uint16_t *values, uint32_t size, uint32_t *byte, uint32_t *bit,
                 const AcFieldList &fields)
{
    int type = static_cast<int>(ReadBits(buffer, size, byte, bit, 4));
    // A missing frame consists of the 4-bit type alone: no further bits are consumed and the other
    // values are not set.
    if (type == AC_MISSING_FRAME) {
        values[0] = static_cast<uint16_t>(type);
        return type;
    }
    int cls = AcClassOfType(type);
    // Every type in the short class is reduced to 2, so later code sees a single short type.
    if (cls == AC_CLASS_SHORT)
        type = 2;
    values[0] = static_cast<uint16_t>(type);
    // Starts at 1 because field 0, the type, has been read already; it had to come first, as its
    // class selects the widths.
    for (int f = 1; f < fields.Count[cls]; ++f)
        values[f] = static_cast<uint16_t>(ReadBits(buffer, size, byte, bit, fields.Widths[cls][f]));
    return type;
}

// Consumes the values strictly in stream order through one moving pointer, so a field skipped or
// added here shifts all that follow.
void FillFrameParams(AcFrameParams *p, const uint16_t *values, const AcDecoder &state)
{
    const AcConfig &config = *state.Config;
    int c = state.Geometry.Channels;
    const uint16_t *v = values;
    p->WindowType = *v++;
    p->Sparseness = 0;
    int cls = AcClassOfType(static_cast<int>(p->WindowType));
    p->BlockClass = static_cast<uint32_t>(cls);
    // The stream has this field only for long and medium blocks, and not at bit-rate code 6;
    // elsewhere the value stays 0.
    if (cls != AC_CLASS_SHORT && state.KeyInfo.BitRateCode != 6)
        p->Sparseness = *v++;
    const AcVectorSet &set = state.Layout.Classes[cls];
    for (int i = 0; i < set.Count; ++i) {
        p->First[i] = *v++;
        p->Second[i] = *v++;
    }
    // Each channel takes two values and then one per second-stage split: five with 3 splits, six
    // with 4.
    auto readLsp = [&](int ch) {
        p->Lsp[ch][0] = *v++;
        p->Lsp[ch][1] = *v++;
        for (int s = 0; s < config.LspStage2Splits; ++s)
            p->Lsp[ch][2 + s] = *v++;
    };
    if (cls == AC_CLASS_LONG) {
        for (int i = 0; i < c * config.EnvLongParts; ++i)
            p->Envelope[i] = *v++;
        for (int ch = 0; ch < c; ++ch)
            p->Predict[ch] = *v++;
        for (int ch = 0; ch < c; ++ch)
            p->Gains[ch] = *v++;
        for (int ch = 0; ch < c; ++ch)
            readLsp(ch);
        // Only long blocks carry the periodic component, its pitch and its gain.
        for (int i = 0; i < state.Layout.Ppc.Count; ++i) {
            p->PpcFirst[i] = *v++;
            p->PpcSecond[i] = *v++;
        }
        for (int ch = 0; ch < c; ++ch) {
            p->Pitch[ch] = *v++;
            p->PpcGain[ch] = *v++;
        }
    } else {
        int blocks = cls == AC_CLASS_MEDIUM ? config.MediumBlocks : config.ShortBlocks;
        int parts = cls == AC_CLASS_MEDIUM ? config.EnvMediumParts : config.EnvShortParts;
        for (int i = 0; i < c * blocks * parts; ++i)
            p->Envelope[i] = *v++;
        for (int i = 0; i < c * blocks; ++i)
            p->Predict[i] = *v++;
        // Each channel has one gain more than it has blocks: 8 short blocks in stereo make 18
        // values.
        for (int i = 0; i < c * (blocks + 1); ++i)
            p->Gains[i] = *v++;
        for (int ch = 0; ch < c; ++ch)
            readLsp(ch);
    }
    // The product is the total bit rate in kbit/s. Only the stereo modes at 44.1 kHz reach 64, 80
    // or 96. The field was still read above, which keeps the later ones aligned, and is dropped
    // only here.
    int product = state.KeyInfo.BitRateCode * c;
    if (product == 64 || product == 80 || product == 96)
        p->Sparseness = 0;
}

CodecStatus ReadAcFrame(AcScratchArena *arena, AcFrameParams *params, const uint8_t *buffer, uint32_t *byte,
                        uint32_t *bit, uint32_t size, AcDecoder *state)
{
    // These checks establish what ReadBits relies on, and they come before any bit is read, so an
    // error leaves the position unchanged.
    if (buffer == nullptr || size == 0)
        return CODEC_ERR_NO_BUFFER;
    if (*byte >= size)
        return CODEC_ERR_READ_BYTE;
    if (*bit > 7)
        return CODEC_ERR_READ_BIT;
    // Temporary space on the arena; the pop below must name the same size as the push.
    uint16_t *values = reinterpret_cast<uint16_t *>(arena->Top);
    ArenaPush(arena, AC_MAX_FIELDS * sizeof(uint16_t));
    int type = UnpackFields(buffer, values, size, byte, bit, state->Fields);
    if (type == AC_MISSING_FRAME) {
        // Counts losses in a row, as any frame that arrives sets it back to 0. The parameters are
        // left as the caller prepared them, and the status is still CODEC_OK.
        ++state->LostFrames;
    } else {
        FillFrameParams(params, values, *state);
        state->LostFrames = 0;
    }
    ArenaPop(arena, AC_MAX_FIELDS * sizeof(uint16_t));
    return CODEC_OK;
}

namespace {

int16_t ToSample(float v)
{
    // A value that is not a number would make the conversion undefined.
    if (std::isnan(v))
        return 0;
    // Limits the value before the conversion, which is undefined outside the range of the target
    // type. The range is symmetric, so -32768 is not produced.
    if (v > 32767.0f)
        return 32767;
    if (v < -32767.0f)
        return -32767;
    // Rounds to the nearest whole number; in the default rounding mode halves go to the even
    // neighbour, so 2.5 becomes 2.
    return static_cast<int16_t>(std::nearbyint(v));
}

} // namespace

void ConvertAcOutput(const float *samples, int16_t *out, int n, int channels)
{
    if (channels == 1) {
        for (int i = 0; i < n; ++i)
            out[i] = ToSample(samples[i]);
        return;
    }
    // Stereo arrives as n mid values followed by n side values and leaves as left and right in
    // turn. The factor is 1/√2: mid 1000 and side 200 give 849 and 566.
    const float *mid = samples;
    const float *side = samples + n;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = ToSample((mid[i] + side[i]) * 0.70710677f);
        out[2 * i + 1] = ToSample((mid[i] - side[i]) * 0.70710677f);
    }
}

CodecStatus DecodeAcFrame(AcDecoder *state, const uint8_t *buffer, uint32_t size, uint32_t *byte,
                          uint32_t *bit, int16_t *samples)
{
    // Cleared for each frame, so fields the block class does not carry read as zero. After a
    // missing frame everything in it is zero, and LostFrames above zero marks the loss.
    AcFrameParams params{};
    CodecStatus status = ReadAcFrame(state->Arena, &params, buffer, byte, bit, size, state);
    if (status != CODEC_OK)
        return status;
    SynthesiseAcFrame(state->Arena, params, state->Output.data(), state);
    ConvertAcOutput(state->Output.data(), samples, state->Geometry.N, state->Geometry.Channels);
    return CODEC_OK;
}
