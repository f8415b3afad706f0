#include "boundednode.h"
#include "chunkwalker.h"
#include "speechmotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A head of three vertices with two morph targets and a bone, played by a
// speech node whose frames a test chooses through the clock it steps with.
struct CHead
{
    CHead()
    {
        root.SetId(1);
        head = new CMovableMesh;
        head->SetName("Head");
        head->AttachTo(&root);
        bone = new CMovable;
        bone->SetName("HeadBone");
        bone->SetId(42);
        bone->AttachTo(&root);
        shape = std::make_unique<CMeshShape>(std::vector<float>{0, 0, 0, 2, 0, 0, 0, 1, 0});
        shape->HasBox = true;
        shape->Box = CBoundingBox(0, 2, 0, 1, 0, 0);
        AddMorph("Phoneme_Eat", {{1, CVector3(2, 2, 0)}, {7, CVector3(9, 9, 9)}});
        AddMorph("Viseme_Blink_L", {{2, CVector3(0, 1, 4)}});
        head->SetShape(shape.get());

        speech = std::make_unique<CSpeechNode>(3);
        speech->SetScriptName("SMSpeechScript");
        CSpeechTrack *eat = speech->CreateTrack(0, 0, 4);
        eat->SetValue(1, 0.5f);
        eat->SetValue(2, 1.0f);
        CSpeechTrack *blink = speech->CreateTrack(17, 1, 4);
        blink->SetValue(2, 0.25f);
        speech->CreateTrack(99, 2, 4)->SetValue(1, 5.0f);

        motion.SetTargetNode(head);
        motion.SetSpeechNode(speech.get());
        motion.SetDuration(10000);
    }

    void AddMorph(const char *name, std::initializer_list<std::pair<uint32_t, CVector3>> entries)
    {
        auto *target = new CMorphTarget;
        target->SetName(name);
        target->Allocate(static_cast<int32_t>(entries.size()));
        int32_t i = 0;
        for (const auto &[vertex, position] : entries) {
            target->GetEntry(i)->Vertex = vertex;
            target->GetEntry(i)->Offset = position;
            ++i;
        }
        shape->Morphs.Append(target);
    }

    // Plays from clock 0 and steps to the frame's time.
    void StepToFrame(int frame)
    {
        if (!motion.IsPlaying()) {
            motion.Play();
            motion.Step(0);
        }
        motion.Step(static_cast<float>(frame) * 1000.0f / 30.0f + 1.0f);
    }

    std::vector<float> Vertices() const { return shape->Vertices; }

    CMotionRootNode root{nullptr};
    CMovableMesh *head;
    CMovable *bone;
    std::unique_ptr<CMeshShape> shape;
    std::unique_ptr<CSpeechNode> speech;
    CSpeechScriptMotion motion;
};

void ExpectVertices(const std::vector<float> &got, const std::vector<float> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << "coordinate " << i;
}

} // namespace

TEST(SpeechScriptMotion, MorphsByFrame)
{
    CHead h;
    h.StepToFrame(0);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 0, 0, 0, 1, 0});
    // Frame 1: half of Eat (vertex 1 toward (2, 2, 0)); the entry for vertex
    // 7 lies outside the mesh and is skipped.
    h.StepToFrame(1);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 1, 0, 0, 1, 0});
    EXPECT_EQ(h.shape->Box.yMax, 1.0f);
    // Frame 2: all of Eat and a quarter of Blink_L (vertex 2 toward (0, 1, 4)).
    h.StepToFrame(2);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 2, 0, 0, 1, 1});
    EXPECT_EQ(h.shape->Box.yMax, 2.0f);
    EXPECT_EQ(h.shape->Box.zMax, 1.0f);
    // The same frame again gives the same vertices.
    h.motion.Apply();
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 2, 0, 0, 1, 1});
    // Past the tracks' end the face is at rest.
    h.StepToFrame(9);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 0, 0, 0, 1, 0});
    EXPECT_GT(h.shape->NormalUpdates, 4u);
}

