/*
 * Turns 16-bit PCM into coded transform frames and writes them to a bit ring. EncodeAcFrame drives
 * the stages in a fixed order, and each stage reads planes left in AcEncoder by earlier ones: X
 * holds the spectrum, E the inverse spectral envelope, P the periodic part, V the band envelope, F
 * the residual being flattened and W the weights. History holds three frames per channel, of which
 * the oldest two are transformed while the newest serves as look-ahead. Geometry, configuration
 * and codebooks come from a decoder state the encoder owns. The histories that drive prediction
 * are updated with quantised values, so stages must run once per frame.
 */
#include "acencoder.h"

#include "acprimitives.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// One row per rate index as returned by AcRateIndex. BuildEncoder copies the row and then
// overwrites Smoothing, which depends on the rate itself as well as on Step.
const AcTransientSettings TRANSIENT_SETTINGS[] = {
    {1.3f, 1.8f, 1.8f, 3.0f, 512, 64, 256, 256, 0.0},      // 8 kHz
    {1.5f, 1.7f, 2.0f, 4.0f, 512, 64, 256, 512, 0.0},      // 11
    {1.52f, 1.75f, 2.0f, 4.0f, 1024, 128, 512, 1024, 0.0}, // 16
    {1.3f, 2.5f, 1.5f, 3.0f, 1024, 128, 512, 1024, 0.0},   // 22
    {1.3f, 2.5f, 1.5f, 3.0f, 2048, 128, 512, 1024, 0.0},   // 44
};

// Divides by length and not length - 1, so the window is periodic: length 4 gives 0.08, 0.54, 1.0,
// 0.54. The peak of 1.0 sits at length / 2.
void MakeHammingWindow(int length, std::vector<float> *w)
{
    w->resize(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        (*w)[static_cast<size_t>(n)] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / length));
}

// Fills lag[0..order] with binomial weights. Their spectrum is cos(w / 2) to the power 2a, and a
// is solved so that it falls to one half at w = bandwidth * pi. With a = 100 the first weights are
// 1, 100/101 = 0.990 and 0.990 * 99/102 = 0.961. lag[0] stays 1, so the energy term is untouched.
void MakeLagWindow(double bandwidth, int order, double *lag)
{
    lag[0] = 1.0;
    // Without a positive bandwidth there is nothing to solve: cos(0) = 1 would put a zero
    // logarithm in the divisor below. Weights of one leave the autocorrelation as it is.
    if (bandwidth <= 0.0) {
        for (int k = 1; k <= order; ++k)
            lag[k] = 1.0;
        return;
    }
    double a = std::trunc(0.5 * std::log(0.5) / std::log(std::cos(bandwidth * M_PI / 2.0)));
    for (int k = 1; k <= order; ++k)
        lag[k] = lag[k - 1] * (a - k + 1) / (a + k);
}

// Anything that is neither long nor medium is taken as short, here and in the two helpers below,
// so the caller must pass a valid class.
int ClassLength(int cls, const AcGeometry &g)
{
    return cls == AC_CLASS_LONG ? g.N : cls == AC_CLASS_MEDIUM ? g.M : g.S;
}

int ClassBlocks(int cls, const AcConfig &config)
{
    return cls == AC_CLASS_LONG ? 1 : cls == AC_CLASS_MEDIUM ? config.MediumBlocks : config.ShortBlocks;
}

// Returns the first of two adjacent codebooks, which callers index with 0 and 1. The storage stays
// with the decoder state, so the pointer must not outlive it.
const std::vector<float> *ClassBooks(int cls, const AcDecoder &d)
{
    return cls == AC_CLASS_LONG ? d.Books.Long : cls == AC_CLASS_MEDIUM ? d.Books.Medium : d.Books.Short;
}

// Returns 1 on a refused key or a failed arena and may also throw bad_alloc from the vectors. In
// both cases the state is left partly built, and IniEncAc releases it.
int BuildEncoder(AcEncoder *s, uint32_t key)
{
    // This has to come first: every size, table and codebook used below is read from the decoder
    // state it creates.
    if (IniDecAc(&s->Shared, key) != 0)
        return 1;
    if (CreateArena(AC_ENCODER_ARENA_BYTES, &s->Arena) != 0)
        return 1;
    const AcDecoder &d = *s->Shared;
    const AcGeometry &g = d.Geometry;
    const AcConfig &config = *d.Config;
    int c = g.Channels;
    size_t total = static_cast<size_t>(c * g.N);
    // Three frames of all channels. They start silent, so the first calls code zeros until real
    // samples have moved down from the newest slot.
    s->History.assign(3 * total, 0.0f);
    MakeHammingWindow(2 * g.N, &s->CepstrumWindow);
    int rateIndex = AcRateIndex(d.KeyInfo.RateCode);
    s->Transient = TRANSIENT_SETTINGS[rateIndex];
    // Decay of the peak follower per segment, with a time constant of 0.08 seconds. A step of 128
    // at a rate of 16000 gives exp(-128 / 1280) = 0.905.
    s->Transient.Smoothing = std::exp(-s->Transient.Step / (0.08 * AcRateOfCode(d.KeyInfo.RateCode)));
    MakeHammingWindow(s->Transient.La, &s->TransientWindow);
    // One sample more than La: the newest sample lies at index La, the window reads 1 to La, and
    // the energy and residual sums end one sample earlier.
    for (auto &h : s->TransientHistory)
        h.assign(static_cast<size_t>(s->Transient.La + 1), 0.0f);
    MakeLagWindow(config.AnalysisConstant / AcRateOfCode(d.KeyInfo.RateCode), config.LspOrder, s->LagWindow);
    // Covers a full turn in 512 steps of pi / 256, so LpcToLsp can look up cos(k * w) with the
    // index product taken modulo 512.
    for (int i = 0; i < 512; ++i)
        s->CosineGrid[i] = static_cast<float>(std::cos(i * M_PI / 256.0));
    for (int cls = 0; cls < AC_CLASS_COUNT; ++cls) {
        // The predicted form of a band envelope is built on this memory, so its starting value is
        // part of the coded format and must agree with the decoder's.
        s->EnvMemory[cls].assign(static_cast<size_t>(d.Bands[cls].Count * c), 0.1f);
        const std::vector<float> *books = ClassBooks(cls, d);
        for (int b = 0; b < 2; ++b) {
            // A vector is rebuilt as half of one row plus half of another, so the energy of one
            // half row is a quarter of the squared row. Storing it once saves the work in
            // Preselect.
            s->Squares[cls][b].resize(books[b].size());
            for (size_t i = 0; i < books[b].size(); ++i)
                s->Squares[cls][b][i] = 0.25f * books[b][i] * books[b][i];
        }
    }
    for (auto *v : {&s->X, &s->E, &s->F, &s->W, &s->V, &s->P})
        v->assign(total, 0.0f);
    s->Windowed.assign(static_cast<size_t>(4 * g.N), 0.0f);
    return 0;
}

// The channel sequence of a channel: its N values in F0, then F1, then F2.
float SequenceAt(const AcEncoder &s, const float *slot0, int channel, int position)
{
    // Positions count from the frame slot0 points to; DetectTransients passes the middle frame and
    // so reaches into the newest one. With N = 512, two channels, channel 1 and position 600 the
    // index is 1024 + 512 + 88 = 1624.
    const AcGeometry &g = s.Shared->Geometry;
    int frame = position / g.N;
    return slot0[frame * g.Channels * g.N + channel * g.N + position % g.N];
}

// Joins the two oldest frames of one channel into 2N consecutive samples, which out must have room
// for. The newest frame is left out because only the transient detector looks that far ahead.
void GatherSequence(const AcEncoder &s, int channel, float *out)
{
    const AcGeometry &g = s.Shared->Geometry;
    const float *f0 = s.History.data();
    std::memcpy(out, f0 + channel * g.N, sizeof(float) * static_cast<size_t>(g.N));
    std::memcpy(out + g.N, f0 + g.Channels * g.N + channel * g.N, sizeof(float) * static_cast<size_t>(g.N));
}

} // namespace

// On failure *state is null and nothing stays allocated. The key is checked before anything is
// allocated; the decoded info is dropped, since BuildEncoder obtains it again through the decoder
// state.
int IniEncAc(AcEncoder **state, uint32_t key)
{
    *state = nullptr;
    AcKeyInfo info{};
    if (!DecodeAcConfigKey(key, &info))
        return 1;
    AcEncoder *s = new (std::nothrow) AcEncoder;
    if (s == nullptr)
        return 1;
    int result = 1;
    // The vectors report lack of memory by throwing, while the other steps return codes. Both are
    // folded into one result so that a single path frees the partial state.
    try {
        result = BuildEncoder(s, key);
    } catch (const std::bad_alloc &) {
        result = 1;
    }
    if (result != 0) {
        FreeAcEncoder(&s);
        return 1;
    }
    *state = s;
    return 0;
}

// Releases the owned decoder state and arena before the object that points to them, then clears
// the caller's pointer, so a second call does nothing.
void FreeAcEncoder(AcEncoder **state)
{
    if (*state == nullptr)
        return;
    FreeAcDecoder(&(*state)->Shared);
    FreeArena(&(*state)->Arena);
    delete *state;
    *state = nullptr;
}

// Fills the newest frame slot, overwriting what the history shift in EncodeAcFrame left there. It
// expects N samples, or N interleaved pairs for stereo.
void ConvertAcInput(const int16_t *samples, AcEncoder *s)
{
    const AcGeometry &g = s->Shared->Geometry;
    float *f2 = s->History.data() + 2 * g.Channels * g.N;
    if (g.Channels == 1) {
        for (int i = 0; i < g.N; ++i)
            f2[i] = samples[i];
        return;
    }
    // Stereo is coded as mid and side. The factor 1/sqrt(2) keeps the total energy: left = right =
    // 1000 becomes mid = 1414.2 and side = 0.
    for (int i = 0; i < g.N; ++i) {
        float left = samples[2 * i], right = samples[2 * i + 1];
        f2[i] = (left + right) * 0.70710677f;
        f2[g.N + i] = (left - right) * 0.70710677f;
    }
}

