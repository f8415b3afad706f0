/*
 * Runs whole evaluation passes of an event registry and checks which actions were called, in what
 * order and with which value. CTestWorld supplies nodes, sounds, a key queue and a settable tick
 * count; a test creates events, changes the input or the ticks, calls Evaluate and reads the
 * global call log filled by RecordingHandler. That log and the result for conditional tests are
 * shared by all tests here, so each new world resets them. Clock time does not pass by itself: a
 * test moves it by adding to Tick.
 */
#include "event.h"
#include "eventqueue.h"
#include "keytable.h"
#include "movable.h"
#include "property.h"
#include "soundresource.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace {

// A tick count the test sets; installed for the test's lifetime.
class CFakeTicks : public CTickSource
{
  public:
    // Installs itself and keeps the source that was in place, which the destructor puts back. Two
    // of these must therefore end in the reverse order of their creation.
    CFakeTicks() : FOld(SetTickSource(this)) {}
    ~CFakeTicks() override { SetTickSource(FOld); }
    uint32_t Now() override { return Tick; }
    uint32_t Tick = 5000;

  private:
    CTickSource *FOld;
};

// Every handler call: the action's code and id and the value it received.
struct SCall
{
    int32_t Code;
    int32_t Id;
    CTriggerValue Value;
};
// Appended to by RecordingHandler and cleared by the CTestWorld constructor, so a test must create
// its world before it counts calls.
std::vector<SCall> ZANIMATION_TEST_CALLS;
uint8_t ZANIMATION_TEST_RESULT = 0;

// Logs the call, then plays the part of a real handler: it marks a waiting sequence as busy and
// gives a conditional test its result. The object must be null or a CAction, because the cast from
// void pointer is unchecked; motion actions therefore use CountingHandler instead.
void RecordingHandler(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *action = static_cast<CAction *>(object);
    // A null object is logged with code and id -1, which leaves the value as the only way to tell
    // such actions apart.
    ZANIMATION_TEST_CALLS.push_back({action ? action->GetCode() : -1, action ? action->Id : -1, value});
    // The sequence it runs for waits until the test releases it.
    if (action && action->SequenceServed && registry)
        for (CListItem *item = registry->GetSequences().GetFirst(); item; item = item->GetNext())
            if (action->SequenceServed.Is(static_cast<CSequenceEntry *>(item)))
                static_cast<CSequenceEntry *>(item)->AddBusy();
    // The result chooses the branch that runs next, so it has to be set before the handler
    // returns. For a null action the cast gives null and nothing is written.
    if (auto *test = dynamic_cast<CConditionalTestAction *>(action))
        test->Result = ZANIMATION_TEST_RESULT;
}

int ZANIMATION_TEST_MOTION_CALLS = 0;

// Motion actions hand their motion, not the action.
void CountingHandler(CEvent *, CEventRegistry *, CTriggerValue, void *)
{
    ++ZANIMATION_TEST_MOTION_CALLS;
}

// Object-less actions are told apart by the value (their parameter).
std::vector<std::string> CalledTexts()
{
    std::vector<std::string> texts;
    for (const SCall &call : ZANIMATION_TEST_CALLS)
        texts.push_back(call.Value ? reinterpret_cast<const char *>(call.Value) : "-");
    return texts;
}

// A world of nodes A, B and C, a sound manager and a key queue.
class CTestWorld : public CEventRegistry
{
  public:
    CTestWorld() : root(this), sounds(this)
    {
        // The log and the result outlive a single test, so what an earlier world left behind is
        // dropped here.
        ZANIMATION_TEST_CALLS.clear();
        ZANIMATION_TEST_RESULT = 0;
        for (const char *name : {"A", "B", "C"}) {
            auto *node = new CMovable;
            node->SetName(name);
            node->AttachTo(&root);
        }
        KeyQueue = &keys;
    }
    // The interface is const but returns a node that callers may change, hence the const_cast on
    // the member.
    CNamedNode *GetRootNode() const override { return const_cast<CMotionRootNode *>(&root); }
    CSoundManager *GetSoundManager() const override { return const_cast<CSoundManager *>(&sounds); }

