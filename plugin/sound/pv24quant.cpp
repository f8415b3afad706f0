// PV24 frame layout, quantiser tables and the scalar and differential
// quantisers shared by encoder and decoder.
#include "pv24.h"

#include <cmath>
#include <new>

namespace {

// Sixteen even steps of 1/15, so entry 1 is also the step size that Pv24QuantiseVoicing uses.
const float PV24_VOICING_TABLE[16] = {
    0.0f / 15, 1.0f / 15, 2.0f / 15,  3.0f / 15,  4.0f / 15,  5.0f / 15,  6.0f / 15,  7.0f / 15,
    8.0f / 15, 9.0f / 15, 10.0f / 15, 11.0f / 15, 12.0f / 15, 13.0f / 15, 14.0f / 15, 15.0f / 15,
};

// Entries are base-10 logarithms of a scaled amplitude, not energies. Pv24QuantiseEnergy and
// Pv24DequantiseEnergy hold the matching scale factors.
const float PV24_ENERGY_TABLE[64] = {
    -0.3537996f, -0.01888576f, 0.18012834f, 0.26406246f, 0.3151307f, 0.36259517f, 0.40851125f, 0.4565201f,
    0.50886196f, 0.55633646f,  0.5961909f,  0.63296366f, 0.6695324f, 0.70540434f, 0.7431912f,  0.7822377f,
    0.82389414f, 0.86135334f,  0.89546037f, 0.9278426f,  0.9605504f, 0.9926681f,  1.0245227f,  1.0577784f,
    1.0930734f,  1.1311194f,   1.1684747f,  1.2049384f,  1.2432097f, 1.2805303f,  1.3165954f,  1.3552066f,
    1.3934678f,  1.4299022f,   1.4665308f,  1.5025673f,  1.5390558f, 1.5741508f,  1.6090665f,  1.6453252f,
    1.6818663f,  1.7184063f,   1.7539425f,  1.7894351f,  1.825275f,  1.8635795f,  1.9015042f,  1.9389577f,
    1.978462f,   2.0192251f,   2.059376f,   2.1014786f,  2.1440492f, 2.188668f,   2.2338738f,  2.2823722f,
    2.3341537f,  2.39188f,     2.4542773f,  2.5248587f,  2.6134694f, 2.714582f,   2.8443575f,  3.0357473f,
};

// The LSF tables hold the distance from the previous quantised LSF; the first one counts from 0.
// Entries must stay in ascending order because the search in Pv24QuantiseLsf stops early.
const float PV24_LSF1[8] = {80.80548f,  140.46552f, 190.94318f, 240.89359f,
                            297.91757f, 364.15842f, 444.56192f, 566.94147f};
const float PV24_LSF2[16] = {42.4258f,   76.44569f,  105.0078f,  131.09227f, 156.55367f, 183.17581f,
                             212.99562f, 245.06671f, 280.23215f, 318.77032f, 359.7907f,  403.71802f,
                             452.89203f, 511.13358f, 584.199f,   704.9366f};
const float PV24_LSF3[16] = {80.33781f,  125.25934f, 163.80519f, 201.09778f, 239.37903f, 279.07138f,
                             320.79263f, 365.9244f,  413.21405f, 459.36673f, 505.48013f, 553.2943f,
                             608.33685f, 680.3369f,  787.9999f,  977.8154f};
const float PV24_LSF4[16] = {103.333305f, 161.58682f, 210.8453f,  256.58514f, 299.2824f, 340.30722f,
                             379.58286f,  419.81064f, 463.40643f, 511.86145f, 566.432f,  628.294f,
                             701.4046f,   790.52856f, 891.5164f,  1035.945f};
const float PV24_LSF5[16] = {95.787346f, 150.02533f, 205.81956f, 260.63586f, 312.9144f, 361.19305f,
                             407.2965f,  454.95715f, 504.73895f, 561.2385f,  628.5579f, 705.4868f,
                             791.7115f,  890.48553f, 1009.0026f, 1176.9664f};
const float PV24_LSF6[16] = {92.85644f,  140.93011f, 187.3949f, 233.96873f, 279.68353f, 323.2771f,
                             365.17007f, 408.6743f,  456.0718f, 510.32788f, 574.56067f, 648.2565f,
                             737.8907f,  842.92444f, 984.4561f, 1195.975f};
const float PV24_LSF7[8] = {164.66591f, 272.7147f,  361.44086f, 443.84937f,
                            537.1674f,  660.35803f, 819.9426f,  1060.9612f};
const float PV24_LSF8[8] = {122.973495f, 207.98709f, 287.15408f, 358.93423f,
                            434.98935f,  532.70795f, 674.91785f, 912.5349f};
const float PV24_LSF9[8] = {172.44257f, 281.88065f, 369.7658f, 453.90656f,
                            554.3737f,  684.2807f,  855.3133f, 1147.0659f};
const float PV24_LSF10[8] = {108.666855f, 180.2156f, 246.128f,   308.18143f,
                             376.5828f,   461.6828f, 581.67737f, 755.255f};

const float *const PV24_LSF_CODEBOOKS[PV24_LPC_ORDER] = {PV24_LSF1, PV24_LSF2, PV24_LSF3, PV24_LSF4,
                                                         PV24_LSF5, PV24_LSF6, PV24_LSF7, PV24_LSF8,
                                                         PV24_LSF9, PV24_LSF10};
// Highest valid index, not the size: 7 goes with a 3-bit field and 15 with a 4-bit field. Table
// length, this value and the field width must change together.
const int32_t PV24_LSF_HIGHEST[PV24_LPC_ORDER] = {7, 15, 15, 15, 15, 15, 7, 7, 7, 7};
// Field widths of a frame in packing order: voicing, pitch, energy, ten LSFs, spare.
const int16_t PV24_FIELD_WIDTHS[14] = {4, 8, 6, 3, 4, 4, 4, 4, 4, 3, 3, 3, 3, 1};

// Equals -(125 - 16) / 255, so index 0 is pitch 125 and index 255 is pitch 16. Being negative, it
// makes the index grow as the pitch period shrinks.
constexpr float PV24_PITCH_STEP = -0.42745098f;

// Limits the value before the cast, which is undefined for numbers outside int. The negated test
// also catches NaN and sends it to the lower limit.
int RoundToInt(double x)
{
    double r = std::floor(x + 0.5);
    if (!(r > -1e9))
        return -1000000000;
    if (r > 1e9)
        return 1000000000;
    return static_cast<int>(r);
}

} // namespace

