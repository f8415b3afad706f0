/*
 * Turns decoded spectra into samples, or invents samples when a frame is lost. SynthesiseAcFrame
 * is steered by LostFrames: at 0 it rebuilds the spectrum and passes it through TransformFrame,
 * otherwise it calls one of the two concealment routines and counts the frame in ConcealedFrames.
 * Overlap carries the second half of the last window from frame to frame; after concealment it
 * holds plain synthetic signal instead, which MergeOverlap converts before the next real frame.
 * LastType tells concealment which slope the last real window ended with. The output buffer must
 * still contain the previous frame when the first loss is concealed.
 */
#include "acsynthesis.h"

#include "acspectrum.h"
#include "speechfft.h"

#include <cmath>

namespace {

// A rising slope of Length values. Right slopes read the same table backwards, which makes the two
// sides of an overlap match.
struct Slope
{
    const float *Table;
    int Length;
};

Slope LongSlope(const AcDecoder &s)
{
    return {s.LongSlope.data(), s.Geometry.N};
}

Slope MediumSlope(const AcDecoder &s)
{
    return {s.MediumSlope.data(), s.Geometry.M};
}

Slope ShortSlope(const AcDecoder &s)
{
    return {s.ShortTable.data(), s.Geometry.S / 2};
}

// Together with RightSlope this defines the window types: 1 goes from long to short, 4 from short
// to medium, 7 from medium to short, and 2 and 8 keep short and medium slopes on both sides.
// Aliasing cancels only if a window's left slope equals the right slope of the one before.
Slope LeftSlope(int type, const AcDecoder &s)
{
    switch (type) {
    case 2:
    case 3:
    case 4:
        return ShortSlope(s);
    case 5:
    case 7:
    case 8:
        return MediumSlope(s);
    default:
        return LongSlope(s);
    }
}

Slope RightSlope(int type, const AcDecoder &s)
{
    switch (type) {
    case 1:
    case 2:
    case 7:
        return ShortSlope(s);
    case 4:
    case 6:
    case 8:
        return MediumSlope(s);
    default:
        return LongSlope(s);
    }
}

int ClassLength(int cls, const AcDecoder &s)
{
    return cls == AC_CLASS_LONG ? s.Geometry.N : (cls == AC_CLASS_MEDIUM ? s.Geometry.M : s.Geometry.S);
}

// After concealment the synthetic overlap is folded into the aliasing the
// new frame's left slope expects.
void MergeOverlap(int windowType, AcDecoder *s)
{
    int n = s->Geometry.N;
    const float *shape;
    // The cases follow LeftSlope, but the shapes chosen here span all N samples, as the synthetic
    // overlap does.
    switch (windowType) {
    case 2:
    case 3:
    case 4:
        shape = s->ShapeB.data();
        break;
    case 5:
    case 7:
    case 8:
        shape = s->ShapeA.data();
        break;
    default:
        shape = s->LongSlope.data();
        break;
    }
    for (int c = 0; c < s->Geometry.Channels; ++c) {
        float *prev = s->Overlap.data() + c * n;
        for (int i = 0; i < n; ++i)
            prev[i] *= shape[n - 1 - i];
        // The second half of an inverse MDCT is symmetric about its middle, so both mirrored
        // samples receive the same sum. Windowing before and after imitates analysis and
        // synthesis.
        for (int k = 0; k < n / 2; ++k) {
            float sum = prev[k] + prev[n - 1 - k];
            prev[k] = sum;
            prev[n - 1 - k] = sum;
        }
        for (int i = 0; i < n; ++i)
            prev[i] *= shape[n - 1 - i];
    }
}

void TransformBlocks(AcScratchArena *arena, const float *x, float *out, float *prev, int windowType, int cls,
                     AcDecoder *s)
{
    int n = s->Geometry.N;
    int length = ClassLength(cls, *s);
    float *y = ArenaFloats(arena, static_cast<uint32_t>(2 * length));
    if (cls == AC_CLASS_LONG) {
        Imdct(arena, x, y, cls, *s);
        OverlapAdd(y, out, prev, n, windowType, *s);
    } else {
        int blocks = cls == AC_CLASS_MEDIUM ? s->Config->MediumBlocks : s->Config->ShortBlocks;
        // The run of shorter blocks is centred on the frame boundary overlap. With N = 256 and a
        // length of 32, d is 112: the first 112 samples come from the old overlap alone.
        int d = (n - length) / 2;
        CopyWords(d, prev, out);
        for (int b = 0; b < blocks; ++b) {
            // Inner boundaries join equal blocks, so they use symmetric windows. Only the first
            // medium block after short slopes and the last one before them need a mixed type.
            int type = cls == AC_CLASS_SHORT ? 2 : 8;
            if (cls == AC_CLASS_MEDIUM && b == 0 && windowType == 4)
                type = 4;
            if (cls == AC_CLASS_MEDIUM && b == blocks - 1 && windowType == 7)
                type = 7;
            Imdct(arena, x + b * length, y, cls, *s);
            // prev + d serves as the overlap between consecutive blocks. The last block writes up
            // to d samples past the frame, so out needs n + d writable values. With several
            // channels this spills into the next channel's area, which is why channels are
            // processed in ascending order.
            OverlapAdd(y, out + d + b * length, prev + d, length, type, *s);
        }
        // The spilled samples belong to the next frame and move to the front of the overlap. The
        // last block's own overlap already sits at d, and nothing follows it.
        CopyWords(d, out + n, prev);
        for (int i = d + length; i < n; ++i)
            prev[i] = 0.0f;
    }
    ArenaPopFloats(arena, static_cast<uint32_t>(2 * length));
}

} // namespace

