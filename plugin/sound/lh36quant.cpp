/*
 * Codes twelve angles as six pairs of table indices and rebuilds them from those indices. Each
 * pair has its class mean removed and is predicted from the pairs before it, so pairs must be
 * handled in ascending order. The encoder predicts from its own rebuilt values, not from the
 * input, which keeps it in step with the decoder. Both sides must be given the same voicing,
 * because it selects the means, the predictors and the first pair's codebooks. Nothing is
 * remembered between calls.
 */
#include "lh36quant.h"

#include <cstring>

namespace {

const float LH36_MEAN_A[LH36_ANGLE_COUNT] = {1.0303f, -0.7667f, 0.2321f, -0.3457f, 0.1043f, -0.0944f,
                                             0.1424f, -0.1151f, 0.055f,  -0.1067f, 0.0604f, -0.1017f};
const float LH36_MEAN_B[LH36_ANGLE_COUNT] = {0.8053f, -0.3096f, 0.1103f, -0.207f,  0.0065f, -0.1164f,
                                             0.0594f, -0.0918f, 0.0206f, -0.0976f, 0.0441f, -0.0838f};
const float LH36_PREDICTOR_A1[4] = {-0.525552f, -0.480768f, 0.180617f, -0.379378f};
const float LH36_PREDICTOR_B1[4] = {-0.128221f, -0.0653117f, -0.0863217f, -0.0400688f};

// Slot 1 is the local 2 x 2 matrix and slots 2 to 5 hold trained matrices 0 to 3, so pair i uses
// trained entry i - 2. Pair 0 has no earlier pair to predict from, and its null slot must not be
// read.
const ReflectionAngleSet LH36_CLASS_A = {LH36_MEAN_A,
                                         {nullptr, LH36_PREDICTOR_A1, LH36_TRAINED_PREDICTORS_A[0],
                                          LH36_TRAINED_PREDICTORS_A[1], LH36_TRAINED_PREDICTORS_A[2],
                                          LH36_TRAINED_PREDICTORS_A[3]},
                                         &LH36_SET_P0A};
const ReflectionAngleSet LH36_CLASS_B = {LH36_MEAN_B,
                                         {nullptr, LH36_PREDICTOR_B1, LH36_TRAINED_PREDICTORS_B[0],
                                          LH36_TRAINED_PREDICTORS_B[1], LH36_TRAINED_PREDICTORS_B[2],
                                          LH36_TRAINED_PREDICTORS_B[3]},
                                         &LH36_SET_P0B};

// Read as unsigned integers, the bits of non-negative floats sort like their values: 1.0f is
// 0x3F800000 and 2.0f is 0x40000000. NaN patterns lie above infinity, so a NaN distance loses to
// every number. Negative values would sort wrongly, but squared distances do not produce them.
uint32_t Pattern(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

const PairCodebookSet &PairSet(const ReflectionAngleSet &tables, int pair)
{
    switch (pair) {
    case 0:
        return *tables.Pair0;
    case 1:
        return LH36_SET_P1;
    case 2:
        return LH36_SET_P2;
    default:
        return LH36_SET_P3;
    }
}

// The prediction of pair i from the reconstructed mean-removed angles before it.
void PairPrediction(const ReflectionAngleSet &tables, const float *x, int pair, float *p)
{
    p[0] = 0.0f;
    p[1] = 0.0f;
    if (pair > 0)
        PredictPair(x, 2 * pair, tables.Predictors[pair], p, 2);
}

// Reconstruction of a two-stage index pair as an offset from the prediction.
void CellReconstruction(uint32_t c, uint32_t j, const PairCodebookSet &set, float *out)
{
    float first[2];
    PairEntry(c, set.First, set.FirstSize, first);
    // The first-stage index alone decides the second codebook, so the choice costs no extra index
    // field.
    const float *second = InIndexList(set.Special, set.SpecialCount, c) ? set.SecondB : set.SecondA;
    float entry[2];
    PairEntry(j, second, set.SecondSize, entry);
    float rotated[2];
    // An out-of-range cell reads entry 0 throughout, its frame included.
    RotateOutOfCell(entry, set.CellFrames, c < set.FirstSize ? c : 0, rotated);
    out[0] = first[0] + rotated[0];
    out[1] = first[1] + rotated[1];
}

} // namespace

const ReflectionAngleSet &ReflectionAngleClass(float voicing)
{
    return voicing > LH36_CLASS_A_VOICING ? LH36_CLASS_A : LH36_CLASS_B;
}

// The matrix is row-major, rows x length. The sum runs in double and is rounded once, and both
// directions go through this function, so their predictions match.
void PredictPair(const float *values, int length, const float *matrix, float *out, int rows)
{
    for (int r = 0; r < rows; ++r) {
        double sum = 0.0;
        for (int l = 0; l < length; ++l)
            sum += static_cast<double>(matrix[r * length + l]) * values[l];
        out[r] = static_cast<float>(sum);
    }
}

float PairDistance(const float *a, const float *b)
{
    float d0 = a[0] - b[0];
    float d1 = a[1] - b[1];
    return d0 * d0 + d1 * d1;
}

// On a tie the lowest index wins, unlike in BestPairCandidates.
uint32_t NearestPair(const float *target, const float *codebook, uint32_t size)
{
    uint32_t best = 0;
    uint32_t bestPattern = 0;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t pattern = Pattern(PairDistance(target, codebook + 2 * i));
        if (i == 0 || pattern < bestPattern) {
            best = i;
            bestPattern = pattern;
        }
    }
    return best;
}

