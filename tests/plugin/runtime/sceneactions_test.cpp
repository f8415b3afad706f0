/*
 * Calls the action handlers directly and checks what each leaves behind in nodes, sounds, events,
 * motions and the host's hooks. CActionWorld builds a small node tree, and its Run looks a handler
 * up by palette code and passes it a value and an object whose meaning depends on the code: the
 * value may be a name, an address or zero, the object an action, a motion prototype or plain text.
 * Events are therefore bypassed, except in the last test, which goes through a trigger and a step.
 * Some effects show at once, while others need Evaluate or a frame step first.
 */
#include "sceneactions.h"

#include "actionmotions.h"
#include "aimmotion.h"
#include "arcball.h"
#include "chunkwalker.h"
#include "cursor.h"
#include "expression.h"
#include "hotspot.h"
#include "keytrack.h"
#include "materialnode.h"
#include "motionhandlers.h"
#include "objectmotion.h"
#include "particlemotion.h"
#include "particlenode.h"
#include "property.h"
#include "rampmotion.h"
#include "smbeep.h"
#include "smtestrenderwindow.h"
#include "soundplayer.h"
#include "texturenodes.h"
#include "world.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace {

// The value carries the text's address and no copy of it, so the text must live for as long as a
// handler may read it. String literals do.
CTriggerValue Name(const char *text)
{
    return reinterpret_cast<CTriggerValue>(text);
}

// A clock the test moves by hand.
class CHandClock : public CTickSource
{
  public:
    // Keeps the tick source that was installed before, which the destructor puts back, so clocks
    // must be destroyed in the reverse order of their making. Ms is declared ahead of FOld and
    // therefore already holds 1000 when the clock is installed.
    CHandClock() : FOld(SetTickSource(this)) {}
    ~CHandClock() override { SetTickSource(FOld); }
    uint32_t Now() override { return Ms; }
    uint32_t Ms = 1000;

  private:
    CTickSource *FOld;
};

// Stands in for a real player: it accepts any range, plays nothing and stays at position 0. Its
// length of 2000 ms is the limit that the play range is clamped to in the sound test.
class CFixedLengthPlayer : public CSoundPlayer
{
  public:
    CFixedLengthPlayer() : CSoundPlayer(nullptr) {}
    uint32_t GetLength() const override { return 2000; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return true; }
    void Stop() override {}
};

// Root > "Group" (not movable) > "Mover" (movable, keyed) > "Child";
// root > "Plain" (movable, no key track); a 2000 ms sound "Bell".
class CActionWorld : public CWorld
{
  public:
    // Parents are added before their children because AddObject takes the parent node. The members
    // are plain pointers for the tests to look at, and this class deletes none of them.
    CActionWorld()
    {
        group = new CNamedNode;
        group->SetName("Group");
        AddObject(group, nullptr);
        mover = Movable("Mover", group);
        auto *track = new CKeyTrack;
        // Eleven keys, where element 3, the x translation, equals the frame number.
        for (uint32_t frame = 0; frame <= 10; ++frame) {
            CMatrix4 m;
            m.m[3] = static_cast<float>(frame);
            track->AddKey(frame, m.m, true);
        }
        mover->AddKeyTrack(track);
        child = Movable("Child", mover);
        plain = Movable("Plain", nullptr);
        bell = new CSoundResource("Bell", nullptr);
        GetSoundList()->AddSound(bell);
        bell->OpenWith(std::make_unique<CFixedLengthPlayer>());
    }
    CMovable *Movable(const char *name, CNamedNode *parent)
    {
        auto *node = new CMovable;
        node->SetName(name);
        AddObject(node, parent);
        return node;
    }
    // A failed ASSERT leaves only this helper, not the test that called it: the failure is
    // recorded, the handler is not called and the test carries on with its next line.
    void Run(int32_t code, CTriggerValue value, void *object, CEvent *event = nullptr)
    {
        CActionType *type = GetActionPalette().FindActionType(code);
        ASSERT_NE(type, nullptr) << code;
        ASSERT_NE(type->GetHandler(), nullptr) << code;
        type->GetHandler()(event, this, value, object);
    }
    void Run(int32_t code, const char *name, void *object, CEvent *event = nullptr)
    {
        Run(code, Name(name), object, event);
    }
    // Passing false asks for an existing motion without creating one, so looking does not change
    // the node. The result is null when the node has no motion or has one of another class.
    CObjectMotion *MotionOf(CMovable *node)
    {
        return dynamic_cast<CObjectMotion *>(node->FindOrCreateMotion(this, false));
    }
    size_t RunningMotions()
    {
        size_t n = 0;
        for (CMotion *m = GetMotionList().GetFirst(); m; m = GetMotionList().GetNext(m))
            ++n;
        return n;
    }