void Imdct(AcScratchArena *arena, const float *x, float *y, int cls, const AcDecoder &s)
{
    int length = ClassLength(cls, s);
    int half = length / 2;
    const float *pre = s.ImdctPre[cls].data();
    const float *post = s.ImdctPost[cls].data();
    float *z = ArenaFloats(arena, static_cast<uint32_t>(length));
    float *u = ArenaFloats(arena, static_cast<uint32_t>(length));
    // A DCT-IV through a half-length complex FFT, then unfolded into 2L values.
    for (int k = 0; k < half; ++k) {
        // Even coefficients from the front are paired with odd ones from the back to form complex
        // inputs. half must be a power of two for the FFT below.
        float re = x[2 * k], im = x[length - 1 - 2 * k];
        z[2 * k] = re * pre[2 * k] - im * pre[2 * k + 1];
        z[2 * k + 1] = re * pre[2 * k + 1] + im * pre[2 * k];
    }
    ComplexFft(z, AcLog2(half), FFT_FORWARD);
    float scale = static_cast<float>(std::sqrt(2.0 / length));
    for (int k = 0; k < half; ++k) {
        float re = z[2 * k] * post[2 * k] - z[2 * k + 1] * post[2 * k + 1];
        float im = z[2 * k] * post[2 * k + 1] + z[2 * k + 1] * post[2 * k];
        u[2 * k] = re * scale;
        u[length - 1 - 2 * k] = -im * scale;
    }
    // For L = 4 the values u0..u3 unfold to u2, u3, -u3, -u2, -u1, -u0, -u0, -u1. The first half
    // is antisymmetric and the second symmetric, and the folding in the concealment code relies on
    // exactly this.
    for (int i = 0; i < half; ++i)
        y[i] = u[i + half];
    for (int i = half; i < 3 * half; ++i)
        y[i] = -u[3 * half - 1 - i];
    for (int i = 3 * half; i < 2 * length; ++i)
        y[i] = -u[i - 3 * half];
    ArenaPopFloats(arena, static_cast<uint32_t>(length));
    ArenaPopFloats(arena, static_cast<uint32_t>(length));
}

