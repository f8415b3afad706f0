// PV24 decoder synthesis: concealment of lost frames, interpolation over
// sub-frames, LSF smoothing, formant postfilter, mixed harmonic excitation
// by wavetable synthesis and the all-pole synthesis filter.
#include "harmsynth.h"
#include "pv24.h"
#include "speechfft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Evenly spaced from 300 to 3900 Hz, a nearly flat spectrum to start from.
void InitialLsf(float *lsf)
{
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        lsf[k] = 300.0f + 400.0f * static_cast<float>(k);
}

// Works upwards against the already corrected neighbour, so one shift can push the rest: 500, 510,
// 530 with gap 45 become 500, 545, 590. The top LSF has no limit here.
void KeepGaps(float *lsf, float gap)
{
    for (int k = 1; k < PV24_LPC_ORDER; ++k)
        if (lsf[k] < lsf[k - 1] + gap)
            lsf[k] = lsf[k - 1] + gap;
}

// Prepares one sub-frame between the previous and the current frame and counts it off.
// EffectiveScale stretches or shortens the frame by changing how many sub-frames there are and how
// long they are.
void Pv24Interpolate(Pv24DecoderState *state)
{
    Pv24InterpState &in = state->Interp;
    const Pv24FrameParams &c = state->Frame;
    Pv24PreviousFrame &p = state->Previous;
    float f = state->EffectiveScale;
    // The split is decided once per frame. Scale 1 gives one sub-frame of 180 samples in 3
    // segments; scale 2.5 gives three of 150 in 2 segments.
    if (in.SubframesLeft == 0) {
        int n = f < 1.0f ? 1 : static_cast<int>(std::ceil(f));
        n = std::clamp(n, 1, 5);
        in.SubframesPerFrame = static_cast<uint16_t>(n);
        in.SubframesLeft = static_cast<uint16_t>(n);
        int length = static_cast<int>(180.0f * f / static_cast<float>(n));
        length = std::clamp(length, 60, 180);
        int segments = std::max(length / 60, 1);
        // Rounded down so that the segments divide the sub-frame without a remainder.
        in.SubframeLength = static_cast<uint16_t>((length / segments) * segments);
        in.Segments = static_cast<uint16_t>(segments);
    }
    int n = in.SubframesPerFrame;
    int done = n - in.SubframesLeft;
    float w;
    bool oneUnvoiced = (c.pv == 0.0f) != (p.Voicing == 0.0f);
    // When just one of the two frames is unvoiced, blending would produce a mixture found in
    // neither, so the values switch halfway. With three sub-frames the first uses the old frame
    // and the others the new one.
    if (oneUnvoiced)
        w = done < n / 2 ? 0.0f : 1.0f;
    else
        w = static_cast<float>(done + 1) / static_cast<float>(n);
    in.Pitch = p.Pitch + (c.pitch - p.Pitch) * w;
    int h = std::min(HarmonicCount(in.Pitch), PV24_MAX_HARMONICS);
    float previousAmplitudes[PV24_MAX_HARMONICS];
    float currentAmplitudes[PV24_MAX_HARMONICS];
    // Entry k stands for a different frequency at each pitch. Both sets are moved to the
    // interpolated pitch first, so that the blend combines like with like.
    Pv24ResampleAmplitudes(p.Pitch, in.Pitch, h, p.Amplitudes, previousAmplitudes);
    Pv24ResampleAmplitudes(c.pitch, in.Pitch, h, c.amplitudes, currentAmplitudes);
    for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
        in.Amplitudes[k] =
            k < h ? previousAmplitudes[k] + (currentAmplitudes[k] - previousAmplitudes[k]) * w : 0.0f;
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        in.Lsf[k] = p.Lsf[k] + (c.lsf[k] - p.Lsf[k]) * w;
    // KeepGaps can push the top LSF past the band edge, so the limit has to follow it.
    KeepGaps(in.Lsf, 45.0f);
    if (in.Lsf[9] > 3999.0f)
        in.Lsf[9] = 3999.0f;
    in.Voicing = w >= 0.5f ? c.pv : p.Voicing;
    --in.SubframesLeft;
    // The last sub-frame makes the current frame the previous one. This must happen before the
    // caller loads a new frame, which FrameConsumed announces.
    if (in.SubframesLeft == 0) {
        state->FrameConsumed = 1;
        std::memcpy(p.Amplitudes, c.amplitudes, sizeof p.Amplitudes);
        std::memcpy(p.Lsf, c.lsf, sizeof p.Lsf);
        p.Voicing = c.pv;
        p.Pitch = c.pitch;
        p.Energy = c.resEnergy;
    } else {
        state->FrameConsumed = 0;
    }
}

