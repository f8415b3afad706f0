#pragma once
// Value ramps and axis ramp motions. A value ramp moves a number linearly
// from 0 to an amount over its duration and reports the value and its
// change since the previous update. An axis ramp motion owns three ramps
// and turns their per-step changes into a step matrix: a rotation about
// three axes in a chosen order (kind 2), a translation (kind 3) or a
// scaling (kind 11).
//
// Ownership: the motion owns its three ramps.

#include "motion.h"

#include <cstdint>
#include <memory>

constexpr uint8_t ZANIMATION_KIND_SCALE = 11;
// The value type of a float ramp.
constexpr uint8_t ZANIMATION_RAMP_FLOAT = 6;

class CValueRampBase : public CAnimated
{
  public:
    // Plays from construction.
    CValueRampBase();

    virtual CValueRampBase *Clone() const = 0;
    virtual bool Write(CChunkStream &stream) = 0;
    virtual bool Prepare(void *) override = 0;

    void Reset(bool keep) override;
    void Rewind() override;
    // A finished ramp changes nothing more: its delta reads 0 afterwards.
    bool Step(float clock) override;
    void SetDuration(float duration) override;
    void SetDurationValue(float duration) override;

    uint8_t GetValueType() const { return FValueType; }
    // With a duration, the ramp reaches its amount this much before its end.
    void SetDelay(float ms);
    float GetDelay() const { return FDelay; }
    void SetHasDuration(uint8_t flag) { FHasDuration = flag; }
    uint8_t GetHasDuration() const { return FHasDuration; }
    void SetAxisIndex(uint32_t index) { FAxisIndex = index; }
    uint32_t GetAxisIndex() const { return FAxisIndex; }

  protected:
    uint8_t FValueType = 0;
    float FPrevious = 0.0f;
    float FValue = 0.0f;
    float FDelta = 0.0f;
    float FDelay = 0.0f;
    uint32_t FAxisIndex = 0;
    uint8_t FHasDuration = 1;
};

class CValueRamp : public CValueRampBase
{
  public:
    CValueRamp();

    // The ramp law: the value for the current position and loop.
    void Apply() override;
    CValueRampBase *Clone() const override;
    // "7452" holding "7450": axis index, amount, duration.
    bool Write(CChunkStream &stream) override;
    bool Prepare(void *) override { return true; }

    // The change since the previous update (delta set) or the value.
    float GetValue(bool delta) const { return delta ? FDelta : FValue; }
    void SetAmount(float amount) { FAmount = amount; }
    float GetAmount() const { return FAmount; }

  private:
    float FAmount = 0.0f;
};

class CAxisRampMotion : public CMotion
{
  public:
    CAxisRampMotion();
    explicit CAxisRampMotion(uint8_t kind);

    // Accepts 2, 3 and 11.
    void SetKind(uint8_t kind);
    // Codes 0 to 8 choose the axis order; higher codes are only stored.
    void SetOrder(uint8_t code);
    uint8_t GetOrder() const { return FOrder; }
    uint16_t GetAxis(int index) const { return index >= 0 && index < 3 ? FAxes[index] : 0; }

    // Null outside 0 to 2.
    CValueRamp *GetRamp(int16_t index) const;
    std::unique_ptr<CValueRamp> *GetRampSlot(int16_t index);
    // Takes the ramp (the previous one is deleted) and hands it the
    // motion's loop settings; other indices leave the ramp to the caller.
    void SetRamp(CValueRamp *ramp, int16_t index);
    void CopyClockToRamps();
    float GetLongestDuration() const;

    void Apply() override;
    void Reset(bool keep) override;
    void Rewind() override;
    bool Step(float clock) override;
    void JumpTo(float time) override;
    void SetLoopForever(uint8_t flag) override;
    void SetLoopCount(int32_t count) override;
    void SetPingPong(uint8_t flag) override;
    // Reaches the ramps only; the motion keeps its own duration.
    void SetDuration(float duration) override;
    // Stretches the ramps in proportion and takes the offered length.
    void SetDurationValue(float duration) override;

    CMotion *Clone() const override;
    bool Write(CChunkStream &stream) override;

    // The mode word of a move or rotate started by the node.
    uint32_t Mode = 0;

  private:
    uint16_t FAxes[3] = {0, 1, 2};
    uint8_t FOrder = 0;
    CVector3 FPreviousScale{1.0f, 1.0f, 1.0f};
    std::unique_ptr<CValueRamp> FRamps[3];
};