// An index past the end falls back to entry 0, so the codebook must hold at least one point.
void PairEntry(uint32_t index, const float *codebook, uint32_t size, float *out)
{
    if (index >= size)
        index = 0;
    out[0] = codebook[2 * index];
    out[1] = codebook[2 * index + 1];
}

// Keeps a list sorted by distance and inserts each entry into it. With m = 2 and kept distances 1
// and 3, an entry at 2 lands in slot 1 and the 3 drops out.
void BestPairCandidates(const float *target, const float *codebook, uint32_t size, uint32_t *out, int m)
{
    constexpr int LH36_MAX_CANDIDATES = 8;
    if (m > LH36_MAX_CANDIDATES)
        m = LH36_MAX_CANDIDATES;
    uint32_t kept[LH36_MAX_CANDIDATES];
    uint32_t keptPattern[LH36_MAX_CANDIDATES];
    int count = 0;
    for (uint32_t i = 0; i < size; ++i) {
        uint32_t pattern = Pattern(PairDistance(target, codebook + 2 * i));
        // A later entry at an equal distance goes before the kept one.
        int at = 0;
        while (at < count && keptPattern[at] < pattern)
            ++at;
        if (at >= m)
            continue;
        int last = count < m ? count : m - 1;
        for (int k = last; k > at; --k) {
            kept[k] = kept[k - 1];
            keptPattern[k] = keptPattern[k - 1];
        }
        kept[at] = i;
        keptPattern[at] = pattern;
        if (count < m)
            ++count;
    }
    // Slots left unfilled by a codebook smaller than m get index 0.
    for (int k = 0; k < m; ++k)
        out[k] = k < count ? kept[k] : 0;
}

// Multiplies the residual by the conjugate of the cell's frame, which turns it and also scales it
// by the frame's length.
void RotateIntoCell(const float *residual, const float *frames, uint32_t cell, float *out)
{
    float re = frames[2 * cell];
    float im = frames[2 * cell + 1];
    out[0] = re * residual[0] + im * residual[1];
    out[1] = re * residual[1] - im * residual[0];
}

// Undoes RotateIntoCell by multiplying by the frame and dividing by its squared length. With frame
// (0, 2), residual (3, 4) becomes (8, -6) on the way in and (3, 4) again here. A zero frame gives
// offset 0 instead of a division by zero.
void RotateOutOfCell(const float *value, const float *frames, uint32_t cell, float *out)
{
    float re = frames[2 * cell];
    float im = frames[2 * cell + 1];
    float norm = re * re + im * im;
    if (norm == 0.0f)
        norm = 1.0f;
    out[0] = (value[0] * re - value[1] * im) / norm;
    out[1] = (value[0] * im + value[1] * re) / norm;
}