// Steadies the spectrum in long unvoiced stretches. The counter falls from 10; the first unvoiced
// sub-frame seeds the average, and from the eleventh in a row the average replaces the LSFs.
void Pv24SmoothLsf(Pv24InterpState &in)
{
    if (in.Voicing > 0.0f)
        in.UnvoicedCounter = 10;
    else
        --in.UnvoicedCounter;
    if (in.UnvoicedCounter == 9)
        std::memcpy(in.SmoothedLsf, in.Lsf, sizeof in.SmoothedLsf);
    if (in.UnvoicedCounter < 10)
        for (int k = 0; k < PV24_LPC_ORDER; ++k)
            in.SmoothedLsf[k] = 0.8f * in.SmoothedLsf[k] + 0.2f * in.Lsf[k];
    if (in.UnvoicedCounter < 0) {
        // Held at 0 so that the next unvoiced sub-frame goes below zero again and stays smoothed.
        in.UnvoicedCounter = 0;
        std::memcpy(in.Lsf, in.SmoothedLsf, sizeof in.Lsf);
    }
}

// Attenuates harmonics that lie between the peaks of the spectral envelope.
void Pv24Postfilter(const float *a, float voicing, float pitch, int h, float *amplitudes)
{
    if (h <= 0)
        return;
    for (int k = 1; k <= PV24_LPC_ORDER; ++k)
        if (a[k] == 0.0f)
            return;
    // 64 points need 66 floats, because the spectrum comes back as real and imaginary pairs up to
    // half the sampling rate.
    float spectrum[66] = {};
    for (int k = 0; k <= PV24_LPC_ORDER; ++k)
        spectrum[k] = a[k];
    RealFft(spectrum, 6, FFT_FORWARD);
    float r[32];
    // This is the power of the inverse filter, so small values mark peaks of the speech envelope.
    // The 1e-6 keeps the later 1 / r finite.
    for (int b = 0; b < 32; ++b)
        r[b] = spectrum[2 * b] * spectrum[2 * b] + spectrum[2 * b + 1] * spectrum[2 * b + 1] + 1e-6f;
    int peaks[34];
    int peakCount = 0;
    peaks[peakCount++] = 0;
    for (int b = 1; b <= 30; ++b) {
        // After a minimum the next bin is larger and cannot be one too, so it is skipped. Bins 0
        // and 31 always count as peaks, which gives the first and last harmonics something to lie
        // between.
        if (r[b] < r[b - 1] && r[b] < r[b + 1]) {
            peaks[peakCount++] = b;
            ++b;
        }
    }
    peaks[peakCount++] = 31;
    float exponent;
    if (voicing <= 0.25f)
        exponent = -0.175f;
    else if (pitch <= 53.33f)
        exponent = -0.1f;
    else if (pitch <= 80.0f)
        exponent = -0.175f;
    else
        exponent = -0.25f;
    const int64_t one = int64_t{1} << 24;
    // Harmonics are 64 / pitch bins apart, 1.6 bins for pitch 40, held with 24 fractional bits.
    int64_t step = static_cast<int64_t>(64.0 / pitch * static_cast<double>(one));
    int k = 1;
    for (int i = 0; i + 1 < peakCount && k <= h; ++i) {
        int left = peaks[i], right = peaks[i + 1];
        float leftValue = std::sqrt(1.0f / r[left]);
        float rightValue = std::sqrt(1.0f / r[right]);
        while (k <= h) {
            int64_t position = step * k;
            float x = static_cast<float>(static_cast<double>(position) / static_cast<double>(one));
            // Moves on to the next pair of peaks without advancing k. Harmonics at or above bin 31
            // are left as they are.
            if (!(x < static_cast<float>(right)))
                break;
            // e is a straight line between the two peak magnitudes. The ratio is the squared
            // distance of the envelope below that line; a ratio of 16 with exponent -0.25 halves
            // the amplitude, and the factor does not go below 0.3.
            float e = leftValue + (rightValue - leftValue) * (x - left) / static_cast<float>(right - left);
            int bin = std::min(static_cast<int>(x), 30);
            float frac = x - static_cast<float>(bin);
            float rx = r[bin] + (r[bin + 1] - r[bin]) * frac;
            float ratio = e * e * rx;
            if (ratio > 1.0f)
                amplitudes[k - 1] *= std::max(std::exp2(exponent * std::log2(ratio)), 0.3f);
            ++k;
        }
    }
}

