/*
 * Plays speech tracks onto a small head mesh and checks the vertices, bounds and bone matrix that
 * come out, then tests the movable mesh and camera objects beside it. The head fixture binds a
 * motion to a target node and a speech node. Stepping its clock picks a frame, the frame's track
 * values weight morph targets or turn the bone, and the result lands in the shared mesh that the
 * tests read back. The other tests cover the chunks a motion writes, how a mesh captures and
 * restores its rest pose, and what copies take over.
 */
#include "boundednode.h"
#include "chunkwalker.h"
#include "speechmotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// A mesh node over the points with one triangle through its first three.
std::unique_ptr<CMeshNode> MakeMesh(const std::vector<float> &points)
{
    auto mesh = std::make_unique<CMeshNode>();
    // Nine floats make three vertices, the least the triangle needs. Shorter input returns a mesh
    // with neither vertices nor polygons.
    if (points.size() < 9)
        return mesh;
    mesh->CopyVertices(points.data(), static_cast<int32_t>(points.size() / 3));
    const uint32_t corners[] = {0, 1, 2};
    CMeshPolygon triangle(3, false, corners, nullptr, 7, nullptr, false);
    mesh->CopyPolygonArray(&triangle, 1);
    return mesh;
}

// A head of three vertices with two morph targets and a bone, played by a
// speech node whose frames a test chooses through the clock it steps with.
struct CHead
{
    CHead()
    {
        // The mesh must have its vertices and morphs before the motion is bound and stepped. The
        // bounding box is computed here as well because Box() dereferences it without a check.
        root.SetId(1);
        head = new CMovableMesh;
        head->SetName("Head");
        head->AttachTo(&root);
        bone = new CMovable;
        bone->SetName("HeadBone");
        bone->SetId(42);
        bone->AttachTo(&root);
        shape = MakeMesh({0, 0, 0, 2, 0, 0, 0, 1, 0});
        shape->RecomputeBoundingBox();
        // Entries give the place a vertex reaches at full weight, not a distance to add, although
        // the field is called Offset. Vertex 1 rests at (2, 0, 0), so weight 0.5 takes it to (2,
        // 1, 0). Adding half the entry would give x = 3.
        AddMorph("Phoneme_Eat", {{1, CVector3(2, 2, 0)}, {7, CVector3(9, 9, 9)}});
        AddMorph("Viseme_Blink_L", {{2, CVector3(0, 1, 4)}});
        head->SetShape(shape.get());

        speech = std::make_unique<CSpeechNode>(3);
        speech->SetScriptName("SMSpeechScript");
        // The arguments are track type, slot and number of frames. Type 0 drives Phoneme_Eat and
        // type 17 drives Viseme_Blink_L. Frames without a SetValue, such as frame 0, count as 0.
        CSpeechTrack *eat = speech->CreateTrack(0, 0, 4);
        eat->SetValue(1, 0.5f);
        eat->SetValue(2, 1.0f);
        CSpeechTrack *blink = speech->CreateTrack(17, 1, 4);
        blink->SetValue(2, 0.25f);
        // No morph on this head answers to type 99, so its large value in frame 1 must leave the
        // vertices alone.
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
        shape->GetMorphTargets().Append(target);
    }

    // Plays from clock 0 and steps to the frame's time.
    void StepToFrame(int frame)
    {
        // Only the first call starts playback, and Step(0) makes clock 0 the start. Later calls
        // move the same playback on.
        if (!motion.IsPlaying()) {
            motion.Play();
            motion.Step(0);
        }
        // The clock runs in milliseconds at 30 frames a second. The extra millisecond keeps the
        // time clear of the frame's edge, where rounding could pick the frame before: frame 1
        // starts at 33.33 and is stepped to at 34.33.
        motion.Step(static_cast<float>(frame) * 1000.0f / 30.0f + 1.0f);
    }

    // Copies nine floats, so a result stays as it was when the mesh moves on. The mesh must hold
    // at least three vertices.
    std::vector<float> Vertices() const { return {shape->GetVertices(), shape->GetVertices() + 9}; }
    const CBoundingBox &Box() const { return *shape->GetBoundingBox(); }

    // Members are destroyed in reverse order: the motion goes before the speech node and the mesh
    // it works on, and the root goes last. Keep that order when adding fields.
    CMotionRootNode root{nullptr};
    CMovableMesh *head;
    CMovable *bone;
    std::unique_ptr<CMeshNode> shape;
    std::unique_ptr<CSpeechNode> speech;
    CSpeechScriptMotion motion;
};