    // Counts the calls as well as keeping the shape, because a null shape alone looks the same as
    // no call at all.
    void SetPointerShape(void *shape) override
    {
        Pointer = shape;
        ++PointerCalls;
    }
    // A null text is recorded as "(null)", since building a std::string from a null pointer is
    // undefined.
    void OnHostMessage(const char *text) override { Messages.emplace_back(text ? text : "(null)"); }

    CNamedNode *group;
    CMovable *mover;
    CMovable *child;
    CMovable *plain;
    CSoundResource *bell;
    void *Pointer = nullptr;
    int PointerCalls = 0;
    std::vector<std::string> Messages;
};

// A matrix whose sixteen elements are base, base + 1, ...
CMatrix4 Filled(float base)
{
    CMatrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = base + static_cast<float>(i);
    return m;
}

// Gives the node two different matrices, one in its "Transform" property and one as its present
// place, so that a reset shows as a change from the second to the first. If the property is
// missing, the node is left as it was.
void StoreTransform(CMovable &node, const CMatrix4 &stored, const CMatrix4 &current)
{
    auto *property = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Transform"));
    ASSERT_NE(property, nullptr);
    property->SetAll(stored);
    node.SetLocalMatrix(current.m);
}

// The output function receives nothing but the two numbers, so what it records has to live in
// globals. The test zeroes the count before it fires the action.
int GBeeps = 0;
int GBeepFrequency = 0;
int GBeepLength = 0;

void RecordBeep(int frequency, int milliseconds)
{
    ++GBeeps;
    GBeepFrequency = frequency;
    GBeepLength = milliseconds;
}

} // namespace

TEST(SceneActions, EveryOfferedTypeOfTheWorldsPaletteHasAHandler)
{
    CWorld world;
    size_t types = 0;
    for (const auto &category : world.GetActionPalette().GetCategories())
        for (const auto &type : category->GetActions()) {
            ++types;
            EXPECT_NE(type->GetHandler(), nullptr) << type->GetName();
        }
    // The exact count makes an added or dropped type fail here until the number is changed, and
    // keeps an empty palette from passing the loop unnoticed.
    EXPECT_EQ(types, 49u);
    // One handler serves both particle codes, one all ten motion codes.
    const CActionPalette &palette = world.GetActionPalette();
    EXPECT_EQ(palette.FindActionType(48)->GetHandler(), palette.FindActionType(49)->GetHandler());
    // These nine are compared with 41, which is the tenth. Code 46 lies in the same range but
    // stops motions, so it is not in the list.
    for (int32_t code : {42, 43, 44, 45, 47, 50, 51, 53, 60})
        EXPECT_EQ(palette.FindActionType(code)->GetHandler(), palette.FindActionType(41)->GetHandler())
            << code;
}

TEST(SceneActions, BindArcballBindsMovablesUnbindsOnUnknownNamesAndIgnoresOthers)
{
    CActionWorld world;
    EXPECT_EQ(world.Input().GetArcballSettings().Modes[0], 3);
    auto action = std::make_unique<CBindArcballAction>();
    // The values 9 and 7 differ from the world's own 3 and 100, so each later check tells whose
    // settings are in force.
    action->Modes[0] = 9;
    action->Speed.y = 7.0f;
    world.Run(4, "Plain", action.get());
    EXPECT_EQ(world.Input().ArcballNode, world.plain);
    EXPECT_EQ(world.Input().ArcballMode, 1);
    // The world keeps the settings when the action goes.
    action.reset();
    // The action is already destroyed here, so the world must have copied the settings; a kept
    // pointer would dangle.
    EXPECT_EQ(world.Input().GetArcballSettings().Modes[0], 9);
    EXPECT_EQ(world.Input().GetArcballSettings().Speed.y, 7.0f);
    action = std::make_unique<CBindArcballAction>();
    // Binding has also given the node an object motion, which MotionOf finds but would not have
    // made.
    EXPECT_NE(world.MotionOf(world.plain), nullptr);
    // A node that is not movable, or no name at all, changes nothing.
    world.Run(4, "Group", action.get());
    world.Run(4, CTriggerValue{0}, action.get());
    EXPECT_EQ(world.Input().ArcballNode, world.plain);
    EXPECT_EQ(world.Input().ArcballMode, 1);
    EXPECT_EQ(world.Input().GetArcballSettings().Modes[0], 9);
    // A name of no node unbinds it and brings the world's own settings back.
    world.Run(4, "Nobody", action.get());
    EXPECT_EQ(world.Input().ArcballNode, nullptr);
    EXPECT_EQ(world.Input().ArcballMode, 0);
    EXPECT_EQ(world.Input().GetArcballSettings().Modes[0], 3);
    EXPECT_EQ(world.Input().GetArcballSettings().Speed.y, 100.0f);
}