void Pv24SynthSegment(const float *amplitudes, const uint8_t *phases, float t, float q, float q0, int n,
                      Pv24DecoderState *state, float *out, int g, int v)
{
    // g - v must be even so that equal parts remain before and after the cross-fade. For g = 75
    // and v = 74, v becomes 73 and the output is 1 + 73 + 1 samples.
    if ((g + v) % 2 == 1)
        --v;
    v = std::min(v, g);
    int half = (g - v) / 2;
    int c = v + half;
    float oldPart[180];
    float newPart[180];
    // The old wave has to be read before the table is rebuilt below. It supplies the head of the
    // segment and the fading side of the overlap.
    state->WavePhase = ReadWavetable(oldPart, static_cast<uint32_t>(c), state->WaveTable, HARMONIC_TABLE_LOG,
                                     state->PhaseIncrement, state->WavePhase);
    float spectrum[HARMONIC_TABLE_SIZE + 2];
    BuildHarmonicTable(amplitudes, phases, static_cast<uint32_t>(n), spectrum, HARMONIC_TABLE_LOG,
                       HarmonicComponentWeights(), HarmonicTrig());
    std::memcpy(state->WaveTable, spectrum, sizeof state->WaveTable);
    // The phase moves by 256 in t samples, so one pass covers the long period t, not the pitch
    // period q.
    state->PhaseIncrement = 256.0f / t;
    // The new wave starts where the cross-fade does, c - v samples into the segment. CyclePosition
    // counts pitch cycles, and q / t turns them into a fraction of the long period, so the pulses
    // line up with the old wave.
    float phase = (static_cast<float>(c - v) / q0 + state->CyclePosition) * q / t;
    state->WavePhase = ReadWavetable(newPart, static_cast<uint32_t>(c), state->WaveTable, HARMONIC_TABLE_LOG,
                                     state->PhaseIncrement, phase);
    // Advances by g samples at the mean of the old and new period. Whole cycles are dropped
    // because only the position within one matters.
    float cycles = state->CyclePosition + static_cast<float>(g) / ((q + q0) * 0.5f);
    state->CyclePosition = cycles - std::floor(cycles);
    for (int i = 0; i < half; ++i)
        out[i] = oldPart[i];
    CrossFade(oldPart + half, newPart, static_cast<uint32_t>(v), 0, out + half);
    for (int i = 0; i < half; ++i)
        out[half + v + i] = newPart[v + i];
}