TEST(SpeechScriptMotion, HeadRotationTurnsTheBoneOnceAndSkinFollows)
{
    CHead h;
    // Rotation x held at 0.5 rad over frames 0..3.
    CSpeechNode speech(1);
    CSpeechTrack *turn = speech.CreateTrack(19, 0, 4);
    for (int i = 0; i < 4; ++i)
        turn->SetValue(i, 0.5f);
    h.motion.SetSpeechNode(&speech);
    h.motion.SetHeadBone(h.bone);
    std::vector<CBoneSkinEntry> *skin = h.shape->GetSkin(true);
    (*skin)[2].BoneId = 42;

    h.StepToFrame(0);
    CMatrix4 expected;
    expected.SetRotationX(0.5f, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(h.bone->LocalMatrix.m[i], expected.m[i], 1e-6f);
    EXPECT_EQ((*skin)[2].Bone, h.bone);
    // Vertex 2 (0, 1, 0) follows the bone's turn about x.
    EXPECT_NEAR(h.shape->Vertices[7], std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(h.shape->Vertices[8], std::sin(0.5f), 1e-6f);
    // Vertices without a bone stay where the morphs put them.
    EXPECT_EQ(h.shape->Vertices[3], 2.0f);

    h.StepToFrame(1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(h.bone->LocalMatrix.m[i], expected.m[i], 1e-6f) << "a held angle turns the bone once";
    EXPECT_NEAR(h.shape->Vertices[8], std::sin(0.5f), 1e-6f);
    for (float e : h.motion.StepMatrix.m)
        EXPECT_TRUE(e == 0.0f || e == 1.0f);
}

TEST(SpeechScriptMotion, WithoutAMeshNothingHappens)
{
    CSpeechScriptMotion motion;
    motion.Apply();
    CMovableMesh empty;
    motion.SetTargetNode(&empty);
    motion.Apply();
    CMeshShape none(std::vector<float>{});
    empty.SetShape(&none);
    motion.Apply();
    EXPECT_EQ(none.NormalUpdates, 0u);
    EXPECT_EQ(SpeechTrackMorphName(27), std::string("Viseme_Nostrils_Flare"));
    EXPECT_EQ(SpeechTrackMorphName(19), nullptr);
}

TEST(SpeechScriptMotion, ChunksOfTheDefaultEvent)
{
    CSpeechNode speech;
    speech.SetScriptName("SMSpeechScript");
    CSpeechScriptMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_SPEECH_SCRIPT);
    motion.SetSpeechNode(&speech);
    motion.SetSoundName("Solmarinth Sound");
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(motion.Write(s)); }));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    CFieldReader name(chunks[0].Payload);
    EXPECT_EQ(name.String(), "SMSpeechScript");
    EXPECT_TRUE(name.AtEnd());
    EXPECT_EQ(chunks[1].Tag, "7444");
    EXPECT_EQ(chunks[1].Payload.size(), 75u);
    EXPECT_EQ(chunks[2].Tag, "7486");
    CFieldReader sound(chunks[2].Payload);
    EXPECT_EQ(sound.String(), "Solmarinth Sound");

    CSpeechScriptMotion unbound;
    const auto empty = WalkChunks(BytesWritten([&](CChunkStream &s) { unbound.Write(s); }));
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].Payload, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(MovableMesh, CapturesBoundsAndCameraLimits)
{
    CMovableMesh mesh;
    EXPECT_EQ(mesh.GetFlags(), 0x21);
    CMeshShape shape(std::vector<float>{0, 0, 0, 2, 0, 0, 0, 1, 0});
    mesh.SetShape(&shape);
    EXPECT_EQ(mesh.BoundsMax.x, 2.0f);
    EXPECT_EQ(mesh.BoundsMax.y, 1.0f);
    EXPECT_NEAR(mesh.BoundsMean.x, 0.6666667f, 1e-6f);
    EXPECT_NEAR(mesh.BoundsMean.y, 0.3333333f, 1e-6f);
    EXPECT_EQ(mesh.Size, 2.0f);
    EXPECT_EQ(mesh.GetShapeBox(), nullptr);
    shape.Vertices[0] = 5;
    shape.HasBox = true;
    shape.Box = CBoundingBox(0, 5, 0, 1, 0, 0);
    mesh.RestoreVertices();
    EXPECT_EQ(shape.Vertices[0], 0.0f);

    mesh.SetShowBounds(1);
    mesh.SetShowBounds(1);
    ASSERT_NE(mesh.GetBoundsNode(), nullptr);
    int segments = 0;
    for (const CBoundingVolume *s = mesh.GetBoundsNode()->GetFirstSegment(); s; s = s->Next)
        ++segments;
    EXPECT_EQ(segments, 12);
    EXPECT_EQ(mesh.GetBoundsNode()->GetParent(), &shape);
    mesh.SetShowBounds(0);
    EXPECT_TRUE(mesh.GetBoundsNode()->IsHidden());

    CMovableMesh empty;
    CMeshShape nothing(std::vector<float>{});
    empty.SetShape(&nothing);
    EXPECT_EQ(empty.GetRestVertices(), nullptr);
    for (const char *name : {"ISBN", "EAN", "Greenwich price"})
        EXPECT_NE(empty.CNamedItemList::FindByName(name), nullptr) << name;

    CMovableCamera camera;
    EXPECT_EQ(camera.GetFlags(), 0x41);
    camera.SetFieldOfView(4.0f);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 0.7853982f);
    camera.SetFieldOfView(0.0f);
    EXPECT_EQ(camera.GetFieldOfView(), 0.0f);
    camera.SetActive(1);
    camera.SetActive(0);
    EXPECT_EQ(camera.GetWasActive(), 1);
}