// A governs the translation, B the rest of the matrix, C whether the sub-tree follows, and D, kept
// at 0 here, a full reset. With A = 0 and B = 1, element 3 stays 3 while element 0 goes from 0 to
// 100.
TEST(SceneActions, ResetRestoresRotationAndTranslationEachByItsOwnFlag)
{
    const CMatrix4 stored = Filled(100.0f);
    const CMatrix4 current = Filled(0.0f);
    const struct
    {
        uint8_t Position, Rotation;
        bool StoredRotation, StoredTranslation;
    } cases[] = {{1, 1, true, true}, {0, 1, true, false}, {1, 0, false, true}, {0, 0, false, false}};
    for (const auto &c : cases) {
        CActionWorld world;
        StoreTransform(*world.mover, stored, current);
        StoreTransform(*world.child, stored, current);
        CResetAction action;
        action.A = c.Position;
        action.B = c.Rotation;
        action.C = 0;
        action.D = 0;
        world.Run(34, "Mover", &action);
        for (int i = 0; i < 16; ++i) {
            // Only elements 3, 7 and 11 count as translation. The bottom row, 12 to 15, goes with
            // the rotation flag.
            const bool translation = i == 3 || i == 7 || i == 11;
            const bool fromStore = translation ? c.StoredTranslation : c.StoredRotation;
            EXPECT_EQ(world.mover->LocalMatrix.m[i], fromStore ? stored.m[i] : current.m[i])
                << int(c.Position) << int(c.Rotation) << " element " << i;
        }
        // Without the sub-tree flag the child keeps its place.
        EXPECT_EQ(world.child->LocalMatrix.m[0], current.m[0]);
        // The first run left the child alone, so it still holds its current matrix. Its element 3
        // now becomes 103 if the position flag is set and otherwise stays 3.
        action.C = 1;
        world.Run(34, "Mover", &action);
        EXPECT_EQ(world.child->LocalMatrix.m[3], c.StoredTranslation ? stored.m[3] : current.m[3]);
    }
}

TEST(SceneActions, FullResetStopsRewindsAndRestoresTheWholeSubTree)
{
    CActionWorld world;
    const CMatrix4 stored = Filled(50.0f);
    StoreTransform(*world.mover, stored, Filled(0.0f));
    StoreTransform(*world.child, stored, Filled(0.0f));
    CAnimationPlayAction play;
    play.J = 10;
    world.Run(2, "Mover", &play);
    // The animation has to be playing before the reset, or finding none afterwards would prove
    // nothing.
    ASSERT_EQ(world.MotionOf(world.mover)->GetPlaying(), &play);
    CResetAction action;
    action.A = 0;
    action.B = 0;
    action.C = 0;
    // With A, B and C at 0, this flag alone must stop the animation, restore both parts of the
    // matrix and reach the child.
    action.D = 1;
    world.Run(34, "Mover", &action);
    EXPECT_EQ(world.MotionOf(world.mover)->GetPlaying(), nullptr);
    EXPECT_EQ(play.Running, 0u);
    for (CMovable *node : {world.mover, world.child})
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(node->LocalMatrix.m[i], stored.m[i]) << node->GetName() << " " << i;
}

TEST(SceneActions, SetAnimationOnNodeStopsOnlyWithFlagZero)
{
    CActionWorld world;
    CAnimationPlayAction play;
    play.J = 10;
    world.Run(2, "Mover", &play);
    SetAnimationOnNode(world.mover, 1, &play);
    EXPECT_EQ(world.MotionOf(world.mover)->GetPlaying(), &play);
    SetAnimationOnNode(world.mover, 0, &play);
    // Stopping clears what the motion plays but keeps the motion itself, which is why MotionOf can
    // still be dereferenced here.
    EXPECT_EQ(world.MotionOf(world.mover)->GetPlaying(), nullptr);
    // Never creates a motion.
    SetAnimationOnNode(world.plain, 0, nullptr);
    EXPECT_EQ(world.MotionOf(world.plain), nullptr);
}

