// Running motions name run-time objects they do not own: the node a
// keyframe, jump-to or vertex key motion plays on, the node an aim motion
// turns and the node it aims at, the head mesh and the head bone of a
// speech script. Each motion is started as the world starts it (an event's
// action on a named object), then the object is deleted by the world
// (DeleteObject), and the world is used as a host uses it: frames stepped
// and drawn, a pick, a save, a stop and a start. The motion must have let
// the object go: it names it no longer and acts on nothing freed.

#include "hostedworld.h"

#include "actionmotions.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "speechmotion.h"
#include "speechnode.h"
#include "vertexkeys.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t KEYS = 30;

// The step world with a second object, "Mark", beside the quad; started,
// drawn into a window and stepped once.
struct CMotionWorld : CHostedStepWorld
{
    CMotionWorld()
        : CHostedStepWorld([](CHostedStepWorld &w) {
              auto *dummy = new CDummyNode;
              dummy->SetName("Mark");
              CMatrix4 place;
              place.SetTranslation(CVector3(1, 2, -3));
              dummy->SetMatrix(place.m);
              w.World.GetContainer()->AddNode(dummy);
          })
    {
        Mark = World.FindNodeByShape(World.GetRootNode(), World.GetContainer()->FindNode("Mark"));
    }
    // Fires a timer event with one action of that code on the named object
    // at the next step, as the world's events do; answers the action's
    // motion.
    CMotion *Fire(int32_t code, const char *object, const std::function<void(CMotion &)> &setup)
    {
        CEvent *event = World.CreateEvent(0, ZANIMATION_EVENT_TIMER);
        event->SetInterval(50);
        event->Rearm();
        CAction *action = event->AddAction(World.GetActionPalette().FindActionType(code));
        auto *holder = dynamic_cast<CMotionAction *>(action);
        if (!holder || !holder->Motion)
            return nullptr;
        action->AddParameter(object, ZANIMATION_PARAM_TEXT, true);
        holder->Motion->SetLoopForever(1);
        setup(*holder->Motion);
        Step();
        return event->IsFired() ? holder->Motion.get() : nullptr;
    }
    // The running motions of that class.
    template <class T> std::vector<T *> Running()
    {
        std::vector<T *> found;
        for (CMotion *m = World.GetMotionList().GetFirst(); m; m = World.GetMotionList().GetNext(m))
            if (auto *motion = dynamic_cast<T *>(m))
                found.push_back(motion);
        return found;
    }
    CMovable *Mark = nullptr;
};

// A key track that walks the node along x, one unit a key.
void AddWalk(CMovable &node)
{
    auto *track = new CKeyTrack;
    for (uint32_t key = 0; key <= KEYS; ++key) {
        CMatrix4 m;
        m.SetTranslation(CVector3(static_cast<float>(key), 0, 0));
        track->AddKey(key, m.m, true);
    }
    node.AddKeyTrack(track);
}

// Vertex keys for the quad: each key lifts its four corners a little more.
void AddVertexKeys(CMovableMesh &mesh)
{
    auto *keys = new CVertexKeys;
    keys->Allocate(3, 4);
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t v = 0; v < 4; ++v)
            keys->SetVertex(k, v, corners[2 * v], corners[2 * v + 1], 0.1f * static_cast<float>(k));
    mesh.SetVertexKeys(keys);
}

// A speech script "Talk" for the quad as head: a mouth track and a head
// turn, and a skin, so that both the mesh and the bone are worked on.
void AddSpeech(CMotionWorld &w)
{
    auto *speech = new CSpeechNode(2);
    speech->SetScriptName("Talk");
    speech->SetMeshName("Quad");
    CSpeechTrack *mouth = speech->CreateTrack(0, 0, 60);
    // Track 19 turns the head about x.
    CSpeechTrack *turn = speech->CreateTrack(19, 1, 60);
    for (int32_t i = 0; i < 60; ++i) {
        mouth->SetValue(i, 0.5f);
        turn->SetValue(i, 0.01f);
    }
    w.World.GetContainer()->AddChild(speech);
    w.Scene.QuadShape->GetSkin(true);
}

