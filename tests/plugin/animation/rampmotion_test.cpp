/*
 * Checks value ramps, which turn clock readings into an amount, and the axis motion that combines
 * three of them into step matrices for a turn, a move or a scale. The ramp tests read the value
 * after a list of clock readings. The motion tests go through Play, which multiplies the step
 * matrices together, because the total has to come out the same however the time is cut into
 * steps. The rest covers how the motion hands its settings to its ramps, how it is cloned and
 * which chunks it writes.
 */
#include "chunkwalker.h"
#include "rampmotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Steps the motion through the clock readings, folding every step matrix
// it produced into the total as a node would.
CMatrix4 Play(CAxisRampMotion &motion, const std::vector<float> &clock)
{
    CMatrix4 total;
    motion.Play();
    for (float t : clock) {
        // The flag is cleared before each step, otherwise a step that produces no matrix would
        // fold the previous one in a second time.
        motion.SetChanged(false);
        const bool running = motion.Step(t);
        // The matrix is taken before the loop may end, since the step that finishes the motion
        // still carries its last part; with readings 0 and 1000 that is the whole movement.
        if (motion.GetChanged())
            total.MultiplyBy(motion.StepMatrix);
        if (!running)
            break;
    }
    return total;
}

// Returns a ramp nobody owns yet; the callers pass it straight to SetRamp.
CValueRamp *Ramp(float duration, float amount)
{
    auto *ramp = new CValueRamp;
    ramp->SetDuration(duration);
    ramp->SetAmount(amount);
    return ramp;
}

} // namespace

TEST(ValueRamp, LawCases)
{
    struct Case
    {
        const char *name;
        float duration, delay, amount;
        uint8_t loopForever, hasDuration;
        int32_t loopCount;
        std::vector<float> clock;
        float value;
    };
    // The expected value is the total so far, not the change of the last step. Two and a half
    // endless passes of 2 give 5, and one and a half counted passes give 3. A delay comes after
    // the ramp: with 600 + 400 the amount is complete at 600, so 300 gives half of it, 1.5.
    const Case cases[] = {
        {"linear halfway", 1000, 0, 4, 0, 1, 1, {0, 500}, 2},
        {"clamped at end", 1000, 0, 4, 0, 1, 1, {0, 5000}, 4},
        {"delay reached", 600, 400, 3, 0, 1, 1, {0, 600}, 3},
        {"delay holds", 600, 400, 3, 0, 1, 1, {0, 900}, 3},
        {"delay before", 600, 400, 3, 0, 1, 1, {0, 300}, 1.5f},
        {"forever passes", 1000, 0, 2, 1, 1, 1, {0, 2500}, 5},
        {"counted passes", 1000, 0, 2, 0, 1, 3, {0, 1500}, 3},
        {"no duration", 1000, 0, 7, 0, 0, 1, {0, 10}, 7},
        {"zero amount", 1000, 0, 0, 0, 1, 1, {0, 500}, 0},
    };
    for (const Case &c : cases) {
        CValueRamp ramp;
        // Comes first because the setters for duration and delay have no effect while the ramp has
        // no duration.
        ramp.SetHasDuration(c.hasDuration);
        ramp.SetDuration(c.duration);
        ramp.SetDelay(c.delay);
        ramp.SetAmount(c.amount);
        ramp.SetLoopForever(c.loopForever);
        ramp.SetLoopCount(c.loopCount);
        ramp.Rewind();
        ramp.Play();
        for (float t : c.clock)
            ramp.Step(t);
        EXPECT_NEAR(ramp.GetValue(false), c.value, 1e-4f) << c.name;
    }
}