    // An action with a text parameter: its handler records the text.
    CAction *Add(CEvent *event, CActionType &type, const char *text)
    {
        // With a null text the action gets no parameter; its handler then receives zero, or the
        // trigger's value if the test sets UseTrigger.
        CAction *action = event->AddAction(&type);
        if (text)
            action->AddParameter(text, ZANIMATION_PARAM_TEXT, true);
        return action;
    }
    // Simulates one click and runs one full pass. The default button 2 reaches left-click events;
    // the tests pass 1 for a right click.
    void Click(const char *name, uint32_t button = 2)
    {
        ClickedObject = root.FindByName(name);
        ClickButton = button;
        Evaluate();
    }

    CMotionRootNode root;
    CSoundManager sounds;
    CEventQueue keys;
    CFakeTicks ticks;
    // Code 8 hands no object, code 2 hands the action itself.
    CActionType plain{"Stop sound", 8, RecordingHandler};
    CActionType play{"OLD Animation play", 2, RecordingHandler};
};

// A player that ends when the test says so.
class CEndingPlayer : public CSoundPlayer
{
  public:
    // The owner must not be null, since its next alias is fetched and stored as the device id
    // straight away.
    explicit CEndingPlayer(CSoundPlayerOwner *owner) : CSoundPlayer(owner)
    {
        owner->SetDeviceId(owner->NextAlias());
    }
    uint32_t GetLength() const override { return 100; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return true; }
    void Stop() override {}
    // Posts the done notice once per setting of Ends, so a later poll does not announce the same
    // end again.
    void Poll() override
    {
        if (Ends)
            FOwner->GetNoticeSink()->Post(1, ZSOUND_NOTICE_DONE);
        Ends = false;
    }
    bool Ends = false;
};

} // namespace

TEST(Evaluation, OnlyTheFirstWorldStartEventFires)
{
    CTestWorld world;
    world.Add(world.CreateEvent(), world.plain, "first");
    world.Add(world.CreateEvent(), world.plain, "second");
    world.WorldStart = 1;
    // The first event uses up the world-start flag, so the second one finds it at 0 in the same
    // pass, and neither fires in the next.
    world.Evaluate();
    EXPECT_EQ(CalledTexts(), std::vector<std::string>{"first"});
    EXPECT_EQ(world.WorldStart, 0);
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 1u);
}

TEST(Evaluation, TimersWithAndWithoutRepeat)
{
    CTestWorld world;
    CEvent *repeating = world.CreateEvent(1, ZANIMATION_EVENT_TIMER);
    world.Add(repeating, world.plain, "repeat");
    CEvent *once = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
    world.Add(once, world.plain, "once");
    // Both timers have the default interval of 1000 ticks and count from tick 5000: nothing at
    // 5999, both at 6000.
    world.ticks.Tick += 999;
    world.Evaluate();
    EXPECT_TRUE(CalledTexts().empty());
    world.ticks.Tick += 1;
    world.Evaluate();
    // After firing, a repeating timer takes its new start from the next pass, so each round needs
    // that pass first and then 999 + 1 ticks. The timer without repeat stays silent, which leaves
    // "repeat" as the last two entries.
    for (int second = 0; second < 2; ++second) {
        world.Evaluate(); // re-arms from now
        world.ticks.Tick += 999;
        world.Evaluate();
        world.ticks.Tick += 1;
        world.Evaluate(); // fires
    }
    EXPECT_EQ(CalledTexts(), (std::vector<std::string>{"repeat", "once", "repeat", "repeat"}));
}

