#pragma once
// The arcball motion: turns and moves an object with the mouse. Each drag
// step becomes an increment by the mode of the held button; after a real
// drag the object keeps spinning with the last rotation and slows linearly
// to rest over the spin time.
//
// The mouse calls may come from another thread than Apply: every field they
// share is read and written under the motion's lock.

#include "lock.h"
#include "motion.h"
#include "vector3.h"

#include <cstdint>

class CMotionWorld;

// Button codes of the world's mouse input.
constexpr uint32_t ZANIMATION_BUTTON_LEFT = 2;
constexpr uint32_t ZANIMATION_BUTTON_RIGHT = 1;
constexpr uint32_t ZANIMATION_BUTTON_MIDDLE = 4;

class CArcballMotion : public CMotion
{
  public:
    CArcballMotion();

    void BeginDrag(int32_t x, int32_t y);
    void Drag(const CMotionWorld *world, int32_t dx, int32_t dy, uint32_t button);
    void EndDrag(int32_t x, int32_t y);
    void SetSpinTime(float ms) { FSpinTime = ms; }
    float GetSpinTime() const { return FSpinTime; }

    void Apply() override;
    using CMotion::Apply;
    void Reset(bool keep) override;
    void SetDurationValue(float duration) override { SetDuration(duration); }
    CMotion *Clone() const override;
    // "7443", "7472", then the common chunks.
    bool Write(CChunkStream &stream) override;

    bool IsSpinning() const { return FSpinning != 0; }
    float GetAngle() const { return FAngle; }
    CVector3 GetAxis() const { return FAxis; }

    uint8_t ModeLeft = 3;
    uint8_t ModeRight = 6;
    uint8_t ModeMiddle = 7;
    CVector3 Speed{100, 100, 100};
    CVector3 SecondSpeed{100, 100, 100};
    uint8_t SpinEnabled = 1;
    uint8_t KeepTranslation = 0;
    uint8_t ExtraFlag = 0;

  private:
    CMatrix4 Increment(uint8_t mode, float dx, float dy, float k);

    CMatrix4 FLastDrag;
    CLock FLock;
    CMatrix4 FPending;
    float FAngle = 0.0f;
    CVector3 FAxis{0, 0, 1};
    uint8_t FSpinning = 0;
    int32_t FDragStartX = 0;
    int32_t FDragStartY = 0;
    float FSpinTime = 2000.0f;
    float FSpinStart = -1.0f;
    float FSpinAngle = 0.0f;
    uint8_t FDirty = 0;
};
