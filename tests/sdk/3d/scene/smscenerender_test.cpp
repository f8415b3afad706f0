// Drawing a whole scene and the upkeep of its morph channels, on a scene
// built in memory like the program's export scene: a head-like mesh with
// morph targets, a skeleton, textures, materials, a camera, placements, a
// background, an audio clip and a speech script.

#include "smbitmap.h"
#include "smcamera.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechscript.h"

#include "smrecordingrenderer.h"
#include "smscenetestdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Owns the scene and keeps raw pointers to the chunks built in it. Tests reach the parts through
// these pointers, which do not notice when a call on the scene deletes a chunk.
struct HeadScene
{
    SMScene Scene;
    SMTexture *Skin = nullptr;
    SMTexture *Photo = nullptr;
    SMMaterial *Face = nullptr;
    SMMaterial *Backdrop = nullptr;
    SMPolygonMesh *Head = nullptr;
    SMPolygonMesh *Eyes = nullptr;
    SMMorphChannel *Visemes = nullptr;
    SMMorphChannel *Expressions = nullptr;
    SMSkeleton *Skeleton = nullptr;
    SMBoneChannel *Motion = nullptr;
    SMCamera *Camera = nullptr;
    SMBackground *Background = nullptr;
    SMAudioClip *Clip = nullptr;
    SMSpeechScript *Script = nullptr;

    // The order of creation is part of what the tests check: it sets the chunk indices, the
    // drawing order of the meshes and which morph channel is found first. Head must also have its
    // vertices before a frame is made, as MakeFrame reads them.
    HeadScene()
    {
        Skin = new SMTexture(&Scene);
        Skin->SetName("Skin");
        Skin->SetBitmap(new SMBitmap(8, 8, 24));
        Photo = new SMTexture(&Scene);
        Photo->SetName("Photo");
        Photo->SetBitmap(new SMBitmap(40, 30, 24));
        Face = new SMMaterial(&Scene, Skin);
        Face->SetName("Face");
        Backdrop = new SMMaterial(&Scene, Photo);

        Head = new SMPolygonMesh(&Scene);
        Head->SetName("Head");
        SMMakeHeadMesh(Head, 8, 6);
        Head->SetMaterial(Face);
        Eyes = new SMPolygonMesh(&Scene);
        Eyes->SetName("Eyes");
        SMMakeCube(Eyes);

        // Both morph channels target Head. Visemes comes first in the list, so a search by mesh
        // finds it, while merging starts with Expressions.
        Visemes = new SMMorphChannel(&Scene);
        Visemes->SetName("Visemes");
        Visemes->SetTarget(Head);
        for (const char *name : {"AA", "EE", "OO"})
            Visemes->AddFrame(MakeFrame(name));
        Expressions = new SMMorphChannel(&Scene);
        Expressions->SetTarget(Head);
        for (const char *name : {"Smile", "Frown"})
            Expressions->AddFrame(MakeFrame(name));

        Skeleton = new SMSkeleton(&Scene);
        Skeleton->SetMesh(Head);
        auto *neck = new SMBone(Skeleton);
        neck->SetName("Neck");
        auto *head = new SMBone(Skeleton);
        head->SetName("HeadBone");
        // Parents are given as bone numbers in order of creation: neck is 0 and the head bone is
        // 1, and -1 means no parent. LinkBones comes after both are set, and the tests then follow
        // the parent as a pointer.
        head->SetParentIndex(0);
        neck->SetParentIndex(-1);
        Skeleton->LinkBones(true);
        // With every vertex listed under the head bone, its rotation moves the whole mesh.
        for (int i = 0; i < Head->GetVertexCount(); i++)
            head->AddIndex(i);
        Motion = new SMBoneChannel(&Scene);
        Motion->FSkeleton = Skeleton;
        auto *frame = new SMBoneFrame;
        SMMatrix3 nod;
        nod.RotateY(0.1f);
        // Bone 1 is the head bone. The neck gets no entry in this frame.
        frame->AddPosition(1, nod);
        Motion->AddFrame(frame);

        Camera = new SMCamera(&Scene);
        Background = new SMBackground(&Scene);
        Background->SetMaterial(Backdrop);
        Clip = new SMAudioClip(&Scene);
        Script = new SMSpeechScript(&Scene);
        Script->SetAudioClip(Clip);
        auto *track = new SMSpeechTrack(4, 12);
        track->SetValue(3, 0.8f);
        Script->AddTrack(track);
    }