TEST(Evaluation, ClicksInOrderAndInAList)
{
    CTestWorld world;
    CEvent *inOrder = world.CreateEvent(1, ZANIMATION_EVENT_LEFT_CLICK);
    inOrder->AddObjectName("A");
    inOrder->AddObjectName("B");
    inOrder->SetInOrder(1);
    world.Add(inOrder, world.plain, nullptr)->UseTrigger = 1;
    // The click on C between A and B breaks the order, so the following B does not complete it; A
    // and then B without a gap does. UseTrigger makes the value the name of the clicked object,
    // here the last one.
    world.Click("A");
    world.Click("C");
    world.Click("B");
    EXPECT_TRUE(CalledTexts().empty());
    world.Click("A");
    world.Click("B");
    EXPECT_EQ(CalledTexts(), std::vector<std::string>{"B"});
    EXPECT_STREQ(inOrder->GetMatchedObject()->GetName(), "B");
    // The pass consumes the click; otherwise the next Evaluate would see it again.
    EXPECT_EQ(world.ClickedObject, nullptr);
    world.Click("A", 1);
    world.Click("B", 1);
    EXPECT_EQ(CalledTexts().size(), 1u);

    // No object names are given, so a right click on any node matches, here C.
    CEvent *right = world.CreateEvent(1, ZANIMATION_EVENT_RIGHT_CLICK);
    world.Add(right, world.plain, nullptr)->UseTrigger = 1;
    world.Click("C", 1);
    EXPECT_EQ(CalledTexts().back(), "C");
}

TEST(Evaluation, SoundCompletionFromAPlayerThatEnds)
{
    CTestWorld world;
    auto *sound = new CSoundResource("Bell", "bell.wav");
    world.sounds.AddSound(sound);
    auto owned = std::make_unique<CEndingPlayer>(sound);
    CEndingPlayer &player = *owned;
    ASSERT_TRUE(sound->OpenWith(std::move(owned)));
    CEvent *done = world.CreateEvent(1, ZANIMATION_EVENT_SOUND_DONE);
    // The event spells the name in lower case while the sound is called "Bell", and it still
    // matches.
    done->AddSoundName("bell");
    world.Add(done, world.plain, "done");
    ASSERT_TRUE(world.sounds.Play(sound));
    world.sounds.Step();
    world.Evaluate();
    EXPECT_TRUE(CalledTexts().empty());
    player.Ends = true;
    // The manager's Step polls the player and takes in its done notice, so it has to come before
    // the Evaluate that should see the completion. A further pass does not report it twice.
    world.sounds.Step();
    EXPECT_FALSE(sound->IsPlaying());
    world.Evaluate();
    EXPECT_EQ(CalledTexts(), std::vector<std::string>{"done"});
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 1u);
}

TEST(Evaluation, KeyPressAndReleaseThroughTheQueue)
{
    CTestWorld world;
    CWindowKeyTable table;
    // No key was added, so this event answers to each key press.
    CEvent *anyPress = world.CreateEvent(1, ZANIMATION_EVENT_KEY_PRESS);
    world.Add(anyPress, world.play, nullptr)->UseTrigger = 1;
    CEvent *releaseB = world.CreateEvent(1, ZANIMATION_EVENT_KEY_RELEASE);
    releaseB->AddKey('b');
    world.Add(releaseB, world.play, nullptr)->UseTrigger = 1;
    CEvent *allKeys = world.CreateEvent(1, ZANIMATION_EVENT_KEY_PRESS);
    allKeys->AddKey('a');
    allKeys->SetAllKeys(1);
    world.Add(allKeys, world.play, nullptr)->UseTrigger = 1;

    table.KeyDown({"a", 65}, false, world.keys);
    table.KeyDown({"b", 66}, false, world.keys);
    table.KeyUp({"a", 65}, world.keys);
    table.KeyUp({"b", 66}, world.keys);
    // One pass empties the queue of all four entries. The press event runs for a and for b, then
    // the release event for b, which makes three calls; the all-keys event adds none.
    world.Evaluate();
    ASSERT_EQ(ZANIMATION_TEST_CALLS.size(), 3u);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[0].Value, 'a');
    EXPECT_EQ(ZANIMATION_TEST_CALLS[1].Value, 'b');
    EXPECT_EQ(ZANIMATION_TEST_CALLS[2].Value, 'b');
    EXPECT_EQ(ZANIMATION_TEST_CALLS[2].Id, releaseB->GetFirstAction()->Id);
    EXPECT_EQ(anyPress->GetLastKeyPressed(), 'b');
    EXPECT_EQ(releaseB->GetLastKeyReleased(), 'b');
    EXPECT_EQ(world.keys.GetCount(), 0);
    world.Evaluate();
    EXPECT_EQ(ZANIMATION_TEST_CALLS.size(), 3u);
}