// Takes the spectrum of the log power spectrum and judges from it how the energy is spread over
// the index k. It yields the flag that selects the transient thresholds and the sparseness level,
// and it keeps both ratios per channel for averaging with the next frame.
void AnalyseCepstrum(AcEncoder *s, int *sensitive, uint32_t *sparseness)
{
    const AcGeometry &g = s->Shared->Geometry;
    int n = g.N;
    std::vector<float> buffer(static_cast<size_t>(2 * n + 2));
    std::vector<double> cep(static_cast<size_t>(n / 2));
    *sensitive = 0;
    int previous = s->PrevSparseness;
    int level = previous;
    for (int ch = 0; ch < g.Channels; ++ch) {
        GatherSequence(*s, ch, buffer.data());
        for (int i = 0; i < 2 * n; ++i)
            buffer[static_cast<size_t>(i)] *= s->CepstrumWindow[static_cast<size_t>(i)];
        RealFft(buffer.data(), g.Log2N + 1, FFT_FORWARD | FFT_NO_SCALE);
        std::vector<float> logs(static_cast<size_t>(n + 2));
        for (int k = 0; k < n; ++k) {
            double re = buffer[static_cast<size_t>(2 * k)], im = buffer[static_cast<size_t>(2 * k + 1)];
            // The small offset keeps the logarithm finite for bins of exact silence; the one added
            // to cep below likewise keeps the ratios from dividing by zero.
            logs[static_cast<size_t>(k)] = static_cast<float>(std::log(re * re + im * im + 1e-10));
        }
        RealFft(logs.data(), g.Log2N, FFT_FORWARD | FFT_NO_SCALE);
        for (int k = 0; k < n / 2; ++k) {
            double re = logs[static_cast<size_t>(2 * k)], im = logs[static_cast<size_t>(2 * k + 1)];
            cep[static_cast<size_t>(k)] = re * re + im * im + 1e-10;
        }
        double upper = 0.0, all = 0.0;
        // Index 0, the mean log level, is left out of both sums, so loudness does not affect the
        // ratio. r1 is the share of energy at index 10 and above.
        for (int k = 1; k < n / 4; ++k) {
            all += cep[static_cast<size_t>(k)];
            if (k >= 10)
                upper += cep[static_cast<size_t>(k)];
        }
        double r1 = upper / all;
        // The ratio is averaged with the previous frame's to steady the decision. One channel
        // meeting either condition makes the whole frame sensitive.
        if ((r1 + s->PrevR1[ch]) / 2.0 > 0.35 || cep[1] / cep[2] > 5.0)
            *sensitive = 1;
        double a = 0.0, b = 1e-10;
        // r2 compares indices 10 to 29 with 10 to 99. The bound n / 2 keeps the loop inside cep
        // for short frames, and b starts above zero for the division.
        for (int k = 10; k < 100 && k < n / 2; ++k) {
            b += cep[static_cast<size_t>(k)];
            if (k < 30)
                a += cep[static_cast<size_t>(k)];
        }
        double r2 = a / b;
        double m = (r2 + s->PrevR2[ch]) / 2.0;
        // Two thresholds give hysteresis: the level drops below 0.45 and rises above 0.8, so a
        // mean of 0.6 keeps whatever was set. Each channel is compared with the level of the
        // previous frame, hence one channel is enough to switch it.
        if (previous == 1 && m < 0.45)
            level = 0;
        if (previous == 0 && m > 0.8)
            level = 1;
        s->PrevR1[ch] = r1;
        s->PrevR2[ch] = r2;
    }
    s->PrevSparseness = level;
    *sparseness = static_cast<uint32_t>(level);
}

// Walks each channel in segments of Step samples, measures how badly a first-order predictor fits
// and compares a decaying peak of that measure with its own extrapolation. A steep rise sets big,
// a smaller rise or a steady fall sets moderate. The histories carry on between frames, so
// skipping a frame would break them.
void DetectTransients(AcEncoder *s, int sensitive, int *big, int *moderate)
{
    const AcGeometry &g = s->Shared->Geometry;
    const AcTransientSettings &t = s->Transient;
    *moderate = 0;
    *big = s->Carry != 0 ? 1 : 0;
    // The carry has just been turned into big for this frame. It is set again only if the last
    // segment of this frame triggers.
    s->Carry = 0;
    float thrM = sensitive ? t.ThrModerateSensitive : t.ThrModerate;
    float thrB = sensitive ? t.ThrBigSensitive : t.ThrBig;
    const float *f1 = s->History.data() + g.Channels * g.N;
    int segments = g.N / t.Step;
    int la = t.La;
    std::vector<float> windowed(static_cast<size_t>(la));
    for (int ch = 0; ch < g.Channels; ++ch) {
        float *h = s->TransientHistory[ch].data();
        for (int j = 0; j < segments; ++j) {
            // The scan starts half a frame plus HalfShort into the middle frame and runs on into
            // the newest. With N = 512, HalfShort = 32 and Step = 64 the eight segments cover
            // samples 288 to 799.
            int start = g.N / 2 + g.HalfShort + j * t.Step;
            // The new segment fills the tail of h; the older samples were already moved down by
            // Step at the end of the previous round.
            for (int i = 0; i < t.Step; ++i)
                h[la - t.Step + 1 + i] = SequenceAt(*s, f1, ch, start + i);
            double energy = 0.0;
            for (int i = la - t.P; i < la; ++i)
                energy += static_cast<double>(h[i]) * h[i];
            double squares = 0.0, lag = 0.0;
            for (int i = 0; i < la; ++i)
                windowed[static_cast<size_t>(i)] = h[i + 1] * s->TransientWindow[static_cast<size_t>(i)];
            for (int i = 0; i < la; ++i) {
                squares +=
                    static_cast<double>(windowed[static_cast<size_t>(i)]) * windowed[static_cast<size_t>(i)];
                if (i > 0)
                    lag += static_cast<double>(windowed[static_cast<size_t>(i)]) *
                           windowed[static_cast<size_t>(i - 1)];
            }
            // Normalised correlation of neighbouring samples, pulled slightly below one in
            // magnitude. The tiny addend avoids zero divided by zero on silence.
            double r = lag / (squares + 1e-35) * (702.0 / 703.0);
            // The coefficient found here is used only for the next segment. The current one is
            // filtered with the previous coefficient, so a sudden change of spectrum also shows up
            // as a larger residual.
            double next = -r;
            double a = s->TransientCoefficient[ch];
            double residual = 0.0;
            for (int i = la - t.Q; i < la; ++i) {
                double v = a * h[i - 1] + h[i];
                residual += v * v;
            }
            // The residual energy is divided by the RMS level, not by the energy, so the measure
            // still grows with loudness: a signal four times as strong gives an e twice as large.
            // The 0.1 keeps the divisor positive.
            double e = std::sqrt(residual / std::sqrt((energy + 0.1) / t.P));
            // The peak jumps up to e at once but falls by at most the Smoothing factor per
            // segment.
            double pk = std::max(t.Smoothing * s->Pk[ch], e);
            // Extends the last two peaks in a straight line: 4 then 5 predicts 6, and a threshold
            // of 1.8 then requires a peak above 10.8.
            double prediction = 2.0 * s->Pk1[ch] - s->Pk2[ch];
            if (pk > prediction * thrM)
                *moderate = 1;
            if (pk > prediction * thrB) {
                *moderate = 0;
                *big = 1;
                // A jump in the last segment lies at the edge of what this frame looks at, so the
                // next frame starts out as big too.
                if (j == segments - 1)
                    s->Carry = 1;
            }
            // Catches decays: two successive drops of more than 15 percent each, such as 10, 8, 6.
            // It applies only while no big change has been found.
            if (*big != 1 && e * 1.15 < s->E1[ch] && s->E1[ch] * 1.15 < s->E2[ch]) {
                *moderate = 1;
                *big = 0;
            }
            s->Pk[ch] = pk;
            s->Pk2[ch] = s->Pk1[ch];
            s->Pk1[ch] = pk;
            s->E2[ch] = s->E1[ch];
            s->E1[ch] = e;
            s->TransientCoefficient[ch] = next;
            // Slides the samples down by Step to make room for the next segment, which may be the
            // first one of the next frame.
            std::memmove(h + 1, h + 1 + t.Step, sizeof(float) * static_cast<size_t>(la - t.Step));
        }
    }
}

// State machine over the nine window types. Its moves keep the falling slope of a frame equal in
// length to the rising slope of the next, as the overlap needs to cancel aliasing; see the table
// in WindowBlock. A single big frame in steady sound gives 0, 1, 2, 3, 0. It must run exactly once
// per frame, because it stores the type and both flags.
int NextWindowType(int big, int moderate, AcEncoder *s)
{
    int t = s->PrevType;
    int type = 0;
    switch (t) {
    case 1:
    case 7:
        type = 2;
        break;
    case 2:
        // Short blocks go on until two frames in a row are free of big changes. The exit is type 4
        // towards medium blocks or type 3 back to long ones.
        type = big == 0 && s->PrevBig == 0 ? (moderate != 0 ? 4 : 3) : 2;
        break;
    case 4:
    case 6:
        type = big != 0 ? 7 : 8;
        break;
    case 8:
        // Medium blocks likewise end only after two frames without a moderate change, but a big
        // change overrides this and leads through type 7 to short blocks.
        type = moderate == 0 && s->PrevModerate == 0 ? 5 : 8;
        if (big != 0)
            type = 7;
        break;
    default:
        // Reached from the types that end in a long slope: 0, 3 and 5.
        type = big != 0 ? 1 : moderate != 0 ? 6 : 0;
        break;
    }
    s->PrevType = type;
    s->PrevBig = big;
    s->PrevModerate = moderate;
    return type;
}

// The cepstrum must be analysed first, because its flag selects the thresholds of the transient
// detector. The flag is also kept in the state for WeightSpectrum.
void ChooseWindowType(AcEncoder *s, AcFrameParams *params)
{
    int sensitive = 0;
    AnalyseCepstrum(s, &sensitive, &params->Sparseness);
    s->Sensitive = sensitive;
    int big = 0, moderate = 0;
    DetectTransients(s, sensitive, &big, &moderate);
    params->WindowType = static_cast<uint32_t>(NextWindowType(big, moderate, s));
    params->BlockClass = static_cast<uint32_t>(AcClassOfType(static_cast<int>(params->WindowType)));
}

// Windows two neighbouring stretches of B samples into 2B outputs. Where a slope is shorter than
// the block it is centred on the middle of its half, with zeros on the outer side and untouched
// samples on the inner side.
void WindowBlock(const float *first, const float *second, float *out, int type, const AcEncoder &s)
{
    const AcDecoder &d = *s.Shared;
    const AcGeometry &g = d.Geometry;
    struct Shape
    {
        int B, P, Q;
    };
    int n = g.N, m = g.M, h = g.HalfShort, sh = g.S;
    // One row per window type: block length, rising slope, falling slope. Type 1 falls over
    // HalfShort samples and type 2 rises over the same length, which is what allows 2 to follow 1.
    // A change here must keep all the moves of NextWindowType matched.
    const Shape shapes[9] = {{n, n, n}, {n, n, h}, {sh, h, h}, {n, h, n}, {m, h, m},
                             {n, m, n}, {n, n, m}, {m, m, h},  {m, m, m}};
    Shape shape = shapes[type];
    auto slope = [&](int length) -> const float * {
        return length == n ? d.LongSlope.data() : length == m ? d.MediumSlope.data() : d.ShortTable.data();
    };
    int b = shape.B;
    const float *rise = slope(shape.P);
    const float *fall = slope(shape.Q);
    // Zeros before the rise. For type 3 with N = 512 and HalfShort = 32 this gives 240 zeros, 32
    // rising samples and 240 samples passed through.
    int lead = b / 2 - shape.P / 2;
    for (int i = 0; i < lead; ++i)
        out[i] = 0.0f;
    for (int i = 0; i < shape.P; ++i)
        out[lead + i] = first[lead + i] * rise[i];
    for (int i = lead + shape.P; i < b; ++i)
        out[i] = first[i];
    int keep = b / 2 - shape.Q / 2;
    for (int i = 0; i < keep; ++i)
        out[b + i] = second[i];
    // The fall is the rise table read backwards, so the two are mirror images and one table serves
    // both.
    for (int i = 0; i < shape.Q; ++i)
        out[b + keep + i] = second[keep + i] * fall[shape.Q - 1 - i];
    for (int i = keep + shape.Q; i < b; ++i)
        out[b + i] = 0.0f;
}