    // A frame that moves three vertices that depend on its name, and records
    // two more at their rest positions.
    SMMorphFrame *MakeFrame(const char *name)
    {
        auto *frame = new SMMorphFrame;
        frame->SetName(name);
        // Needs a name of at least two characters and a mesh of more than ten vertices. "AA" gives
        // 65 + 65 = 130 before the remainder is taken. The remainder is at most the vertex count
        // less 11, so base + 6 stays within the mesh.
        int base = static_cast<int>(name[0] + name[1]) % (Head->GetVertexCount() - 10);
        // Frames store full positions, not offsets. The three vertices rise by 0.1, 0.2 and 0.3,
        // and tests that pass a threshold or read a height depend on these steps.
        for (int k = 0; k < 3; k++)
            frame->AddVertex(base + k, Head->GetOriginalVertex(base + k) + SMVector3(0, 0.1f * (k + 1), 0));
        // These two records equal the rest position exactly, so they have no effect when applied
        // and are what the removal of unchanged vertices should find.
        frame->AddVertex(base + 5, Head->GetOriginalVertex(base + 5));
        frame->AddVertex(base + 6, Head->GetOriginalVertex(base + 6));
        return frame;
    }
};

// Copies the frame names in channel order, so a test can compare names, order and count in one
// step.
std::vector<std::string> Names(const SMMorphChannel *channel)
{
    std::vector<std::string> names;
    for (int i = 0; i < channel->GetFrameCount(); i++)
        names.push_back(channel->GetFrame(i)->GetName().c_str());
    return names;
}

} // namespace

TEST(HeadSceneModel, HoldsEveryKindOfChunk)
{
    HeadScene h;
    // Two textures, two materials, two meshes, two morph channels, a skeleton, a bone channel, a
    // camera, a background, a clip and a script. The skeleton counts as an entity, and the clip
    // and the script are the two extensions.
    EXPECT_EQ(h.Scene.GetChunkCount(), 14);
    EXPECT_EQ(h.Scene.GetTextureCount(), 2);
    EXPECT_EQ(h.Scene.GetMaterialCount(), 2);
    EXPECT_EQ(h.Scene.GetEntityCount(), 3);
    EXPECT_EQ(h.Scene.GetMeshCount(), 2);
    EXPECT_EQ(h.Scene.GetChannelCount(), 3);
    EXPECT_EQ(h.Scene.GetBackgroundCount(), 1);
    EXPECT_EQ(h.Scene.GetExtensionCount(), 2);
    EXPECT_EQ(h.Scene.FindMesh("Head"), h.Head);
    // Two channels target the head and the first in the list is returned; the eyes have none,
    // which gives null.
    EXPECT_EQ(h.Scene.FindMorphChannel(h.Head), h.Visemes);
    EXPECT_EQ(h.Scene.FindMorphChannel(h.Eyes), nullptr);
    EXPECT_EQ(h.Skeleton->GetRoot()->GetName() == "Neck", true);
    // Ten chunks are created before the camera, so adding one earlier in HeadScene shifts this
    // number.
    EXPECT_EQ(h.Camera->GetIndex(), 10);
    EXPECT_EQ(h.Script->GetAudioClip(), h.Clip);
    EXPECT_EQ(h.Scene.GetVisibleBackground(), h.Background);
    // The only background is hidden, so there is no visible one left to return.
    h.Background->SetVisible(0);
    EXPECT_EQ(h.Scene.GetVisibleBackground(), nullptr);

    // The bounds come from the meshes (the skeleton reports the head's).
    SMBox3 bounds = h.Scene.GetBounds();
    EXPECT_FLOAT_EQ(bounds.FMax.z, 10.0f);
    EXPECT_FLOAT_EQ(bounds.FMin.x, -10.0f);
    // The new eye vertex at z 40 shows that the two calls are not interchangeable: GetBounds still
    // reports 10, while GetBoundingBox includes the vertex.
    h.Eyes->AddVertex(SMVector3(0, 0, 40));
    EXPECT_FLOAT_EQ(h.Scene.GetBounds().FMax.z, 10.0f);
    EXPECT_FLOAT_EQ(h.Scene.GetBoundingBox().FMax.z, 40.0f);
    SMScene empty;
    EXPECT_TRUE(empty.GetBounds().IsEmpty());

    // The camera fits the head from the front and looks at its centre.
    bounds = h.Scene.GetBounds();
    h.Camera->FitToBox(bounds, 2);
    const SMVector3 centre = bounds.GetCentre();
    const float *position = h.Camera->GetPosition();
    EXPECT_FLOAT_EQ(position[2], centre.z + 1.5f * bounds.GetDepth());
    // In view space the centre must lie on the axis, with x and y near zero, and at a positive z
    // equal to the camera's distance. The view therefore looks along positive z.
    SMVector3 seen = h.Camera->GetViewMatrix().TransformPoint(centre);
    EXPECT_NEAR(seen.x, 0.0f, 1e-4f);
    EXPECT_NEAR(seen.y, 0.0f, 1e-4f);
    EXPECT_NEAR(seen.z, 1.5f * bounds.GetDepth(), 1e-4f);
    EXPECT_FLOAT_EQ(h.Camera->GetZoom(), 10.0f);
}