TEST(SceneActions, SelectCameraNeedsAViewAndAMovableNode)
{
    CActionWorld world;
    // There is no view yet, so this must do nothing. The view added next still has no camera after
    // the unknown name, which shows that the request was not kept for later.
    world.Run(5, "Plain", nullptr);
    SMTestRenderWindow window(64, 48);
    CWorldView *view = world.Frames().AddView(&window);
    world.Run(5, "Nobody", nullptr);
    EXPECT_EQ(view->GetCameraNode(), nullptr);
    world.Run(5, "Plain", nullptr);
    EXPECT_EQ(view->GetCameraNode(), world.plain);
    // Only the selection that succeeded counts as a change; the unknown name did not.
    EXPECT_EQ(view->ChangeCount, 1u);
    EXPECT_EQ(world.GetViewCamera(), world.plain);
}

TEST(SceneActions, StereoFeaturesKeepThePreviousFlagAndMarkTheWorld)
{
    CActionWorld world;
    CStereoAction action;
    action.A = 1;
    action.B = 0;
    world.Run(37, "Plain", &action);
    EXPECT_EQ(world.plain->Stereo, 1);
    EXPECT_EQ(world.plain->PreviousStereo, 0);
    EXPECT_EQ(world.plain->SecondStereo, 0);
    EXPECT_EQ(world.Display().StereoMark, 1);
    // This run has to move the old 1 into PreviousStereo before it stores the 0. In the other
    // order both would end up 0 and the change would be lost.
    action.A = 0;
    world.Run(37, "Plain", &action);
    EXPECT_EQ(world.plain->Stereo, 0);
    EXPECT_EQ(world.plain->PreviousStereo, 1);
}

TEST(SceneActions, SystemBeepIsAThreeKilohertzTwentyMillisecondTone)
{
    CWorld world;
    // The former output is kept and put back before the checks, so the recorder does not stay
    // installed for later tests.
    SMBeepOutput before = SMSetBeepOutput(RecordBeep);
    GBeeps = 0;
    world.GetActionPalette().FindActionType(6)->GetHandler()(nullptr, &world, 0, nullptr);
    SMSetBeepOutput(before);
    EXPECT_EQ(GBeeps, 1);
    EXPECT_EQ(GBeepFrequency, 3000);
    EXPECT_EQ(GBeepLength, 20);
}

TEST(SceneActions, PlaySoundClampsItsRangeToTheSoundAndQueuesIt)
{
    const struct
    {
        // An end of 0, one equal to the start and one past the sound all become the sound's
        // length, 2000. An end inside the sound, such as 700, is kept.
        uint32_t Start, End, PlayedEnd;
    } cases[] = {{500, 0, 2000}, {500, 500, 2000}, {500, 5000, 2000}, {100, 700, 700}};
    for (const auto &c : cases) {
        CActionWorld world;
        CPlaySoundAction action;
        action.A = 1;
        action.B = 3;
        action.C = c.Start;
        action.D = c.End;
        // The sound is named "Bell", so the lookup ignores case.
        world.Run(7, "bell", &action);
        ASSERT_EQ(world.Frames().GetPlayQueue().size(), 1u);
        EXPECT_EQ(world.Frames().GetPlayQueue()[0], world.bell);
        EXPECT_EQ(world.bell->GetFrom(), c.Start);
        EXPECT_EQ(world.bell->GetTo(), c.PlayedEnd);
        // The clamped end is also written back into the action, so firing the action again starts
        // from 2000 and not from the value it was given.
        EXPECT_EQ(action.D, c.PlayedEnd);
        EXPECT_EQ(world.bell->GetLoopForever(), 1);
        EXPECT_EQ(world.bell->GetLoopCount(), 3u);
        // Names of no sound, for playing as for stopping, leave the queue with its one entry.
        world.Run(7, "Nothing", &action);
        world.Run(8, "Nothing", nullptr);
        EXPECT_EQ(world.Frames().GetPlayQueue().size(), 1u);
    }
}

TEST(SceneActions, HostConnectionTexts)
{
    CActionWorld world;
    const char *frame = "_blank";
    // For this code the object is the target frame's text itself, not an action. The const_cast is
    // needed because handlers take an untyped, non-const pointer.
    world.Run(10, "http://a.example/", const_cast<char *>(frame));
    world.Run(20, "next.zo", nullptr);
    EXPECT_EQ(world.TakeLink(), "http://a.example/");
    EXPECT_EQ(world.TakeTarget(), "_blank");
    EXPECT_EQ(world.TakeWorldRequest(), "next.zo");

    auto *speed = new CProperty(ZWORLD_VALUE_FLOAT);
    speed->SetName("Speed");
    speed->SetAll(2.5f);
    CNamedItem *item = speed;
    world.plain->Add(item);
    CHostMessageAction message;
    // With the flag at 0 the text is sent as it stands. With 1 it is taken as a reference and the
    // property's value is sent, and a reference that finds nothing sends nothing, so three calls
    // make two messages.
    world.Run(40, "NODE:Plain.Speed", &message);
    message.Flag = 1;
    world.Run(40, "NODE:Plain.Speed", &message);
    world.Run(40, "NODE:Plain.Nothing", &message);
    ASSERT_EQ(world.Messages.size(), 2u);
    EXPECT_EQ(world.Messages[0], "NODE:Plain.Speed");
    // Only the leading digits are compared, which leaves the number of decimals open.
    EXPECT_EQ(world.Messages[1].substr(0, 3), "2.5");
}

