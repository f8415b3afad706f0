// PV24 encoder analysis: DC removal, pitch estimate and refinement against
// the spectrum, per-harmonic voicing, 10th-order prediction and LSFs.
#include "lpcconv.h"
#include "pv24.h"
#include "speechfft.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int PV24_RING_SIZE = 401;
constexpr int PV24_ANALYSIS_DELAY = 270;
const int PV24_WINDOW_LENGTHS[3] = {221, 241, 261};
constexpr int PV24_SHAPE_SIZE = 1037;
constexpr int64_t PV24_FIXED_ONE = int64_t{1} << 22;

// Modified Bessel function of order zero, summed as squares of (y/2)^k / k!. At y = 6, the largest
// argument used here, the square for k = 20 is about 2e-18, so 21 terms suffice.
double BesselI0(double y)
{
    double sum = 0.0;
    double term = 1.0; // (y/2)^k / k!
    for (int k = 0; k <= 20; ++k) {
        if (k > 0)
            term *= (y / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

// First half and centre of a Kaiser window (beta 6) of odd length, scaled so
// that the squares of the whole window sum to its length.
void MakeKaiserHalf(int length, float *half)
{
    // half receives centre + 1 values: 131 for length 261, the row size of Windows.
    int centre = (length - 1) / 2;
    double i0Beta = BesselI0(6.0);
    double sumSquares = 0.0;
    for (int i = 0; i <= centre; ++i) {
        double x = 2.0 * i / (length - 1) - 1.0;
        half[i] = static_cast<float>(BesselI0(6.0 * std::sqrt(std::max(0.0, 1.0 - x * x))) / i0Beta);
        sumSquares += (i < centre ? 2.0 : 1.0) * half[i] * half[i];
    }
    float scale = static_cast<float>(std::sqrt(length / sumSquares));
    for (int i = 0; i <= centre; ++i)
        half[i] *= scale;
}

// Magnitude of the 221-sample window's transform, scaled to 1 at offset 0, in steps of 1/32 bin of
// a 512-point spectrum; entry 64 is two bins off centre. Longer windows share the table through a
// larger Step.
struct ShapeTable
{
    float Values[PV24_SHAPE_SIZE];
    ShapeTable()
    {
        float half[131];
        MakeKaiserHalf(221, half);
        const int centre = 110;
        double zero = half[centre];
        for (int m = 1; m <= centre; ++m)
            zero += 2.0 * half[centre - m];
        for (int i = 0; i < 1024; ++i) {
            double f = (i / 32.0) / 512.0;
            double sum = half[centre];
            for (int m = 1; m <= centre; ++m)
                sum += 2.0 * half[centre - m] * std::cos(2.0 * M_PI * f * m);
            Values[i] = static_cast<float>(std::fabs(sum) / zero);
        }
        // Indices past the table are clamped to the last entry, so this zero tail makes the model
        // contribute nothing to bins far from a harmonic.
        for (int i = 1024; i < PV24_SHAPE_SIZE; ++i)
            Values[i] = 0.0f;
    }
};

int RoundEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}

// Rounds a position with 22 fractional bits to the nearest bin, halves upward.
int64_t BinOf(int64_t x)
{
    return (x + (PV24_FIXED_ONE >> 1)) >> 22;
}

// Harmonic layout for one pitch period: Step is table entries per bin, Spacing and Half are the
// harmonic distance and half of it, in bins with 22 fractional bits. A pitch of 80 gives 6.4 and
// 3.2 bins.
struct HarmonicGrid
{
    int Step;
    int64_t Spacing;
    int64_t Half;
};

HarmonicGrid MakeGrid(float pitch, int windowLength)
{
    HarmonicGrid grid;
    // A longer window has a narrower main lobe, so one bin must span more table entries: lengths
    // 221, 241 and 261 give 32, 35 and 38.
    grid.Step = RoundEven((windowLength - 1) * 0.14545454);
    if (pitch < 9.0f)
        grid.Step -= 1;
    // If half a spacing, 256 / pitch bins, would reach past index 1036, the step falls back to the
    // table's own 32 per bin. Pitch 9 with step 38 does so, as 9324 is below 9728.
    if (pitch * 1036.0f < grid.Step * 256.0f)
        grid.Step = 32;
    grid.Spacing = static_cast<int64_t>(std::nearbyint(512.0 / pitch * static_cast<double>(PV24_FIXED_ONE)));
    grid.Half =
        static_cast<int64_t>(std::nearbyint(512.0 / pitch * 0.5 * static_cast<double>(PV24_FIXED_ONE)));
    return grid;
}

// Index into the window-shape table for bin b around the centre c.
int ShapeIndex(const HarmonicGrid &grid, int64_t centre, int64_t bin)
{
    // The centre is fractional, so the distance is taken in table entries, not bins. With Step 32,
    // centre 12.8 maps to 409 and bin 13 to 416, giving entry 7.
    double scaled = grid.Step * static_cast<double>(centre) / static_cast<double>(PV24_FIXED_ONE);
    int64_t t = static_cast<int64_t>(std::floor(scaled - 0.5)) - grid.Step * bin;
    if (t < 0)
        t = -t;
    return static_cast<int>(std::min<int64_t>(t, PV24_SHAPE_SIZE - 1));
}

// Voices a harmonic when its fit error is below a threshold built from tilt, loudness and pitch,
// and returns the voiced share. VoicedFlags, PreviousVoicing and BackgroundLevel carry over, so
// frames must arrive in order.
float Pv24DecideVoicing(Pv24AnalysisState *state, float pitch, const float *power, const float *errors,
                        int windowLength, uint16_t active)
{
    float g = 1.0f / (static_cast<float>(windowLength) * 256.0f);
    double lowSum = 1e-6, highSum = 1e-6;
    for (int b = 0; b < 128; ++b)
        lowSum += power[b];
    for (int b = 128; b < 256; ++b)
        highSum += power[b];
    float low = static_cast<float>(lowSum) * g;
    float high = static_cast<float>(highSum) * g;
    float total = low + high;
    float v = 0.0f;
    if (total >= 1e-6f) {
        float &level = state->BackgroundLevel;
        // The level rises halfway to a louder frame at once but falls only 1% of the gap per
        // quieter one, so it stays near recent loud frames rather than the quiet floor. The start
        // value of 1000000 is cut to 40000 on first use.
        if (total <= level)
            level = level + (total - level) * 0.01f;
        else
            level = (total + level) * 0.5f;
        level = std::min(level, 40000.0f);
        // f nears 1 for loud frames and 0.5 for very quiet ones: total at 1% of level gives 0.015
        // / 0.02 = 0.75. tilt reaches its cap once low is five times high.
        float f = (0.005f * level + total) / (0.01f * level + total);
        float tilt = std::min(std::sqrt(low / (5.0f * high)), 1.0f);
        float pitchFactor = std::min(65.0f / pitch, 1.0f);
        float threshold0 = pitchFactor * tilt * f;
        int count = std::min(HarmonicCount(pitch), PV24_MAX_HARMONICS);
        float previous = state->PreviousVoicing;
        int voiced = 0;
        for (int k = 0; k < PV24_MAX_HARMONICS; ++k) {
            if (k >= count) {
                state->VoicedFlags[k] = 0;
                continue;
            }
            // The test gets stricter linearly with harmonic number: at pitch 80, k = 20 has about
            // 51% of threshold0 left.
            float threshold = threshold0 - static_cast<float>(k) * threshold0 * 1.9452741f / pitch;
            uint16_t flag = state->VoicedFlags[k];
            // Hysteresis: below 0.85 previous voicing, a harmonic voiced last time keeps more of
            // its threshold than one that was not. At 0.7 the factors are 0.9 and 0.65.
            if (previous >= 0.85f)
                threshold *= 0.95f;
            else if (flag == 1 && previous >= 0.65f)
                threshold *= 0.9f;
            else if (flag == 1 && previous >= 0.5f)
                threshold *= 0.85f;
            else if (flag == 1)
                threshold *= 0.75f;
            else
                threshold *= 0.65f;
            state->VoicedFlags[k] = threshold > errors[k] ? 1 : 0;
            voiced += state->VoicedFlags[k];
        }
        v = count > 0 ? std::min(static_cast<float>(voiced) / static_cast<float>(count), 1.0f) : 0.0f;
        // r is loudness against the tracked level, t the low-to-high ratio. The conditions
        // override the harmonic count for quiet frames; looser limits on r ask for more evidence
        // from the other values. At r = 0.001, t below 20 is enough.
        float r = total / level;
        float t = low / high;
        float s = tilt * f;
        if (r < 0.0001f || (r < 0.0005f && t < 150.0f) || (r < 0.0012f && t < 20.0f) ||
            (r < 0.021f && t < 1.27f && s < 0.35f && previous == 0.0f) ||
            (r < 0.02f && t < 1.13f && s < 0.22f && previous == 0.0f) ||
            (r < 0.02f && t < 1.13f && s < 0.28f && previous < 0.12f) ||
            (r < 0.023f && t < 1.0f && s < 0.19f && previous < 0.12f) ||
            (r < 0.041f && t < 0.3f && s < 0.15f && previous == 0.0f) ||
            (r < 0.115f && t < 0.62f && s < 0.34f && previous == 0.0f && pitch > 100.0f) ||
            (r < 0.043f && t < 2.1f && s < 0.58f && previous == 0.0f && pitch > 110.0f))
            v = 0.0f;
        if (active == 0)
            v = 0.0f;
    }
    // Without this, flags from a frame overridden to unvoiced would ease the thresholds of the
    // next one.
    if (v == 0.0f)
        std::fill(state->VoicedFlags, state->VoicedFlags + PV24_MAX_HARMONICS, uint16_t{0});
    // This is the ratio before Pv24CorrectVoicing; the corrected one is kept apart in
    // PreviousCorrected.
    state->PreviousVoicing = v;
    return v;
}

// Newton's method on a polynomial of the given degree (coefficients from the
// highest power down); deflates it by the root found.
bool NewtonRoot(double *poly, int degree, double start, double *root)
{
    double x = start;
    for (int iteration = 0; iteration < 15; ++iteration) {
        double value = poly[0];
        double derivative = 0.0;
        for (int i = 1; i <= degree; ++i) {
            // The derivative is updated first because it needs value from before this step.
            derivative = derivative * x + value;
            value = value * x + poly[i];
        }
        if (derivative == 0.0)
            return false;
        double next = x - value / derivative;
        double stepSize = x - next;
        x = next;
        if (std::fabs(stepSize) <= 1e-6) {
            double check = poly[0];
            double quotient[16];
            quotient[0] = poly[0];
            for (int i = 1; i <= degree; ++i) {
                check = check * x + poly[i];
                quotient[i] = check;
            }
            if (std::fabs(check) >= 0.01)
                return false;
            for (int i = 0; i < degree; ++i)
                poly[i] = quotient[i];
            *root = x;
            return true;
        }
    }
    return false;
}

// Coefficients (highest power first) in x = 2 cos w of
// c0 + sum over k = 1 .. 5 of ck 2 cos(k w).
void ChebyshevToPower(const double *c, double *power)
{
    // 2cos kw: x, x^2 - 2, x^3 - 3x, x^4 - 4x^2 + 2, x^5 - 5x^3 + 5x
    double p[6] = {0, 0, 0, 0, 0, 0}; // p[i] = coefficient of x^i
    p[0] = c[0] - 2.0 * c[2] + 2.0 * c[4];
    p[1] = c[1] - 3.0 * c[3] + 5.0 * c[5];
    p[2] = c[2] - 4.0 * c[4];
    p[3] = c[3] - 5.0 * c[5];
    p[4] = c[4];
    p[5] = c[5];
    // Reversed because NewtonRoot and SolveQuartic read from the highest power down.
    for (int i = 0; i <= 5; ++i)
        power[i] = p[5 - i];
}

// The four real roots of a quartic (coefficients from the highest power
// down), in descending order, by Ferrari's method with the resolvent cubic
// solved in closed form. False when the roots are not all real.
bool SolveQuartic(const double *poly, double *roots)
{
    if (poly[0] == 0.0)
        return false;
    double a = poly[1] / poly[0], b = poly[2] / poly[0], c = poly[3] / poly[0], d = poly[4] / poly[0];
    // Depressed quartic y^4 + p y^2 + q y + r with x = y - a/4.
    double p = b - 3.0 * a * a / 8.0;
    double q = c - a * b / 2.0 + a * a * a / 8.0;
    double r = d - a * c / 4.0 + a * a * b / 16.0 - 3.0 * a * a * a * a / 256.0;
    double y[4];
    // Without a linear term this is a quadratic in y^2. For p = -5 and r = 4 the squares are 4 and
    // 1, so y is 2, -2, 1, -1. z2 is the smaller square, so testing it covers z1 too.
    if (std::fabs(q) < 1e-14) {
        double disc = p * p - 4.0 * r;
        if (disc < 0.0)
            return false;
        double z1 = (-p + std::sqrt(disc)) / 2.0, z2 = (-p - std::sqrt(disc)) / 2.0;
        if (z2 < 0.0)
            return false;
        y[0] = std::sqrt(z1);
        y[1] = -y[0];
        y[2] = std::sqrt(z2);
        y[3] = -y[2];
    } else {
        // Resolvent m^3 + p m^2 + (p^2/4 - r) m - q^2/8: its largest root.
        double ca = p, cb = p * p / 4.0 - r, cc = -q * q / 8.0;
        double cp = cb - ca * ca / 3.0;
        double cq = 2.0 * ca * ca * ca / 27.0 - ca * cb / 3.0 + cc;
        double discriminant = cq * cq / 4.0 + cp * cp * cp / 27.0;
        double t;
        // With three real roots the trigonometric form is used, whose principal angle gives the
        // largest; the clamp keeps rounding from leaving the domain of acos. Otherwise Cardano's
        // formula applies.
        if (cp < 0.0 && discriminant <= 0.0) {
            double argument = std::clamp(3.0 * cq / (2.0 * cp) * std::sqrt(-3.0 / cp), -1.0, 1.0);
            t = 2.0 * std::sqrt(-cp / 3.0) * std::cos(std::acos(argument) / 3.0);
        } else {
            double root = std::sqrt(std::max(discriminant, 0.0));
            t = std::cbrt(-cq / 2.0 + root) + std::cbrt(-cq / 2.0 - root);
        }
        double m = t - ca / 3.0;
        // s is a divisor below, so m must be positive; the negated form rejects NaN as well.
        if (!(m > 0.0))
            return false;
        double s = std::sqrt(2.0 * m);
        double first = p / 2.0 + m - q / (2.0 * s);  // y^2 + s y + first
        double second = p / 2.0 + m + q / (2.0 * s); // y^2 - s y + second
        double d1 = s * s - 4.0 * first, d2 = s * s - 4.0 * second;
        if (d1 < 0.0 || d2 < 0.0)
            return false;
        y[0] = (-s + std::sqrt(d1)) / 2.0;
        y[1] = (-s - std::sqrt(d1)) / 2.0;
        y[2] = (s + std::sqrt(d2)) / 2.0;
        y[3] = (s - std::sqrt(d2)) / 2.0;
    }
    for (int i = 0; i < 4; ++i)
        roots[i] = y[i] - a / 4.0;
    // The two quadratics' root pairs can interleave, and LpcToLsf relies on descending order when
    // it alternates the two sets.
    std::sort(roots, roots + 4, [](double u, double v) { return u > v; });
    return true;
}

} // namespace

const float *KaiserShape()
{
    // Built on the first call. Pv24AnalysisCreate makes that call early, so the 1024 sums of 110
    // cosines do not fall into the first frame.
    static const ShapeTable table;
    return table.Values;
}

int LpcToLsf(const float *poly, int order, float rate, float *lsf)
{
    bool valid = order == PV24_LPC_ORDER;
    double roots[PV24_LPC_ORDER];
    if (valid) {
        double g[6], h[6];
        g[5] = h[5] = 1.0;
        // Sum and difference polynomials of A(z), with their fixed roots at z = -1 and z = 1
        // divided out by the running g and h terms. Index 5 holds the outermost coefficient and 0
        // the middle one, as ChebyshevToPower expects. poly needs 11 values with poly[0] = 1.
        for (int j = 1; j <= 5; ++j) {
            g[5 - j] = static_cast<double>(poly[j]) + poly[11 - j] - g[6 - j];
            h[5 - j] = static_cast<double>(poly[j]) - poly[11 - j] + h[6 - j];
        }
        double gp[6], hp[6];
        ChebyshevToPower(g, gp);
        ChebyshevToPower(h, hp);
        // The largest root of each by Newton's method, then both quartics in
        // closed form; the roots alternate between the two, descending in x.
        double first = 0.0, second = 0.0;
        // For a stable predictor the roots lie below 2, so Newton's method started there descends
        // to the largest. The largest root of h lies below that of g, which makes first a suitable
        // second start.
        valid = NewtonRoot(gp, 5, 2.0, &first) && NewtonRoot(hp, 5, first, &second);
        double gRoots[4], hRoots[4];
        valid = valid && SolveQuartic(gp, gRoots) && SolveQuartic(hp, hRoots);
        if (valid) {
            roots[0] = first;
            roots[1] = second;
            for (int i = 0; i < 4; ++i) {
                roots[2 + 2 * i] = gRoots[i];
                roots[3 + 2 * i] = hRoots[i];
            }
        }
        if (valid) {
            // Strict descent inside (-2, 2) makes the frequencies ascend strictly between 0 and
            // rate / 2. At rate 8000 a root of 1 becomes 1333 Hz.
            valid = roots[0] < 2.0 && roots[PV24_LPC_ORDER - 1] > -2.0;
            for (int k = 1; k < PV24_LPC_ORDER && valid; ++k)
                valid = roots[k] < roots[k - 1];
        }
    }
    if (valid) {
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            lsf[k] = static_cast<float>(std::acos(roots[k] / 2.0) * rate / (2.0 * M_PI));
        return 0;
    }
    // An order other than 10 also ends here. Order 10 at rate 8000 yields 200, 600 and so on to
    // 3800 Hz; an order of 0 or less still writes 10 values.
    int count = order > 0 ? order : PV24_LPC_ORDER;
    for (int k = 0; k < count; ++k)
        lsf[k] = (static_cast<float>(k) + 0.5f) * rate / (2.0f * static_cast<float>(count));
    return 1;
}

// Measures how badly a harmonic comb fits the complex spectrum; lower is better. The value at a
// harmonic's centre bin, spread by the window shape, predicts its neighbours, and the absolute
// differences are summed.
float Pv24HarmonicMatch(float pitch, const float *re, const float *im, int windowLength, int firstBin,
                        int lastBin)
{
    const float *shape = KaiserShape();
    HarmonicGrid grid = MakeGrid(pitch, windowLength);
    int64_t h = RoundEven(firstBin * pitch / 512.0);
    int64_t hmax = RoundEven(lastBin * pitch / 512.0);
    if (BinOf(hmax * grid.Spacing + grid.Half) > 255)
        --hmax;
    double score = 1e-6;
    // Starts one spacing early because the loop adds the spacing before use. For pitch 80 and
    // firstBin 3, h is 0 and that harmonic's band is empty.
    int64_t c = (h - 1) * grid.Spacing;
    int64_t start = std::max<int64_t>(BinOf(c + grid.Half), firstBin);
    for (int64_t k = h; k <= hmax; ++k) {
        c += grid.Spacing;
        int64_t end = std::min<int64_t>(BinOf(c + grid.Half), lastBin);
        int64_t m = std::clamp<int64_t>(BinOf(c), 0, 255);
        for (int64_t b = start; b < end; ++b) {
            float k0 = shape[ShapeIndex(grid, c, b)];
            score += std::fabs(re[b] - re[m] * k0) + std::fabs(im[b] - im[m] * k0);
        }
        start = std::max(start, end);
    }
    return static_cast<float>(score);
}

int Pv24HarmonicErrors(float pitch, const float *re, const float *im, const float *power, int windowLength,
                       float *errors)
{
    const float *shape = KaiserShape();
    HarmonicGrid grid = MakeGrid(pitch, windowLength);
    int n = std::min(HarmonicCount(pitch), PV24_MAX_HARMONICS);
    // Bands adjoin from half a spacing upward: at pitch 80 the first harmonic covers bins 3 to 9
    // around bin 6.
    int64_t start = std::clamp<int64_t>(BinOf(grid.Half), 0, 255);
    for (int k = 0; k < n; ++k) {
        int64_t c = (k + 1) * grid.Spacing;
        int64_t end = std::min<int64_t>(BinOf(c + grid.Half), 255);
        int64_t m = std::clamp<int64_t>(BinOf(c), 0, 255);
        double error = 1e-6, energy = 1e-6;
        for (int64_t b = start; b < end; ++b) {
            float k0 = shape[ShapeIndex(grid, c, b)];
            float dr = re[b] - re[m] * k0;
            float di = im[b] - im[m] * k0;
            error += dr * dr + di * di;
            energy += power[b];
        }
        // Near 0 means a close fit. A band without bins gives 1e-6 / 1e-6 = 1, above any threshold
        // Pv24DecideVoicing can form, so it counts as unvoiced.
        errors[k] = static_cast<float>(error / energy);
        start = std::max(start, end);
    }
    return n;
}

int Pv24PeakHarmonicErrors(float pitch, const float *re, const float *im, const float *power,
                           int windowLength, const uint32_t *peaks, uint32_t peakCount, float *errors)
{
    const float *shape = KaiserShape();
    HarmonicGrid grid = MakeGrid(pitch, windowLength);
    int n = std::min(HarmonicCount(pitch), PV24_MAX_HARMONICS);
    double spacing = 512.0 / pitch;
    double halfWidth = std::min(256.0 / pitch, 20.0);
    uint32_t next = 0; // first peak at or above the harmonic
    for (int k = 0; k < n; ++k) {
        double position = (k + 1) * spacing;
        int64_t m = static_cast<int64_t>(std::floor(position + 0.5));
        if (peakCount > 0) {
            // Positions rise with k, so next can carry on from the previous harmonic. Peaks at 10
            // and 14 with a harmonic at 12 choose 14.
            while (next < peakCount && peaks[next] < position)
                ++next;
            if (next == peakCount)
                m = peaks[peakCount - 1];
            else if (next == 0 || position - peaks[next - 1] >= peaks[next] - position)
                m = peaks[next];
            else
                m = peaks[next - 1];
        }
        m = std::clamp<int64_t>(m, 0, 255);
        // Unlike the adjoining bands of Pv24HarmonicErrors, these follow the peaks and can overlap
        // or leave gaps. The 20-bin cap takes effect for periods below 12.8.
        int64_t start = std::max<int64_t>(static_cast<int64_t>(std::floor(m - halfWidth + 0.5)), 0);
        int64_t end = std::min<int64_t>(static_cast<int64_t>(std::floor(m + halfWidth + 0.5)), 255);
        double error = 1e-6, energy = 1e-6;
        for (int64_t b = start; b < end; ++b) {
            int64_t t = std::min<int64_t>(grid.Step * (b > m ? b - m : m - b), PV24_SHAPE_SIZE - 1);
            float k0 = shape[t];
            float dr = re[b] - re[m] * k0;
            float di = im[b] - im[m] * k0;
            error += dr * dr + di * di;
            energy += power[b];
        }
        errors[k] = static_cast<float>(error / energy);
    }
    return n;
}

void Pv24NormaliseWindow(float *half, int length)
{
    if (length <= 0)
        return;
    double sum = 0.0;
    // Values before the middle count twice, an odd length's middle once: {1, 2, 4} for length 5
    // sums to 10 and becomes {0.1, 0.2, 0.4}.
    for (int i = 0; i < length / 2; ++i)
        sum += 2.0 * half[i];
    if (length % 2 != 0)
        sum += half[length / 2];
    if (sum == 0.0)
        return;
    int stored = (length + 1) / 2;
    for (int i = 0; i < stored; ++i)
        half[i] = static_cast<float>(half[i] / sum);
}

float Pv24RefinePitch(float pitch, const float *re, const float *im, const float *power, int windowLength,
                      float *errors, int *count)
{
    pitch = std::max(pitch, 8.0f);
    float bestScore = FLT_MAX;
    float best = pitch;
    // A candidate must score strictly lower to win, so ties keep the earlier one and a period
    // under 8 cannot win. The bin limit of 64 corresponds to 1000 Hz at 8000 samples per second.
    auto tryCandidate = [&](float candidate) {
        float score = candidate < 8.0f ? FLT_MAX : Pv24HarmonicMatch(candidate, re, im, windowLength, 3, 64);
        if (score < bestScore) {
            bestScore = score;
            best = candidate;
        }
    };
    const float coarse[5] = {-1.5f, -0.75f, 0.0f, 0.75f, 1.5f};
    for (float d : coarse)
        tryCandidate(pitch + d);
    // Copied because best moves during the fine pass. From 50, a coarse win at 50.75 leads to
    // tries from 50.25 to 51.25; the total reach is 2 samples either way.
    float centre = best;
    const float fine[4] = {-0.5f, -0.25f, 0.25f, 0.5f};
    for (float d : fine)
        tryCandidate(centre + d);
    best = std::min(best, 182.0f);
    *count = Pv24HarmonicErrors(best, re, im, power, windowLength, errors);
    return best;
}

float Pv24CorrectVoicing(float v, float previous, float lag, float correlation, const float *lagWeights)
{
    // Lags 5 to 90 map to the 86 weights, so 42.5 rounds to 43 and picks entry 38. Dividing takes
    // the weight back out of the correlation; 0 / 0 gives NaN, which the self-comparison below
    // turns into 0.
    int index = std::clamp(static_cast<int>(std::floor(lag + 0.5f)), 5, 90) - 5;
    float c = std::clamp(correlation / lagWeights[index], 0.0f, 1.0f);
    if (!(c == c))
        c = 0.0f;
    // Strong correlation averages the two: 0.5 and 0.9 give 0.7. Weak evidence drops the voicing
    // unless the previous frame had at least 0.4. Moderate agreement raises it, 0.49 to 0.7.
    if (c > 0.6f && v > 0.1f)
        return (v + c) * 0.5f;
    if (v * c < 0.16f && c < 0.6f)
        return previous < 0.4f ? 0.0f : v;
    if (v > 0.4f && c > 0.4f)
        return std::sqrt(v);
    return v;
}

int Pv24AnalysisCreate(Pv24AnalysisState **state, CodecParamList *params)
{
    *state = nullptr;
    // Value initialisation leaves null pointers, not garbage, for Pv24AnalysisFree if a later step
    // fails. The chain of && stops at the first failure, and the caller then finds null in *state.
    Pv24AnalysisState *made = new (std::nothrow) Pv24AnalysisState{};
    if (made == nullptr)
        return 1;
    made->BackgroundLevel = 1000000.0f;
    made->Params = params;
    Pv24PitchInit(&made->Pitch);
    for (int w = 0; w < 3; ++w)
        MakeKaiserHalf(PV24_WINDOW_LENGTHS[w], made->Windows[w]);
    KaiserShape();
    RealFft(made->Re, 9, FFT_PREPARE_ONLY | FFT_FORWARD);
    CodecParamRegistry *r = params->Registry;
    bool ok =
        SampleRingCreate(&made->Ring, PV24_RING_SIZE) == 0 && DcBlockerCreate(&made->DcBlocker, 0.99f) == 0;
    ok = ok && (made->PostEncode = AddHook(r, "post encode")) != nullptr;
    ok = ok && (made->PostCalcResAmps = AddHook(r, "post calc res amps rt")) != nullptr;
    ok = ok && AddConstantU16(r, PV24_RATE, "rate") != nullptr;
    ok = ok && AddConstantU16(r, PV24_MAX_HARMONICS, "max harmonics") != nullptr;
    ok = ok && AddConstantU16(r, PV24_FRAME_LENGTH, "frame length") != nullptr;
    ok = ok && AddVariable(r, made->Energy, CODEC_VAR_FLOAT, "energy") != nullptr;
    ok = ok && Pv24RegisterFrameParams(params, &made->Frame) == 0;
    if (!ok) {
        Pv24AnalysisFree(&made);
        return 1;
    }
    *state = made;
    return 0;
}

void Pv24AnalysisFree(Pv24AnalysisState **state)
{
    if (state == nullptr || *state == nullptr)
        return;
    SampleRingFree(&(*state)->Ring);
    DcBlockerFree(&(*state)->DcBlocker);
    delete *state;
    *state = nullptr;
}

int Pv24AnalysisWindowLength(float pitch)
{
    return PV24_WINDOW_LENGTHS[pitch > 60.0f ? 2 : (pitch > 43.0f ? 1 : 0)];
}

void Pv24Analyse(const int16_t *samples, Pv24AnalysisState *state)
{
    float filtered[PV24_FRAME_LENGTH];
    DcBlock(samples, filtered, PV24_FRAME_LENGTH, state->DcBlocker);
    // The ring is written before Pv24EstimatePitch, which takes filtered through a non-const
    // pointer.
    SampleRingWrite(state->Ring, 0, PV24_FRAME_LENGTH, filtered);

    float delay = 0.0f;
    uint16_t active = 0, permit = 0;
    float pitch = Pv24EstimatePitch(filtered, &state->Pitch, &delay, &active, &permit);
    state->Frame.active = active;

    // The length follows the unrefined pitch and must stay the same for the rest of the frame:
    // MakeGrid derives its step from the length that windowed block.
    int length = Pv24AnalysisWindowLength(pitch);
    int which = length == 261 ? 2 : (length == 241 ? 1 : 0);
    state->WindowLength = static_cast<uint16_t>(length);
    float block[261];
    SampleRingRead(state->Ring, PV24_ANALYSIS_DELAY, static_cast<uint32_t>(length), block);
    ApplySymmetricWindow(block, state->Windows[which], block, static_cast<uint32_t>(length));

    float r[PV24_LPC_ORDER + 1];
    // Lag k uses length - k products so that block + k stays inside the block.
    for (int k = 0; k <= PV24_LPC_ORDER; ++k)
        r[k] = static_cast<float>(DotProduct(block, block + k, static_cast<uint32_t>(length - k)));
    float error = LevinsonDurbin(r, PV24_LPC_ORDER, state->Frame.lpcPoly, nullptr);
    state->Frame.resEnergy = error / static_cast<float>(length);
    for (int k = 0; k <= PV24_LPC_ORDER; ++k)
        state->Energy[k] = r[k] / static_cast<float>(length);
    PowerSeries(state->Frame.lpcPoly, state->Frame.lpcPoly, PV24_LPC_ORDER, 0.994f);

    // A 512-point real transform has 257 complex bins, hence 514 floats. The split keeps 256,
    // which is why bin indices elsewhere stop at 255.
    float spectrum[514];
    ZeroPhaseSpectrum(block, static_cast<uint32_t>(length), spectrum, 9);
    SplitComplex(spectrum, state->Re, state->Im, 256);
    float power[256];
    PowerSpectrumSplit(state->Re, state->Im, 256, power);

    float errors[PV24_MAX_HARMONICS] = {};
    int count = 0;
    pitch = Pv24RefinePitch(pitch, state->Re, state->Im, power, length, errors, &count);
    float v = Pv24DecideVoicing(state, pitch, power, errors, length, active);
    // FineLag and FineCorrelation belong to this frame, so the pitch estimate must have run first.
    v = Pv24CorrectVoicing(v, state->PreviousCorrected, state->Pitch.FineLag, state->Pitch.FineCorrelation,
                           state->Pitch.LagWeights);
    if (permit != 1)
        v = 0.0f;
    // Stored after the permit test, so a frame without permission counts as unvoiced history for
    // the next correction.
    state->PreviousCorrected = v;
    // An unvoiced frame gets a fixed period of 125 samples in place of the refined estimate.
    if (v == 0.0f)
        pitch = 125.0f;
    state->Frame.pitch = pitch;
    state->Frame.pv = v;
    state->LastPitch = pitch;
    // The sign flips because lpcPoly is A(z) = 1 + a1 z^-1 + ..., while the negated values weight
    // past samples directly in a prediction sum.
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        state->Frame.lpc[k] = -state->Frame.lpcPoly[k + 1];
    // Fired last, when the frame's values have been filled in.
    FireHook(state->PostEncode);
}