TEST(HeadSceneModel, WeightedFramesMoveExactlyTheRecordedVertices)
{
    HeadScene h;
    const int n = h.Head->GetVertexCount();
    // A copy of the rest positions, taken before anything is applied, to compare each vertex with
    // afterwards.
    std::vector<SMVector3> rest(h.Head->GetOriginalVertices(), h.Head->GetOriginalVertices() + n);
    SMMorphFrame *aa = h.Visemes->FindFrame("AA");
    SMMorphFrame *oo = h.Visemes->FindFrame("OO");
    ASSERT_NE(aa, nullptr);
    ASSERT_NE(oo, nullptr);
    aa->FWeight = 1.0f;
    oo->FWeight = 0.5f;
    h.Visemes->Apply(h.Head);

    // Marks the first three records of each weighted frame. The last two are at rest and stay
    // unmarked, so applying them must leave those vertices exactly equal, without rounding drift.
    std::vector<bool> moved(n, false);
    for (SMMorphFrame *frame : {aa, oo})
        for (int i = 0; i < 3; i++)
            moved[frame->GetVertex(i)->Index] = true;
    for (int i = 0; i < n; i++) {
        if (moved[i])
            EXPECT_FALSE(h.Head->GetVertex(i) == rest[i]) << i;
        else
            EXPECT_TRUE(h.Head->GetVertex(i) == rest[i]) << i;
    }
    // The first record of AA rises by 0.1 at full weight. The exact value holds as long as OO does
    // not move the same vertex; the vertices of OO are checked just for having moved.
    int a0 = aa->GetVertex(0)->Index;
    EXPECT_FLOAT_EQ(h.Head->GetVertex(a0).y, rest[a0].y + 0.1f);
}