CMotion *StartSpeech(CMotionWorld &w)
{
    AddSpeech(w);
    return w.Fire(60, "Mark", [](CMotion &m) {
        auto &script = static_cast<CSpeechScriptMotion &>(m);
        script.SetSpeechNodeName("Talk");
        script.SetDuration(60000.0f);
    });
}

// One motion kind and the object of it that goes: Start starts the motion
// (answering the action's motion) and Gone names the object to delete;
// Check looks at the action's motion and the running ones once it is gone.
struct CMotionCase
{
    const char *Id;
    const char *Name;
    std::function<CMotion *(CMotionWorld &)> Start;
    std::function<CNamedNode *(CMotionWorld &)> Gone;
    std::function<void(CMotionWorld &, CMotion &)> Check;
};

CNamedNode *TheQuad(CMotionWorld &w)
{
    return w.Scene.Quad;
}

CNamedNode *TheMark(CMotionWorld &w)
{
    return w.Mark;
}

const std::vector<CMotionCase> &MotionCases()
{
    static const std::vector<CMotionCase> cases = {
        {"Keyframe", "a keyframe motion's node and track",
         [](CMotionWorld &w) {
             AddWalk(*w.Scene.Quad);
             return w.Fire(44, "Quad",
                           [](CMotion &m) { static_cast<CKeyframeMotion &>(m).SetLastKey(KEYS); });
         },
         TheQuad,
         [](CMotionWorld &w, CMotion &) {
             for (CKeyframeMotion *motion : w.Running<CKeyframeMotion>()) {
                 EXPECT_EQ(motion->GetNode(), nullptr);
                 EXPECT_EQ(motion->GetTrack(), nullptr);
             }
         }},
        {"JumpTo", "a jump-to motion's node and track",
         [](CMotionWorld &w) {
             AddWalk(*w.Scene.Quad);
             // No duration: every pass jumps to the key at once.
             return w.Fire(47, "Quad", [](CMotion &m) {
                 auto &jump = static_cast<CJumpToMotion &>(m);
                 jump.SetKeyTime(static_cast<int32_t>(KEYS));
                 jump.SetDuration(0.0f);
             });
         },
         TheQuad,
         [](CMotionWorld &w, CMotion &) {
             for (CJumpToMotion *motion : w.Running<CJumpToMotion>()) {
                 EXPECT_EQ(motion->GetNode(), nullptr);
                 EXPECT_EQ(motion->GetTrack(), nullptr);
             }
         }},
        {"AimTurned", "an aim motion's turned node",
         [](CMotionWorld &w) { return w.Fire(42, "Quad", [](CMotion &m) { m.SetTargetName("Mark"); }); },
         TheQuad,
         [](CMotionWorld &w, CMotion &) {
             for (CAimMotion *motion : w.Running<CAimMotion>())
                 EXPECT_EQ(motion->GetTurnedNode(), nullptr);
         }},
        {"AimTarget", "an aim motion's target",
         [](CMotionWorld &w) { return w.Fire(42, "Quad", [](CMotion &m) { m.SetTargetName("Mark"); }); },
         TheMark,
         [](CMotionWorld &w, CMotion &action) {
             EXPECT_EQ(action.GetTargetNode(), nullptr);
             // The name stays, for the world file and a later target.
             ASSERT_TRUE(action.GetTargetName().has_value());
             EXPECT_EQ(*action.GetTargetName(), "Mark");
             for (CAimMotion *motion : w.Running<CAimMotion>()) {
                 EXPECT_EQ(motion->GetTargetNode(), nullptr);
                 EXPECT_EQ(motion->GetTurnedNode(), w.Scene.Quad);
             }
         }},
        {"VertexKeys", "a vertex key motion's owner and keys",
         [](CMotionWorld &w) {
             AddVertexKeys(*w.Scene.Quad);
             return w.Fire(50, "Quad", [](CMotion &m) { static_cast<CVertexKeyMotion &>(m).SetLastKey(2); });
         },
         TheQuad,
         [](CMotionWorld &w, CMotion &) {
             for (CVertexKeyMotion *motion : w.Running<CVertexKeyMotion>()) {
                 EXPECT_EQ(motion->GetOwner(), nullptr);
                 EXPECT_EQ(motion->GetKeys(), nullptr);
             }
         }},
        {"SpeechHeadMesh", "a speech script's head mesh", StartSpeech, TheQuad,
         [](CMotionWorld &w, CMotion &action) {
             EXPECT_EQ(action.GetTargetNode(), nullptr);
             for (CSpeechScriptMotion *motion : w.Running<CSpeechScriptMotion>())
                 EXPECT_EQ(motion->GetTargetNode(), nullptr);
         }},
        {"SpeechHeadBone", "a speech script's head bone", StartSpeech, TheMark,
         [](CMotionWorld &w, CMotion &action) {
             EXPECT_EQ(static_cast<CSpeechScriptMotion &>(action).GetHeadBone(), nullptr);
             for (CSpeechScriptMotion *motion : w.Running<CSpeechScriptMotion>()) {
                 EXPECT_EQ(motion->GetHeadBone(), nullptr);
                 EXPECT_EQ(motion->GetTargetNode(), w.Scene.Quad);
             }
         }},
    };
    return cases;
}

