/*
 * Drives an animated object with hand-picked clock values and checks the positions it passes on,
 * along with what Step returns. CRecorder overrides Apply to log each position, so the log shows
 * both the values and how often one step applied. The first Step after Play sets the clock's
 * origin, so later positions are measured from it. In the last test a CTestPlayer supplies the
 * position through a sound, and the clock argument loses its effect.
 */
#include "animated.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Records every position it is asked to apply.
class CRecorder : public CAnimated
{
  public:
    // Reads the position at the moment of the call, so a step that wraps several times leaves one
    // entry per wrap.
    void Apply() override { Applied.push_back(GetPosition()); }
    void Reset(bool keep) override
    {
        CAnimated::Reset(keep);
        if (keep)
            ++Passes;
    }
    std::vector<float> Applied;
    // Goes up on Reset(true) only, so resets made with false stay out of the count.
    int Passes = 0;
};

// A player whose position a test sets.
class CTestPlayer : public CSoundPlayer
{
  public:
    CTestPlayer() : CSoundPlayer(nullptr) {}
    uint32_t GetLength() const override { return 2000; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint32_t GetPosition() const override { return Position; }
    bool Play(uint32_t, uint32_t) override
    {
        ++Plays;
        return true;
    }
    void Stop() override { ++Stops; }
    uint32_t Position = 0;
    int Plays = 0;
    int Stops = 0;
};

} // namespace

TEST(Animated, FirstStepRecordsTheClockAndSameClockDoesNothing)
{
    CRecorder a;
    a.SetDuration(1000);
    a.Play();
    // The first step after Play stores 5000 as the origin and applies 0; the later clock 5250 then
    // gives 5250 - 5000 = 250.
    EXPECT_TRUE(a.Step(5000));
    EXPECT_EQ(a.Applied, std::vector<float>{0.0f});
    EXPECT_EQ(a.GetDelta(), 0.0f);
    EXPECT_TRUE(a.Step(5000));
    EXPECT_EQ(a.Applied.size(), 1u);
    EXPECT_TRUE(a.Step(5250));
    EXPECT_EQ(a.Applied.back(), 250.0f);
    // An object that was not played also returns true from Step, so true means "not finished"
    // rather than "moved".
    CRecorder stopped;
    EXPECT_TRUE(stopped.Step(1));
    EXPECT_TRUE(stopped.Applied.empty());
}

