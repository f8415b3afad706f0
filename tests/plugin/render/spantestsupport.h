/*
 * Gives a test memory to draw into and a stage that logs what it is handed. The pointers in the
 * target aim 64 words into each vector, so writes that stray past either end land in filler, which
 * GuardsIntact compares after drawing. Those pointers refer to the object's own vectors, so a
 * copied CSpanTestTarget would still draw into the original.
 */
#pragma once
// A small render target with guard words around its frame and depth buffer,
// and a recording stage, for the span pipeline and stage tests.

#include "rendertables.h"
#include "spanpipeline.h"

#include <cstring>
#include <vector>

constexpr uint32_t SPAN_GUARD = 0xDEADBEEFu;
constexpr int32_t SPAN_GUARD_WORDS = 64;

struct CSpanTestTarget
{
    int32_t width, height;
    std::vector<uint32_t> frame, depth, mask;
    SpanTarget target;

    CSpanTestTarget(int32_t w, int32_t h, int32_t blockShift = 3)
        : width(w), height(h), frame(static_cast<size_t>(w) * h + 2 * SPAN_GUARD_WORDS, SPAN_GUARD),
          depth(static_cast<size_t>(w) * h + 2 * SPAN_GUARD_WORDS, SPAN_GUARD),
          mask(h + 2 * SPAN_GUARD_WORDS, 0)
    {
        std::fill(frame.begin() + SPAN_GUARD_WORDS, frame.end() - SPAN_GUARD_WORDS, 0u);
        std::fill(depth.begin() + SPAN_GUARD_WORDS, depth.end() - SPAN_GUARD_WORDS, 0u);
        target.target = frame.data() + SPAN_GUARD_WORDS;
        // Pitches count bytes while Pixel and Depth step in words: a width of 16 gives a pitch of
        // 64 but a row step of 16.
        target.targetPitch = 4 * w;
        target.depth = depth.data() + SPAN_GUARD_WORDS;
        target.depthPitch = 4 * w;
        target.targetMask = mask.data() + SPAN_GUARD_WORDS;
        target.blockShift = blockShift;
        target.width = w;
        target.height = h;
        // Device coordinates are screen coordinates; depth 1 is 2^20.
        target.viewHalfWidth = 1;
        target.viewHalfHeight = 1;
        target.zNearScaled = 1048576.0f;
    }
    uint32_t &Pixel(int32_t x, int32_t y) { return target.target[y * width + x]; }
    uint32_t &Depth(int32_t x, int32_t y) { return target.depth[y * width + x]; }
    // Works inwards from both ends: i = 0 tests the outermost words, i = 63 the two that touch the
    // picture. Mask guards are zero, not SPAN_GUARD.
    bool GuardsIntact() const
    {
        for (int32_t i = 0; i < SPAN_GUARD_WORDS; ++i)
            if (frame[i] != SPAN_GUARD || frame[frame.size() - 1 - i] != SPAN_GUARD ||
                depth[i] != SPAN_GUARD || depth[depth.size() - 1 - i] != SPAN_GUARD || mask[i] != 0 ||
                mask[mask.size() - 1 - i] != 0)
                return false;
        return true;
    }
};

// Channel scratch of the rasteriser's shape: 8 × (width + 128) words.
struct CSpanTestChannels
{
    // Must stay declared before base, which is initialised from its data pointer. The slots start
    // null.
    std::vector<uint32_t> scratch;
    uint32_t *base;
    uint32_t *slots[8] = {};
    explicit CSpanTestChannels(int32_t width)
        : scratch(8 * (static_cast<size_t>(width) + 128)), base(scratch.data())
    {
    }
};

// Records every batch it runs over.
class CRecordingStage : public CSpanStage
{
  public:
    struct Batch
    {
        int32_t spans;
        int32_t pixels;
    };
    std::vector<Batch> batches;
    std::vector<std::vector<int32_t>> records;
    void Process(int32_t spanCount, const int32_t *rec) override
    {
        int32_t pixels = 0;
        // Records lie end to end: word 0 adds to the pixel total, and word 1 is the record's
        // length in words, used for both the copy and the step.
        for (int32_t i = 0; i < spanCount; ++i) {
            pixels += rec[0];
            records.emplace_back(rec, rec + rec[1]);
            rec += rec[1];
        }
        batches.push_back({spanCount, pixels});
    }
    uint32_t GetRequirements(int32_t &vertexFloats) override
    {
        vertexFloats = 0;
        return 1;
    }
};