// Builds the excitation segment by segment. The voiced band holds harmonics of the pitch, and the
// band above it is filled with a denser set of lines in random phase that sounds like noise.
void Pv24Excite(Pv24DecoderState *state, float *excitation, int length)
{
    const Pv24InterpState &in = state->Interp;
    int segments = in.Segments;
    int g = length / segments;
    int overlap = g % 2 == 1 ? g - 1 : g;
    float q0 = in.PreviousPitch;
    for (int s = 0; s < segments; ++s) {
        bool firstHalf = s < segments / 2;
        float ws;
        // Between a voiced and an unvoiced sub-frame the weight jumps halfway; otherwise it rises
        // in steps to 1 at the last segment.
        if (in.Voicing <= 0.0f || in.PreviousVoicing <= 0.0f)
            ws = firstHalf ? 0.0f : 1.0f;
        else
            ws = static_cast<float>(s + 1) / static_cast<float>(segments);
        float vs = firstHalf ? in.PreviousVoicing : in.Voicing;
        float q;
        // A pitch change of 15 percent or more is treated as a jump, since gliding would pass
        // through pitches that were never there.
        if (std::fabs(in.Pitch - in.PreviousPitch) / in.Pitch >= 0.15f)
            q = firstHalf ? in.PreviousPitch : in.Pitch;
        else
            q = in.PreviousPitch + (in.Pitch - in.PreviousPitch) * ws;
        q = std::clamp(q, 8.0f, 180.0f);
        // The table covers m pitch periods, as many as fit into 125 samples. For q = 40, m = 3 and
        // t = 120, so every third table harmonic belongs to the pitch. With voicing 0.5, nv = 10
        // and harmonics up to k = 30 are voiced.
        int m = std::max(static_cast<int>(125.0f / q), 1);
        float t = static_cast<float>(m) * q;
        int nv = VoicedHarmonicCount(q, vs);
        int k = std::min(m * nv, PV24_MAX_HARMONICS);
        int n = std::min(HarmonicCount(t), PV24_MAX_HARMONICS);
        uint8_t phases[PV24_MAX_HARMONICS] = {};
        if (nv > 0) {
            // One harmonic near the middle of the voiced band gets a fixed phase offset; the other
            // voiced ones keep phase 0.
            int special = (nv / 2 + 1) * m;
            if (special >= 1 && special <= PV24_MAX_HARMONICS)
                phases[special - 1] = 7;
        }
        float previous[PV24_MAX_HARMONICS], current[PV24_MAX_HARMONICS], amplitudes[PV24_MAX_HARMONICS];
        Pv24ResampleAmplitudes(in.PreviousPitch, t, n, in.PreviousAmplitudes, previous);
        Pv24ResampleAmplitudes(in.Pitch, t, n, in.Amplitudes, current);
        for (int j = 0; j < PV24_MAX_HARMONICS; ++j)
            amplitudes[j] = previous[j] + (current[j] - previous[j]) * ws;
        // In the voiced band only the harmonics of Q sound.
        for (int j = 1; j <= k; ++j)
            if (j % m != 0)
                amplitudes[j - 1] = 0.0f;
        // Above k all lines sound, not just each m-th one, which would raise the level. Scaling
        // brings their energy back to that of the pitch harmonics alone: with equal amplitudes and
        // m = 3 the factor is about 0.58.
        double kept = 0.0, all = 0.0;
        for (int j = k + m; j <= n; j += m)
            kept += static_cast<double>(amplitudes[j - 1]) * amplitudes[j - 1];
        for (int j = k + 1; j <= n; ++j)
            all += static_cast<double>(amplitudes[j - 1]) * amplitudes[j - 1];
        if (all > 0.0) {
            float scale = static_cast<float>(std::sqrt(kept / all));
            for (int j = k + 1; j <= n; ++j)
                amplitudes[j - 1] *= scale;
        }
        // Fresh random phases in each segment keep the upper band from sounding periodic.
        for (int j = k + 1; j <= n; ++j)
            phases[j - 1] = static_cast<uint8_t>(ParkMillerRandom(&state->Seed) & 255);
        Pv24SynthSegment(amplitudes, phases, t, q, q0, n, state, excitation + s * g, g, overlap);
        q0 = q;
    }
}