TEST(SceneActions, EventActivationToggleAndSwap)
{
    CActionWorld world;
    CEvent *a = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    a->SetName("A");
    CEvent *b = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    b->SetName("B");
    // The starting state is read, not assumed: one toggle must change it and a second must bring
    // it back.
    const bool start = b->IsActive();
    world.Run(15, "B", nullptr);
    EXPECT_NE(b->IsActive(), start);
    world.Run(15, "B", nullptr);
    EXPECT_EQ(b->IsActive(), start);

    // Codes 14 and 13, which deactivate and activate, take effect only at the next Evaluate; the
    // event keeps its old state until then. The toggle above and the swap below act at once.
    world.Run(14, "B", nullptr);
    EXPECT_TRUE(b->IsActive());
    world.Evaluate();
    EXPECT_FALSE(b->IsActive());
    world.Run(13, "b", nullptr);
    EXPECT_FALSE(b->IsActive());
    world.Evaluate();
    EXPECT_TRUE(b->IsActive());

    a->SetActive(0);
    // The event passed in is the one that fires the action, and the value names the other. The two
    // exchange states: A goes from inactive to active and B the opposite way.
    world.Run(38, "B", nullptr, a);
    EXPECT_TRUE(a->IsActive());
    EXPECT_FALSE(b->IsActive());

    world.Run(11, "A", nullptr);
    EXPECT_TRUE(a->IsForced());
    // Set by hand so that the next action has a fired mark to clear.
    a->SetFired(true);
    world.Run(12, "A", nullptr);
    EXPECT_FALSE(a->IsFired());
}

TEST(SceneActions, SetBackgroundUsesTheTextureOnlyWhenItIsAResource)
{
    const std::vector<uint8_t> pixels(4 * 4 * 4, 77);
    // Covers an action with no image name, a name of no texture and a texture that is there. Each
    // gets a fresh world, so no background is carried over.
    for (const char *name : {static_cast<const char *>(nullptr), "missing", "sky"}) {
        CActionWorld world;
        world.GetContainer()->AddTexture(new CRgbImageNode("sky", 4, 4, pixels.data()));
        SMTestRenderWindow window(64, 48);
        CWorldView *view = world.Frames().AddView(&window);
        CSetBackgroundAction action;
        if (name)
            action.ImageName = name;
        action.Colour[0] = 1.0f;
        action.Colour[1] = 0.0f;
        action.Colour[2] = 0.0f;
        world.Run(19, CTriggerValue{0}, &action);
        CBackgroundNode *shown = world.GetContainer()->GetBackground();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(view->GetShownBackground(), shown);
        if (name && std::string(name) == "sky") {
            ASSERT_NE(shown->GetImage(), nullptr);
            // The image shown goes by this name and not by "sky", so code that looks for the
            // background's image must not use the texture's name.
            EXPECT_EQ(shown->GetImage()->GetName(), std::string("bgtexture"));
            EXPECT_EQ(shown->GetImage()->GetPixels()[0], 77);
        } else {
            EXPECT_EQ(shown->GetImage(), nullptr);
            // The mask drops the top byte and compares the colour alone: red at 1.0 becomes FF in
            // the highest of the three remaining bytes.
            EXPECT_EQ(shown->GetColour() & 0xFFFFFFu, 0xFF0000u);
        }
    }
}

TEST(SceneActions, HideAndUnhideTheNodeOrItsSubTree)
{
    for (uint8_t subTree : {0, 1}) {
        CActionWorld world;
        world.mover->Visible = 1;
        world.child->Visible = 1;
        CHideObjectAction hide(1);
        // B extends the action to the sub-tree. At 0 the child keeps its own visible flag although
        // its parent is hidden.
        hide.B = subTree;
        world.Run(21, "Mover", &hide);
        EXPECT_EQ(world.mover->Visible, 0);
        EXPECT_EQ(world.child->Visible, subTree ? 0 : 1);
        CHideObjectAction unhide(0);
        unhide.B = 1;
        world.Run(22, "Mover", &unhide);
        EXPECT_EQ(world.mover->Visible, 1);
        EXPECT_EQ(world.child->Visible, 1);
    }
}