TEST(ValueRamp, ZeroDurationGivesAmountEachUpdateWithTheSpeedsSign)
{
    CValueRamp ramp;
    ramp.SetAmount(5);
    ramp.SetLoopForever(1);
    // No duration is set, so each update completes a pass, and ping-pong turns the direction round
    // for the next: 5 becomes -5.
    ramp.SetPingPong(1);
    ramp.Step(0);
    EXPECT_EQ(ramp.GetValue(false), 5.0f);
    EXPECT_EQ(ramp.GetValue(true), 5.0f);
    ramp.Step(10);
    EXPECT_EQ(ramp.GetValue(false), -5.0f);
    EXPECT_EQ(ramp.GetValue(true), -5.0f);
}

TEST(ValueRamp, DelayNeedsADuration)
{
    CValueRamp ramp;
    ramp.SetDuration(100);
    ramp.SetDelay(50);
    // The reported duration includes the delay: 100 + 50.
    EXPECT_EQ(ramp.GetDuration(), 150.0f);
    ramp.SetHasDuration(0);
    ramp.SetDelay(10);
    ramp.SetDuration(999);
    EXPECT_EQ(ramp.GetDuration(), 150.0f);
    EXPECT_EQ(ramp.GetDelay(), 50.0f);
    EXPECT_EQ(ramp.GetValueType(), ZANIMATION_RAMP_FLOAT);
}

TEST(AxisRampMotion, QuarterTurnAboutYWhateverTheStepTimes)
{
    // The schedules take the turn in a single step, repeat a reading, start late and run past the
    // end; the total must be the same quarter turn.
    const std::vector<std::vector<float>> schedules = {
        {0, 1000},
        {0, 333, 667, 1500},
        {0, 250, 250, 999, 2000},
        {5, 6, 7, 8, 100, 900, 1200},
    };
    for (const auto &clock : schedules) {
        CAxisRampMotion motion;
        motion.SetOrder(0);
        motion.SetDuration(1000);
        motion.GetRamp(1)->SetAmount(1.5708f);
        // The qualified call sets the motion's own length. The motion's SetDuration would set
        // those of the ramps instead and leave its own as it was.
        motion.CAnimated::SetDuration(motion.GetLongestDuration());
        const CMatrix4 total = Play(motion, clock);
        // The matrix is stored by rows, so for 90 degrees about Y the cosines at 0 vanish, the
        // sines at 2 and 8 become 1 and -1, and the Y axis at 5 stays 1.
        EXPECT_NEAR(total.m[0], 0.0f, 1e-4f) << clock.size();
        EXPECT_NEAR(total.m[2], 1.0f, 1e-4f) << clock.size();
        EXPECT_NEAR(total.m[8], -1.0f, 1e-4f) << clock.size();
        EXPECT_NEAR(total.m[5], 1.0f, 1e-4f) << clock.size();
    }
}

TEST(AxisRampMotion, ShorterRampStopsAddingOnceFinished)
{
    // Before, a finished ramp kept reporting its last change, so the move
    // overshot by it on every later step of the motion.
    CAxisRampMotion motion(ZANIMATION_KIND_MOVE);
    motion.SetRamp(Ramp(500, 1), 0);
    motion.SetRamp(Ramp(1000, 2), 1);
    motion.CAnimated::SetDuration(motion.GetLongestDuration());
    const CMatrix4 total = Play(motion, {0, 400, 600, 700, 800, 1000});
    // The first ramp adds 0.8 at 400 and 0.2 at 600, then nothing; repeating the 0.2 on the three
    // later steps would end at 1.6. Elements 3, 7 and 11 are the translation.
    EXPECT_NEAR(total.m[3], 1.0f, 1e-5f);
    EXPECT_NEAR(total.m[7], 2.0f, 1e-5f);
    EXPECT_NEAR(total.m[11], 0.0f, 1e-6f);
}