// All-pole synthesis in place, with the filter moving from the last sub-frame's LSFs to the new
// ones in five steps.
void Pv24SynthFilter(Pv24DecoderState *state, const float *lsf, float *samples, int length)
{
    int q = static_cast<int>(static_cast<float>(length) * 0.25f);
    // The end pieces are about half as long as the inner ones: 180 samples split into 22, 45, 45,
    // 45 and 23. The last piece takes the rounding remainder.
    int pieces[5] = {q / 2, q, q, q, 0};
    pieces[4] = length - pieces[0] - 3 * q;
    const float weights[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    float *memory = state->FilterMemory; // memory[0] is the newest output
    int position = 0;
    for (int piece = 0; piece < 5; ++piece) {
        float mixed[PV24_LPC_ORDER];
        if (piece == 4) {
            std::memcpy(mixed, lsf, sizeof mixed);
        } else {
            for (int k = 0; k < PV24_LPC_ORDER; ++k)
                mixed[k] = state->FilterLsf[k] + (lsf[k] - state->FilterLsf[k]) * weights[piece];
            // Blended LSFs may come too close together and make the filter ring, so the gap is
            // restored before conversion.
            KeepGaps(mixed, 45.0f);
        }
        float a[PV24_LPC_ORDER + 1];
        LsfToLpc(mixed, PV24_LPC_ORDER, 1.0f / PV24_RATE, a);
        for (int t = 0; t < pieces[piece]; ++t) {
            float y = samples[position];
            for (int k = 1; k <= PV24_LPC_ORDER; ++k)
                y -= a[k] * memory[k - 1];
            // The shift must follow the inner loop, which still needs the old outputs in their
            // places.
            std::memmove(memory + 1, memory, sizeof(float) * (PV24_LPC_ORDER - 1));
            memory[0] = y;
            samples[position++] = y;
        }
    }
    // Non-finite values would feed back through the memory into all later output, so the filter
    // restarts from rest.
    bool finite = true;
    for (int k = 0; k < PV24_LPC_ORDER; ++k)
        finite = finite && std::isfinite(memory[k]);
    if (!finite)
        std::fill(memory, memory + PV24_LPC_ORDER, 0.0f);
    std::memcpy(state->FilterLsf, lsf, sizeof state->FilterLsf);
    for (int t = 0; t < length; ++t) {
        float y = samples[t];
        // Only NaN differs from itself. It has to go before the clamp, which would let it through;
        // the limit of 32000 then lets the rounded value fit into 16 bits.
        if (!(y == y))
            y = 0.0f;
        samples[t] = std::clamp(y, -32000.0f, 32000.0f);
    }
}

// Re-cuts sub-frames of any length into blocks of 180 samples; returns the
// completed block (1 or 2) or 0.
uint16_t Pv24OutputBlocks(Pv24DecoderState *state, const float *samples, int length)
{
    uint16_t completed = 0;
    for (int t = 0; t < length; ++t) {
        int16_t *block = state->Blocks[state->FillingBlock];
        block[state->FillCount++] = static_cast<int16_t>(std::lrint(std::floor(samples[t] + 0.5f)));
        if (state->FillCount == PV24_FRAME_LENGTH) {
            completed = static_cast<uint16_t>(state->FillingBlock + 1);
            // Two blocks alternate, so the completed one stays intact for the caller while the
            // other fills. A sub-frame has at most 180 samples, so one call completes no more than
            // one block.
            state->FillingBlock ^= 1;
            state->FillCount = 0;
        }
    }
    return completed;
}

} // namespace

void Pv24ResampleAmplitudes(float sourcePitch, float targetPitch, int count, const float *source,
                            float *target)
{
    // Reads the source spectrum at the harmonics of another pitch. Harmonic j of the target lies
    // at j * sourcePitch / targetPitch on the source's scale: from 80 to 100, j = 2 falls at 1.6
    // and mixes 0.4 of the first with 0.6 of the second. The two arrays must not be the same.
    count = std::clamp(count, 0, PV24_MAX_HARMONICS);
    if (sourcePitch == targetPitch) {
        for (int j = 0; j < PV24_MAX_HARMONICS; ++j)
            target[j] = j < count ? source[j] : 0.0f;
        return;
    }
    const int64_t one = int64_t{1} << 24;
    int64_t step =
        static_cast<int64_t>(static_cast<double>(sourcePitch) / targetPitch * static_cast<double>(one));
    for (int j = 1; j <= PV24_MAX_HARMONICS; ++j) {
        if (j > count) {
            target[j - 1] = 0.0f;
            continue;
        }
        int64_t u = step * j;
        int64_t whole = u >> 24;
        float frac = static_cast<float>(u & (one - 1)) / static_cast<float>(one);
        // Below the first source harmonic the amplitude falls in a straight line to 0 at zero
        // frequency.
        if (whole < 1) {
            target[j - 1] = static_cast<float>(static_cast<double>(u) / static_cast<double>(one)) * source[0];
            continue;
        }
        // Positions past the end of the source count as silence instead of reading outside the
        // array.
        float lower = whole <= PV24_MAX_HARMONICS ? source[whole - 1] : 0.0f;
        float upper = whole + 1 <= PV24_MAX_HARMONICS ? source[whole] : 0.0f;
        target[j - 1] = lower + (upper - lower) * frac;
    }
}

int Pv24ConcealCreate(Pv24ConcealState **state)
{
    *state = new (std::nothrow) Pv24ConcealState{};
    if (*state == nullptr)
        return 1;
    (*state)->CurrentGood = 1;
    (*state)->PreviousGood = 1;
    (*state)->Energy = 500.0f;
    // Gives Pv24Conceal a usable spectrum even if a frame is lost before any unvoiced one has been
    // received.
    InitialLsf((*state)->MeanLsf);
    return 0;
}

int Pv24SineBankCreate(Pv24SineBankState **state)
{
    *state = new (std::nothrow) Pv24SineBankState{};
    return *state == nullptr ? 1 : 0;
}

void Pv24SineBankFree(Pv24SineBankState **state)
{
    if (state == nullptr)
        return;
    delete *state;
    *state = nullptr;
}