TEST(SceneActions, AlterEgoShowsTogglesAndHides)
{
    CActionWorld world;
    const std::vector<uint8_t> pixels(16 * 16 * 4, 1);
    world.GetContainer()->AddTexture(new CRgbImageNode("skin", 16, 16, pixels.data()));
    auto *hotspot = new CHotspotNode;
    hotspot->SetName("Door");
    world.AddObject(hotspot, nullptr);
    hotspot->SetTextureName("skin");
    hotspot->SetPosition(0.25f, 0.25f);
    const std::vector<uint8_t> ego(2 * 2 * 4, 200);
    hotspot->SetAlterEgo(new CRgbImageNode("ego", 2, 2, ego.data()));
    // The steps act on one hotspot in turn, so their order matters. Mode 1 shows and may be
    // repeated, and mode 2 flips, first to hidden and then back to shown. Mode 0 hides, and 7
    // leaves it hidden.
    const struct
    {
        uint8_t Mode;
        bool Shown;
    } steps[] = {{1, true}, {1, true}, {2, false}, {2, true}, {0, false}, {7, false}};
    for (const auto &s : steps) {
        CToggleAction action(s.Mode);
        world.Run(58, "Door", &action);
        EXPECT_EQ(hotspot->IsAlterEgoShown(), s.Shown) << int(s.Mode);
    }
}

TEST(SceneActions, ExpressionAssignsItsResultAndConditionalTestSetsItsOutcome)
{
    CActionWorld world;
    auto *speed = new CProperty(ZWORLD_VALUE_FLOAT);
    speed->SetName("Speed");
    speed->SetAll(2.0f);
    CNamedItem *item = speed;
    world.plain->Add(item);
    CExpression expression(&world);
    expression.SetText("Plain.Speed*3+1");
    expression.SetTargetReference("NODE:Plain.Speed");
    expression.SetCompiled(false);
    // Here the value is the expression's address, not a name. Speed is 2, so 2 * 3 + 1 = 7 goes
    // back into the property that the text read from.
    world.Run(35, reinterpret_cast<CTriggerValue>(&expression), nullptr);
    float value = 0.0f;
    ASSERT_TRUE(speed->GetCurrentAsFloat(value));
    EXPECT_EQ(value, 7.0f);
    world.Run(35, CTriggerValue{0}, nullptr);

    // Compared with the constant 7: equal, then (only on change) untested.
    CConditionalTestAction test;
    test.SetFirstOperand(speed);
    // The constant is held as raw 32 bits, so the float's bit pattern is stored and not the
    // integer 7.
    test.Constant = std::bit_cast<uint32_t>(7.0f);
    test.Mask = ZWORLD_COMPARE_EQUAL;
    test.Flag = 1;
    world.Run(25, CTriggerValue{0}, &test);
    EXPECT_EQ(test.Result, 1);
    // Cleared by hand: setting 7 over 7 is no change, so a result that stays 0 shows that the
    // comparison was skipped. Had it run, the result would be 1 again.
    test.Result = 0;
    speed->Set(7.0f);
    world.Run(25, CTriggerValue{0}, &test);
    EXPECT_EQ(test.Result, 0);
    test.Flag = 0;
    test.Mask = ZWORLD_COMPARE_GREATER;
    world.Run(25, CTriggerValue{0}, &test);
    EXPECT_EQ(test.Result, 0);
    // With neither a constant nor a second operand there is nothing to compare with, so even a
    // mask with all its bits set gives 0.
    test.Constant.reset();
    test.Mask = 0xFF;
    world.Run(25, CTriggerValue{0}, &test);
    EXPECT_EQ(test.Result, 0);
}

TEST(SceneActions, MousePointerTakesTheCursorOfTheIdOrTheDefault)
{
    CActionWorld world;
    CCursor *cursor = world.GetCursors().AddCursor();
    uint32_t id = cursor->GetId();
    // The value is the address of the id, not the id itself, so the variable must still exist when
    // the handler reads it.
    world.Run(39, reinterpret_cast<CTriggerValue>(&id), nullptr);
    EXPECT_EQ(world.Pointer, cursor);
    uint32_t unknown = id + 100;
    world.Run(39, reinterpret_cast<CTriggerValue>(&unknown), nullptr);
    EXPECT_EQ(world.Pointer, nullptr);
    // Put back by hand, so that the null found after the next call must come from that call and
    // not from the one before.
    world.Pointer = cursor;
    world.Run(39, CTriggerValue{0}, nullptr);
    EXPECT_EQ(world.Pointer, nullptr);
    EXPECT_EQ(world.PointerCalls, 3);
}