void OverlapAdd(const float *y, float *out, float *prev, int length, int windowType, const AcDecoder &s)
{
    Slope left = LeftSlope(windowType, s);
    Slope right = RightSlope(windowType, s);
    // The slope is centred in the block; before it the window is 0 and after it 1. With a length
    // of 256 and a slope of 16, samples 0..119 are pure overlap, 120..135 are faded in and the
    // rest are added in full.
    int start = length / 2 - left.Length / 2;
    for (int i = 0; i < start; ++i)
        out[i] = prev[i];
    for (int i = start; i < start + left.Length; ++i)
        out[i] = prev[i] + y[i] * left.Table[i - start];
    for (int i = start + left.Length; i < length; ++i)
        out[i] = prev[i] + y[i];
    // The falling side mirrors this. It may start only after out is complete, because it
    // overwrites the overlap that was just read.
    int end = length / 2 - right.Length / 2;
    for (int i = 0; i < end; ++i)
        prev[i] = y[length + i];
    for (int i = end; i < end + right.Length; ++i)
        prev[i] = y[length + i] * right.Table[right.Length - 1 - (i - end)];
    for (int i = end + right.Length; i < length; ++i)
        prev[i] = 0.0f;
}

void TransformFrame(AcScratchArena *arena, const float *coefficients, int windowType, int cls, float *output,
                    AcDecoder *s)
{
    if (s->ConcealedFrames != 0) {
        // The merge needs the new window type and has to precede the overlap-add. The counter is
        // cleared only now, since LSP decoding consulted it earlier in the frame.
        MergeOverlap(windowType, s);
        s->ConcealedFrames = 0;
    }
    s->LastType = windowType;
    int n = s->Geometry.N;
    for (int c = 0; c < s->Geometry.Channels; ++c)
        TransformBlocks(arena, coefficients + c * n, output + c * n, s->Overlap.data() + c * n, windowType,
                        cls, s);
}

void ConcealFirstLoss(AcScratchArena *arena, float *output, AcDecoder *s)
{
    const AcGeometry &g = s->Geometry;
    int n = g.N;
    int windowLength = g.ConcealLength;
    int h = (windowLength - 1) / 2;
    const float *shape;
    // The cases follow RightSlope, as the synthetic frame must complete the falling side of the
    // last real window.
    switch (s->LastType) {
    case 1:
    case 2:
    case 7:
        shape = s->ShapeB.data();
        break;
    case 4:
    case 6:
    case 8:
        shape = s->ShapeA.data();
        break;
    default:
        shape = s->LongSlope.data();
        break;
    }
    float *segment = ArenaFloats(arena, static_cast<uint32_t>(windowLength));
    float *f = ArenaFloats(arena, static_cast<uint32_t>(n + 2));
    float *power = ArenaFloats(arena, static_cast<uint32_t>(n / 2 + 2));
    float *peaks = ArenaFloats(arena, static_cast<uint32_t>(n / 2 + 1));
    float *synthetic = ArenaFloats(arena, static_cast<uint32_t>(n));
    float gain = 0.0f;
    for (int c = 0; c < g.Channels; ++c) {
        float *out = output + c * n;
        float *prev = s->Overlap.data() + c * n;
        // The segment joins the last h output samples to the first h + 1 overlap values, so it is
        // centred on the frame boundary. These reads must come before out and prev are
        // overwritten.
        CopyWords(h, out + n - h, segment);
        CopyWords(h + 1, prev, segment + h);
        MultiplyVectors(windowLength, segment, s->ConcealWindow.data(), segment);
        ZeroFloats(n + 2, f);
        // The centre goes to index 0 and the earlier samples wrap round to the end, so phases
        // refer to the frame boundary. f has n + 2 values to hold n/2 + 1 complex bins.
        CopyWords(h + 1, segment + h, f);
        CopyWords(h, segment, f + n - h);
        RealFft(f, g.Log2N, FFT_FORWARD);
        // Peaks and gain are found in the first channel only and reused for the others, which
        // keeps the same bins in all channels.
        if (c == 0) {
            for (int k = 0; k <= n / 2; ++k)
                power[k] = f[2 * k] * f[2 * k] + f[2 * k + 1] * f[2 * k + 1];
            // Mirrors the spectrum past its last bin, so the peak test at n/2 has a right-hand
            // neighbour.
            power[n / 2 + 1] = power[n / 2 - 1];
            int count = 0;
            peaks[0] = power[0] > power[1] ? 1.0f : 0.0f;
            for (int k = 1; k <= n / 2; ++k)
                peaks[k] = power[k] > power[k - 1] && power[k] > power[k + 1] ? 1.0f : 0.0f;
            for (int k = 0; k <= n / 2; ++k)
                count += peaks[k] != 0.0f ? 1 : 0;
            // A history without a spectral peak (silence, a flat spectrum)
            // has nothing to extend: the synthetic frame is silent.
            gain = count > 0 ? 0.25f / static_cast<float>(count) : 0.0f;
        }
        // Only the peak bins survive, leaving a sum of sinusoids that repeats with period n.
        for (int k = 0; k <= n / 2; ++k) {
            if (peaks[k] == 0.0f) {
                f[2 * k] = 0.0f;
                f[2 * k + 1] = 0.0f;
            }
        }
        InverseRealFft(f, g.Log2N, FFT_NO_SCALE);
        for (int i = 0; i < n; ++i)
            synthetic[i] = gain * f[i];
        float *folded = f;
        for (int i = 0; i < n; ++i)
            folded[i] = synthetic[i] * shape[i];
        // The pair is folded to opposite signs, the aliasing of a window's first half: 3 and 1
        // become 2 and -2. The second line relies on folded[k] already being updated. After the
        // second windowing below it can be added to the real overlap.
        for (int k = 0; k < n / 2; ++k) {
            folded[k] = folded[k] - folded[n - 1 - k];
            folded[n - 1 - k] = -folded[k];
        }
        for (int i = 0; i < n; ++i)
            out[i] = folded[i] * shape[i] + prev[i];
        // The unwindowed signal is stored because its period is n: it also serves as the next
        // frame if that is lost, or as input to MergeOverlap.
        CopyWords(n, synthetic, prev);
    }
    ArenaPopFloats(arena, static_cast<uint32_t>(n));
    ArenaPopFloats(arena, static_cast<uint32_t>(n / 2 + 1));
    ArenaPopFloats(arena, static_cast<uint32_t>(n / 2 + 2));
    ArenaPopFloats(arena, static_cast<uint32_t>(n + 2));
    ArenaPopFloats(arena, static_cast<uint32_t>(windowLength));
}

