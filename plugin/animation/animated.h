#pragma once
// The time base of everything that plays over time in a world: play state,
// position inside the animation, loops and ping-pong, speed, and an optional
// sound whose playback position then drives the clock. All times are
// milliseconds. Derived classes put a position into effect in Apply.
//
// Ownership: the sound is not owned; the sound name is.

#include "soundresource.h"

#include <cstdint>
#include <optional>
#include <string>

class CAnimated
{
  public:
    CAnimated() = default;
    CAnimated(const CAnimated &) = delete;
    CAnimated &operator=(const CAnimated &) = delete;
    virtual ~CAnimated() = default;

    // Puts the current position into effect.
    virtual void Apply() {}
    // Keep false restarts the time fields; keep true is a new pass, which
    // derived classes restart their own state for.
    virtual void Reset(bool keep);
    // Back to a fresh stopped state with the full loop count.
    virtual void Rewind();
    // Marks the animation finished.
    virtual void Invalidate() { FInvalid = 1; }
    // Advances to the clock; false once finished.
    virtual bool Step(float clock);
    virtual bool Prepare(void *) { return true; }
    virtual void JumpTo(float time);
    virtual void Play();
    virtual void Pause();
    virtual void Stop();
    virtual void SetLoopForever(uint8_t flag) { FLoopForever = flag; }
    virtual void SetLoopCount(int32_t count) { FLoopCount = count; }
    virtual void SetPingPong(uint8_t flag) { FPingPong = flag; }
    virtual float GetDuration() const { return FDuration; }
    virtual void SetDuration(float duration) { FDuration = duration; }
    // A length offered from outside (an action's value, a sound).
    virtual void SetDurationValue(float duration) { FDuration = duration; }

    CSoundResource *GetSound() const { return FSound; }
    const std::optional<std::string> &GetSoundName() const { return FSoundName; }
    // Stores the sound and copies its name; null clears both.
    void SetSound(CSoundResource *sound);
    void SetSoundName(const char *name);
    bool IsInvalid() const { return FInvalid != 0; }
    bool IsPlaying() const { return FPlaying != 0; }
    bool IsPaused() const { return FPaused != 0; }
    void CopyTo(CAnimated &other) const;

    uint8_t GetLoopForever() const { return FLoopForever; }
    uint8_t GetPingPong() const { return FPingPong; }
    int32_t GetLoopCount() const { return FLoopCount; }
    int32_t GetRemainingLoops() const { return FRemainingLoops; }
    float GetSpeed() const { return FSpeed; }
    float GetPosition() const { return FPosition; }
    float GetElapsed() const { return FElapsed; }
    float GetDelta() const { return FDelta; }
    void SetFreeRunning(uint8_t flag) { FFreeRunning = flag; }
    uint8_t GetFreeRunning() const { return FFreeRunning; }

  private:
    // One new pass: Reset(true), a loop counted, the direction flipped in
    // ping-pong.
    void NextPass();
    // Wraps an out-of-range position into the pass, applying once per wrap.
    void Wrap(float length);
    void FlipSpeed() { FSpeed = FSpeed <= 0.0f ? 1.0f : -1.0f; }

    uint8_t FLoopForever = 0;
    uint8_t FPingPong = 0;
    int32_t FLoopCount = 1;
    float FSpeed = 1.0f;
    float FLastClock = -1.0f;
    float FElapsed = 0.0f;
    float FPosition = 0.0f;
    float FDelta = 0.0f;
    int32_t FRemainingLoops = 0;
    float FDuration = 0.0f;
    float FSoundLength = 0.0f;
    uint8_t FInvalid = 0;
    uint8_t FPlaying = 0;
    uint8_t FPaused = 0;
    uint8_t FFreeRunning = 0;
    TNodeLink<CSoundResource> FSound;
    std::optional<std::string> FSoundName;
};