TEST(AxisRampMotion, ScaleThroughZeroStaysFinite)
{
    CAxisRampMotion motion(ZANIMATION_KIND_SCALE);
    motion.SetRamp(Ramp(1000, 2), 0);
    motion.SetRamp(Ramp(1000, 0), 1);
    motion.SetRamp(Ramp(1000, 1), 2);
    motion.CAnimated::SetDuration(1000);
    // The first ramp reads 0, 0.5, 1 and 2 at these times. A factor formed as new value over old
    // would divide by zero at the start, and the ramp of amount 0 has no other value at all; its
    // axis is expected to stay at 1.
    const CMatrix4 total = Play(motion, {0, 250, 500, 1000});
    for (float e : total.m)
        EXPECT_TRUE(std::isfinite(e));
    EXPECT_NEAR(total.m[0], 2.0f, 1e-5f);
    EXPECT_NEAR(total.m[5], 1.0f, 1e-5f);
    EXPECT_NEAR(total.m[10], 1.0f, 1e-5f);
}

TEST(AxisRampMotion, OrderKindAndClockForwarding)
{
    CAxisRampMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_ROTATE);
    // A kind outside the known ones is ignored and the current one kept.
    motion.SetKind(4);
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_ROTATE);
    motion.SetKind(ZANIMATION_KIND_SCALE);
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_SCALE);
    motion.SetOrder(4);
    // The number is stored and read back as given, although three axes have just six arrangements;
    // the axes read afterwards must still be a full set, here 2, 0, 1.
    motion.SetOrder(9);
    EXPECT_EQ(motion.GetOrder(), 9);
    EXPECT_EQ(motion.GetAxis(0), 2);
    EXPECT_EQ(motion.GetAxis(1), 0);
    EXPECT_EQ(motion.GetAxis(2), 1);
    EXPECT_EQ(motion.GetRamp(3), nullptr);
    EXPECT_EQ(motion.GetRamp(-1), nullptr);
    // Each slot holds the ramp of its index; a ramp put in through the slot
    // is the motion's.
    for (int16_t i = 0; i < 3; ++i) {
        ASSERT_NE(motion.GetRampSlot(i), nullptr);
        EXPECT_EQ(motion.GetRampSlot(i)->get(), motion.GetRamp(i));
    }
    EXPECT_EQ(motion.GetRampSlot(3), nullptr);
    EXPECT_EQ(motion.GetRampSlot(-1), nullptr);
    // Assigning through the slot deletes the ramp that was there, so a pointer taken from
    // GetRamp(1) earlier must not be used after this.
    auto *replaced = new CValueRamp;
    *motion.GetRampSlot(1) = std::unique_ptr<CValueRamp>(replaced);
    EXPECT_EQ(motion.GetRamp(1), replaced);

    motion.SetLoopForever(1);
    motion.SetPingPong(1);
    motion.SetLoopCount(4);
    motion.SetDuration(200);
    for (int16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(motion.GetRamp(i)->GetLoopForever(), 1);
        EXPECT_EQ(motion.GetRamp(i)->GetPingPong(), 1);
        EXPECT_EQ(motion.GetRamp(i)->GetLoopCount(), 4);
        EXPECT_EQ(motion.GetRamp(i)->GetDuration(), 200.0f);
    }
    EXPECT_EQ(motion.GetDuration(), 0.0f);
    motion.CAnimated::SetDuration(200);
    motion.GetRamp(2)->SetDuration(0);
    // Stretches the ramps by new length over old, 400 / 200 = 2: ramp 0 goes from 200 to 400, and
    // ramp 2 at zero stays zero.
    motion.SetDurationValue(400);
    EXPECT_EQ(motion.GetDuration(), 400.0f);
    EXPECT_EQ(motion.GetRamp(0)->GetDuration(), 400.0f);
    EXPECT_EQ(motion.GetRamp(2)->GetDuration(), 0.0f);

    // A motion without a length of its own cannot scale its ramps: they
    // keep their durations rather than becoming infinite.
    CAxisRampMotion fresh;
    fresh.GetRamp(0)->SetDuration(100);
    fresh.SetDurationValue(300);
    EXPECT_EQ(fresh.GetDuration(), 300.0f);
    EXPECT_EQ(fresh.GetRamp(0)->GetDuration(), 100.0f);
}