TEST(SceneActions, ParticleEmissionStartsAMotionAndStopsWithOrWithoutOne)
{
    // Declared before the world so that it is destroyed after it: the world never outlives its
    // tick source.
    CHandClock clock;
    CActionWorld world;
    // The world gives the system its run-time node as it joins.
    auto *system = new CParticleSystemNode;
    system->SetName("Sparks");
    world.GetContainer()->AddNode(system);
    CMovable *node = system->GetRuntime();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetShapeKind(), 4);
    world.Initialize();
    system->GetTrack(5)->SetAmount(9.0f);
    system->SetEmissionRate(0.25f);

    // No motion is running yet, so this stop must switch the emission off by itself, without a
    // motion to release.
    CParticleEmissionAction stop(0);
    world.Run(49, "Sparks", &stop);
    EXPECT_FALSE(system->IsEmitting());

    CParticleEmissionAction start(1);
    world.Run(48, "Sparks", &start);
    EXPECT_TRUE(system->IsEmitting());
    // Starting replaces the rate of 0.25 with 1.
    EXPECT_EQ(system->GetEmissionRate(), 1.0f);
    ASSERT_EQ(world.RunningMotions(), 1u);
    auto *motion = dynamic_cast<CParticleMotion *>(world.GetMotionList().GetFirst());
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->GetKind(), 9);
    EXPECT_EQ(motion->GetSystem(), system);
    // The world's steps run the motion, 40 ms apart.
    world.Frames().Step(false, false);
    clock.Ms += 40;
    world.Frames().Step(false, false);
    // The 9 set on track 5 reaches the system's speed only because the steps ran the motion;
    // starting it is not checked to do so.
    EXPECT_EQ(system->GetSpeed(), 9.0f);

    world.Run(49, "Sparks", &stop);
    EXPECT_FALSE(system->IsEmitting());
    EXPECT_EQ(world.RunningMotions(), 0u);
    // A node without a particle system is left alone.
    world.Run(48, "Plain", &start);
    EXPECT_EQ(world.RunningMotions(), 0u);
}

TEST(SceneActions, StopReleasesTheFirstOrEveryMotionOfEachListedAction)
{
    for (uint8_t all : {0, 1}) {
        CActionWorld world;
        CEvent *event = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
        CAction *owner = event->AddAction(world.GetActionPalette().FindActionType(44));
        // Starts at 3, so the two outcomes differ: releasing one motion leaves 2, and releasing
        // both that carry this owner's id leaves 1.
        owner->Running = 3;
        std::vector<CMotion *> motions;
        for (int i = 0; i < 3; ++i) {
            auto *motion = new CKeyframeMotion;
            // As the runner leaves a copy it started: counted in its owner.
            motion->OwnerActionId = i < 2 ? owner->Id : owner->Id + 50;
            motion->Counted = 1;
            world.AddRunningMotion(motion);
            motion->Play();
            world.plain->AddMotion(motion);
            motions.push_back(motion);
        }
        CStopMotionAction stop;
        stop.AddId(owner->Id);
        stop.Flag = all;
        world.Run(46, "Plain", &stop);
        EXPECT_EQ(owner->Running, all ? 1u : 2u);
        EXPECT_FALSE(motions[0]->IsPlaying());
        EXPECT_EQ(motions[1]->IsPlaying(), all == 0);
        EXPECT_TRUE(motions[2]->IsPlaying());
        // A released motion also leaves its node's list, while one that was passed over stays in
        // it. The third motion belongs to another action id and must survive both cases.
        EXPECT_EQ(world.plain->FindMotionEntry(motions[1]) == nullptr, all != 0);
        EXPECT_NE(world.plain->FindMotionEntry(motions[2]), nullptr);
    }
}