class MotionRefs : public ::testing::TestWithParam<size_t>
{
};

TEST_P(MotionRefs, AMotionLetsItsObjectGoWhenTheWorldDeletesIt)
{
    const CMotionCase &c = MotionCases()[GetParam()];
    SCOPED_TRACE(c.Name);
    CMotionWorld w;
    ASSERT_NE(w.Mark, nullptr);
    CMotion *action = c.Start(w);
    ASSERT_NE(action, nullptr);
    w.Step();
    ASSERT_GT(w.World.GetMotionList().GetCount(), 0);
    CNamedNode *gone = c.Gone(w);
    w.World.DeleteObject(gone);
    if (gone == w.Scene.Quad)
        w.Scene.Quad = nullptr;
    else
        w.Mark = nullptr;
    c.Check(w, *action);
    w.Use();
    c.Check(w, *action);
}

INSTANTIATE_TEST_SUITE_P(Motions, MotionRefs, ::testing::Range<size_t>(0, MotionCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(MotionCases()[info.param].Id);
                         });

// A node's vertex keys replaced while a motion plays them: the motion plays
// no keys, neither the old ones, which are gone, nor the new ones, which it
// was not started on.
TEST(MotionRefsVertexKeys, AMotionLetsGoOfVertexKeysReplacedUnderIt)
{
    CMotionWorld w;
    AddVertexKeys(*w.Scene.Quad);
    CMotion *action =
        w.Fire(50, "Quad", [](CMotion &m) { static_cast<CVertexKeyMotion &>(m).SetLastKey(2); });
    ASSERT_NE(action, nullptr);
    w.Step();
    ASSERT_FALSE(w.Running<CVertexKeyMotion>().empty());
    AddVertexKeys(*w.Scene.Quad);
    for (CVertexKeyMotion *motion : w.Running<CVertexKeyMotion>()) {
        EXPECT_EQ(motion->GetOwner(), w.Scene.Quad);
        EXPECT_EQ(motion->GetKeys(), nullptr);
    }
    w.Use();
    w.Scene.Quad->SetVertexKeys(nullptr);
    w.Use();
}

// A motion that plays a node's key track, and the node's track removed by
// the host (RemoveVertexAnimation) while it runs: the motion plays no track
// any more, and the world is used on with nothing freed read.
struct CTrackCase
{
    const char *Id;
    int32_t Code;
    std::function<void(CMotion &)> Setup;
};

const std::vector<CTrackCase> &TrackCases()
{
    static const std::vector<CTrackCase> cases = {
        {"Keyframe", 44, [](CMotion &m) { static_cast<CKeyframeMotion &>(m).SetLastKey(KEYS); }},
        {"JumpTo", 47,
         [](CMotion &m) {
             auto &jump = static_cast<CJumpToMotion &>(m);
             jump.SetKeyTime(static_cast<int32_t>(KEYS));
             jump.SetDuration(0.0f);
         }},
    };
    return cases;
}

