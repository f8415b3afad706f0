/*
 * Checks how bones attach to a skeleton, how their local matrices combine into world matrices that
 * are kept until invalidated, and how those matrices move vertices, outlines and animated
 * positions. A bone joins the skeleton passed to its constructor, and the order of joining gives
 * the indices that parent lists and bone frames refer to. Data runs from a bone's local matrix
 * through its parents to the positions handed in, which are changed in place.
 */
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"

#include "smrecordingrenderer.h"
#include "smscenetestchecks.h"
#include "smscenetestdata.h"

#include <gtest/gtest.h>

#include <memory>

// SetParentIndex stores a number; LinkBones turns the numbers into parent pointers and picks the
// root. In these cases the root is the lowest bone left without a parent: the loop case leaves
// bones 2 and 3 parentless and gives 2.
TEST(Skeleton, LinkBonesBuildsTheHierarchyFromParentIndices)
{
    SMSkeleton skeleton(nullptr);
    SMBone *bones[5];
    for (auto &bone : bones)
        bone = new SMBone(&skeleton);
    struct Case
    {
        const char *what;
        // Raw indices may lie outside 0 .. 4 or form a loop. In the loop case 0 -> 1 and 1 -> 2
        // are linked first, so 2 -> 0 is the link that gets refused.
        int32_t parents[5];
        int root;
        int32_t expectedParents[5]; // -1 for none
    } cases[] = {
        {"flat", {-1, -1, -1, -1, -1}, 0, {-1, -1, -1, -1, -1}},
        {"chain", {-1, 0, 1, 2, 3}, 0, {-1, 0, 1, 2, 3}},
        {"root last", {4, 4, 0, 0, -1}, 4, {4, 4, 0, 0, -1}},
        {"indices beyond the list give no parent", {-1, 7, -9, 0, 5}, 0, {-1, -1, -1, 0, -1}},
        {"a loop is broken where it would close", {1, 2, 0, -1, 3}, 2, {1, 2, -1, -1, 3}},
        {"a bone as its own parent", {0, 0, 1, 2, 3}, 0, {-1, 0, 1, 2, 3}},
    };
    // The same five bones serve all cases, so a link that LinkBones failed to replace would show:
    // bones 1 and 2 still have parents 4 and 0 when the out-of-range case expects none.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 5; i++)
            bones[i]->SetParentIndex(c.parents[i]);
        skeleton.LinkBones(true);
        for (int i = 0; i < 5; i++) {
            SMBone *expected = c.expectedParents[i] < 0 ? nullptr : bones[c.expectedParents[i]];
            EXPECT_EQ(bones[i]->GetParent(), expected) << "bone " << i;
        }
        EXPECT_EQ(skeleton.GetRoot(), bones[c.root]);
    }
}

TEST(Skeleton, BonesJoinAndLeaveTheirSkeletonAndParents)
{
    SMSkeleton skeleton(nullptr);
    auto *root = new SMBone(&skeleton);
    auto *child = new SMBone(&skeleton);
    auto *grandchild = new SMBone(&skeleton);
    SMBone loose(nullptr);
    EXPECT_EQ(skeleton.GetBoneCount(), 3);
    EXPECT_EQ(skeleton.FindBoneIndex(&loose), -1);
    child->SetParent(root);
    grandchild->SetParent(child);
    root->SetParent(grandchild); // would close a loop
    EXPECT_EQ(root->GetParent(), nullptr);
    root->SetParent(root);
    EXPECT_EQ(root->GetParent(), nullptr);
    skeleton.SetRoot(root);
    EXPECT_EQ(root->GetChildCount(), 1);
    EXPECT_EQ(root->GetChild(0), child);

    // Deleting a bone moves the later ones down, so bone indices are not stable: grandchild goes
    // from 2 to 1 here and to 0 once root is gone. Its children become parentless instead of
    // passing to the bone above.
    delete child;
    EXPECT_EQ(skeleton.GetBoneCount(), 2);
    EXPECT_EQ(skeleton.GetBone(1), grandchild);
    EXPECT_EQ(grandchild->GetParent(), nullptr);
    EXPECT_EQ(root->GetChildCount(), 0);
    delete root;
    EXPECT_EQ(skeleton.GetRoot(), nullptr);
    EXPECT_EQ(skeleton.FindBoneIndex(grandchild), 0);
}