TEST(Animated, SteppingCases)
{
    // Each row feeds its clocks in order to a 1000-long animation. In the ping-pong row 1200
    // overshoots by 200 and folds back to 800; 900 later the position would be -100 and folds to
    // 100, and the second turn brings the speed back to 1. In the long overshoot row 3500 loses
    // 1000 per pass, and each remainder is applied: 2500, 1500, 500.
    struct
    {
        const char *name;
        uint8_t loopForever, pingPong;
        int32_t loops;
        std::vector<float> clocks;
        std::vector<float> applied;
        bool lastResult;
        float speed;
    } const cases[] = {
        {"last pass clamps and finishes", 0, 0, 1, {0, 1200}, {0, 1000}, false, 1.0f},
        {"ping-pong turns at both ends", 1, 1, 1, {0, 1200, 2100}, {0, 800, 100}, true, 1.0f},
        {"loop wraps", 1, 0, 1, {0, 1300}, {0, 300}, true, 1.0f},
        {"long overshoot wraps once per pass", 1, 0, 1, {0, 3500}, {0, 2500, 1500, 500}, true, 1.0f},
        {"two loops then finish", 0, 0, 2, {0, 1500, 2500}, {0, 500, 1000}, false, 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CRecorder a;
        a.SetDuration(1000);
        a.SetLoopForever(c.loopForever);
        a.SetPingPong(c.pingPong);
        a.SetLoopCount(c.loops);
        a.Rewind();
        a.Play();
        bool result = true;
        for (float clock : c.clocks)
            result = a.Step(clock);
        EXPECT_EQ(a.Applied, c.applied);
        EXPECT_EQ(result, c.lastResult);
        EXPECT_EQ(a.GetSpeed(), c.speed);
        // A finished animation is invalid, and a later step with any larger clock still reports
        // false.
        if (!c.lastResult) {
            EXPECT_TRUE(a.IsInvalid());
            EXPECT_FALSE(a.Step(99999));
        }
    }
}

TEST(Animated, HugeClockJumpEnds)
{
    CRecorder a;
    a.SetDuration(1);
    a.SetLoopForever(1);
    a.Play();
    a.Step(0);
    // Near 3e9 neighbouring floats lie 256 apart, so subtracting the duration of 1 leaves the
    // value as it was. Wrapping by repeated subtraction alone would not end here, hence the test
    // asks for a position within the duration and no exact value.
    EXPECT_TRUE(a.Step(3e9f));
    EXPECT_GE(a.GetPosition(), 0.0f);
    EXPECT_LE(a.GetPosition(), 1.0f);
}

TEST(Animated, FreeRunningZeroLengthAndJumps)
{
    CRecorder free;
    EXPECT_EQ(free.GetFreeRunning(), 0);
    free.SetFreeRunning(1);
    EXPECT_EQ(free.GetFreeRunning(), 1);
    free.Play();
    free.Step(100);
    free.Step(5100);
    // Free running ignores the missing duration: 5100 - 100 gives 5000 with no clamp and no wrap.
    EXPECT_EQ(free.Applied.back(), 5000.0f);
    EXPECT_TRUE(free.Step(5100));

    CRecorder zero;
    // With a duration of zero a step can end a pass at once: the first step leaves one of the two
    // loops used, and the second one finishes.
    zero.SetLoopCount(2);
    zero.Rewind();
    zero.Play();
    EXPECT_TRUE(zero.Step(0));
    EXPECT_EQ(zero.Passes, 1);
    EXPECT_FALSE(zero.Step(10));

    CRecorder jump;
    jump.SetDuration(1000);
    jump.SetLoopForever(1);
    // JumpTo works without Play and wraps like a step, applying 1500 and then 500. Without
    // looping, below, it clamps to 1000 and, unlike a step that reaches the end, leaves the object
    // valid.
    jump.JumpTo(2500);
    EXPECT_EQ(jump.Applied, (std::vector<float>{1500, 500}));
    CRecorder clamp;
    clamp.SetDuration(1000);
    clamp.JumpTo(1500);
    EXPECT_EQ(clamp.Applied, std::vector<float>{1000});
    EXPECT_FALSE(clamp.IsInvalid());
}

TEST(Animated, PauseResumesAndStopRestarts)
{
    CRecorder a;
    a.SetDuration(1000);
    a.Play();
    a.Step(0);
    a.Step(400);
    EXPECT_FALSE(a.IsPaused());
    a.Pause();
    EXPECT_TRUE(a.IsPaused());
    // A paused step succeeds but leaves the position at 400, and Play then resumes from there;
    // after Stop, Play begins at 0 again.
    EXPECT_TRUE(a.Step(600));
    EXPECT_EQ(a.GetPosition(), 400.0f);
    a.Play();
    EXPECT_FALSE(a.IsPaused());
    EXPECT_EQ(a.GetPosition(), 400.0f);
    a.Stop();
    a.Play();
    EXPECT_EQ(a.GetPosition(), 0.0f);
}

TEST(Animated, SoundDrivesThePosition)
{
    CSoundManager manager;
    auto *sound = new CSoundResource("Solmarinth Sound", nullptr);
    manager.AddSound(sound);
    auto player = std::make_unique<CTestPlayer>();
    // Taken before the move below; moving a unique_ptr does not relocate the player, so the
    // reference stays usable while the sound keeps it.
    CTestPlayer &device = *player;
    sound->OpenWith(std::move(player));
    CRecorder a;
    a.SetSound(sound);
    EXPECT_EQ(a.GetSoundName(), "Solmarinth Sound");
    a.SetLoopCount(3);
    a.Play();
    EXPECT_EQ(device.Plays, 1);
    EXPECT_TRUE(sound->IsTracked());
    EXPECT_EQ(sound->GetLoopCount(), 3u);
    device.Position = 0;
    // The clocks 77777 and 1 run backwards on purpose: the position comes from the device, which
    // reports 0 and then 640.
    EXPECT_TRUE(a.Step(77777));
    device.Position = 640;
    EXPECT_TRUE(a.Step(1));
    EXPECT_EQ(a.Applied.back(), 640.0f);
    sound->SetPlaying(false);
    EXPECT_FALSE(a.Step(2));
    EXPECT_TRUE(a.IsInvalid());
    EXPECT_FALSE(a.IsPlaying());

    // The copy takes over the sound and the three loops but not the invalid state in which the
    // source ended.
    CRecorder copy;
    a.CopyTo(copy);
    EXPECT_EQ(copy.GetSound(), sound);
    EXPECT_EQ(copy.GetRemainingLoops(), 3);
    EXPECT_FALSE(copy.IsInvalid());
    a.SetSound(nullptr);
    EXPECT_FALSE(a.GetSoundName().has_value());
}