void ExpectVertices(const std::vector<float> &got, const std::vector<float> &want)
{
    // A failed size check leaves this helper at once, so the loop can't index past the end of
    // want. The calling test still runs on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << "coordinate " << i;
}

} // namespace

// Steps forward through one playback, so each expectation also shows that nothing is left over
// from the frame before.
TEST(SpeechScriptMotion, MorphsByFrame)
{
    CHead h;
    h.StepToFrame(0);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 0, 0, 0, 1, 0});
    // Frame 1: half of Eat (vertex 1 toward (2, 2, 0)); the entry for vertex
    // 7 lies outside the mesh and is skipped.
    h.StepToFrame(1);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 1, 0, 0, 1, 0});
    // The box follows the morphed vertices: vertex 1 has risen to y = 1, level with vertex 2.
    EXPECT_EQ(h.Box().yMax, 1.0f);
    // Frame 2: all of Eat and a quarter of Blink_L (vertex 2 toward (0, 1, 4)).
    h.StepToFrame(2);
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 2, 0, 0, 1, 1});
    // The top now comes from vertex 1 at y = 2 and the depth from vertex 2, whose z is a quarter
    // of 4.
    EXPECT_EQ(h.Box().yMax, 2.0f);
    EXPECT_EQ(h.Box().zMax, 1.0f);
    // The same frame again gives the same vertices.
    h.motion.Apply();
    // Blending starts from the rest pose, not from the last result. Otherwise vertex 2 would go
    // another quarter of the way, from z = 1 to 1.75.
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 2, 0, 0, 1, 1});
    // Past the tracks' end the face is at rest.
    h.StepToFrame(9);
    // The tracks hold frames 0 to 3, and a read beyond them gives 0, so frame 9 has no weights.
    ExpectVertices(h.Vertices(), {0, 0, 0, 2, 0, 0, 0, 1, 0});
    EXPECT_GT(h.shape->GetChangeCounter(), 4u);
}

