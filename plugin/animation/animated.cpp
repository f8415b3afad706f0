/*
 * Turns an external clock into a position inside a pass and puts it into effect through the
 * virtual Apply. Step moves the position by the difference to the last clock, then applies it,
 * wraps it into further passes, or clamps it and marks the animation finished. JumpTo follows
 * similar range rules without a clock. An attached sound replaces both the clock and the pass
 * length, except in free running. Rewind and CopyTo load the remaining loop count; Play leaves it
 * as it is.
 */
#include "animated.h"

#include <cmath>

namespace {
constexpr int32_t ZANIMATION_MAX_WRAPS = 1024;
}

void CAnimated::Reset(bool keep)
{
    if (keep)
        return;
    // A negative last clock means that no clock was seen yet: the next Step that runs takes its
    // clock as the start and gets a delta of 0. Play state, speed and remaining loops survive this
    // reset.
    FLastClock = -1.0f;
    FElapsed = 0.0f;
    FPosition = 0.0f;
    FDelta = 0.0f;
    FInvalid = 0;
}

void CAnimated::Rewind()
{
    FPlaying = 0;
    FPaused = 0;
    FSpeed = 1.0f;
    FLastClock = -1.0f;
    FElapsed = 0.0f;
    FPosition = 0.0f;
    FDelta = 0.0f;
    FRemainingLoops = FLoopCount;
    FInvalid = 0;
}

void CAnimated::NextPass()
{
    Reset(true);
    if (!FLoopForever)
        --FRemainingLoops;
    if (FPingPong)
        FlipSpeed();
}

void CAnimated::Wrap(float length)
{
    for (int32_t wraps = 0; FPosition > length || FPosition < 0.0f; ++wraps) {
        // A clock jump of many passes (or one that a float cannot step
        // through) folds the rest at once instead of looping without end.
        if (wraps == ZANIMATION_MAX_WRAPS) {
            // fmod keeps the sign, so -250 in a length of 1000 stays -250 and becomes 750 after
            // the addition. This shortcut applies once and counts no further loops.
            FPosition = std::fmod(FPosition, length);
            if (FPosition < 0.0f)
                FPosition += length;
            Apply();
            return;
        }
        // The part beyond the edge is carried into the next pass. With length 1000 and position
        // 1250 the overshoot is 250: a forward pass continues at 250, while ping-pong flips the
        // direction in NextPass and continues at 1000 - 250 = 750. The new position therefore has
        // to be computed after NextPass.
        const float overshoot = FPosition > length ? FPosition - length : -FPosition;
        NextPass();
        FPosition = FSpeed <= 0.0f ? length - overshoot : overshoot;
        Apply();
    }
}

bool CAnimated::Step(float clock)
{
    if (FInvalid)
        return false;
    // Paused or stopped is not finished, so the caller still gets true.
    if (!FPlaying)
        return true;
    // Free running has no pass: the position is the elapsed time, and neither length nor loops can
    // end it.
    if (FFreeRunning) {
        if (FLastClock < 0.0f)
            FLastClock = clock;
        else if (FLastClock == clock)
            return true;
        FDelta = clock - FLastClock;
        FLastClock = clock;
        FElapsed += FDelta;
        FPosition = FElapsed;
        Apply();
        return true;
    }
    float length = GetDuration();
    if (FSound) {
        if (!FSound->IsPlaying()) {
            // Stop comes first because its Reset(false) clears the mark that Invalidate sets.
            Stop();
            Invalidate();
            return false;
        }
        clock = static_cast<float>(FSound->GetPosition());
        length = FSoundLength;
        FPosition = clock;
    }
    if (FLastClock < 0.0f)
        FLastClock = clock;
    else if (FLastClock == clock)
        return true;
    FDelta = clock - FLastClock;
    FLastClock = clock;
    FElapsed += FDelta;

    if (length == 0.0f) {
        FPosition = 0.0f;
        Apply();
        // The count includes the current pass, so below 2 means that this is the last one: a loop
        // count of 3 runs down to 2 and 1 and ends with the third pass.
        if (!FLoopForever && FRemainingLoops < 2) {
            Invalidate();
            return false;
        }
        NextPass();
        return true;
    }
    if (!FSound)
        FPosition += FDelta * FSpeed;
    if (FPosition >= 0.0f && FPosition <= length) {
        Apply();
        return true;
    }
    if (!FLoopForever && FRemainingLoops < 2) {
        // The last pass ends exactly on its edge, the start when running backwards, and is applied
        // before the finished mark is set.
        FPosition = FSpeed <= 0.0f ? 0.0f : length;
        Apply();
        Invalidate();
        return false;
    }
    Wrap(length);
    return true;
}

void CAnimated::JumpTo(float time)
{
    // A jump sets the time fields outright but leaves the last clock alone. Past the end of the
    // last pass it only clamps; it does not mark the animation finished.
    FDelta = time;
    FElapsed = time;
    FPosition = time;
    const float length = GetDuration();
    if (length == 0.0f) {
        FPosition = 0.0f;
        Apply();
        if (FLoopForever) {
            Reset(true);
        } else if (FRemainingLoops > 1) {
            Reset(true);
            --FRemainingLoops;
        }
        return;
    }
    if (FPosition >= 0.0f && FPosition <= length) {
        Apply();
        return;
    }
    if (!FLoopForever && FRemainingLoops < 2) {
        FPosition = FSpeed <= 0.0f ? 0.0f : length;
        Apply();
        return;
    }
    Wrap(length);
}

void CAnimated::Play()
{
    if (!FPaused) {
        // Only a fresh start reads the sound length and resets the times; a resume after Pause
        // keeps both.
        FSoundLength = FSound ? static_cast<float>(FSound->GetLength()) : 0.0f;
        Reset(false);
    }
    FPaused = 0;
    FPlaying = 1;
    if (FSound) {
        FSound->SetTracked(true);
        FSound->SetLoopForever(FLoopForever);
        FSound->SetLoopCount(static_cast<uint32_t>(FLoopCount));
        if (CSoundManager *manager = FSound->GetManager())
            manager->Play(FSound);
    }
}

void CAnimated::Pause()
{
    FPlaying = 0;
    FPaused = 1;
}

void CAnimated::Stop()
{
    FPlaying = 0;
    FPaused = 0;
    if (FSound && FSound->IsPlaying()) {
        if (CSoundManager *manager = FSound->GetManager())
            manager->Stop(FSound);
    }
    Reset(false);
}

void CAnimated::SetSound(CSoundResource *sound)
{
    FSound = sound;
    if (sound && sound->GetName())
        FSoundName = std::string(sound->GetName());
    else
        FSoundName.reset();
}

void CAnimated::SetSoundName(const char *name)
{
    if (name)
        FSoundName = std::string(name);
    else
        FSoundName.reset();
}

void CAnimated::CopyTo(CAnimated &other) const
{
    // The copy starts with its full loop count, however many passes this one has used up. The
    // play, pause and free-running flags are not copied.
    other.FRemainingLoops = FLoopCount;
    other.FLoopForever = FLoopForever;
    other.FPingPong = FPingPong;
    other.FLoopCount = FLoopCount;
    other.FDuration = FDuration;
    other.FSpeed = 1.0f;
    other.FLastClock = -1.0f;
    other.FElapsed = 0.0f;
    other.FPosition = 0.0f;
    other.FDelta = 0.0f;
    // SetSound stores the name as well, so the name alone is copied only when no sound is
    // attached.
    if (FSound)
        other.SetSound(FSound);
    else if (FSoundName)
        other.SetSoundName(FSoundName->c_str());
    other.FSoundLength = FSoundLength;
}