TEST(Skeleton, WorldMatricesChainAndInvalidate)
{
    SMSkeleton skeleton(nullptr);
    auto *root = new SMBone(&skeleton);
    auto *child = new SMBone(&skeleton);
    child->SetParent(root);
    root->SetLocalMatrix(SMTranslation(1, 0, 0));
    SMMatrix3 turn;
    // The quarter turn takes (1, 0, 0) to (0, 1, 0) and the root's shift then gives (1, 1, 0). In
    // the opposite order the point would end at (0, 2, 0).
    turn.RotateZ(3.14159265f / 2);
    child->SetLocalMatrix(turn);
    // The child's local matrix first, then the parent's.
    SMExpectNear(child->GetWorldMatrix().TransformPoint(SMVector3(1, 0, 0)), SMVector3(1, 1, 0));
    EXPECT_TRUE(child->IsWorldValid());

    // With false the child's kept world matrix is not marked stale, so it goes on answering with
    // the old shift of 1 until InvalidateWorld is called. The default, used further down,
    // invalidates the child at once.
    root->SetLocalMatrix(SMTranslation(5, 0, 0), false);
    EXPECT_TRUE(child->IsWorldValid());
    SMExpectNear(child->GetWorldMatrix().TransformPoint(SMVector3(1, 0, 0)), SMVector3(1, 1, 0));
    skeleton.InvalidateWorld();
    SMExpectNear(child->GetWorldMatrix().TransformPoint(SMVector3(1, 0, 0)), SMVector3(5, 1, 0));
    root->SetLocalMatrix(SMTranslation(0, 0, 2));
    EXPECT_FALSE(child->IsWorldValid());
    SMExpectNear(child->GetWorldMatrix().TransformPoint(SMVector3(0, 0, 0)), SMVector3(0, 0, 2));
}

TEST(Skeleton, BonesMoveTheirListedVerticesSkippingStrayIndices)
{
    SMSkeleton skeleton(nullptr);
    auto *bone = new SMBone(&skeleton);
    auto *second = new SMBone(&skeleton);
    // AddIndex takes any number, duplicates included; the range is checked against the vertex
    // count only when the vertices are transformed.
    for (int32_t index : {0, 2, 2, 9, -1})
        EXPECT_TRUE(bone->AddIndex(index));
    second->AddIndex(2);
    EXPECT_EQ(bone->GetIndexCount(), 5);
    EXPECT_EQ(bone->GetIndex(3), 9);
    // Reading past either end of the list gives 0, which is also a valid vertex index, so callers
    // have to go by GetIndexCount.
    EXPECT_EQ(bone->GetIndex(5), 0);
    EXPECT_EQ(bone->GetIndex(-1), 0);
    bone->SetLocalMatrix(SMTranslation(1, 0, 0));
    second->SetLocalMatrix(SMTranslation(0, 0, 1));

    // Transforms accumulate and are not blended: vertex 2 is shifted twice by the first bone and
    // once by the second, giving (2, 0, 1). Indices 9 and -1 fall outside the three positions.
    SMVector3 positions[3] = {SMVector3(0, 0, 0), SMVector3(0, 0, 0), SMVector3(0, 0, 0)};
    skeleton.TransformVertices(3, positions);
    SMExpectNear(positions[0], SMVector3(1, 0, 0));
    SMExpectNear(positions[1], SMVector3(0, 0, 0));
    SMExpectNear(positions[2], SMVector3(2, 0, 1)); // listed twice and by two bones

    for (int i = 0; i < 200; i++)
        bone->AddIndex(i);
    EXPECT_EQ(bone->GetIndexCount(), 205);
    bone->ClearIndexes();
    EXPECT_EQ(bone->GetIndexCount(), 0);
}

TEST(Skeleton, BoundsComeFromTheMeshAndOutlinesDrawTheBones)
{
    SMScene scene;
    auto *mesh = new SMPolygonMesh(&scene);
    SMMakeCube(mesh);
    auto *skeleton = new SMSkeleton(&scene);
    EXPECT_TRUE(skeleton->GetBounds().IsEmpty());
    skeleton->SetMesh(mesh);
    EXPECT_EQ(skeleton->GetBounds().FMax.x, 1.0f);
    EXPECT_EQ(skeleton->GetBoundingBox().FMin.y, -1.0f);
    EXPECT_EQ(skeleton->GetTriangleCount(), 0);

    auto *root = new SMBone(skeleton);
    auto *child = new SMBone(skeleton);
    child->SetParent(root);
    root->SetLocalMatrix(SMTranslation(0, 1, 0));
    child->SetLocalMatrix(SMTranslation(0, 2, 0));
    SMRecordingRenderer r;
    skeleton->Render(&r);
    // Render leaves the skeleton invisible; the bones are drawn by RenderOutline alone.
    EXPECT_TRUE(r.Calls.empty());
    skeleton->RenderOutline(&r);
    const std::vector<std::string> calls = {"SetColour", "DrawPoint", "DrawPoint", "SetColour", "DrawLine"};
    EXPECT_EQ(r.Calls, calls);
    EXPECT_EQ(r.Colours[0].y, 1.0f);
    EXPECT_EQ(r.Colours[0].x, 1.0f);
    EXPECT_EQ(r.Colours[1].x, 0.0f);
    // The child's origin lies at 2 + 1 = 3 along y. The line runs from child to parent, and the
    // root, having no parent, adds none, hence one line for two points.
    SMExpectNear(r.Points[1], SMVector3(0, 3, 0));
    SMExpectNear(r.Lines[0].A, SMVector3(0, 3, 0));
    SMExpectNear(r.Lines[0].B, SMVector3(0, 1, 0));
}