TEST(HeadSceneModel, TheBoneChannelNodsTheHead)
{
    HeadScene h;
    const SMVector3 chin = h.Head->GetOriginalVertex(4);
    // Makes the normals valid first; otherwise finding them invalid later would prove nothing
    // about the bone channel.
    ASSERT_TRUE(h.Head->ComputeNormals());
    h.Motion->ApplyToMesh(h.Head, false, 0, false);
    // Normals and planes follow the moved vertices.
    EXPECT_FALSE(h.Head->AreNormalsValid());
    EXPECT_FALSE(h.Head->ArePlanesValid());
    // The head bone tilts every vertex it lists by 0.1 about the x axis.
    SMMatrix3 nod;
    // Has to match the rotation put into the frame in HeadScene, so a change to one needs the same
    // change to the other.
    nod.RotateY(0.1f);
    const SMVector3 expected = nod.TransformPoint(chin);
    EXPECT_FLOAT_EQ(h.Head->GetVertex(4).y, expected.y);
    EXPECT_FLOAT_EQ(h.Head->GetVertex(4).z, expected.z);
    EXPECT_NE(h.Head->GetVertex(4).y, chin.y);
    // The rest position survives the nod, because the channel changes the current vertices alone.
    EXPECT_TRUE(h.Head->GetOriginalVertex(4) == chin);
    EXPECT_EQ(h.Skeleton->GetBone(1)->GetParent(), h.Skeleton->GetRoot());
}

TEST(HeadSceneModel, RemoveUnchangedMorphVerticesCountsAndKeepsFrameOrder)
{
    HeadScene h;
    auto *stray = new SMMorphChannel(&h.Scene); // no target: left alone
    stray->AddFrame(new SMMorphFrame);
    stray->GetFrame(0)->AddVertex(0, SMVector3());
    auto *eyeChannel = new SMMorphChannel(&h.Scene);
    eyeChannel->SetTarget(h.Eyes);
    eyeChannel->AddFrame(new SMMorphFrame);
    // Vertex 99 lies beyond the cube's vertices. Such a record counts as removable and supplies
    // the extra one in the total.
    eyeChannel->GetFrame(0)->AddVertex(99, SMVector3());
    auto *bones = new SMMorphChannel(&h.Scene);
    bones->SetTarget(h.Skeleton); // not a mesh: left alone
    bones->AddFrame(new SMMorphFrame);
    bones->GetFrame(0)->AddVertex(0, SMVector3());

    // Five frames with two resting records each give ten, and the eye record makes eleven. The
    // records of the channels left alone are not counted.
    EXPECT_EQ(h.Scene.RemoveUnchangedMorphVertices(0), 5 * 2 + 1);
    EXPECT_EQ(Names(h.Visemes), (std::vector<std::string>{"AA", "EE", "OO"}));
    EXPECT_EQ(Names(h.Expressions), (std::vector<std::string>{"Smile", "Frown"}));
    for (int i = 0; i < h.Visemes->GetFrameCount(); i++)
        EXPECT_EQ(h.Visemes->GetFrame(i)->GetVertexCount(), 3);
    EXPECT_EQ(stray->GetFrame(0)->GetVertexCount(), 1);
    EXPECT_EQ(bones->GetFrame(0)->GetVertexCount(), 1);
    // A second run finds nothing, so the call can be repeated without further loss.
    EXPECT_EQ(h.Scene.RemoveUnchangedMorphVertices(0), 0);
    // Within a threshold larger than every move, everything goes.
    EXPECT_EQ(h.Scene.RemoveUnchangedMorphVertices(0.5f), 15);
}

TEST(HeadSceneModel, MergeMorphChannelsTakesTheLastChannelFirst)
{
    for (bool deleteOld : {false, true}) {
        SCOPED_TRACE(deleteOld);
        HeadScene h;
        auto *other = new SMMorphChannel(&h.Scene); // another mesh's: untouched
        other->SetTarget(h.Eyes);
        other->AddFrame(new SMMorphFrame);
        // Kept for a comparison of addresses. When the old channels are deleted, this pointer must
        // not be followed.
        SMMorphFrame *original = h.Visemes->GetFrame(0);

        SMMorphChannel *merged = h.Scene.MergeMorphChannels(h.Head, deleteOld);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->GetScene(), &h.Scene);
        EXPECT_EQ(merged->GetTarget(), h.Head);
        EXPECT_EQ(Names(merged), (std::vector<std::string>{"Smile", "Frown", "AA", "EE", "OO"}));
        // Frame 2 is AA, after the two frames from Expressions. It is a new object, and it has all
        // five records, the resting ones included.
        EXPECT_NE(merged->GetFrame(2), original);
        EXPECT_EQ(merged->GetFrame(2)->GetVertexCount(), 5);
        // Three channels from HeadScene and the one for the eyes make four, and the merged one
        // makes five. Deleting the two old head channels leaves three.
        EXPECT_EQ(h.Scene.GetChannelCount(), deleteOld ? 3 : 5);
        EXPECT_EQ(other->GetTarget(), h.Eyes);
        if (!deleteOld) {
            // The merged channel comes last in the list, so while the old ones remain a search by
            // mesh still returns Visemes and not the merged result.
            EXPECT_EQ(h.Scene.FindMorphChannel(h.Head), h.Visemes);
        }
    }
}