// Takes 2 * length windowed samples and writes length coefficients. The length must be a power of
// two for the FFT and no more than 4096 for the local arrays.
void ForwardMdct(const float *y, float *x, int length)
{
    // Fold the 2L inputs into L values whose type-IV cosine transform is the
    // MDCT, then run that transform through an L/2-point complex FFT.
    int l = length;
    int half = l / 2;
    float v[4096];
    float z[4096];
    // For L = 4 the fold gives v = (-y5 - y6, -y4 - y7, y0 - y3, y1 - y2). The inputs mirrored
    // here are the aliasing that overlapping with the neighbouring blocks removes.
    for (int n = 0; n < half; ++n)
        v[n] = -y[3 * l / 2 - 1 - n] - y[3 * l / 2 + n];
    for (int n = half; n < l; ++n)
        v[n] = y[n - half] - y[3 * l / 2 - 1 - n];
    // Each complex input joins an even-numbered value with its mirror from the end, so all L real
    // values fit into L/2 points. The rotation by a quarter step prepares the half-sample offsets
    // of the type-IV transform.
    for (int n = 0; n < half; ++n) {
        double a = -M_PI * (n + 0.25) / l;
        double re = v[2 * n], im = v[l - 1 - 2 * n];
        z[2 * n] = static_cast<float>(re * std::cos(a) - im * std::sin(a));
        z[2 * n + 1] = static_cast<float>(re * std::sin(a) + im * std::cos(a));
    }
    ComplexFft(z, AcLog2(half), FFT_FORWARD | FFT_NO_SCALE);
    // With this factor the cosine transform is orthonormal: the energy of x equals that of the
    // folded v.
    double scale = std::sqrt(2.0 / l);
    // After the second rotation the real part is coefficient 2k and the negated imaginary part
    // coefficient L - 1 - 2k, so the loop fills the even places upwards and the odd ones
    // downwards.
    for (int k = 0; k < half; ++k) {
        double a = -M_PI * k / l;
        double re = z[2 * k], im = z[2 * k + 1];
        double ur = re * std::cos(a) - im * std::sin(a);
        double ui = re * std::sin(a) + im * std::cos(a);
        x[2 * k] = static_cast<float>(scale * ur);
        x[l - 1 - 2 * k] = static_cast<float>(-scale * ui);
    }
}

// Fills X with one long block or with a run of shorter blocks stored one after the other. Windowed
// is scratch space here and is used again by AnalyseLsps.
void TransformAcFrame(AcEncoder *s, AcFrameParams *params)
{
    const AcDecoder &d = *s->Shared;
    const AcGeometry &g = d.Geometry;
    int type = static_cast<int>(params->WindowType);
    int cls = AcClassOfType(type);
    std::vector<float> sequence(static_cast<size_t>(2 * g.N));
    float *windowed = s->Windowed.data();
    for (int ch = 0; ch < g.Channels; ++ch) {
        GatherSequence(*s, ch, sequence.data());
        float *x = s->X.data() + ch * g.N;
        if (cls == AC_CLASS_LONG) {
            WindowBlock(sequence.data(), sequence.data() + g.N, windowed, type, *s);
            ForwardMdct(windowed, x, g.N);
            continue;
        }
        int length = cls == AC_CLASS_SHORT ? g.S : g.M;
        int blocks = ClassBlocks(cls, *d.Config);
        // Centres the run of blocks in the 2N samples. With N = 512 and four blocks of 128 the
        // start is 192 and the last block ends at 832, leaving 192 samples unused at either end.
        const float *start = sequence.data() + (g.N - length) / 2;
        for (int j = 0; j < blocks; ++j) {
            // Blocks inside a frame use the symmetric window of their class. Only the first block
            // of type 4 and the last of type 7 border on short blocks and need the shorter slope
            // on that side.
            int window = cls == AC_CLASS_SHORT ? 2 : 8;
            if (type == 4 && j == 0)
                window = 4;
            if (type == 7 && j == blocks - 1)
                window = 7;
            const float *block = start + j * length;
            WindowBlock(block, block + length, windowed, window, *s);
            ForwardMdct(windowed, x + j * length, length);
        }
    }
}

// ---------------------------------------------------------------- LSP envelope

namespace {

// Prediction-error filter from normalised autocorrelation; false when a
// reflection coefficient reached 0.9999.
bool LevinsonDurbin(const double *r, int p, double *a)
{
    // The update of a[j] needs the old a[i - j], so the new values are gathered here before any is
    // overwritten.
    double tmp[AC_LSP_MAX_ORDER + 1];
    a[0] = 1.0;
    for (int i = 1; i <= p; ++i)
        a[i] = 0.0;
    double err = 1.0;
    bool stable = true;
    for (int i = 1; i <= p; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j)
            acc += a[j] * r[i - j];
        // An error energy that has dropped to zero or below would make the quotient meaningless; a
        // zero reflection leaves the lower orders unchanged.
        double k = err > 0.0 ? acc / err : 0.0;
        // The recursion still runs to the end so that a is complete; the caller decides what to do
        // with the flag.
        if (std::fabs(k) >= 0.9999)
            stable = false;
        for (int j = 1; j < i; ++j)
            tmp[j] = a[j] - k * a[i - j];
        for (int j = 1; j < i; ++j)
            a[j] = tmp[j];
        a[i] = -k;
        err *= (1.0 + k) * (1.0 - k);
    }
    return stable;
}

// Undoes the Levinson recursion order by order and tests each reflection coefficient against
// limit. alpha is copied and left unchanged. A limit below one also keeps the divisor 1 - k * k
// above zero.
bool ReflectionsInside(const double *alpha, int p, double limit)
{
    double a[AC_LSP_MAX_ORDER + 1], b[AC_LSP_MAX_ORDER + 1];
    for (int i = 0; i <= p; ++i)
        a[i] = alpha[i];
    for (int i = p; i >= 1; --i) {
        double k = -a[i];
        // Written as a negated comparison so that a NaN counts as failure.
        if (!(std::fabs(k) <= limit))
            return false;
        double den = 1.0 - k * k;
        for (int j = 1; j < i; ++j)
            b[j] = (a[j] + k * a[i - j]) / den;
        for (int j = 1; j < i; ++j)
            a[j] = b[j];
    }
    return true;
}

} // namespace

// Computes a predictor of order p from a windowed block, with alpha[0] = 1. It passes through the
// cepstrum so that the result follows the amplitude spectrum and not the power spectrum, then
// pulls the filter in until its reflection coefficients are small enough for LpcToLsp.
void AnalyseLpc(const float *block, int length, double *alpha, const AcEncoder &s)
{
    int p = s.Shared->Config->LspOrder;
    double r[AC_LSP_MAX_ORDER + 1];
    double energy = 0.0;
    for (int i = 0; i < length; ++i)
        energy += static_cast<double>(block[i]) * block[i];
    r[0] = 1.0;
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int i = k; i < length; ++i)
            sum += static_cast<double>(block[i]) * block[i - k];
        // Normalises by the energy and applies the lag window. A silent block yields zeros for k
        // >= 1, from which the whole chain produces a flat predictor.
        r[k] = sum / (energy + 1e-35) * s.LagWindow[k];
    }
    double a[AC_LSP_MAX_ORDER + 1];
    if (!LevinsonDurbin(r, p, a)) {
        // Shrinking all lags but r[0] acts like a little added white noise, which flattens the
        // spectrum and lowers the reflection coefficients. The loop at the end of the method then
        // bounds the result of the second run.
        for (int k = 1; k <= p; ++k)
            r[k] *= 0.99;
        LevinsonDurbin(r, p, a);
    }
    // Cepstrum of 1/A, halved to describe the amplitude spectrum.
    double c[2 * AC_LSP_MAX_ORDER + 1] = {};
    // Recursion n * c[n] = -n * a[n] - sum of a[j] * (n - j) * c[n - j], where a[n] is zero beyond
    // p. For p = 1 and a[1] = -0.9 it gives c[1] = 0.9 and c[2] = 0.405.
    for (int n = 1; n <= 2 * p; ++n) {
        double sum = n <= p ? -n * a[n] : 0.0;
        for (int j = 1; j <= std::min(n - 1, p); ++j)
            sum -= a[j] * (n - j) * c[n - j];
        c[n] = sum / n;
    }
    for (int n = 1; n <= 2 * p; ++n)
        c[n] /= 2.0;
    // Least-squares predictor whose cepstrum matches: normal equations of
    // D = I + H, solved by Cholesky.
    double dm[2 * AC_LSP_MAX_ORDER][AC_LSP_MAX_ORDER] = {};
    // Row n is the same recursion with the halved c known and the predictor unknown. There are 2p
    // equations for p unknowns, so they can only be met in the least-squares sense.
    for (int n = 1; n <= 2 * p; ++n)
        for (int k = 1; k <= p; ++k) {
            double v = n == k ? 1.0 : 0.0;
            if (k < n)
                v += static_cast<double>(n - k) / n * c[n - k];
            dm[n - 1][k - 1] = v;
        }
    double ata[AC_LSP_MAX_ORDER][AC_LSP_MAX_ORDER], atb[AC_LSP_MAX_ORDER];
    for (int i = 0; i < p; ++i) {
        atb[i] = 0.0;
        for (int n = 0; n < 2 * p; ++n)
            atb[i] -= dm[n][i] * c[n + 1];
        for (int j = 0; j < p; ++j) {
            double sum = 0.0;
            for (int n = 0; n < 2 * p; ++n)
                sum += dm[n][i] * dm[n][j];
            ata[i][j] = sum;
        }
    }
    double lower[AC_LSP_MAX_ORDER][AC_LSP_MAX_ORDER] = {};
    for (int i = 0; i < p; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = ata[i][j];
            for (int k = 0; k < j; ++k)
                sum -= lower[i][k] * lower[j][k];
            // The clamp and the small addend keep the pivot positive when rounding makes the
            // matrix look singular; the substitutions below divide by it.
            if (i == j)
                lower[i][i] = std::sqrt(std::max(sum, 0.0) + 1e-16);
            else
                lower[i][j] = sum / lower[j][j];
        }
    double y[AC_LSP_MAX_ORDER];
    // Forward substitution with the triangular factor, followed below by back substitution with
    // its transpose. alpha is shifted by one because alpha[0] is the fixed leading 1.
    for (int i = 0; i < p; ++i) {
        double sum = atb[i];
        for (int k = 0; k < i; ++k)
            sum -= lower[i][k] * y[k];
        y[i] = sum / lower[i][i];
    }
    alpha[0] = 1.0;
    for (int i = p - 1; i >= 0; --i) {
        double sum = y[i];
        for (int k = i + 1; k < p; ++k)
            sum -= lower[k][i] * alpha[k + 1];
        alpha[i + 1] = sum / lower[i][i];
    }
    // Each pass multiplies alpha[i] by 0.95 to the power i, which moves the roots towards the
    // origin. The count of 400 bounds the loop for input that does not pass.
    for (int guard = 0; guard < 400 && !ReflectionsInside(alpha, p, 0.999); ++guard) {
        double f = 1.0;
        for (int i = 1; i <= p; ++i) {
            f *= 0.95;
            alpha[i] *= f;
        }
    }
}