class MotionRefsKeyTrack : public ::testing::TestWithParam<size_t>
{
};

TEST_P(MotionRefsKeyTrack, AMotionLetsGoOfATrackTheHostRemoves)
{
    const CTrackCase &c = TrackCases()[GetParam()];
    CMotionWorld w;
    CKeyTrack *track = w.World.CreateVertexAnimation(w.Scene.Quad);
    ASSERT_NE(track, nullptr);
    for (uint32_t key = 0; key <= KEYS; ++key) {
        CMatrix4 m;
        m.SetTranslation(CVector3(static_cast<float>(key), 0, 0));
        track->AddKey(key, m.m, true);
    }
    ASSERT_NE(w.Fire(c.Code, "Quad", c.Setup), nullptr);
    w.Step();
    ASSERT_FALSE(w.Running<CKeyframeMotion>().empty() && w.Running<CJumpToMotion>().empty());
    w.World.RemoveVertexAnimation(w.Scene.Quad, track);
    for (CKeyframeMotion *motion : w.Running<CKeyframeMotion>())
        EXPECT_EQ(motion->GetTrack(), nullptr);
    for (CJumpToMotion *motion : w.Running<CJumpToMotion>())
        EXPECT_EQ(motion->GetTrack(), nullptr);
    w.Use();
}

INSTANTIATE_TEST_SUITE_P(Motions, MotionRefsKeyTrack, ::testing::Range<size_t>(0, TrackCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(TrackCases()[info.param].Id);
                         });

// A node the host takes out of the world's tree while an action's motion
// plays on it: the motion ends and the world deletes it, though the node,
// outside the tree, was not stepped to drop it; put back, the node plays
// nothing freed and keeps no entry of the motion.
TEST(MotionRefsDetachedNode, ANodeLetsGoOfAMotionTheWorldDeletedWhileItWasOut)
{
    CMotionWorld w;
    AddWalk(*w.Scene.Quad);
    ASSERT_NE(w.Fire(44, "Quad",
                     [](CMotion &m) {
                         static_cast<CKeyframeMotion &>(m).SetLastKey(KEYS);
                         m.SetLoopForever(0);
                         m.SetDuration(100.0f);
                     }),
              nullptr);
    ASSERT_NE(w.Scene.Quad->GetFirstMotion(), nullptr);
    CNamedNode *parent = w.Scene.Quad->GetParent();
    w.Scene.Quad->Detach();
    for (int step = 0; step < 1000 && !w.Running<CKeyframeMotion>().empty(); ++step)
        w.Step();
    ASSERT_TRUE(w.Running<CKeyframeMotion>().empty());
    w.Scene.Quad->AttachTo(parent);
    w.Use();
    for (CMotionEntry *entry = w.Scene.Quad->GetFirstMotion(); entry;
         entry = static_cast<CMotionEntry *>(entry->GetNext()))
        EXPECT_NE(entry->Motion, nullptr);
}

// The keyframe node that carries an object's key track into the world file
// lets go of the object and its track when the world deletes the object: a
// save after that writes no freed keys.
TEST(MotionRefsKeyframeNode, AKeyframeNodeLetsItsObjectGoWhenTheWorldDeletesIt)
{
    CMotionWorld w;
    CKeyTrack *track = w.World.CreateVertexAnimation(w.Mark);
    ASSERT_NE(track, nullptr);
    track->AddKey(0, CMatrix4().m, true);
    CNodeMEBK *keyframes = nullptr;
    for (CChunkNode *child = w.World.GetContainer()->GetFirstChild(); child; child = child->GetNextSibling())
        if (auto *node = dynamic_cast<CNodeMEBK *>(child))
            keyframes = node;
    ASSERT_NE(keyframes, nullptr);
    w.World.DeleteObject(w.Mark);
    w.Mark = nullptr;
    EXPECT_EQ(keyframes->AnimatedNode.Get(), nullptr);
    EXPECT_EQ(keyframes->Track, nullptr);
    w.Use();
}

} // namespace