TEST(Evaluation, DelayedActionRunsOnTheFirstPassAfterItsDelay)
{
    CTestWorld world;
    CEvent *manual = world.CreateEvent(1, ZANIMATION_EVENT_MANUAL);
    // Triggered at tick 5000 with a delay of 500, this action is put on the delayed list while the
    // one after it runs at once. It is still waiting at 5499, runs at 5500 and then leaves the
    // list.
    world.Add(manual, world.plain, "delayed")->SetDelay(500);
    world.Add(manual, world.plain, "now");
    manual->Trigger(0);
    world.Evaluate();
    EXPECT_EQ(CalledTexts(), std::vector<std::string>{"now"});
    world.ticks.Tick += 499;
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 1u);
    world.ticks.Tick += 1;
    world.Evaluate();
    EXPECT_EQ(CalledTexts(), (std::vector<std::string>{"now", "delayed"}));
    EXPECT_EQ(world.GetDelayedActions().GetCount(), 0);
}

TEST(Evaluation, SequenceWaitsForBusyActionsAndLoops)
{
    CTestWorld world;
    CActionType sequenceType("Sequence actions", 30, RecordingHandler);
    CEvent *event = world.CreateEvent(1, ZANIMATION_EVENT_MANUAL);
    // AddAction builds the class that belongs to the type's code, and code 30 gives a
    // CSequenceAction; the cast relies on that.
    auto *sequence = static_cast<CSequenceAction *>(event->AddAction(&sequenceType));
    CAction *steps[3];
    for (CAction *&step : steps) {
        step = event->AddAction(&world.play);
        step->SequenceLink = sequence->Id;
    }
    // The sequence goes on past step 1 directly but stops after step 2 until that step is no
    // longer busy.
    steps[1]->Wait = 1;
    event->Trigger(0);
    world.Evaluate();
    // Two calls and not three: the sequence action is not logged itself, although its type has the
    // same handler.
    ASSERT_EQ(ZANIMATION_TEST_CALLS.size(), 2u);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[0].Id, steps[0]->Id);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[1].Id, steps[1]->Id);
    auto *entry = static_cast<CSequenceEntry *>(world.GetSequences().GetFirst());
    ASSERT_NE(entry, nullptr);
    // A count of 1 shows that only the step with Wait was tied to the entry, because the handler
    // adds one for each step it finds tied.
    EXPECT_EQ(entry->Busy, 1);
    world.Evaluate();
    EXPECT_EQ(ZANIMATION_TEST_CALLS.size(), 2u);
    entry->ReleaseBusy();
    world.Evaluate();
    ASSERT_EQ(ZANIMATION_TEST_CALLS.size(), 3u);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[2].Id, steps[2]->Id);
    // The finished entry is still listed after its last step; this further pass removes it.
    world.Evaluate();
    EXPECT_EQ(world.GetSequences().GetCount(), 0);

    // The calls now add up as 3 from before, 2 for steps 1 and 2, 1 for step 3 after the release,
    // and 2 from the restart, so entries 6 and 7 are steps 1 and 2 again.
    sequence->Loop = 1;
    event->Trigger(0);
    world.Evaluate();
    world.Evaluate();
    entry = static_cast<CSequenceEntry *>(world.GetSequences().GetFirst());
    ASSERT_NE(entry, nullptr);
    entry->ReleaseBusy();
    world.Evaluate(); // step 3, then the finished sequence starts again
    world.Evaluate();
    ASSERT_EQ(ZANIMATION_TEST_CALLS.size(), 8u);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[6].Id, steps[0]->Id);
    EXPECT_EQ(ZANIMATION_TEST_CALLS[7].Id, steps[1]->Id);
    EXPECT_EQ(world.GetSequences().GetCount(), 1);
}

