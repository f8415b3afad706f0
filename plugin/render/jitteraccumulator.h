#pragma once
// Progressive anti-aliasing of a still picture: each frame is rendered with
// the camera shifted by a different sub-pixel offset from a fixed table, the
// frames are summed per channel and the frame is overwritten with the
// running average before it is shown. After the unshifted first frame and
// 224 shifted ones the average is complete and is shown unchanged from then
// on; the display restarts the sequence when the picture changes.

#include <cstdint>
#include <memory>

constexpr int32_t ZRENDER_JITTER_SAMPLES = 224;

class CJitterAccumulator
{
  public:
    CJitterAccumulator();
    virtual ~CJitterAccumulator();
    CJitterAccumulator(const CJitterAccumulator &) = delete;
    CJitterAccumulator &operator=(const CJitterAccumulator &) = delete;

    // The frame to read and overwrite (pixels 0x00RRGGBB); a new size drops
    // the sums and restarts the sequence.
    void SetFrame(uint32_t *frame, int32_t width, int32_t height, int32_t pitch);
    // Folds the frame into the sums and rewrites it with the average. False,
    // with the sums released, when the frame description is missing.
    bool Accumulate();
    void Restart() { FCount = 0; }

    // The sub-pixel shift for frame k of the sequence, in pixels. Past the
    // table (the count stops one beyond it) the frame is not shifted.
    void GetOffset(int32_t k, float *dx, float *dy) const;
    uint32_t GetWeight(int32_t k) const { return FWeight[k]; }
    int32_t GetCount() const { return FCount; }
    bool IsComplete() const { return FComplete != 0; }
    bool HasSums() const { return FSums != nullptr; }

  private:
    void WriteAverage(uint16_t *sums, uint32_t *pixel, uint32_t weight) const;

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint32_t *FFrame = nullptr;
    int32_t FPitch = 0;
    int32_t FCount = 0;
    std::unique_ptr<uint16_t[]> FSums;
    int32_t FSampleCount = ZRENDER_JITTER_SAMPLES;
    uint8_t FComplete = 0;
    float FOffset[ZRENDER_JITTER_SAMPLES + 1][2];
    uint32_t FWeight[ZRENDER_JITTER_SAMPLES + 1];
};