TEST(SpeechScriptMotion, HeadRotationTurnsTheBoneOnceAndSkinFollows)
{
    CHead h;
    // Rotation x held at 0.5 rad over frames 0..3.
    CSpeechNode speech(1);
    // Type 19 has no morph name; it turns the head bone. This node replaces the fixture's, so no
    // morph moves the vertices in this test.
    CSpeechTrack *turn = speech.CreateTrack(19, 0, 4);
    for (int i = 0; i < 4; ++i)
        turn->SetValue(i, 0.5f);
    h.motion.SetSpeechNode(&speech);
    h.motion.SetHeadBone(h.bone);
    EXPECT_EQ(h.motion.GetHeadBone(), h.bone);
    auto *entry = new CSkinEntry;
    entry->TargetNamed = h.bone;
    entry->Kind = 1;
    // The entry ties vertex 2 alone to the bone. Its y and z are floats 7 and 8 of the vertex
    // array.
    h.shape->GetSkin(true)->Add(2, entry);

    h.StepToFrame(0);
    CMatrix4 expected;
    expected.SetRotationX(0.5f, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(h.bone->LocalMatrix.m[i], expected.m[i], 1e-6f);
    // Vertex 2 (0, 1, 0) follows the bone's turn about x.
    EXPECT_NEAR(h.shape->GetVertices()[7], std::cos(0.5f), 1e-6f);
    // Turning (0, 1, 0) by 0.5 rad about x gives (0, cos 0.5, sin 0.5), about (0, 0.878, 0.479).
    EXPECT_NEAR(h.shape->GetVertices()[8], std::sin(0.5f), 1e-6f);
    // Vertices without a bone stay where the morphs put them.
    EXPECT_EQ(h.shape->GetVertices()[3], 2.0f);

    // The motion turns the bone by the change since the last frame, here 0.5 - 0.5 = 0. Applying
    // the whole angle again would leave the bone at 1.0 rad.
    h.StepToFrame(1);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(h.bone->LocalMatrix.m[i], expected.m[i], 1e-6f) << "a held angle turns the bone once";
    EXPECT_NEAR(h.shape->GetVertices()[8], std::sin(0.5f), 1e-6f);
    // The step for a zero turn holds exact ones and zeros, as cos 0 is 1 and sin 0 is 0.
    for (float e : h.motion.StepMatrix.m)
        EXPECT_TRUE(e == 0.0f || e == 1.0f);

    // The bone goes: the skin entry names nothing, and its vertex is back
    // where it rests.
    h.bone->Detach();
    delete h.bone;
    // The entry's reference clears itself when the bone is deleted, and the link value for no
    // target is -1. The next step then skins vertex 2 with no bone.
    EXPECT_EQ(entry->TargetNamed.Get(), nullptr);
    EXPECT_EQ(entry->GetTargetLink(), -1);
    h.StepToFrame(2);
    EXPECT_EQ(h.shape->GetVertices()[7], 1.0f);
    EXPECT_EQ(h.shape->GetVertices()[8], 0.0f);
}

// Apply is tried with no target, then with a target without a mesh, then with a mesh without
// vertices. A change counter still at 0 shows that the last call wrote nothing.
TEST(SpeechScriptMotion, WithoutAMeshNothingHappens)
{
    CSpeechScriptMotion motion;
    motion.Apply();
    CMovableMesh empty;
    motion.SetTargetNode(&empty);
    motion.Apply();
    CMeshNode none;
    empty.SetShape(&none);
    motion.Apply();
    EXPECT_EQ(none.GetChangeCounter(), 0u);
    EXPECT_EQ(SpeechTrackMorphName(27), std::string("Viseme_Nostrils_Flare"));
    // Types that drive no morph give a null name, so callers must test the pointer before building
    // a string from it.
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
    // The chunks come in a fixed order: script name, event data, sound name. The assertion guards
    // the indexing below.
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

    // The speech node's name is kept apart from the node, and can be dropped.
    EXPECT_FALSE(motion.GetSpeechNodeName().has_value());
    motion.SetSpeechNodeName("Speech");
    ASSERT_TRUE(motion.GetSpeechNodeName().has_value());
    EXPECT_EQ(*motion.GetSpeechNodeName(), "Speech");
    motion.SetSpeechNodeName(nullptr);
    EXPECT_FALSE(motion.GetSpeechNodeName().has_value());

    CSpeechScriptMotion unbound;
    const auto empty = WalkChunks(BytesWritten([&](CChunkStream &s) { unbound.Write(s); }));
    // With no sound name set only two chunks remain. The name chunk is still written without a
    // speech node, as an empty string whose four bytes are a zero length.
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].Payload, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(MovableMesh, CapturesBoundsAndCameraLimits)
{
    CMovableMesh mesh;
    EXPECT_EQ(mesh.GetFlags(), 0x21);
    std::unique_ptr<CMeshNode> owned = MakeMesh({0, 0, 0, 2, 0, 0, 0, 1, 0});
    CMeshNode &shape = *owned;
    mesh.SetShape(&shape);
    EXPECT_EQ(mesh.BoundsMax.x, 2.0f);
    EXPECT_EQ(mesh.BoundsMax.y, 1.0f);
    // The mean averages the vertices: x is (0 + 2 + 0) / 3. The middle of the box would be 1.
    EXPECT_NEAR(mesh.BoundsMean.x, 0.6666667f, 1e-6f);
    EXPECT_NEAR(mesh.BoundsMean.y, 0.3333333f, 1e-6f);
    EXPECT_EQ(mesh.Size, 2.0f);
    EXPECT_EQ(mesh.GetShapeBox(), nullptr);
    // Changes the live vertices only. RestoreVertices copies back the rest pose that SetShape
    // captured, so x returns to 0.
    shape.GetLiveVertices()[0] = 5;
    shape.RecomputeBoundingBox();
    mesh.RestoreVertices();
    EXPECT_EQ(shape.GetVertices()[0], 0.0f);

    mesh.SetShowBounds(1);
    // The repeated call must not build a second set: a box has 12 edges, and 24 segments would
    // mean it was drawn twice.
    mesh.SetShowBounds(1);
    ASSERT_NE(mesh.GetBoundsNode(), nullptr);
    int segments = 0;
    for (const CBoundingVolume *s = mesh.GetBoundsNode()->GetFirstSegment(); s; s = s->GetNext())
        ++segments;
    EXPECT_EQ(segments, 12);
    EXPECT_EQ(mesh.GetBoundsNode()->GetParent(), &shape);
    mesh.SetShowBounds(0);
    EXPECT_TRUE(mesh.GetBoundsNode()->IsHidden());

    CMovableMesh empty;
    CMeshNode nothing;
    empty.SetShape(&nothing);
    EXPECT_EQ(empty.GetRestVertices(), nullptr);
    for (const char *name : {"ISBN", "EAN", "Greenwich price"})
        EXPECT_NE(empty.CNamedItemList::FindByName(name), nullptr) << name;

    CMovableCamera camera;
    EXPECT_EQ(camera.GetFlags(), 0x41);
    camera.SetFieldOfView(4.0f);
    // The out-of-range 4.0 becomes pi/4, while 0 is kept as given.
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 0.7853982f);
    camera.SetFieldOfView(0.0f);
    EXPECT_EQ(camera.GetFieldOfView(), 0.0f);
    camera.SetActive(1);
    camera.SetActive(0);
    // Switching off leaves a record that the camera was active before.
    EXPECT_EQ(camera.GetWasActive(), 1);
}