TEST(SceneRender, DrawsBackgroundThenEntitiesInSceneOrder)
{
    HeadScene h;
    h.Scene.SetLightingEnabled(false);
    SMRecordingRenderer r;
    r.Width = 400;
    r.Height = 300;
    h.Scene.Render(&r, h.Camera);

    // Leaves out the polygon and material calls, whose number depends on the meshes. The list
    // therefore fixes the order of the state changes, and the drawing is checked separately below.
    std::vector<std::string> calls;
    for (const auto &c : r.Calls)
        if (c != "DrawVertexTriangle" && c != "DrawVertexPolygon" && c != "SetMaterial")
            calls.push_back(c);
    const std::vector<std::string> expected = {// Background first, flat.
                                               "GetSize", "SetDepthTest 0", "SetWorldMatrix", "SetViewMatrix",
                                               "SetProjectionMatrix", "SetWorldMatrix", "SetViewMatrix",
                                               "SetProjectionMatrix", "SetDepthTest 1",
                                               // Camera.
                                               "GetSize", "SetProjectionMatrix", "SetViewMatrix",
                                               // Lighting off, no fog; then the meshes without placements.
                                               "SetLighting 0", "SetFog 0"};
    EXPECT_EQ(calls, expected);
    // The camera takes its viewport from the size the renderer reports, which was set to 400
    // above.
    EXPECT_EQ(h.Camera->GetViewportWidth(), 400.0f);
    EXPECT_TRUE(r.Projection == h.Camera->GetViewProjectionMatrix());
    // Background quad, then 48 head quads and 6 eye quads; the skeleton is not drawn.
    EXPECT_EQ(r.VertexPolygons.size(), 1u + 48u + 6u);
    // The materials follow the drawing order: the backdrop, then the head's. The eyes have no
    // material, so null is handed over for them and the previous material does not linger.
    EXPECT_EQ(r.Materials.front(), h.Backdrop);
    EXPECT_EQ(r.Materials[1], h.Face);
    EXPECT_EQ(r.Materials.back(), nullptr);
}

TEST(SceneRender, LightsAndFogReachTheRendererOnlyWhenSwitchedOn)
{
    SMScene scene;
    // The camera lives on the stack. Being declared after the scene it is destroyed first, while
    // the scene it is listed in still exists.
    SMCamera camera(&scene);
    auto *off = new SMLight(&scene);
    // The disabled light comes first in the list, so the cases also show that it takes up no slot:
    // l1 gets slot 0.
    off->SetEnabled(false);
    auto *l1 = new SMLight(&scene);
    auto *l2 = new SMLight(&scene);
    auto *l3 = new SMLight(&scene);
    (void)l3;
    scene.SetAmbientColour(0.1f, 0.2f, 0.3f);

    // One combination of switches, with the calls expected after the camera's and the pairs of
    // slot and light that should arrive. With a limit of 2, l3 is dropped; with a limit of 0,
    // lighting is still switched on with ambient light alone.
    struct Case
    {
        bool lighting, fog;
        int maxLights;
        std::vector<std::string> calls;
        std::vector<std::pair<int, const SMLight *>> lights;
    } cases[] = {
        {false, false, 8, {"SetLighting 0", "SetFog 0"}, {}},
        {true,
         false,
         2,
         {"SetAmbientLight", "SetLight", "SetLight", "SetLighting 1", "SetFog 0"},
         {{0, l1}, {1, l2}}},
        {true, false, 0, {"SetAmbientLight", "SetLighting 1", "SetFog 0"}, {}},
        {false,
         true,
         8,
         {"SetLighting 0", "SetFogMode", "SetFogColour", "SetFogStart", "SetFogEnd", "SetFogDensity",
          "SetFog 1"},
         {}},
    };
    for (const auto &c : cases) {
        scene.SetLightingEnabled(c.lighting);
        scene.SetFogEnabled(c.fog);
        // A fresh recorder for each case keeps calls and lights from piling up across cases.
        SMRecordingRenderer r;
        r.MaxLights = c.maxLights;
        scene.Render(&r, &camera);
        // The three skipped calls are GetSize, SetProjectionMatrix and SetViewMatrix. The scene
        // has no background, which would add calls ahead of them.
        std::vector<std::string> calls(r.Calls.begin() + 3, r.Calls.end()); // after the camera
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(r.Lights, c.lights);
        if (c.lighting) {
            EXPECT_EQ(r.Ambient.z, 0.3f);
        }
    }
}