// Converts a predictor of even order into p line spectral frequencies in radians. They are the
// roots of a sum and a difference polynomial, which alternate along the frequency axis for a
// stable filter.
void LpcToLsp(const double *alpha, float *lsp, const AcEncoder &s)
{
    int p = s.Shared->Config->LspOrder;
    int h = p / 2;
    double f[2][AC_LSP_MAX_ORDER / 2 + 1];
    f[0][h] = f[1][h] = 1.0;
    // Divides out the fixed roots at pi and at 0 while forming the polynomials. What remains is
    // symmetric, so half of the coefficients are enough and value() can evaluate it as a cosine
    // series.
    for (int j = h - 1; j >= 0; --j) {
        int m = h - 1 - j;
        f[0][j] = alpha[1 + m] + alpha[p - m] - f[0][j + 1];
        f[1][j] = alpha[1 + m] - alpha[p - m] + f[1][j + 1];
    }
    auto value = [&](int which, int i) {
        double sum = 0.5 * f[which][0];
        for (int k = 1; k <= h; ++k)
            sum += f[which][k] * s.CosineGrid[(k * i) % 512];
        return sum;
    };
    double last[2] = {100.0, 100.0};
    double roots[2][AC_LSP_MAX_ORDER / 2];
    int i = 0;
    for (int r = 0; r < p; ++r) {
        int which = r % 2;
        // Used when the grid holds no further sign change. Roots are in 1/512 of a grid step, so
        // pi is 256 * 512 = 131072 and this default lies just below it.
        double root = 131072.0 - 1.0;
        // The grid index is not reset between roots. The point where one polynomial crossed is
        // tested again for the other, since the next root may lie in the same step.
        for (; i < 256; ++i) {
            double v = value(which, i);
            if (last[which] * v < 0.0) {
                // Linear interpolation between grid points: values 3 and then -1 at i = 128 give
                // 512 * 127.75 = 65408, which the factor below turns into 1.5677 radians.
                root = std::trunc(512.0 * (i - v / (v - last[which])));
                last[which] = v;
                break;
            }
            last[which] = v;
        }
        roots[which][r / 2] = root;
    }
    for (int k = 0; k < h; ++k) {
        // Keeps each pair in order when rounding has swapped it, by placing the lower root half a
        // unit under the upper one.
        if (roots[1][k] < roots[0][k])
            roots[0][k] = roots[1][k] - 0.5;
        lsp[2 * k] = static_cast<float>(roots[0][k] * static_cast<double>(2.396845e-05f));
        lsp[2 * k + 1] = static_cast<float>(roots[1][k] * static_cast<double>(2.396845e-05f));
    }
}

// Searches the predictor mode, a first-stage row and one second-stage row per split, then rebuilds
// the result and advances the channel's history. Channel 0 must come first in each frame because
// the frame counter moves there.
void QuantiseLsps(int channel, const float *lsp, float *quantised, uint32_t *indices, AcEncoder *s)
{
    const AcDecoder &d = *s->Shared;
    const AcConfig &config = *d.Config;
    const AcLspTables &tables = d.Lsp;
    int p = config.LspOrder;
    int splits = config.LspStage2Splits;
    const int *bounds = d.SplitBounds;
    int r1 = 1 << config.LspStage1Bits;
    int r2 = 1 << config.LspStage2Bits;
    int modes = 1 << config.LspModeBits;
    // The counter stops at 1 and scales the predictor as f. While it is 0 the history has no
    // influence on the result.
    if (channel == 0)
        s->LspFrameCounter = std::min(s->LspFrameCounter + 1, 1);
    double f = s->LspFrameCounter;
    const float *h = s->LspHistory[channel];

    float wt[AC_LSP_MAX_ORDER];
    for (int i = 0; i < p; ++i) {
        double below = i == 0 ? 0.4 * M_PI / p : lsp[i - 1];
        double above = i == p - 1 ? (1.0 - 0.4 / p) * M_PI : lsp[i + 1];
        // Frequencies whose neighbours lie less than one radian apart mark spectral peaks and get
        // more weight: a distance of 0.4 gives x = -0.6 and a weight of 4.6.
        double x = above - below - 1.0;
        wt[i] = x <= 0.0 ? static_cast<float>(10.0 * x * x + 1.0) : 1.0f;
    }
    // The splits are searched separately, so the frequencies on either side of a border get 20
    // percent more weight.
    for (int b = 1; b < splits; ++b) {
        wt[bounds[b] - 1] *= 1.2f;
        wt[bounds[b]] *= 1.2f;
    }

    int bestScore = 1 << 30;
    uint32_t best[2 + 5] = {};
    for (int m = 0; m < modes; ++m) {
        const float *pred = tables.Predictor[m];
        float scale[AC_LSP_MAX_ORDER], target[AC_LSP_MAX_ORDER];
        // Solves the prediction for what the codebooks must supply: lsp = f * pred * h + scale *
        // target. For lsp = 0.95, pred = 0.3 and h = 1 the target is 0.65 / 0.7 = 0.929.
        for (int i = 0; i < p; ++i) {
            scale[i] = static_cast<float>(1.0 - f * pred[i]);
            target[i] = static_cast<float>((lsp[i] - f * pred[i] * h[i]) / scale[i]);
        }
        // Four first-stage candidates, nearest first.
        int cand[4] = {-1, -1, -1, -1};
        double candDist[4] = {1e300, 1e300, 1e300, 1e300};
        for (int e = 0; e < r1; ++e) {
            double dist = 0.0;
            // The squared target is the same for every row and is left out, so dist can be
            // negative and serves only for ranking.
            for (int i = 0; i < p; ++i)
                dist += static_cast<double>(tables.Stage[e][i]) * tables.Stage[e][i] -
                        2.0 * target[i] * tables.Stage[e][i];
            for (int slot = 0; slot < 4; ++slot) {
                if (dist < candDist[slot]) {
                    for (int k = 3; k > slot; --k) {
                        candDist[k] = candDist[k - 1];
                        cand[k] = cand[k - 1];
                    }
                    candDist[slot] = dist;
                    cand[slot] = e;
                    break;
                }
            }
        }
        for (int ci = 0; ci < 4 && cand[ci] >= 0; ++ci) {
            int e = cand[ci];
            uint32_t second[5] = {};
            float r[AC_LSP_MAX_ORDER];
            // Second-stage rows follow the r1 first-stage rows in the same table. Each split picks
            // its own row over its own range of frequencies.
            for (int sp = 0; sp < splits; ++sp) {
                double bestDist = 1e300;
                for (int gi = 0; gi < r2; ++gi) {
                    double dist = 0.0;
                    for (int i = bounds[sp]; i < bounds[sp + 1]; ++i) {
                        double diff = target[i] - (tables.Stage[e][i] + tables.Stage[r1 + gi][i]);
                        dist += wt[i] * diff * diff;
                    }
                    if (dist < bestDist) {
                        bestDist = dist;
                        second[sp] = static_cast<uint32_t>(gi);
                    }
                }
                for (int i = bounds[sp]; i < bounds[sp + 1]; ++i)
                    r[i] = tables.Stage[e][i] + tables.Stage[r1 + static_cast<int>(second[sp])][i];
            }
            SpreadLsps(r, p, 0.0001f);
            float q[AC_LSP_MAX_ORDER];
            // Equals f * pred * h + scale * r, written relative to lsp: the target cancels the
            // prediction, so the history need not be read again.
            for (int i = 0; i < p; ++i)
                q[i] = static_cast<float>(lsp[i] + scale[i] * (static_cast<double>(r[i]) - target[i]));
            SpreadLsps(q, p, 0.0001f);
            double sum = 0.0;
            for (int i = 0; i < p; ++i)
                sum += wt[i] * (static_cast<double>(lsp[i]) - q[i]) * (static_cast<double>(lsp[i]) - q[i]);
            // Scores are truncated and capped, so near-equal candidates tie and the earlier one
            // stays. A sum of 0.01 scores 10000, while anything from about 0.033 up scores 32767.
            // The starting value lies above the cap, so a first candidate is still accepted.
            int score = static_cast<int>(std::min(std::trunc(1000000.0 * sum), 32767.0));
            if (score < bestScore) {
                bestScore = score;
                best[0] = static_cast<uint32_t>(m);
                best[1] = static_cast<uint32_t>(e);
                for (int sp = 0; sp < splits; ++sp)
                    best[2 + sp] = second[sp];
            }
        }
    }
    for (int i = 0; i < 2 + splits; ++i)
        indices[i] = best[i];
    // What the decoder rebuilds from these indices and the same history.
    const float *pred = tables.Predictor[best[0]];
    float w[AC_LSP_MAX_ORDER], a[AC_LSP_MAX_ORDER], residual[AC_LSP_MAX_ORDER];
    for (int i = 0; i < p; ++i) {
        w[i] = static_cast<float>(1.0 - f * pred[i]);
        a[i] = static_cast<float>(f * pred[i] * h[i]);
    }
    AcLspStages stages{tables.Stage, r1, p, splits, bounds};
    RebuildLsps(indices, stages, w, a, quantised, residual);
    // The history takes the residual of the rebuild, not the final frequencies. Any difference
    // from the decoder's update would carry over into later frames.
    std::memcpy(s->LspHistory[channel], residual, sizeof(float) * static_cast<size_t>(p));
}

// Evaluates twice the squared magnitude of the predictor at the centres of length bins; a flat
// predictor gives 2 everywhere. As the predictor follows the amplitude spectrum, e is an inverse
// amplitude envelope: multiplying X by it flattens the spectrum.
void LspToEnvelope(const float *lsp, float *e, int length, const AcEncoder &s)
{
    int p = s.Shared->Config->LspOrder;
    double twoCos[AC_LSP_MAX_ORDER];
    for (int i = 0; i < p; ++i)
        twoCos[i] = 2.0 * std::cos(static_cast<double>(lsp[i]));
    for (int k = 0; k < length; ++k) {
        double c = std::cos(M_PI * (k + 0.5) / length);
        double x = 2.0 * c;
        double pp = 1.0, qq = 1.0;
        for (int i = 0; i < p; i += 2)
            pp *= x - twoCos[i];
        for (int i = 1; i < p; i += 2)
            qq *= x - twoCos[i];
        e[k] = static_cast<float>(pp * pp * (1.0 + c) + qq * qq * (1.0 - c));
    }
}

// The analysis covers 2N samples for every class. Frames of shorter blocks use the plain long
// window 0, because their own types shape only one block, and they share a single envelope of
// block length.
void AnalyseLsps(AcEncoder *s, AcFrameParams *params)
{
    const AcGeometry &g = s->Shared->Geometry;
    int type = static_cast<int>(params->WindowType);
    int cls = static_cast<int>(params->BlockClass);
    std::vector<float> sequence(static_cast<size_t>(2 * g.N));
    for (int ch = 0; ch < g.Channels; ++ch) {
        GatherSequence(*s, ch, sequence.data());
        WindowBlock(sequence.data(), sequence.data() + g.N, s->Windowed.data(),
                    cls == AC_CLASS_LONG ? type : 0, *s);
        double alpha[AC_LSP_MAX_ORDER + 1];
        AnalyseLpc(s->Windowed.data(), 2 * g.N, alpha, *s);
        float lsp[AC_LSP_MAX_ORDER], quantised[AC_LSP_MAX_ORDER];
        LpcToLsp(alpha, lsp, *s);
        std::memcpy(s->LspInput[ch], lsp, sizeof lsp);
        QuantiseLsps(ch, lsp, quantised, params->Lsp[ch], s);
        LspToEnvelope(quantised, s->E.data() + ch * g.N, ClassLength(cls, g), *s);
    }
}