int InIndexList(const uint32_t *list, uint32_t length, uint32_t index)
{
    for (uint32_t i = 0; i < length; ++i)
        if (list[i] == index)
            return 1;
    return 0;
}

// Tries the two nearest first-stage points, since the nearer one need not give the better result
// once the second stage is added. On return target holds the reconstruction, not the input.
void TwoStagePairSearch(float *target, uint32_t *indices, const PairCodebookSet &set)
{
    uint32_t candidates[2];
    BestPairCandidates(target, set.First, set.FirstSize, candidates, 2);
    float bestDistance = 0.0f;
    float best[2] = {0.0f, 0.0f};
    for (int n = 0; n < 2; ++n) {
        uint32_t c = candidates[n];
        float residual[2] = {target[0] - set.First[2 * c], target[1] - set.First[2 * c + 1]};
        float y[2];
        RotateIntoCell(residual, set.CellFrames, c, y);
        const float *second = InIndexList(set.Special, set.SpecialCount, c) ? set.SecondB : set.SecondA;
        uint32_t j = NearestPair(y, second, set.SecondSize);
        float q[2];
        CellReconstruction(c, j, set, q);
        // Measured after rotating back, because distances inside two cells are scaled by different
        // frames and cannot be compared.
        float d = PairDistance(target, q);
        if (n == 0 || d < bestDistance) {
            bestDistance = d;
            indices[0] = c;
            indices[1] = j;
            best[0] = q[0];
            best[1] = q[1];
        }
    }
    target[0] = best[0];
    target[1] = best[1];
}

void TwoStagePairEntry(const uint32_t *indices, const PairCodebookSet &set, float *out)
{
    CellReconstruction(indices[0], indices[1], set, out);
}

void QuantiseReflectionAngles(float *angles, uint32_t *indices, int count, float voicing)
{
    if (count < LH36_ANGLE_COUNT)
        return;
    const ReflectionAngleSet &tables = ReflectionAngleClass(voicing);
    float x[LH36_ANGLE_COUNT];
    for (int i = 0; i < LH36_ANGLE_COUNT; ++i)
        x[i] = angles[i] - tables.Mean[i];
    for (int pair = 0; pair < 6; ++pair) {
        float p[2];
        PairPrediction(tables, x, pair, p);
        float t[2] = {x[2 * pair] - p[0], x[2 * pair + 1] - p[1]};
        if (pair < 4) {
            TwoStagePairSearch(t, indices + 2 * pair, PairSet(tables, pair));
        } else {
            const float *codebook = LH36_SINGLE_STAGE[pair - 4];
            uint32_t c = NearestPair(t, codebook, 32);
            PairEntry(c, codebook, 32, t);
            indices[2 * pair] = c;
            indices[2 * pair + 1] = 0;
        }
        // Replaces the input pair with its rebuilt value before the next pair is predicted.
        // Predicting from the unquantised angles would make the decoder drift away.
        x[2 * pair] = t[0] + p[0];
        x[2 * pair + 1] = t[1] + p[1];
    }
    for (int i = 0; i < LH36_ANGLE_COUNT; ++i)
        angles[i] = x[i] + tables.Mean[i];
}

void DequantiseReflectionAngles(const uint32_t *indices, float *angles, int count, float voicing)
{
    if (count < LH36_ANGLE_COUNT)
        return;
    const ReflectionAngleSet &tables = ReflectionAngleClass(voicing);
    // Needs no initial values: the prediction of a pair reads only the 2 * pair elements written
    // by earlier passes.
    float x[LH36_ANGLE_COUNT];
    for (int pair = 0; pair < 6; ++pair) {
        float p[2];
        PairPrediction(tables, x, pair, p);
        float t[2];
        if (pair < 4)
            TwoStagePairEntry(indices + 2 * pair, PairSet(tables, pair), t);
        else
            PairEntry(indices[2 * pair], LH36_SINGLE_STAGE[pair - 4], 32, t);
        x[2 * pair] = t[0] + p[0];
        x[2 * pair + 1] = t[1] + p[1];
    }
    for (int i = 0; i < LH36_ANGLE_COUNT; ++i)
        angles[i] = x[i] + tables.Mean[i];
}