void ConcealFurtherLoss(float *output, AcDecoder *s)
{
    int n = s->Geometry.N;
    for (int c = 0; c < s->Geometry.Channels; ++c) {
        float *out = output + c * n;
        float *prev = s->Overlap.data() + c * n;
        // The second and third losses repeat the stored period unchanged. The fourth fades it out
        // and clears the overlap, so later losses and the next real frame start from silence.
        if (s->LostFrames <= 3) {
            CopyWords(n, prev, out);
        } else if (s->LostFrames == 4) {
            for (int i = 0; i < n; ++i)
                out[i] = prev[i] * s->LongSlope[static_cast<size_t>(n - 1 - i)];
            ZeroFloats(n, prev);
        } else {
            ZeroFloats(n, out);
        }
    }
}

void SynthesiseAcFrame(AcScratchArena *arena, const AcFrameParams &params, float *output, AcDecoder *s)
{
    if (s->LostFrames == 0) {
        int n = s->Geometry.N;
        // The buffer is cleared because the vectors set only the positions that their interleave
        // table names. Its size limits channels times N to 4096.
        float *coefficients = ArenaFloats(arena, 4096);
        ZeroFloats(s->Geometry.Channels * n, coefficients);
        RebuildSpectralVectors(params, coefficients, *s);
        DecodeFrameParameters(arena, params, coefficients, s);
        TransformFrame(arena, coefficients, static_cast<int>(params.WindowType),
                       static_cast<int>(params.BlockClass), output, s);
        ArenaPopFloats(arena, 4096);
        return;
    }
    if (s->LostFrames == 1)
        ConcealFirstLoss(arena, output, s);
    else
        ConcealFurtherLoss(output, s);
    // Counted after the concealment; the next good frame uses the number to weaken LSP prediction
    // and to trigger MergeOverlap.
    s->ConcealedFrames += 1;
}