TEST(MovableMesh, CopyStartsFromTheOthersRestOverItsOwnMesh)
{
    CMotionRootNode root{nullptr};
    auto *mesh = new CMovableMesh;
    mesh->SetName("Head");
    mesh->SetId(5);
    mesh->MeshSetting = 3;
    mesh->MeshFlag = 0;
    mesh->AttachTo(&root);
    std::unique_ptr<CMeshNode> shape = MakeMesh({0, 0, 0, 2, 0, 0, 0, 1, 0});
    shape->SetName("Head");
    shape->SetLinkValue(4);
    mesh->SetShape(shape.get());
    shape->GetLiveVertices()[3] = 7.0f; // an animated pose
    mesh->SetShapeSlot(mesh);
    EXPECT_EQ(mesh->GetShapeSlot(), mesh);
    EXPECT_EQ(shape->GetRuntime(), mesh);

    CMovableMesh copy(*mesh);
    ASSERT_NE(copy.GetMeshShape(), nullptr);
    EXPECT_NE(copy.GetMeshShape(), shape.get());
    // The copy gets a mesh of its own built from the rest pose, so it reads 2 and not the animated
    // 7.
    EXPECT_EQ(copy.GetMeshShape()->GetVertices()[3], 2.0f);
    EXPECT_EQ(copy.GetMeshShape()->GetLinkValue(), 4);
    EXPECT_EQ(copy.GetRestVertices()[3], 2.0f);
    EXPECT_EQ(std::string(copy.GetName()), "Head");
    EXPECT_EQ(copy.GetId(), 5u);
    EXPECT_EQ(copy.MeshSetting, 3u);
    EXPECT_EQ(copy.MeshFlag, 0);
    EXPECT_EQ(copy.Ready, 1);
    EXPECT_EQ(copy.GetFlags(), 0x21);
    EXPECT_NE(copy.GetMeshShape()->GetVertexNormals(), nullptr);
    // The slot isn't copied, since it would point at the original. The copy's owner has to set it
    // again.
    EXPECT_EQ(copy.GetShapeSlot(), nullptr);
    copy.SetShapeSlot(&copy);
    EXPECT_EQ(copy.GetShapeSlot(), &copy);

    CMovableMesh bare;
    EXPECT_EQ(bare.GetShapeSlot(), nullptr);
    bare.SetShapeSlot(&bare);
    // A source without a mesh copies without one, even after its slot has been set.
    CMovableMesh bareCopy(bare);
    EXPECT_EQ(bareCopy.GetMeshShape(), nullptr);
}

TEST(MovableCamera, FieldOfViewReachesTheCameraNodeAndCopies)
{
    CCameraNode node;
    node.SetName("Standard Camera");
    CMovableCamera camera;
    camera.SetName("Standard Camera");
    camera.SetShape(&node);
    camera.SetFieldOfView(4.0f);
    // A value out of range leaves the camera node at its default, whereas 0.5 is passed on to it.
    EXPECT_TRUE(node.IsDefaultFieldOfView());
    camera.SetFieldOfView(0.5f);
    EXPECT_FALSE(node.IsDefaultFieldOfView());
    EXPECT_EQ(node.GetFieldOfView(), 0.5f);
    camera.SetDistance(9.0f);
    camera.SetMarked(1);
    EXPECT_EQ(camera.GetFactor(), 0.7f);
    camera.SetFactor(0.25f);
    EXPECT_EQ(camera.GetFactor(), 0.25f);

    CMovableCamera copy(camera);
    EXPECT_EQ(copy.GetFieldOfView(), 0.5f);
    EXPECT_EQ(copy.GetDistance(), 9.0f);
    EXPECT_EQ(copy.GetMarked(), 1);
    EXPECT_EQ(copy.GetFactor(), 0.25f);
    EXPECT_EQ(std::string(copy.GetName()), "Standard Camera");
    ASSERT_NE(copy.GetCameraShape(), nullptr);
    EXPECT_NE(copy.GetCameraShape(), &node);
    EXPECT_EQ(copy.GetCameraShape()->GetName(), "Standard Camera");
    copy.SetFieldOfView(0.25f);
    EXPECT_EQ(node.GetFieldOfView(), 0.5f) << "the copy writes its own node";
    EXPECT_EQ(copy.GetCameraShape()->GetFieldOfView(), 0.25f);
}