TEST(Evaluation, ConditionalTestRunsOneBranch)
{
    // A fresh world per result keeps the log of the first branch out of the second round. The
    // result is set after the world is built, because the constructor zeroes it.
    for (uint8_t result : {0, 1}) {
        CTestWorld world;
        ZANIMATION_TEST_RESULT = result;
        CActionType testType("Conditional test", 25, RecordingHandler);
        CEvent *event = world.CreateEvent(1, ZANIMATION_EVENT_MANUAL);
        CAction *test = event->AddAction(&testType);
        world.Add(event, world.plain, "then")->ThenLink = test->Id;
        world.Add(event, world.plain, "else")->ElseLink = test->Id;
        event->Trigger(0);
        world.Evaluate();
        // The leading "-" is the test action itself, which has no parameter. Afterwards its Result
        // is back at 0, so an old outcome cannot choose the next branch.
        EXPECT_EQ(CalledTexts(), (std::vector<std::string>{"-", result ? "then" : "else"}));
        EXPECT_EQ(static_cast<CConditionalTestAction *>(test)->Result, 0);
    }
}

TEST(Evaluation, ActivationsApplyAfterThePass)
{
    CTestWorld world;
    CEvent *first = world.CreateEvent(1, ZANIMATION_EVENT_WORLD_STEP);
    world.Add(first, world.plain, "first");
    CEvent *second = world.CreateEvent(1, ZANIMATION_EVENT_WORLD_STEP);
    world.Add(second, world.plain, "second");
    // The request waits until the pass is over, so the second event still runs in this pass and
    // drops out of the next. The log grows by 2, 1, 1 and 2 to six, since switching it on again is
    // late by one pass as well.
    second->RequestActivation(false);
    world.Evaluate();
    EXPECT_EQ(CalledTexts(), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(second->IsActive());
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 3u);
    second->RequestActivation(true);
    world.Evaluate();
    EXPECT_TRUE(second->IsActive());
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 6u);
}

TEST(Evaluation, PropertyChangesUnderAMask)
{
    CTestWorld world;
    float level = 1.0f;
    auto *watched = new CProperty(&level);
    watched->SetName("Level");
    CNamedItem *item = watched;
    world.root.FindByName("A")->Add(item);

    struct SCase
    {
        float Value;
        uint8_t Mask;
        bool Fires;
    };
    // The order of the rows matters: the event looks at changes, and each value differs from the
    // one before it, starting from 1. The comparison is against the constant 3.
    const SCase cases[] = {{3.0f, ZWORLD_COMPARE_EQUAL, true},
                           {2.0f, ZWORLD_COMPARE_EQUAL, false},
                           {4.0f, ZWORLD_COMPARE_GREATER, true},
                           {2.0f, ZWORLD_COMPARE_GREATER, false},
                           {1.0f, ZWORLD_COMPARE_LESS, true}};
    CEvent *event = world.CreateEvent(1, ZANIMATION_EVENT_PROPERTY);
    event->SetWatchedProperty(watched);
    // The constant is stored as 32 bits, so the float goes in as its bit pattern, not as a number
    // converted to an integer.
    event->SetConstant(std::bit_cast<uint32_t>(3.0f));
    world.Add(event, world.plain, "changed");
    for (const SCase &c : cases) {
        SCOPED_TRACE(c.Value);
        ZANIMATION_TEST_CALLS.clear();
        event->SetMask(c.Mask);
        watched->Set(c.Value);
        world.Evaluate();
        EXPECT_EQ(!ZANIMATION_TEST_CALLS.empty(), c.Fires);
    }
    // Unchanged: nothing, unless changes are not required.
    ZANIMATION_TEST_CALLS.clear();
    // The value 1 is below 3 and the mask matches, yet writing the same value is no change and
    // nothing fires until SetOnlyWhenChanged(0).
    watched->Set(1.0f);
    world.Evaluate();
    EXPECT_TRUE(ZANIMATION_TEST_CALLS.empty());
    event->SetOnlyWhenChanged(0);
    world.Evaluate();
    EXPECT_EQ(ZANIMATION_TEST_CALLS.size(), 1u);
}