// ------------------------------------------ band limit, periodic part, bark envelope

void PruneSpectrum(AcEncoder *s, const AcFrameParams &params)
{
    const AcDecoder &d = *s->Shared;
    const AcGeometry &g = d.Geometry;
    int cls = static_cast<int>(params.BlockClass);
    int length = ClassLength(cls, g);
    int blocks = ClassBlocks(cls, *d.Config);
    // Coefficients from this index up are not coded. It is counted in bins of one block, so it
    // differs between classes.
    int cut = cls == AC_CLASS_LONG ? g.CutLong : cls == AC_CLASS_MEDIUM ? g.CutMedium : g.CutShort;
    for (int ch = 0; ch < g.Channels; ++ch) {
        for (int b = 0; b < blocks; ++b) {
            float *x = s->X.data() + ch * g.N + b * length;
            float *e = s->E.data() + ch * g.N + (cls == AC_CLASS_LONG ? 0 : 0);
            // The huge envelope value turns into a weight of 0.00001 once W = 1 / E is formed, so
            // these bins hardly count in the band sums and searches. Blocks of a frame share one
            // envelope, hence the same values are written for each.
            for (int k = cut; k < length; ++k) {
                x[k] = 0.0f;
                e[k] = 100000.0f;
            }
            // Sparse long and medium frames pass KeepLargest a count of 70 percent of the band,
            // for example 280 of 400 bins. Running it after AnalyseLsps leaves the envelope
            // unaffected.
            if (params.Sparseness == 1 && cls != AC_CLASS_SHORT)
                KeepLargest(s->Arena, x, static_cast<int>(0.7 * cut), length);
        }
    }
}

namespace {

// Shape for one channel, as pitch search and positions work channel by channel.
// AnalysePeriodicComponent makes its own with the real channel count for the rebuild.
AcPpcShape PpcShape(const AcDecoder &d)
{
    return {d.KeyInfo.RateCode, d.Config->PpcLength, d.Geometry.PitchMax, d.Geometry.N, 1};
}

// Positions PlacePeriodicPeaks gives the PPC values of a pitch index (-1 for
// a position outside the block).
void PeakPositions(const AcDecoder &d, uint32_t pitch, int *positions)
{
    AcPpcShape shape = PpcShape(d);
    float w = 0.0f;
    int width = 0;
    PeriodicSpacing(shape, pitch, &w, &width);
    int placed = 0;
    // The lowest bins come first, as the upper half of a group around zero. With w = 10.4 and
    // width = 3 the positions run 0, then 9, 10, 11, then 20, 21, 22.
    for (; placed < width / 2 && placed < shape.PpcLength; ++placed)
        positions[placed] = placed;
    for (int h = 1; placed < shape.PpcLength && h < shape.PpcLength; ++h) {
        int centre = static_cast<int>(h * static_cast<double>(w) + 0.5);
        for (int j = -(width / 2); j <= (width - 1) / 2 && placed < shape.PpcLength; ++j) {
            int position = centre + j;
            positions[placed++] = position >= 0 && position < shape.N ? position : -1;
        }
    }
    // Marks values the harmonics did not reach, so callers can treat them like those outside the
    // block.
    for (; placed < shape.PpcLength; ++placed)
        positions[placed] = -1;
}

// Mu-law compression followed by division into steps, rounding down. Negative gains become index 0
// and large ones stop at maxIndex. With mu = 100 and step = 400 a gain of 250 compresses to 3755
// and gives index 9.
int QuantisePpcGain(float gain, float step, float mu, int maxIndex)
{
    double x = std::clamp(static_cast<double>(gain), -25000.0, 25000.0);
    double y =
        (x < 0 ? -1.0 : 1.0) * 25000.0 * std::log(1.0 + mu * std::fabs(x) / 25000.0) / std::log(mu + 1.0);
    if (y < 0.0)
        y = 0.0;
    return std::min(static_cast<int>(y / step), maxIndex);
}

// Candidate row of one codebook. A larger Metric is better, and Sign tells whether the row is used
// negated.
struct ListEntry
{
    int Row;
    float Metric;
    float Sign;
};

// Ranks the 64 rows of one codebook on their own and keeps the best ones in falling order. y is
// the target already multiplied by the weight w, so the metric is the amount by which half of this
// row lowers the weighted squared error. keep must lie between 1 and 64, the size of the callers'
// lists.
int Preselect(const float *y, const float *w, int length, const float *book, const float *squares, int dim,
              bool isSigned, int keep, ListEntry *list)
{
    int count = 0;
    for (int e = 0; e < 64; ++e) {
        const float *row = book + e * dim;
        const float *sq = squares + e * dim;
        double dot = 0.0, energy = 0.0;
        for (int k = 0; k < length; ++k) {
            dot += static_cast<double>(y[k]) * row[k];
            energy += static_cast<double>(w[k]) * sq[k];
        }
        // A signed codebook can use a row negated, so a negative match is as good as a positive
        // one.
        float sign = isSigned && dot <= 0.0 ? -1.0f : 1.0f;
        float m = static_cast<float>((isSigned ? std::fabs(dot) : dot) - energy);
        if (count > 0 && m > list[count - 1].Metric) {
            int at = count - 1;
            while (at > 0 && list[at - 1].Metric <= m)
                --at;
            // In a full list the last entry falls off; otherwise the list grows by one.
            int end = std::min(count, keep - 1);
            for (int i = end; i > at; --i)
                list[i] = list[i - 1];
            list[at] = {e, m, sign};
            count = std::min(count + 1, keep);
        } else if (count < keep) {
            list[count++] = {e, m, sign};
        }
    }
    return count;
}

// One vector of the two-codebook search: returns the index pair and the
// reconstruction.
void SearchVector(const float *y, const float *w, int length, const float *const books[2],
                  const float *const squares[2], int dim, int bits, int keep, uint32_t *first,
                  uint32_t *second, float *rebuilt)
{
    // The first index takes the larger half of the bits. Six bits select a row and a seventh is
    // the sign: 12 bits give no sign, 13 a sign for the first index, 14 for both.
    bool signed0 = (bits + 1) / 2 == 7;
    bool signed1 = bits / 2 == 7;
    ListEntry list0[64], list1[64];
    int k0 = Preselect(y, w, length, books[0], squares[0], dim, signed0, keep, list0);
    int k1 = Preselect(y, w, length, books[1], squares[1], dim, signed1, keep, list1);
    // Long lists make the pair search costly, so weak tails are cut by comparing the two lists.
    // Neither is shortened below eight entries.
    if (k0 > 8) {
        int dropped = 0;
        float origLast1 = list1[k1 - 1].Metric;
        while (k1 >= 9 && list1[k1 - 1].Metric < list0[k0 - 1].Metric) {
            --k1;
            ++dropped;
        }
        int position = k0 - 1 - dropped;
        while (k0 >= 9 && position >= 0 && list0[position].Metric < origLast1) {
            --k0;
            --position;
        }
    }
    float weighted[64];
    double bestCost = 1e30;
    int bi = 0, bj = 0;
    for (int i = 0; i < k0; ++i) {
        const float *row0 = books[0] + list0[i].Row * dim;
        for (int k = 0; k < length; ++k)
            weighted[k] = w[k] * row0[k];
        for (int j = 0; j < k1; ++j) {
            const float *row1 = books[1] + list1[j].Row * dim;
            double cross = 0.0;
            for (int k = 0; k < length; ++k)
                cross += static_cast<double>(weighted[k]) * row1[k];
            // The separate metrics ignore how the two half rows overlap. The cross term, 2 * 1/2 *
            // 1/2 = 0.5, adds this, so cost is the true change in weighted error for the pair.
            double cost = -static_cast<double>(list0[i].Metric) - list1[j].Metric +
                          0.5 * list0[i].Sign * list1[j].Sign * cross;
            if (cost < bestCost) {
                bestCost = cost;
                bi = i;
                bj = j;
            }
        }
    }
    *first = static_cast<uint32_t>(list0[bi].Row) + (signed0 && list0[bi].Sign < 0 ? 64u : 0u);
    *second = static_cast<uint32_t>(list1[bj].Row) + (signed1 && list1[bj].Sign < 0 ? 64u : 0u);
    const float *row0 = books[0] + list0[bi].Row * dim;
    const float *row1 = books[1] + list1[bj].Row * dim;
    // An index of 64 or more means a negated row, so row 5 with a negative sign is sent as 69. The
    // halves match the factor 0.25 in the stored squares.
    float s0 = (*first & 64) != 0 ? -0.5f : 0.5f;
    float s1 = (*second & 64) != 0 ? -0.5f : 0.5f;
    for (int k = 0; k < length; ++k)
        rebuilt[k] = s0 * row0[k] + s1 * row1[k];
}

} // namespace

// Tries every pitch index and returns the one whose harmonic positions gather the most energy of
// the flattened spectrum f. Ties keep the lowest index.
uint32_t SearchPitch(const float *f, const float *e, const AcEncoder &s)
{
    const AcDecoder &d = *s.Shared;
    const AcConfig &config = *d.Config;
    const AcGeometry &g = d.Geometry;
    AcPpcShape shape = PpcShape(d);
    std::vector<double> value(static_cast<size_t>(g.N));
    // The small negative power of e slightly favours bins where the spectral envelope is strong,
    // since e is its inverse.
    for (int k = 0; k < g.N; ++k)
        value[static_cast<size_t>(k)] =
            std::pow(static_cast<double>(e[k]) + 0.001, -0.1) * static_cast<double>(f[k]) * f[k];
    // The search's own spacing and centres (see the placement for the rest).
    const double c4 = 0.0024999999441206455;
    // Rounds to multiples of 1/400: 1.234 becomes 494 * 0.0025 = 1.235.
    auto r400 = [c4](double x) { return static_cast<float>(std::trunc(400.0 * x + 0.5) * c4); };
    // Limits of the harmonic spacing in bins, with the upper one six times the lower. N = 512 and
    // rate code 8 give about 12.8 to 76.8.
    double t = g.N * static_cast<double>(0.2f) / shape.RateCode;
    float lo = r400(t);
    float hi = r400(static_cast<float>(6.0 * t));
    float span = static_cast<float>(static_cast<double>(hi) - lo);
    int factor = shape.RateCode == 8                            ? 2
                 : shape.RateCode == 11 || shape.RateCode == 16 ? 3
                 : shape.RateCode == 22                         ? 4
                                                                : 8;
    float q = static_cast<float>(1.0 / g.PitchMax);
    double bestSum = -1e30;
    uint32_t best = 0;
    int length = config.PpcLength;
    for (int i = 0; i <= g.PitchMax; ++i) {
        double kk = std::trunc(400.0 * (i * static_cast<double>(q) * span + lo) + 0.5);
        float w = static_cast<float>(kk * 0.0025);
        // Wider spacing gets wider groups, so a fixed number of values still covers much of the
        // spectrum. A length of 30, spacing 20, factor 2 and N = 512 give 2.34, hence a width of
        // 2.
        int width = static_cast<int>(length * static_cast<double>(w) * factor / g.N);
        double sum = 0.0;
        int count = width / 2;
        for (int k = 0; k < width / 2 && k < g.N; ++k)
            sum += value[static_cast<size_t>(k)];
        float centre = 0.0f;
        for (int h = 1; h < length && count < length - 1; ++h) {
            // The centre is accumulated in single precision and not computed as h * w. Changing
            // this can move a rounded position and with it the chosen index.
            centre = h == 1 ? w : static_cast<float>(centre + w);
            int c = static_cast<int>(std::nearbyint(centre));
            for (int j = -(width / 2); j <= (width - 1) / 2 && count < length - 1; ++j, ++count) {
                int position = c + j;
                if (position >= 0 && position < g.N)
                    sum += value[static_cast<size_t>(position)];
            }
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = static_cast<uint32_t>(i);
        }
    }
    return best;
}