const float *Pv24VoicingTable()
{
    return PV24_VOICING_TABLE;
}

const float *Pv24EnergyTable()
{
    return PV24_ENERGY_TABLE;
}

// k is not checked and must be 0 to 9.
const float *Pv24LsfCodebook(int k)
{
    return PV24_LSF_CODEBOOKS[k];
}

const int32_t *Pv24LsfHighest()
{
    return PV24_LSF_HIGHEST;
}

// The factor is just under one half, which keeps the highest harmonic below half the sampling
// rate. Pitch 125 gives 62 harmonics and pitch 16 gives 7. Zero, negative and NaN input gives 0.
int HarmonicCount(float pitch)
{
    float n = std::floor(pitch * 0.498046875f);
    if (!(n > 0.0f))
        return 0;
    if (n > 1000.0f)
        return 1000;
    return static_cast<int>(n);
}

// Rounds to the nearest count: pitch 125 with voicing 0.4 gives 62 * 0.4 = 24.8, so 25.
int VoicedHarmonicCount(float pitch, float voicing)
{
    float n = std::floor(static_cast<float>(HarmonicCount(pitch)) * voicing + 0.5f);
    if (!(n > 0.0f))
        return 0;
    return static_cast<int>(n);
}

// Publishes the frame fields under fixed names. The chain stops at the first registration that
// returns null, and the result is then 1.
int Pv24RegisterFrameParams(CodecParamList *list, Pv24FrameParams *params)
{
    CodecParamRegistry *r = list->Registry;
    if (AddArrayVariable(r, params->amplitudes, CODEC_VAR_FLOAT, PV24_MAX_HARMONICS, "amplitudes") ==
            nullptr ||
        AddConstantU16(r, PV24_LPC_ORDER, "lpc order") == nullptr ||
        AddArrayVariable(r, params->lpc, CODEC_VAR_FLOAT, PV24_LPC_ORDER, "lpc") == nullptr ||
        AddVariable(r, &params->pv, CODEC_VAR_FLOAT, "pv") == nullptr ||
        AddVariable(r, &params->pitch, CODEC_VAR_FLOAT, "pitch") == nullptr ||
        AddVariable(r, &params->resEnergy, CODEC_VAR_FLOAT, "resEnergy") == nullptr)
        return 1;
    return 0;
}