TEST(SceneRender, PlacementsDrawInsteadOfTheMeshes)
{
    HeadScene h;
    // A visible background would add its own quad and world matrices to the counts below.
    h.Background->SetVisible(0);
    // An instance without an object must be passed over without drawing anything.
    auto *empty = new SMInstance(&h.Scene);
    (void)empty;
    auto *root = new SMPlacement(&h.Scene);
    SMMatrix3 lift;
    lift.Translate(SMVector3(0, 5, 0));
    root->SetLocalMatrix(lift);
    auto *eyes = new SMInstance(&h.Scene);
    // The instance keeps its own matrix as created, so the lift of 5 can reach it through the
    // parent alone.
    eyes->SetParent(root);
    eyes->SetObject(h.Eyes);

    SMRecordingRenderer r;
    h.Scene.Render(&r, h.Camera);
    // There are three placements: the empty instance, the root and the eyes. Once placements
    // exist, a mesh that none of them refers to is not drawn, so the head's 48 quads are missing.
    EXPECT_EQ(r.Count("SetWorldMatrix"), 3);
    EXPECT_EQ(r.VertexPolygons.size(), 6u); // only the eyes, once
    // The last row of the matrix holds the translation, so [3][1] is its y part.
    EXPECT_EQ(r.World.m[3][1], 5.0f);       // the last placement's world matrix
}

TEST(SceneRender, ABackgroundIsDrawnEvenWithoutMeshes)
{
    SMScene scene;
    SMCamera camera(&scene);
    auto *texture = new SMTexture(&scene);
    texture->SetBitmap(new SMBitmap(16, 16, 24));
    auto *background = new SMBackground(&scene);
    background->SetMaterial(new SMMaterial(&scene, texture));
    SMRecordingRenderer r;
    r.Width = 64;
    r.Height = 64;
    scene.Render(&r, &camera);
    ASSERT_EQ(r.VertexPolygons.size(), 1u);
    EXPECT_EQ(r.Materials.front(), background->GetMaterial());
    // Before the camera's projection, the last one handed over, reaches the renderer.
    const auto drawn = std::find(r.Calls.begin(), r.Calls.end(), "DrawVertexPolygon");
    // Searches from the end, because the background may set a projection of its own before the
    // camera does.
    const auto projected = std::find(r.Calls.rbegin(), r.Calls.rend(), "SetProjectionMatrix");
    ASSERT_NE(projected, r.Calls.rend());
    // Turns the reverse iterator into a forward index: with ten calls and the last projection at
    // index 7, rend minus projected is 8, and less one gives 7. If nothing was drawn, the left
    // side is the full call count and the check fails.
    EXPECT_LT(drawn - r.Calls.begin(), r.Calls.rend() - projected - 1);
    EXPECT_TRUE(r.Projection == camera.GetViewProjectionMatrix());
}