void Pv24SineBankSynthesise(Pv24SineBankState *state, const float *amplitudes, int count, float pitch,
                            float *out, int length)
{
    // Adds up one sine per harmonic, gliding amplitudes and frequency from the values of the last
    // call. Phases persist, so consecutive calls join without a step.
    if (length <= 0)
        return;
    std::fill(out, out + length, 0.0f);
    // Written so that NaN fails the test too. The output is then silence and the stored state
    // stays as it was.
    if (!(pitch >= 2.0f) || !std::isfinite(pitch))
        return;
    // Harmonics at or above half the sampling rate would alias.
    int n = std::clamp(std::min(count, HarmonicCount(pitch)), 0, PV24_MAX_HARMONICS);
    double fundamental = 2.0 * M_PI / pitch;
    // Without an earlier pitch there is nothing to glide from, so the first call keeps its
    // frequency constant.
    double previous = state->PreviousFundamental > 0.0f ? state->PreviousFundamental : fundamental;
    int active = std::max(n, static_cast<int>(state->PreviousCount));
    for (int k = 1; k <= active; ++k) {
        // Harmonics that appear fade in from 0, those that vanish fade out.
        double from = k <= state->PreviousCount ? state->Amplitudes[k - 1] : 0.0;
        double to = k <= n ? amplitudes[k - 1] : 0.0;
        double phase = state->Phases[k - 1];
        for (int t = 0; t < length; ++t) {
            double share = static_cast<double>(t + 1) / length;
            phase += k * (previous + (fundamental - previous) * share);
            out[t] += static_cast<float>((from + (to - from) * share) * std::sin(phase));
        }
        // Wrapped to one turn before it is stored as float, where a growing phase would lose
        // precision.
        phase = std::fmod(phase, 2.0 * M_PI);
        state->Phases[k - 1] = static_cast<float>(phase < 0.0 ? phase + 2.0 * M_PI : phase);
    }
    for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
        state->Amplitudes[k] = k < n ? amplitudes[k] : 0.0f;
    state->PreviousFundamental = static_cast<float>(fundamental);
    state->PreviousCount = n;
}

int Pv24DecoderCreate(Pv24DecoderState **state, CodecParamList *params)
{
    *state = nullptr;
    Pv24DecoderState *made = new (std::nothrow) Pv24DecoderState{};
    if (made == nullptr)
        return 1;
    // Start values for the first interpolation. SubframesLeft is zero from the value
    // initialisation, so the first Pv24Interpolate call starts a new frame split.
    InitialLsf(made->FilterLsf);
    made->Interp.PreviousPitch = 50.0f;
    made->Interp.SubframesPerFrame = 1;
    made->Interp.SubframeLength = 180;
    made->Interp.Segments = 3;
    made->Interp.UnvoicedCounter = 10;
    made->Previous.Pitch = 100.0f;
    InitialLsf(made->Previous.Lsf);
    made->Seed = 1;
    made->TimeScale = 1.0f;
    made->EffectiveScale = 1.0f;
    made->Params = params;
    CodecParamRegistry *r = params->Registry;
    // Once a step fails, ok stays false and the remaining registrations are skipped. WriteFlag and
    // the frame fields are registered by address inside this object.
    bool ok = (made->PreDecode = AddHook(r, "pre decode")) != nullptr;
    ok = ok && (made->PostDecode = AddHook(r, "post decode")) != nullptr;
    ok = ok && AddConstantU16(r, PV24_RATE, "rate") != nullptr;
    ok = ok && AddConstantU16(r, PV24_FRAME_LENGTH, "frame length") != nullptr;
    ok = ok && AddVariable(r, &made->WriteFlag, CODEC_VAR_BYTE, "write flag") != nullptr;
    ok = ok && Pv24RegisterFrameParams(params, &made->Frame) == 0;
    RealFft(made->WaveTable, HARMONIC_TABLE_LOG, FFT_PREPARE_ONLY | FFT_FORWARD);
    // Size 6 is the 64-point transform of the postfilter.
    RealFft(made->WaveTable, 6, FFT_PREPARE_ONLY | FFT_FORWARD);
    ok = ok && Pv24SineBankCreate(&made->SineBank) == 0;
    // The sine bank is released first because the decoder state holds the pointer to it. It may
    // still be null here, which Pv24SineBankFree accepts.
    if (!ok) {
        Pv24SineBankFree(&made->SineBank);
        delete made;
        return 1;
    }
    *state = made;
    return 0;
}