// Runs for long frames only. It flattens X into F, finds pitch and gain per channel, codes the
// values at the harmonic peaks as vectors, refines the gains and leaves the scaled periodic part
// in P for AnalyseBarkEnvelope to subtract.
void AnalysePeriodicComponent(AcEncoder *s, AcFrameParams *params)
{
    const AcDecoder &d = *s->Shared;
    const AcConfig &config = *d.Config;
    const AcGeometry &g = d.Geometry;
    int c = g.Channels;
    int total = c * g.N;
    for (int i = 0; i < total; ++i)
        s->F[static_cast<size_t>(i)] = s->X[static_cast<size_t>(i)] * s->E[static_cast<size_t>(i)];
    int length = config.PpcLength;
    int positions[2][64];
    float target[128], weight[128];
    for (int ch = 0; ch < c; ++ch) {
        const float *f = s->F.data() + ch * g.N;
        const float *e = s->E.data() + ch * g.N;
        params->Pitch[ch] = SearchPitch(f, e, *s);
        PeakPositions(d, params->Pitch[ch], positions[ch]);
        double energy = 0.0;
        for (int k = 0; k < length; ++k) {
            int at = positions[ch][k];
            float v = at >= 0 ? f[at] : 0.0f;
            energy += static_cast<double>(v) * v;
        }
        // RMS of the peaks; the addend keeps it above zero. This first gain only scales target and
        // weight and is replaced after the search.
        float gain = static_cast<float>(std::sqrt((energy + 0.001) / length));
        uint32_t index = static_cast<uint32_t>(
            QuantisePpcGain(gain, g.PpcGainStep, config.PpcGainMu, (1 << config.PpcGainBits) - 1));
        params->PpcGain[ch] = index;
        float q = DequantisePpcGain(index, g.PpcGainStep, config.PpcGainMu);
        s->PpcGain[ch] = q;
        for (int k = 0; k < length; ++k) {
            // With target E * X / q and weight q * q / E, the weighted error equals the error of
            // the flattened spectrum divided by E. Positions of -1 get zero for both and do not
            // influence the search.
            int at = positions[ch][k];
            float wg = at >= 0 ? static_cast<float>(std::pow(static_cast<double>(e[at]), -0.5)) : 0.0f;
            float eg = at >= 0 ? e[at] : 0.0f;
            float xg = at >= 0 ? s->X[static_cast<size_t>(ch * g.N + at)] / (q + 0.00001f) : 0.0f;
            target[ch * length + k] = eg * xg;
            weight[ch * length + k] = (wg * q) * (wg * q);
        }
    }
    // Vector search over the interleaved PPC vectors.
    const AcVectorSet &set = d.Layout.Ppc;
    std::vector<float> squares(d.Books.Ppc.size());
    for (size_t i = 0; i < squares.size(); ++i)
        squares[i] = 0.25f * d.Books.Ppc[i] * d.Books.Ppc[i];
    const float *books[2] = {d.Books.Ppc.data(), d.Books.Ppc.data() + 64 * set.Dimension};
    const float *sq[2] = {squares.data(), squares.data() + 64 * set.Dimension};
    double num[2] = {}, den[2] = {};
    size_t e = 0;
    float y[64], w[64], rebuilt[64];
    for (int v = 0; v < set.Count; ++v) {
        int l = static_cast<int>(set.Lengths[static_cast<size_t>(v)]);
        for (int k = 0; k < l; ++k) {
            // The interleave table maps each vector element to a place in the list of all
            // channels, so one vector may mix channels. Dividing by length recovers the channel
            // further down.
            int at = set.Interleave[e + static_cast<size_t>(k)];
            w[k] = weight[at];
            y[k] = weight[at] * target[at];
        }
        SearchVector(y, w, l, books, sq, set.Dimension, set.Bits[static_cast<size_t>(v)],
                     config.EncoderSetting, &params->PpcFirst[v], &params->PpcSecond[v], rebuilt);
        // Optional recording of what the search saw; it does not affect the coded result.
        if (s->Tap != nullptr) {
            AcPpcTap tap;
            tap.Length = l;
            for (int k = 0; k < l; ++k) {
                int at = set.Interleave[e + static_cast<size_t>(k)];
                tap.Target[k] = target[at];
                tap.Weight[k] = weight[at];
            }
            tap.First = params->PpcFirst[v];
            tap.Second = params->PpcSecond[v];
            s->Tap->Ppc.push_back(tap);
        }
        // Sums per channel the match between target and rebuilt values and the rebuilt energy,
        // from which the best gain follows once all vectors are chosen.
        for (int k = 0; k < l; ++k) {
            int at = set.Interleave[e + static_cast<size_t>(k)];
            int ch = at / length;
            num[ch] += static_cast<double>(weight[at]) * target[at] * rebuilt[k];
            den[ch] += static_cast<double>(weight[at]) * rebuilt[k] * rebuilt[k];
        }
        e += static_cast<size_t>(l);
    }
    int maxIndex = (1 << config.PpcGainBits) - 1;
    for (int ch = 0; ch < c; ++ch) {
        // n2 / den is the gain with the least error for the chosen vectors; q enters because the
        // target had been divided by it.
        double n2 = s->PpcGain[ch] * num[ch];
        double g2 = n2 / (den[ch] + 1e-10);
        int i = QuantisePpcGain(static_cast<float>(g2), g.PpcGainStep, config.PpcGainMu, maxIndex);
        auto cost = [&](int index) {
            double q = DequantisePpcGain(static_cast<uint32_t>(index), g.PpcGainStep, config.PpcGainMu);
            return (den[ch] * q - 2.0 * n2) * q;
        };
        // Tries the next lower index as well and takes it if the error is smaller. With den = 1
        // and n2 = 10 a gain of 9 costs -99 and one of 12 costs -96, so the lower one wins.
        if (i - 1 >= 0 && cost(i - 1) < cost(i))
            --i;
        params->PpcGain[ch] = static_cast<uint32_t>(i);
        s->PpcGain[ch] = DequantisePpcGain(static_cast<uint32_t>(i), g.PpcGainStep, config.PpcGainMu);
    }
    AcPpcShape shape{d.KeyInfo.RateCode, length, g.PitchMax, g.N, c};
    RebuildPeriodicComponent(s->Arena, params->Pitch, params->PpcFirst, params->PpcSecond, s->P.data(), set,
                             shape, d.Books.Ppc.data());
    // Uses the refined gain, so P is on the same flattened scale as F.
    for (int ch = 0; ch < c; ++ch)
        for (int k = 0; k < g.N; ++k)
            s->P[static_cast<size_t>(ch * g.N + k)] *= s->PpcGain[ch];
}

int ChooseEnvelopePrediction(float e0, float e1)
{
    return std::trunc(e0) < std::trunc(e1) ? 0 : 1;
}

namespace {

// Codes one block's envelope: f and w are the block's L values.
void CodeEnvelopeBlock(const float *f, const float *w, int cls, bool mayPredict, float *memory, float *v,
                       uint32_t *indices, uint32_t *flag, const AcEncoder &s)
{
    const AcDecoder &d = *s.Shared;
    const AcConfig &config = *d.Config;
    const AcBandTable &bands = d.Bands[cls];
    int b = bands.Count;
    const int partsOf[AC_CLASS_COUNT] = {config.EnvLongParts, config.EnvMediumParts, config.EnvShortParts};
    const int bitsOf[AC_CLASS_COUNT] = {config.EnvLongBits, config.EnvMediumBits, config.EnvShortBits};
    const double alphaOf[AC_CLASS_COUNT] = {0.28, 0.35, 0.4};
    const std::vector<float> *booksOf[AC_CLASS_COUNT] = {&d.Books.EnvLong, &d.Books.EnvMedium,
                                                         &d.Books.EnvShort};
    int parts = partsOf[cls];
    int dim = d.EnvDimension[cls];
    int rows = 1 << bitsOf[cls];
    const float *book = booksOf[cls]->data();
    double amp[64], weight[64];
    double total = cls == AC_CLASS_SHORT ? 1e-15 : 0.0;
    int start = 0;
    for (int j = 0; j < b; ++j) {
        // Edges hold the exclusive upper end of each band, the first band starting at bin 0.
        int end = bands.Edges[j];
        double sq = 0.0, ws = 0.0;
        for (int k = start; k < end; ++k) {
            sq += static_cast<double>(f[k]) * f[k];
            ws += w[k];
        }
        // RMS of the band plus a floor, which keeps total positive for silent blocks. The max
        // avoids dividing by zero for an empty band.
        amp[j] = std::sqrt(sq / std::max(end - start, 1)) + 0.1;
        weight[j] = ws;
        total += amp[j];
        start = end;
    }
    double a[64];
    for (int j = 0; j < b; ++j) {
        double sj = weight[j] * total;
        // Expresses each band relative to the mean, so the level is left to the gains: amplitudes
        // 1, 2, 3 become -0.5, 0, 0.5.
        a[j] = b * amp[j] / total - 1.0;
        weight[j] = cls == AC_CLASS_LONG ? std::pow(sj, 0.4) : std::sqrt(sj);
    }
    auto search = [&](double alpha, uint32_t *out) {
        double sum = 0.0;
        for (int t = 0; t < parts; ++t) {
            double best = 1e300;
            for (int r = 0; r < rows; ++r) {
                double dist = 0.0;
                for (int k = 0; k < dim; ++k) {
                    // Each part takes every parts-th band, so with three parts the first row
                    // covers bands 0, 3, 6 and so on. The parts are independent and are searched
                    // one by one.
                    int band = t + k * parts;
                    // Solves alpha * memory + (1 - alpha) * row = a for the row. The factor
                    // returned at the end brings the error back to the scale of a, so that both
                    // searches can be compared.
                    double target = (a[band] - alpha * memory[band]) / (1.0 - alpha);
                    double diff = target - book[r * dim + k];
                    dist += weight[band] * diff * diff;
                }
                if (dist < best) {
                    best = dist;
                    out[t] = static_cast<uint32_t>(r);
                }
            }
            sum += best;
        }
        return sum * (1.0 - alpha) * (1.0 - alpha);
    };
    uint32_t plain[16] = {}, predicted[16] = {};
    double e0 = search(0.0, plain);
    int chosen = 0;
    if (mayPredict) {
        double e1 = search(alphaOf[cls], predicted);
        chosen = ChooseEnvelopePrediction(static_cast<float>(e0), static_cast<float>(e1));
    }
    const uint32_t *rowsChosen = chosen != 0 ? predicted : plain;
    if (s.Tap != nullptr) {
        AcEnvelopeTap tap;
        tap.Class = cls;
        tap.Bands = b;
        tap.Alpha = static_cast<float>(alphaOf[cls] * chosen);
        for (int j = 0; j < b; ++j) {
            tap.Target[j] = static_cast<float>(a[j]);
            tap.Weight[j] = static_cast<float>(weight[j]);
            tap.Memory[j] = memory[j];
        }
        std::copy(rowsChosen, rowsChosen + parts, tap.Rows);
        s.Tap->Envelopes.push_back(tap);
    }
    float q[64];
    GatherCodebookRows(rowsChosen, q, parts, dim, book);
    double alpha = alphaOf[cls] * chosen;
    start = 0;
    for (int j = 0; j < b; ++j) {
        // Same mix as in the search, with the mean of one added back. The floor of 0.1 matters
        // because NormaliseGains divides by these values.
        float value = static_cast<float>(alpha * memory[j] + (1.0 - alpha) * q[j] + 1.0);
        if (value <= 0.1f)
            value = 0.1f;
        for (int k = start; k < bands.Edges[j]; ++k)
            v[k] = value;
        start = bands.Edges[j];
    }
    // Stores the bare codebook rows and not the predicted sum, so the influence of a block reaches
    // no further than the next one.
    std::memcpy(memory, q, sizeof(float) * static_cast<size_t>(b));
    for (int t = 0; t < parts; ++t)
        indices[t] = rowsChosen[t];
    *flag = static_cast<uint32_t>(chosen);
}

} // namespace

