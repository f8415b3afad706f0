// DrawTriangle of every built render mode on arbitrary vertex arrays: the
// bytes give the target's width (1 to 4096) and height, the mode, the depth
// flags, the projection's depth scale and then raw vertex floats (bit for
// bit, so NaN, infinities, huge values, zero areas and both windings all
// occur). The frame, depth buffer and masks carry guard words that must
// survive; the channels are checked by the sanitizers.
#include "fuzzbytes.h"
#include "rasterizer.h"
#include "rendertables.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t GUARD = 0xA5A5A5A5u;
constexpr size_t GUARD_WORDS = 16;

std::vector<int32_t> BuiltModes()
{
    std::vector<int32_t> modes;
    for (int32_t base : {0, 0x20, 0x40, 0x60})
        for (int32_t kind = 2; kind <= 5; ++kind)
            for (int32_t l = 0; l < 3; ++l)
                modes.push_back(base + kind * 4 + l);
    for (int32_t m : {136, 137, 168, 169, 200, 201, 232, 233, 140})
        modes.push_back(m);
    return modes;
}

struct CState
{
    SpanTarget target;
    CRasterizer rasterizer;
    int32_t width = -1;
    CState()
    {
        BuildRampTables();
        rasterizer.Init(nullptr, &target);
    }
};

bool Intact(const std::vector<uint32_t> &v)
{
    for (size_t i = 0; i < GUARD_WORDS; ++i)
        if (v[i] != GUARD || v[v.size() - 1 - i] != GUARD)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CState state;
    static const std::vector<int32_t> modes = BuiltModes();
    CByteReader in(data, size);
    const int32_t width = 1 + ((in.U8() | in.U8() << 8) & 4095);
    const int32_t height = 1 + (in.U8() & 31);
    const int32_t mode = modes[in.U8() % modes.size()];
    const uint8_t flags = in.U8();
    const float zScale = in.F32();

    std::vector<uint32_t> frame(static_cast<size_t>(width) * height + 2 * GUARD_WORDS, GUARD);
    std::vector<uint32_t> depth(frame.size(), GUARD);
    std::vector<uint32_t> mask(static_cast<size_t>(height) + 2 * GUARD_WORDS, GUARD);
    std::fill(frame.begin() + GUARD_WORDS, frame.end() - GUARD_WORDS, 0u);
    std::fill(depth.begin() + GUARD_WORDS, depth.end() - GUARD_WORDS, 0u);
    std::fill(mask.begin() + GUARD_WORDS, mask.end() - GUARD_WORDS, 0u);
    SpanTarget &t = state.target;
    t.target = frame.data() + GUARD_WORDS;
    t.depth = depth.data() + GUARD_WORDS;
    t.targetMask = mask.data() + GUARD_WORDS;
    t.targetPitch = t.depthPitch = 4 * width;
    t.width = width;
    t.height = height;
    int32_t k = 0;
    while (k < 31 && (1 << k) < width)
        ++k;
    t.blockShift = (k > 8 ? k : 8) - 5;
    t.viewCentreX = width / 2.0f;
    t.viewCentreY = height / 2.0f;
    t.viewHalfWidth = -width / 2.0f;
    t.viewHalfHeight = height / 2.0f;
    t.zNearScaled = zScale;
    if (width != state.width) {
        if (!state.rasterizer.SetLineWidth(width, height))
            return 0;
        state.width = width;
    }

    CSpanPipeline &p = *state.rasterizer.GetPipeline(mode);
    p.SetDepthWriteDisabled(flags & 1);
    p.SetDepthTestDisabled(flags & 2);
    p.Prepare();
    const int32_t stride = p.GetStride();
    std::vector<float> v(3 * static_cast<size_t>(stride));
    for (int32_t n = 0; n < 64 && !in.Empty(); ++n) {
        for (float &f : v)
            f = in.F32();
        p.DrawTriangle(v.data());
    }
    if (!Intact(frame) || !Intact(depth) || !Intact(mask))
        std::abort();
    return 0;
}