TEST(Skeleton, SkinStoresLinks)
{
    SMSkeleton skeleton(nullptr);
    auto *bone = new SMBone(&skeleton);
    SMSkin *skin = skeleton.GetSkin();
    ASSERT_NE(skin, nullptr);
    auto *vertex = new SMSkinVertex;
    EXPECT_TRUE(vertex->AddLink(bone, SMVector3(1, 2, 3), 0.5f));
    skin->AddVertex(vertex);
    // A null vertex is ignored, so the count stays at one.
    skin->AddVertex(nullptr);
    EXPECT_EQ(skin->GetVertexCount(), 1);
    EXPECT_EQ(skin->GetVertex(0)->GetLink(0)->Bone, bone);
    EXPECT_EQ(skin->GetVertex(0)->GetLink(0)->Weight, 0.5f);
    vertex->ClearLinks();
    EXPECT_EQ(vertex->GetLinkCount(), 0);
    skin->Clear();
    EXPECT_EQ(skin->GetVertexCount(), 0);
}

TEST(BoneChannel, EvaluatePosesTheSkeletonAndDeformsThePositions)
{
    SMSkeleton skeleton(nullptr);
    auto *bone = new SMBone(&skeleton);
    bone->AddIndex(0);
    SMBoneChannel channel(nullptr);
    // Frame f shifts bone 0 by 10 f, so a point starting at x = 1 reads 1, 11 or 21 at the three
    // whole frames.
    for (int f = 0; f < 3; f++) {
        auto *frame = new SMBoneFrame;
        frame->AddPosition(0, SMTranslation(static_cast<float>(f) * 10, 0, 0));
        frame->AddPosition(5, SMTranslation(99, 99, 99)); // no such bone
        channel.AddFrame(frame);
    }
    EXPECT_EQ(channel.GetFrameCount(), 3);

    SMVector3 p(1, 0, 0);
    channel.Evaluate(1, &p, 1.0f, false, false);
    EXPECT_EQ(p.x, 1.0f); // no skeleton yet
    channel.FSkeleton = &skeleton;

    // Without looping, time is held to the first or last frame: -4 gives 1 and 2.5 gives 21. With
    // looping it wraps at 3: 7.2 lands on frame 1, and 2.5 blends frame 2 with frame 0, (21 + 1) /
    // 2 = 11.
    struct Case
    {
        float time;
        bool loop, interpolate;
        float x;
    } cases[] = {
        {1.0f, false, false, 11}, {1.5f, false, true, 16}, {2.5f, false, true, 21},
        {2.5f, true, true, 11},   {-4, false, false, 1},   {7.2f, true, false, 11},
    };
    for (const auto &c : cases) {
        // Evaluate overwrites the positions, so a fresh point is needed for each case or the
        // shifts would add up.
        SMVector3 q(1, 0, 0);
        channel.Evaluate(1, &q, c.time, c.loop, c.interpolate);
        EXPECT_NEAR(q.x, c.x, 1e-5f) << c.time;
    }
    // Interpolation leaves the skeleton in the later frame's pose.
    channel.Evaluate(1, &p, 0.5f, false, true);
    // The blended shift would be 5; the bone instead stands at the 10 of frame 1.
    SMExpectNear(bone->GetWorldMatrix().TransformPoint(SMVector3()), SMVector3(10, 0, 0));

    // The clone shares the skeleton pointer but has its own copies of the frames, including the
    // position for the absent bone 5.
    std::unique_ptr<SMChannel> clone(channel.Clone());
    auto *copy = static_cast<SMBoneChannel *>(clone.get());
    EXPECT_EQ(copy->FSkeleton, &skeleton);
    EXPECT_EQ(copy->GetFrameCount(), 3);
    EXPECT_EQ(copy->GetFrame(2)->GetPositionCount(), 2);
    EXPECT_NE(copy->GetFrame(2), channel.GetFrame(2));

    // Through the mesh: the bone moves vertex 0 of the mesh.
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(1, 0, 0));
    channel.ApplyToMesh(&mesh, false, 2.0f, false);
    EXPECT_NEAR(mesh.GetVertex(0).x, 21.0f, 1e-5f);
    channel.Clear();
    EXPECT_EQ(channel.GetFrameCount(), 0);
}