// Returns 0 and hands over the new state, or returns 1 and leaves *state null. The caller releases
// it with Pv24QuantFree.
int Pv24QuantCreate(Pv24QuantState **state, CodecParamList *params)
{
    *state = nullptr;
    // The nothrow form gives null on lack of memory, so the failure reaches the caller as a return
    // code.
    Pv24QuantState *made = new (std::nothrow) Pv24QuantState{};
    if (made == nullptr)
        return 1;
    made->VoicingTable = PV24_VOICING_TABLE;
    made->VoicingSize = 16;
    made->EnergyTable = PV24_ENERGY_TABLE;
    made->EnergySize = 64;
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        made->LsfCodebooks[k] = PV24_LSF_CODEBOOKS[k];
    made->LsfHighest = PV24_LSF_HIGHEST;
    made->Params = params;
    CodecParamRegistry *r = params->Registry;
    made->PostQuan = AddHook(r, "post quan");
    made->PostUnquan = AddHook(r, "post unquan");
    if (made->PostQuan == nullptr || made->PostUnquan == nullptr ||
        AddConstantU16(r, 125, "max pitch") == nullptr || AddConstantU16(r, 16, "min pitch") == nullptr) {
        delete made;
        return 1;
    }
    *state = made;
    return 0;
}

void Pv24QuantFree(Pv24QuantState **state)
{
    // Tolerates a null argument as well as a null *state, since delete does nothing on null.
    // Clearing the pointer makes a second call harmless.
    if (state == nullptr)
        return;
    delete *state;
    *state = nullptr;
}

// Pitch 80 gives 45 / 0.42745 = 105.3, so index 105, which decodes to about 80.1. Pitches above
// 125 end at index 0.
uint16_t Pv24QuantisePitch(float pitch)
{
    int i = RoundToInt((pitch - 125.0f) / PV24_PITCH_STEP);
    // A period too short for the range is sent as its double, which keeps it harmonically related.
    // Pitch 12 would need index 264, so 24 is coded instead, as index 236.
    if (i >= 256) {
        i = RoundToInt((2.0f * pitch - 125.0f) / PV24_PITCH_STEP);
        if (i > 255)
            i = 255;
    }
    if (i < 0)
        i = 0;
    return static_cast<uint16_t>(i);
}

// The clamps absorb rounding at the ends and keep the result in 16 to 125 for indices above 255
// too.
float Pv24DequantisePitch(uint16_t index)
{
    float pitch = static_cast<float>(index) * -0.42745098039215684f + 125.0f;
    if (pitch > 125.0f)
        pitch = 125.0f;
    if (pitch < 16.0f)
        pitch = 16.0f;
    return pitch;
}

uint16_t Pv24QuantiseVoicing(float pv)
{
    uint32_t i = NearestScalar(pv, PV24_VOICING_TABLE, 16);
    // Rounds up early, once pv lies more than a quarter step above the nearest entry. For pv =
    // 0.42 the nearest is 6/15 = 0.4, but the limit is 0.4167, so index 7 is sent.
    if (PV24_VOICING_TABLE[i] + 0.25f * PV24_VOICING_TABLE[1] < pv && i < 15)
        ++i;
    return static_cast<uint16_t>(i);
}

uint16_t Pv24QuantiseEnergy(float energy)
{
    // The logarithm of 0 is minus infinity, so zero energy is replaced by a tiny value.
    float e = energy == 0.0f ? 1e-7f : energy;
    // 0.390625 is 1 / 2.56 and 0.6671909 is about 1 / 1.4988, the inverse of the decoder's
    // scaling. Energy 100 gives z = 0.620, index 11, and decodes to about 106.
    float z = std::log10(std::sqrt(0.390625f * e) * 0.6671909f);
    return static_cast<uint16_t>(NearestScalar(z, PV24_ENERGY_TABLE, 64));
}

float Pv24DequantiseEnergy(uint16_t index)
{
    float v = std::pow(10.0f, ScalarEntry(PV24_ENERGY_TABLE, 64, index)) * 1.4988f;
    return v * v * 2.56f;
}