// Produces V, W = 1 / E and the flattened F, and codes the band envelope per block with a memory
// for each class and channel. In long frames F comes from AnalysePeriodicComponent; other frames
// build it here and clear P.
void AnalyseBarkEnvelope(AcEncoder *s, AcFrameParams *params)
{
    const AcDecoder &d = *s->Shared;
    const AcConfig &config = *d.Config;
    const AcGeometry &g = d.Geometry;
    int cls = static_cast<int>(params->BlockClass);
    int type = static_cast<int>(params->WindowType);
    int c = g.Channels;
    int bands = d.Bands[cls].Count;
    if (cls == AC_CLASS_LONG) {
        for (int ch = 0; ch < c; ++ch) {
            size_t o = static_cast<size_t>(ch * g.N);
            for (int k = 0; k < g.N; ++k) {
                s->F[o + static_cast<size_t>(k)] -= s->P[o + static_cast<size_t>(k)];
                s->W[o + static_cast<size_t>(k)] = 1.0f / s->E[o + static_cast<size_t>(k)];
            }
            // Types 3 and 5 are long frames that follow short or medium ones. The long memory then
            // dates from an older frame, so prediction is ruled out.
            CodeEnvelopeBlock(s->F.data() + o, s->W.data() + o, cls, type != 3 && type != 5,
                              s->EnvMemory[cls].data() + ch * bands, s->V.data() + o,
                              params->Envelope + ch * config.EnvLongParts, &params->Predict[ch], *s);
        }
        s->EnvPrevType = type;
        return;
    }
    int length = ClassLength(cls, g);
    int blocks = ClassBlocks(cls, config);
    int parts = cls == AC_CLASS_MEDIUM ? config.EnvMediumParts : config.EnvShortParts;
    int pure = cls == AC_CLASS_MEDIUM ? 8 : 2;
    std::vector<float> scaled(static_cast<size_t>(g.N));
    for (int ch = 0; ch < c; ++ch) {
        size_t o = static_cast<size_t>(ch * g.N);
        const float *e = s->E.data() + o;
        double energy = 0.0;
        for (int j = 0; j < blocks; ++j)
            for (int k = 0; k < length; ++k) {
                size_t i = o + static_cast<size_t>(j * length + k);
                s->W[i] = 1.0f / e[k];
                s->F[i] = s->X[i] * e[k];
                s->P[i] = 0.0f;
                energy += static_cast<double>(s->F[i]) * s->F[i];
            }
        // Brings the channel to unit RMS for the envelope coding only, so that the floor of 0.1 in
        // CodeEnvelopeBlock has the same relative effect at any level. F keeps its own scale for
        // the gains.
        float norm = static_cast<float>(std::sqrt((energy + 0.001) / g.N));
        for (int k = 0; k < g.N; ++k)
            scaled[static_cast<size_t>(k)] = s->F[o + static_cast<size_t>(k)] / norm;
        for (int j = 0; j < blocks; ++j) {
            int block = ch * blocks + j;
            // Later blocks can use the block before them. The first may do so only if the previous
            // frame had the symmetric type of the same class, 8 for medium or 2 for short.
            bool mayPredict = j > 0 || s->EnvPrevType == pure;
            CodeEnvelopeBlock(scaled.data() + j * length, s->W.data() + o + static_cast<size_t>(j * length),
                              cls, mayPredict, s->EnvMemory[cls].data() + ch * bands,
                              s->V.data() + o + static_cast<size_t>(j * length),
                              params->Envelope + block * parts, &params->Predict[block], *s);
        }
    }
    s->EnvPrevType = type;
}

// ----------------------------------------------------------------- gains and VQ

int AcQuantiseGain(float x, float max, float mu, float step, int maxIndex, float *q, float *inverse)
{
    // Clamps, compresses by mu-law and rounds down to an index; negative input ends at index 0.
    // The value is rebuilt from the middle of the step, hence the 0.5. q is in units of 1024 and
    // inverse nearly its reciprocal: a rebuilt value of 2048 gives q = 2 and inverse = 0.49998.
    double v = std::clamp(static_cast<double>(x), -static_cast<double>(max), static_cast<double>(max));
    double c = (v < 0 ? -1.0 : 1.0) * max * std::log(1.0 + mu * std::fabs(v) / max) / std::log(1.0 + mu);
    if (c < 0.0)
        c = 0.0;
    int index = std::min(static_cast<int>(c / step), maxIndex);
    float e = MuLawExpand(static_cast<float>((index + 0.5) * step), max, mu);
    *q = e / 1024.0f;
    *inverse = 1024.0f / (e + 0.1f);
    return index;
}

// Divides F by the band envelope, quantises the remaining level and scales F to an RMS near 1024.
// The division is done in place, so calling it twice in a frame would spoil F.
void NormaliseGains(AcEncoder *s, AcFrameParams *params)
{
    const AcDecoder &d = *s->Shared;
    const AcConfig &config = *d.Config;
    const AcGeometry &g = d.Geometry;
    int cls = static_cast<int>(params->BlockClass);
    float gmax = static_cast<float>(config.GainMax);
    float mu = config.GainMu;
    for (int ch = 0; ch < g.Channels; ++ch) {
        size_t o = static_cast<size_t>(ch * g.N);
        float *x = s->F.data() + o;
        const float *v = s->V.data() + o;
        if (cls == AC_CLASS_LONG) {
            double energy = 0.0;
            for (int k = 0; k < g.N; ++k) {
                x[k] /= v[k];
                energy += static_cast<double>(x[k]) * x[k];
            }
            float q = 0.0f, inverse = 0.0f;
            params->Gains[ch] =
                static_cast<uint32_t>(AcQuantiseGain(static_cast<float>(std::sqrt(energy / g.N)), gmax, mu,
                                                     g.GainStep, g.GainMaxIndex, &q, &inverse));
            s->Gains[ch] = q;
            for (int k = 0; k < g.N; ++k)
                x[k] *= inverse;
            continue;
        }
        int length = ClassLength(cls, g);
        int blocks = ClassBlocks(cls, config);
        double e[16];
        // Starts above zero so that the mean stays positive for silence.
        double sum = 0.1;
        for (int j = 0; j < blocks; ++j) {
            double energy = 0.0;
            for (int k = 0; k < length; ++k) {
                float &value = x[j * length + k];
                value /= v[j * length + k];
                energy += static_cast<double>(value) * value;
            }
            e[j] = (energy + 0.1) / length;
            sum += e[j];
        }
        float q = 0.0f, inverse = 0.0f;
        uint32_t *indices = params->Gains + ch * (blocks + 1);
        indices[0] = static_cast<uint32_t>(AcQuantiseGain(static_cast<float>(std::sqrt(sum / blocks)), gmax,
                                                          mu, g.GainStep, g.GainMaxIndex, &q, &inverse));
        // Each block is coded relative to the frame gain. Two blocks of RMS 100 and 300 have a
        // frame level of 223.6, so their sub-gains are near 458 and 1374, where 1024 stands for
        // equal to the frame.
        for (int j = 0; j < blocks; ++j) {
            float qs = 0.0f, is = 0.0f;
            indices[1 + j] = static_cast<uint32_t>(
                AcQuantiseGain(static_cast<float>(inverse * std::sqrt(e[j])), config.SubGainMax, mu,
                               g.SubGainStep, g.SubGainMaxIndex, &qs, &is));
            // The first 32 entries hold the full gain per channel and block; the entries from 32
            // on keep the frame gain that WeightSpectrum divides by.
            s->Gains[ch * blocks + j] = q * qs;
            for (int k = 0; k < length; ++k)
                x[j * length + k] *= inverse * is;
        }
        s->Gains[32 + ch] = q;
    }
}

// Replaces W, until now 1 / E, by the weights of the vector search. It needs V and the gains, so
// it follows NormaliseGains, and it must run once because it overwrites its own input.
void WeightSpectrum(AcEncoder *s, const AcFrameParams &params)
{
    const AcDecoder &d = *s->Shared;
    const AcGeometry &g = d.Geometry;
    int cls = static_cast<int>(params.BlockClass);
    for (int ch = 0; ch < g.Channels; ++ch) {
        size_t o = static_cast<size_t>(ch * g.N);
        if (cls == AC_CLASS_LONG) {
            double a = s->Sensitive ? 0.72 : 0.6, b = s->Sensitive ? 0.6 : 0.5;
            for (int k = 0; k < g.N; ++k) {
                size_t i = o + static_cast<size_t>(k);
                double t = static_cast<double>(s->X[i]) * s->W[i];
                double diff = t - s->P[i];
                // Lowers the weight where subtracting P leaves little: t = 10 and P = 8 give
                // 14.001 / 110.001 = 0.127. The constant keeps small values near a factor of one.
                double rho = std::min(1.0, (diff * diff + 10.001) / (t * t + 10.001));
                double w =
                    std::pow(static_cast<double>(s->V[i]), a) * std::pow(static_cast<double>(s->W[i]), b);
                s->W[i] = static_cast<float>((s->Gains[ch] + 0.1) * w * rho);
            }
            continue;
        }
        int length = ClassLength(cls, g);
        int blocks = ClassBlocks(cls, *d.Config);
        double a = 0.5, b = 0.6;
        if (cls == AC_CLASS_SHORT && s->Sensitive) {
            a = 0.35;
            b = 0.72;
        }
        float frame = s->Gains[32 + ch];
        for (int j = 0; j < blocks; ++j) {
            // Recovers the sub-gain from the stored product. Powers below one compress the
            // differences between blocks and between bins, so weak ones keep some weight.
            double sub = s->Gains[ch * blocks + j] / frame;
            for (int k = 0; k < length; ++k) {
                size_t i = o + static_cast<size_t>(j * length + k);
                s->W[i] = static_cast<float>(frame * std::pow(sub, a) *
                                             std::pow(static_cast<double>(s->W[i]) * s->V[i], b));
            }
        }
    }
}