TEST(AxisRampMotion, CloneCarriesTheWholeSetting)
{
    CAxisRampMotion motion(ZANIMATION_KIND_MOVE);
    motion.SetOrder(5);
    motion.SetRamp(Ramp(300, 7), 1);
    motion.GetRamp(1)->SetDelay(100);
    std::unique_ptr<CMotion> copy(motion.Clone());
    auto *clone = static_cast<CAxisRampMotion *>(copy.get());
    EXPECT_TRUE(clone->IsCopy());
    EXPECT_EQ(clone->GetKind(), ZANIMATION_KIND_MOVE);
    EXPECT_EQ(clone->GetOrder(), 5);
    EXPECT_EQ(clone->GetAxis(0), 2);
    // Both motions own their ramps, so a shared pointer here would be deleted twice.
    ASSERT_NE(clone->GetRamp(1), motion.GetRamp(1));
    EXPECT_EQ(clone->GetRamp(1)->GetAmount(), 7.0f);
    // 300 plus the delay of 100, carried over as one duration with the delay still known
    // separately.
    EXPECT_EQ(clone->GetRamp(1)->GetDuration(), 400.0f);
    EXPECT_EQ(clone->GetRamp(1)->GetDelay(), 100.0f);
}

TEST(AxisRampMotion, WritesOrderRampsThenBase)
{
    CAxisRampMotion motion(ZANIMATION_KIND_ROTATE);
    motion.SetOrder(3);
    for (int16_t i = 0; i < 3; ++i)
        motion.SetRamp(Ramp(100.0f * (i + 1), 0.5f * i), i);
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { motion.Write(s); }));
    // Writing tells each ramp its axis.
    for (int16_t i = 0; i < 3; ++i)
        EXPECT_EQ(motion.GetRamp(i)->GetAxisIndex(), static_cast<uint32_t>(i));
    // One chunk for the order, one for each of the three ramps, one for the base.
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    EXPECT_EQ(chunks[0].Payload, std::vector<uint8_t>{3});
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[1 + i].Tag, "7452");
        const auto inner = WalkChunks(chunks[1 + i].Payload);
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0].Tag, "7450");
        // The ramp's record is the axis, the amount as a float and the duration as a double, 16
        // bytes in all; AtEnd fails if a field is added.
        CFieldReader r(inner[0].Payload);
        EXPECT_EQ(r.U32(), i);
        EXPECT_EQ(r.F32(), 0.5f * i);
        EXPECT_EQ(r.F64(), 100.0 * (i + 1));
        EXPECT_TRUE(r.AtEnd());
    }
    EXPECT_EQ(chunks[4].Tag, "7444");
}

// Ramps that took other loop settings of their own get the motion's again.
TEST(AxisRampMotion, CopyClockToRampsHandsEveryRampTheMotionsLoopSettings)
{
    CAxisRampMotion motion;
    motion.SetLoopForever(1);
    motion.SetLoopCount(3);
    motion.SetPingPong(1);
    // An emptied slot has to be skipped by the copy. The motion's settings come before the ramps'
    // own, because its setters pass them on to the ramps at once.
    motion.SetRamp(nullptr, 1);
    for (int16_t i : {0, 2}) {
        motion.GetRamp(i)->SetLoopForever(0);
        motion.GetRamp(i)->SetLoopCount(7);
        motion.GetRamp(i)->SetPingPong(0);
    }
    motion.CopyClockToRamps();
    EXPECT_EQ(motion.GetRamp(1), nullptr);
    for (int16_t i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(motion.GetRamp(i)->GetLoopForever(), 1);
        EXPECT_EQ(motion.GetRamp(i)->GetLoopCount(), 3);
        EXPECT_EQ(motion.GetRamp(i)->GetPingPong(), 1);
    }
}