// Replaces lsf by its quantised form while choosing the indices. Differences are taken from the
// reconstructed predecessor, as the decoder will do, so errors do not pile up from one LSF to the
// next.
void Pv24QuantiseLsf(float *lsf, uint16_t *indices)
{
    float next[PV24_LPC_ORDER + 1];
    // The order test needs the unquantised neighbour, so the input is copied. The extra entry of
    // 3999 bounds the last LSF.
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        next[k] = lsf[k];
    next[PV24_LPC_ORDER] = 3999.0f;
    float previous = 0.0f;
    for (int k = 0; k < PV24_LPC_ORDER; ++k) {
        const float *book = PV24_LSF_CODEBOOKS[k];
        float d = lsf[k] - previous;
        float bestError = (d - book[0]) * (d - book[0]);
        // Entry 0 is accepted without the order test, so there is an index even if no entry fits
        // below the next LSF.
        int best = 0;
        for (int j = 1; j <= PV24_LSF_HIGHEST[k]; ++j) {
            float e = (d - book[j]) * (d - book[j]);
            // With ascending entries the error only grows after the best one. For a first LSF of
            // 200 the errors are about 119, 60, 9 and 41, so the loop ends at entry 3 and keeps
            // entry 2.
            if (e > bestError)
                break;
            // Keep the reconstruction below the next input LSF so the order holds.
            if (previous + book[j] < next[k + 1]) {
                bestError = e;
                best = j;
            }
        }
        previous += book[best];
        indices[k] = static_cast<uint16_t>(best);
        lsf[k] = previous;
    }
}

void Pv24DequantiseLsf(const uint16_t *indices, float *lsf)
{
    float q = 0.0f;
    for (int k = 0; k < PV24_LPC_ORDER; ++k) {
        q += ScalarEntry(PV24_LSF_CODEBOOKS[k], static_cast<uint32_t>(PV24_LSF_HIGHEST[k] + 1), indices[k]);
        lsf[k] = q;
    }
    // Adding up large entries can pass 3900. The top LSF is then cut and the lower ones pushed
    // down to keep 40 apart, until one already has room. With 3880 and 4000 at the top the result
    // is 3860 and 3900.
    if (lsf[9] > 3900.0f) {
        lsf[9] = 3900.0f;
        for (int k = 8; k >= 0; --k) {
            if (lsf[k] > lsf[k + 1] - 40.0f)
                lsf[k] = lsf[k + 1] - 40.0f;
            else
                break;
        }
    }
}

// Needs an even order of at most PV24_LPC_ORDER and writes order + 1 coefficients. The period is
// the sampling interval, so period * lsf is a frequency in cycles per sample.
void LsfToLpc(const float *lsf, int order, float period, float *poly)
{
    // P(z) = (1 + z^-1) prod over odd LSFs, Q(z) = (1 - z^-1) prod over even
    // ones, both built up by second-order factors in single precision.
    float p[PV24_LPC_ORDER + 2] = {1.0f, 1.0f};
    float q[PV24_LPC_ORDER + 2] = {1.0f, -1.0f};
    int pDegree = 1, qDegree = 1;
    const float twoPi = 6.2831855f;
    for (int k = 0; k < order && k < PV24_LPC_ORDER; ++k) {
        float c = -2.0f * std::cos(twoPi * period * lsf[k]);
        float *poly2 = (k % 2 == 0) ? p : q;
        int &degree = (k % 2 == 0) ? pDegree : qDegree;
        // Runs from the top down because the product is formed in place: poly2[i - 1] and poly2[i
        // - 2] must still hold their values from before this factor.
        for (int i = degree + 2; i >= 0; --i) {
            float value = poly2[i];
            if (i >= 1)
                value += c * poly2[i - 1];
            if (i >= 2)
                value += poly2[i - 2];
            poly2[i] = i <= degree + 2 ? value : 0.0f;
        }
        degree += 2;
    }
    poly[0] = 1.0f;
    int half = order / 2;
    // The polynomial is the mean of P and Q. P reads the same backwards and Q does so with
    // opposite sign, so the lower half of both gives the two ends of the result.
    for (int k = 1; k <= half; ++k) {
        poly[k] = (p[k] + q[k]) * 0.5f;
        poly[order + 1 - k] = (p[k] - q[k]) * 0.5f;
    }
}