TEST(Evaluation, MotionActionsStartACopyOrPlayInPlace)
{
    CTestWorld world;
    // The world's constructor does not reset this counter, so the test does it.
    ZANIMATION_TEST_MOTION_CALLS = 0;
    CActionType rotate("Rotation XYZ", 41, CountingHandler), arcball("Arcball", 45, CountingHandler);
    CEvent *event = world.CreateEvent(1, ZANIMATION_EVENT_MANUAL);
    CAction *ramp = event->AddAction(&rotate);
    static_cast<CMotionAction *>(ramp)->Motion->StartOffset = 0;
    CAction *ball = event->AddAction(&arcball);
    event->Trigger(0);
    world.Evaluate();
    // Both actions reach their handler, but only the rotation starts a copy that joins the motion
    // list; the arcball uses the action's own motion. The list therefore holds one entry, and it
    // is not the motion stored in the action.
    ASSERT_EQ(world.GetMotionList().GetCount(), 1);
    CMotion *started = world.GetMotionList().GetFirst();
    EXPECT_NE(started, static_cast<CMotionAction *>(ramp)->Motion.get());
    EXPECT_TRUE(started->IsCopy());
    EXPECT_TRUE(started->IsPlaying());
    EXPECT_FALSE(started->OwnedByNode);
    EXPECT_EQ(ZANIMATION_TEST_MOTION_CALLS, 2);
    EXPECT_FALSE(static_cast<CMotionAction *>(ball)->Motion->IsCopy());
}

TEST(Evaluation, RemovedActionsLeaveNoDelayedRunOrSequence)
{
    CTestWorld world;
    CActionType sequenceType("Sequence actions", 30, RecordingHandler);
    CEvent *event = world.CreateEvent(1, ZANIMATION_EVENT_MANUAL);
    CAction *delayed = world.Add(event, world.plain, "late");
    delayed->SetDelay(100);
    CAction *sequence = event->AddAction(&sequenceType);
    CAction *step = event->AddAction(&world.play);
    step->SequenceLink = sequence->Id;
    // Keeps the sequence listed after the pass, so that there is an entry left to drop when the
    // action is removed.
    step->Wait = 1;
    event->Trigger(0);
    world.Evaluate();
    EXPECT_EQ(world.GetDelayedActions().GetCount(), 1);
    EXPECT_EQ(world.GetSequences().GetCount(), 1);
    // Removing an action must also take out its delayed run or sequence entry and clear the step's
    // tie to that entry. Otherwise the pass at 1000 ticks later, well past the delay of 100, would
    // reach an action that is gone.
    event->RemoveAction(delayed);
    event->RemoveAction(sequence);
    EXPECT_EQ(world.GetDelayedActions().GetCount(), 0);
    EXPECT_EQ(world.GetSequences().GetCount(), 0);
    EXPECT_FALSE(step->SequenceServed);
    world.ticks.Tick += 1000;
    world.Evaluate();
    world.RemoveEvent(event);
    world.Evaluate();
}

TEST(Evaluation, ResetAllRearmsAndRestoresActivity)
{
    CTestWorld world;
    CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_WORLD_STEP);
    world.Add(event, world.plain, "step");
    // Sets only the state that a reset returns to; the event is still active and runs in the pass
    // below. ResetAll then clears the fired mark and makes it inactive, so the log stays at one
    // call.
    event->SetActiveAtStart(0);
    world.Evaluate();
    EXPECT_TRUE(event->IsFired());
    world.ResetAll();
    EXPECT_FALSE(event->IsFired());
    EXPECT_FALSE(event->IsActive());
    world.Evaluate();
    EXPECT_EQ(CalledTexts().size(), 1u);
}