TEST(SceneActions, KeyframeMotionActionStartsCopiesOnlyWhereATrackIs)
{
    CActionWorld world;
    CEvent *event = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    auto *action =
        static_cast<CMotionAction *>(event->AddAction(world.GetActionPalette().FindActionType(44)));
    ASSERT_NE(action->Motion, nullptr);
    auto *prototype = static_cast<CKeyframeMotion *>(action->Motion.get());
    prototype->OptionB = 0;
    world.Run(44, "Plain", prototype);
    EXPECT_EQ(world.RunningMotions(), 0u);
    EXPECT_EQ(world.plain->GetFirstMotion(), nullptr);
    // A name on the prototype selects a key track by that name, and no track is called this, so
    // nothing starts. With the name cleared below, the node's first track is used.
    prototype->SetName("nothing");
    world.Run(44, "Mover", prototype);
    EXPECT_EQ(world.RunningMotions(), 0u);
    prototype->SetName(nullptr);
    world.Run(44, "Mover", prototype);
    ASSERT_EQ(world.RunningMotions(), 1u);
    auto *copy = dynamic_cast<CKeyframeMotion *>(world.GetMotionList().GetFirst());
    ASSERT_NE(copy, nullptr);
    // The prototype is only a pattern; the motion that joins the world is a copy bound to the node
    // and its track.
    EXPECT_NE(copy, prototype);
    EXPECT_EQ(copy->GetNode(), world.mover);
    EXPECT_EQ(copy->GetTrack(), world.mover->GetFirstKeyTrack());
    EXPECT_TRUE(copy->IsPlaying());
    EXPECT_NE(world.mover->FindMotionEntry(copy), nullptr);
    EXPECT_EQ(action->Running, 1u);
    // With the sub-tree flag the group's movable nodes that have a track.
    prototype->OptionB = 1;
    // Mover receives a second copy beside the first, which makes two. The group itself is not
    // movable and the child has no track, so neither gets one.
    world.Run(44, "Group", prototype);
    EXPECT_EQ(world.RunningMotions(), 2u);
    EXPECT_EQ(world.child->GetFirstMotion(), nullptr);
}

TEST(SceneActions, ExclusiveArcballStopsEveryOtherArcballFirst)
{
    CActionWorld world;
    CArcballMotion prototype;
    world.Run(45, "Plain", &prototype);
    world.Run(45, "Mover", &prototype);
    ASSERT_NE(world.plain->GetFirstMotion(), nullptr);
    // Kept so that it can be asked after the exclusive start. By then the motion has left its node
    // and is stopped and marked invalid, but the object still exists.
    CMotion *first = world.plain->GetFirstMotion()->Motion;
    prototype.ExtraFlag = 1;
    world.Run(45, "Child", &prototype);
    EXPECT_EQ(world.plain->GetFirstMotion(), nullptr);
    EXPECT_EQ(world.mover->GetFirstMotion(), nullptr);
    ASSERT_NE(world.child->GetFirstMotion(), nullptr);
    EXPECT_TRUE(first->IsInvalid());
    EXPECT_FALSE(first->IsPlaying());
}

// The material motion has no palette entry; a host that offers it gives its
// type the handler. Fired through an event, a playing copy bound to the
// named material joins the world's motions and the action counts it; a
// target that names no material starts nothing.
TEST(SceneActions, MaterialMotionFiredThroughAnEventPlaysACopyOnTheMaterial)
{
    CActionWorld world;
    EXPECT_EQ(world.GetActionPalette().FindActionType(59), nullptr);
    auto *skin = new CMaterialNode;
    skin->SetName("skin");
    world.GetContainer()->AddMaterial(skin);
    // Static, so that the type outlives the world. The event's action is made from it, and a local
    // declared here would be destroyed before the world.
    static CActionType materialType("Material motion", 59, MaterialMotionAction);
    CEvent *event = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    auto *action = dynamic_cast<CMotionAction *>(event->AddAction(&materialType));
    ASSERT_NE(action, nullptr);
    auto *prototype = dynamic_cast<CMaterialMotion *>(action->Motion.get());
    ASSERT_NE(prototype, nullptr);
    // The action gets two targets, and only "skin" names a material, so the count below may rise
    // by just one.
    action->AddParameter("nothing", ZANIMATION_PARAM_TEXT, true);
    action->AddParameter("skin", ZANIMATION_PARAM_TEXT, true);
    world.Initialize();
    world.SetRunning(true, false);
    // Counted after the world has started, so motions that were already running do not disturb the
    // comparison.
    const size_t before = world.RunningMotions();

    // The copy is looked for only after the step that follows the trigger, when the event's
    // actions have been run.
    event->Trigger(0);
    world.Frames().Step(true, false);
    ASSERT_EQ(world.RunningMotions(), before + 1);
    CMaterialMotion *copy = nullptr;
    for (CMotion *m = world.GetMotionList().GetFirst(); m; m = world.GetMotionList().GetNext(m))
        if (auto *material = dynamic_cast<CMaterialMotion *>(m))
            copy = material;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, prototype);
    EXPECT_EQ(copy->GetMaterial(), skin);
    EXPECT_TRUE(copy->IsPlaying());
    // The material is set on the copy alone, so the prototype stays unbound and can serve another
    // target.
    EXPECT_EQ(prototype->GetMaterial(), nullptr);
    EXPECT_EQ(action->Running, 1u);
}