// Writes the quantised LSFs, LPC polynomial and voicing back into params, so later encoder steps
// work with what the decoder will have. Pitch and energy in params stay unquantised; the decoded
// pitch goes to state->Pitch.
int Pv24Quantise(Pv24QuantState *state, Pv24FrameParams *params)
{
    LpcToLsf(params->lpcPoly, PV24_LPC_ORDER, static_cast<float>(PV24_RATE), params->lsf);
    Pv24QuantiseLsf(params->lsf, state->LsfIndices);
    // Decoding the indices again applies the 3900 limit, which Pv24QuantiseLsf lacks.
    Pv24DequantiseLsf(state->LsfIndices, params->lsf);
    LsfToLpc(params->lsf, PV24_LPC_ORDER, 1.0f / PV24_RATE, params->lpcPoly);
    state->PitchIndex = Pv24QuantisePitch(params->pitch);
    state->Pitch = Pv24DequantisePitch(state->PitchIndex);
    state->VoicingIndex = Pv24QuantiseVoicing(params->pv);
    params->pv = PV24_VOICING_TABLE[state->VoicingIndex];
    state->EnergyIndex = Pv24QuantiseEnergy(params->resEnergy);
    // Fired last, so the hook finds all indices of the frame in place.
    FireHook(state->PostQuan);
    return 0;
}

// Rebuilds a frame from the indices alone. The pitch must come first, because it sets the number
// of harmonics.
int Pv24Dequantise(Pv24QuantState *state, Pv24FrameParams *params)
{
    params->pitch = Pv24DequantisePitch(state->PitchIndex);
    params->pv = ScalarEntry(PV24_VOICING_TABLE, 16, state->VoicingIndex);
    params->resEnergy = Pv24DequantiseEnergy(state->EnergyIndex);
    int n = HarmonicCount(params->pitch);
    if (n > PV24_MAX_HARMONICS)
        n = PV24_MAX_HARMONICS;
    // The frame carries no separate amplitudes, so all harmonics are equal. A sine of amplitude A
    // has power A * A / 2, so n of them add up to resEnergy: 500 over 62 harmonics gives about
    // 4.02.
    float amplitude = n > 0 ? std::sqrt(2.0f * params->resEnergy / static_cast<float>(n)) : 0.0f;
    for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
        params->amplitudes[k] = k < n ? amplitude : 0.0f;
    Pv24DequantiseLsf(state->LsfIndices, params->lsf);
    FireHook(state->PostUnquan);
    return 0;
}

// Writes 54 bits: 18 for voicing, pitch and energy, 35 for the LSFs and 1 spare. Field order and
// widths are shared with Pv24UnpackFrame, and byte and bit hold the caller's position.
int Pv24PackFrame(const Pv24QuantState *state, uint8_t *buffer, uint16_t *byte, uint8_t *bit, uint16_t size)
{
    BitCursor cursor{buffer, size, byte, bit};
    uint16_t values[14] = {state->VoicingIndex, state->PitchIndex, state->EnergyIndex};
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        values[3 + k] = state->LsfIndices[k];
    values[13] = 0;
    // The mask keeps an oversized index from spilling into other fields. No field may be wider
    // than 8 bits, because the value is passed as a byte.
    for (int f = 0; f < 14; ++f)
        PackBits(cursor, static_cast<uint8_t>(values[f] & ((1u << PV24_FIELD_WIDTHS[f]) - 1)),
                 PV24_FIELD_WIDTHS[f]);
    return 0;
}

int Pv24UnpackFrame(Pv24QuantState *state, const uint8_t *buffer, uint16_t *byte, uint8_t *bit, uint16_t size)
{
    // BitCursor takes a non-const pointer, which is why the cast is needed.
    BitCursor cursor{const_cast<uint8_t *>(buffer), size, byte, bit};
    uint16_t values[14];
    // The spare field is read along with the others but its value is dropped.
    for (int f = 0; f < 14; ++f)
        values[f] = UnpackBits(cursor, PV24_FIELD_WIDTHS[f]);
    state->VoicingIndex = values[0];
    state->PitchIndex = values[1];
    state->EnergyIndex = values[2];
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        state->LsfIndices[k] = values[3 + k];
    return 0;
}