void Pv24DecoderFree(Pv24DecoderState **state)
{
    if (state == nullptr || *state == nullptr)
        return;
    // The decoder owns the concealment state as well, although Pv24DecoderCreate leaves it null.
    // Deleting null is allowed.
    delete (*state)->Conceal;
    Pv24SineBankFree(&(*state)->SineBank);
    delete *state;
    *state = nullptr;
}

void Pv24Conceal(Pv24ConcealState *state, Pv24FrameParams *frame)
{
    // CurrentGood must be 0 on entry for a lost frame; it is set back to 1 at the end. Good
    // unvoiced frames teach the background: energy follows drops at once but rises by just 1
    // percent per frame, from 500 to 505, so brief loud sounds hardly count.
    if (state->CurrentGood != 0) {
        if (frame->pv == 0.0f) {
            for (int k = 0; k < PV24_LPC_ORDER; ++k)
                state->MeanLsf[k] = 0.029999971f * frame->lsf[k] + 0.97f * state->MeanLsf[k];
            if (frame->resEnergy < state->Energy)
                state->Energy = frame->resEnergy;
            else
                state->Energy *= 1.01f;
        }
    } else {
        // A lost frame becomes background noise: unvoiced, longest pitch, learned energy shared
        // equally over 62 harmonics.
        frame->resEnergy = state->Energy;
        frame->pitch = 125.0f;
        frame->pv = 0.0f;
        int n = HarmonicCount(125.0f);
        float amplitude = std::sqrt(2.0f * state->Energy / static_cast<float>(n));
        for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
            frame->amplitudes[k] = k < n ? amplitude : 0.0f;
        std::memcpy(frame->lsf, state->MeanLsf, sizeof frame->lsf);
        KeepGaps(frame->lsf, 45.0f);
    }
    // The first good frames after a loss return with gains 1/3, 2/3 and 1, which avoids a sudden
    // jump in level.
    if (state->CurrentGood != 0 && state->PreviousGood == 0)
        state->FadeIn = 3;
    if (state->FadeIn > 0) {
        --state->FadeIn;
        float gain = static_cast<float>(3 - state->FadeIn) / 3.0f;
        for (int k = 0; k < PV24_MAX_HARMONICS; ++k)
            frame->amplitudes[k] *= gain;
    }
    state->PreviousGood = state->CurrentGood;
    state->CurrentGood = 1;
}

// Produces one sub-frame per call. Output is written only when a block of 180 samples is complete,
// which WriteFlag tells the caller.
void Pv24Synthesise(int16_t *output, Pv24DecoderState *state)
{
    FireHook(state->PreDecode);
    Pv24Interpolate(state);
    Pv24InterpState &in = state->Interp;
    int n = std::min(HarmonicCount(in.Pitch), PV24_MAX_HARMONICS);
    // Smoothing must come before the conversion to coefficients, so that postfilter and synthesis
    // filter use the same spectrum.
    Pv24SmoothLsf(in);
    float a[PV24_LPC_ORDER + 1];
    LsfToLpc(in.Lsf, PV24_LPC_ORDER, 1.0f / PV24_RATE, a);
    Pv24Postfilter(a, in.Voicing, in.Pitch, n, in.Amplitudes);
    int length = in.SubframeLength;
    float excitation[PV24_FRAME_LENGTH] = {};
    Pv24Excite(state, excitation, length);
    Pv24SynthFilter(state, in.Lsf, excitation, length);
    uint16_t completed = Pv24OutputBlocks(state, excitation, length);
    state->CompletedBlock = completed;
    if (completed != 0) {
        std::memcpy(output, state->Blocks[completed - 1], sizeof(int16_t) * PV24_FRAME_LENGTH);
        state->WriteFlag = 1;
    } else {
        state->WriteFlag = 0;
    }
    // Saved only after Pv24Excite has used the old values. The amplitudes are stored as
    // postfiltered, so the next sub-frame glides from what was really played.
    in.PreviousPitch = in.Pitch;
    in.PreviousVoicing = in.Voicing;
    std::memcpy(in.PreviousAmplitudes, in.Amplitudes, sizeof in.PreviousAmplitudes);
    std::memcpy(in.PreviousLsf, in.Lsf, sizeof in.PreviousLsf);
    FireHook(state->PostDecode);
}