// Searches the two indices of each interleaved spectral vector, then chooses the gains again to
// fit the vectors actually found. Only the indices in params are renewed.
void QuantiseSpectrum(AcEncoder *s, AcFrameParams *params)
{
    const AcDecoder &d = *s->Shared;
    const AcConfig &config = *d.Config;
    const AcGeometry &g = d.Geometry;
    int cls = static_cast<int>(params->BlockClass);
    const AcVectorSet &set = d.Layout.Classes[cls];
    int length = ClassLength(cls, g);
    int blocks = ClassBlocks(cls, config);
    const std::vector<float> *bookVectors = ClassBooks(cls, d);
    const float *books[2] = {bookVectors[0].data(), bookVectors[1].data()};
    const float *squares[2] = {s->Squares[cls][0].data(), s->Squares[cls][1].data()};
    // The limits are stored with short before medium, unlike the class order, so they are reached
    // through this map.
    const int limitIndex[AC_CLASS_COUNT] = {0, 2, 1};
    int keep = config.EncoderLimits[limitIndex[cls]];
    double num[32] = {}, den[32] = {};
    float y[64], w[64], rebuilt[64];
    size_t e = 0;
    for (int v = 0; v < set.Count; ++v) {
        int l = static_cast<int>(set.Lengths[static_cast<size_t>(v)]);
        for (int k = 0; k < l; ++k) {
            size_t at = set.Interleave[e + static_cast<size_t>(k)];
            // W applies to the error before squaring, so the search needs its square. y carries
            // the weight already, as Preselect expects.
            float weight = s->W[at] * s->W[at];
            w[k] = weight;
            y[k] = weight * s->F[at];
        }
        SearchVector(y, w, l, books, squares, set.Dimension, set.Bits[static_cast<size_t>(v)], keep,
                     &params->First[v], &params->Second[v], rebuilt);
        for (int k = 0; k < l; ++k) {
            int at = set.Interleave[e + static_cast<size_t>(k)];
            // Gains belong to a channel in long frames and to a channel and block otherwise. As
            // blocks are stored one after the other, the division yields ch * blocks + j.
            int slot = cls == AC_CLASS_LONG ? at / g.N : at / length;
            num[slot] += static_cast<double>(y[k]) * rebuilt[k];
            den[slot] += static_cast<double>(rebuilt[k]) * w[k] * rebuilt[k];
        }
        e += static_cast<size_t>(l);
    }
    float gmax = static_cast<float>(config.GainMax);
    float mu = config.GainMu;
    // Quantises x and then compares the error dd * q * q - 2 * n2 * q at this index and its two
    // neighbours. The rounding is done on the compressed scale, so the nearest index need not have
    // the least error.
    auto refine = [&](float x, double n2, double dd, float max, float step, int maxIndex) {
        float q = 0.0f, inverse = 0.0f;
        int i = AcQuantiseGain(x, max, mu, step, maxIndex, &q, &inverse);
        auto qOf = [&](int index) {
            return static_cast<double>(MuLawExpand(static_cast<float>((index + 0.5) * step), max, mu)) /
                   1024.0;
        };
        auto cost = [&](int index) { return (dd * qOf(index) - 2.0 * n2) * qOf(index); };
        // Keeps the starting index, because i may already have moved up when the lower neighbour
        // is tested.
        int first = i;
        double best = cost(i);
        if (i + 1 <= maxIndex && cost(i + 1) < best) {
            i = i + 1;
            best = cost(i);
        }
        if (first - 1 >= 0 && cost(first - 1) < best)
            i = first - 1;
        return static_cast<uint32_t>(i);
    };
    for (int ch = 0; ch < g.Channels; ++ch) {
        if (cls == AC_CLASS_LONG) {
            // The best gain for the chosen vectors, scaled by 1024 below because AcQuantiseGain
            // works in those units.
            double n2 = s->Gains[ch] * num[ch];
            double g2 = n2 / (den[ch] + 1e-10);
            params->Gains[ch] =
                refine(static_cast<float>(1024.0 * g2), n2, den[ch], gmax, g.GainStep, g.GainMaxIndex);
            continue;
        }
        uint32_t *indices = params->Gains + ch * (blocks + 1);
        // The frame gain stays as NormaliseGains chose it and only the sub-gains move. A best gain
        // of 1.5 with ef = 2048 becomes about 1.5 * 0.5 * 1024 = 768, that is 0.75 of the frame
        // gain 2.
        double ef = MuLawExpand(static_cast<float>((indices[0] + 0.5) * g.GainStep), gmax, mu);
        for (int j = 0; j < blocks; ++j) {
            int slot = ch * blocks + j;
            double n2 = s->Gains[slot] * num[slot];
            double r = n2 / (den[slot] + 1e-10);
            indices[1 + j] =
                refine(static_cast<float>(r * (1024.0 / (ef + 0.1)) * 1024.0), n2, (ef / 1024.0) * den[slot],
                       config.SubGainMax, g.SubGainStep, g.SubGainMaxIndex);
        }
    }
}

// ------------------------------------------------------------------ frame writer

void WriteBits(uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit, uint32_t value, int width)
{
    // Drops bits above the field so they cannot spill into the next one. Width 32 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    value &= width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    uint32_t b = *byte;
    uint32_t p = *bit;
    // A byte is cleared when its first bit is written, as the ring still holds old data. When
    // starting inside a byte the bits below p are kept.
    if (p == 0)
        buffer[b] = 0;
    buffer[b] = static_cast<uint8_t>(buffer[b] | ((value << p) & 0xFF));
    uint32_t shift = 8 - p;
    p += static_cast<uint32_t>(width);
    // Example: value 22 in 5 bits at bit 6 puts its low two bits (2) at the top of the first byte
    // and 22 >> 2 = 5 into the next, ending at bit 3.
    while (p > 8) {
        if (++b == size)
            b = 0;
        p -= 8;
        buffer[b] = static_cast<uint8_t>(value >> shift);
        shift += 8;
    }
    // A field that ends exactly on a byte border moves the position on without touching the next
    // byte, which the next call clears.
    if (p == 8) {
        p = 0;
        if (++b == size)
            b = 0;
    }
    *byte = b;
    *bit = p;
}

int PackFrameValues(const AcFrameParams &p, uint16_t *values, const AcDecoder &d)
{
    // The order of the values must match the field widths of the class in AcFieldList, because
    // they are paired by position alone. Returns the count including the three zeros at the end.
    const AcConfig &config = *d.Config;
    int c = d.Geometry.Channels;
    int cls = AcClassOfType(static_cast<int>(p.WindowType));
    int n = 0;
    auto put = [&](uint32_t v) { values[n++] = static_cast<uint16_t>(v & 0xFFFF); };
    put(p.WindowType);
    // This field is absent for short blocks and for bit rate code 6, which shifts all later
    // positions by one.
    if (cls != AC_CLASS_SHORT && d.KeyInfo.BitRateCode != 6)
        put(p.Sparseness);
    const AcVectorSet &set = d.Layout.Classes[cls];
    for (int v = 0; v < set.Count; ++v) {
        put(p.First[v]);
        put(p.Second[v]);
    }
    auto putLsp = [&](int ch) {
        for (int i = 0; i < 2 + config.LspStage2Splits; ++i)
            put(p.Lsp[ch][i]);
    };
    if (cls == AC_CLASS_LONG) {
        for (int i = 0; i < c * config.EnvLongParts; ++i)
            put(p.Envelope[i]);
        for (int ch = 0; ch < c; ++ch)
            put(p.Predict[ch]);
        for (int ch = 0; ch < c; ++ch)
            put(p.Gains[ch]);
        for (int ch = 0; ch < c; ++ch)
            putLsp(ch);
        for (int v = 0; v < d.Layout.Ppc.Count; ++v) {
            put(p.PpcFirst[v]);
            put(p.PpcSecond[v]);
        }
        for (int ch = 0; ch < c; ++ch) {
            put(p.Pitch[ch]);
            put(p.PpcGain[ch]);
        }
    } else {
        int blocks = ClassBlocks(cls, config);
        int parts = cls == AC_CLASS_MEDIUM ? config.EnvMediumParts : config.EnvShortParts;
        for (int i = 0; i < c * blocks * parts; ++i)
            put(p.Envelope[i]);
        for (int i = 0; i < c * blocks; ++i)
            put(p.Predict[i]);
        for (int i = 0; i < c * (blocks + 1); ++i)
            put(p.Gains[i]);
        for (int ch = 0; ch < c; ++ch)
            putLsp(ch);
    }
    // values must have room for these three besides the fields, which is why WriteAcFrame adds 3
    // to its array.
    for (int i = 0; i < 3; ++i)
        put(0);
    return n;
}

// Writes as many values as the class has fields, each with its own width, and leaves byte and bit
// at the start of the next frame. The ring wraps at size; the caller must make sure the frame
// fits.
void WriteAcFrame(const AcFrameParams &params, uint8_t *buffer, uint32_t size, uint32_t *byte, uint32_t *bit,
                  const AcDecoder &d)
{
    uint16_t values[AC_MAX_FIELDS + 3];
    PackFrameValues(params, values, d);
    int cls = AcClassOfType(static_cast<int>(params.WindowType));
    for (int f = 0; f < d.Fields.Count[cls]; ++f)
        WriteBits(buffer, size, byte, bit, values[f], d.Fields.Widths[cls][f]);
}

// Codes one frame. Samples handed in now serve as look-ahead first and enter the transform from
// the next call on. out may be null; otherwise it receives the parameters as written.
void EncodeAcFrame(AcEncoder *s, const int16_t *samples, uint8_t *buffer, uint32_t size, uint32_t *byte,
                   uint32_t *bit, AcFrameParams *out)
{
    AcFrameParams params{};
    ConvertAcInput(samples, s);
    ChooseWindowType(s, &params);
    TransformAcFrame(s, &params);
    AnalyseLsps(s, &params);
    PruneSpectrum(s, params);
    // Only long frames have a periodic part. AnalyseBarkEnvelope clears P and computes F itself
    // for the others.
    if (params.BlockClass == AC_CLASS_LONG)
        AnalysePeriodicComponent(s, &params);
    AnalyseBarkEnvelope(s, &params);
    NormaliseGains(s, &params);
    WeightSpectrum(s, params);
    QuantiseSpectrum(s, &params);
    const AcGeometry &g = s->Shared->Geometry;
    size_t slot = static_cast<size_t>(g.Channels * g.N);
    // Drops the oldest frame once all analysis is done. The ranges overlap, hence memmove. The
    // newest slot keeps its old contents until the next ConvertAcInput.
    std::memmove(s->History.data(), s->History.data() + slot, sizeof(float) * 2 * slot);
    WriteAcFrame(params, buffer, size, byte, bit, *s->Shared);
    if (out != nullptr)
        *out = params;
}
