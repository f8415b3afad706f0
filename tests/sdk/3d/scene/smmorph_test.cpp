/*
 * Checks morph channels, whose frames hold target positions for numbered vertices. Apply blends
 * all frames at once by weight, starting from the mesh's rest shape; Evaluate and ApplyToMesh
 * treat the frames as keyframes along a time; ApplyFrame writes one frame into the rest shape as
 * well. A mesh keeps a current and an original position for each vertex, and the tests check which
 * of the two each operation changes. Records that name a vertex outside the mesh or array must be
 * passed over.
 */
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include "smscenetestdata.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Frame f of a channel moves vertex f to (f, f, f); frames are named F0, F1...
SMMorphChannel *MakeKeyframes(int frames)
{
    // Handed out as a raw pointer; the tests put it in a unique_ptr at once.
    auto *channel = new SMMorphChannel(nullptr);
    for (int f = 0; f < frames; f++) {
        auto *frame = new SMMorphFrame;
        frame->SetName(SMString("F", SMString(f).c_str()));
        // Each frame records vertex 0 alone, with its own number as every coordinate. A sampled
        // coordinate thus equals the frame position: halfway between frames 2 and 3 it is 2.5.
        frame->AddVertex(0, SMVector3(static_cast<float>(f), static_cast<float>(f), static_cast<float>(f)));
        channel->AddFrame(frame);
    }
    return channel;
}

} // namespace

TEST(MorphChannel, ApplyAddsWeightedDifferencesToTheRestShape)
{
    SMPolygonMesh mesh(nullptr);
    SMMakeHeadMesh(&mesh, 4, 4);
    const int n = mesh.GetVertexCount();
    // Copied before anything moves, so later comparisons do not depend on the mesh's own arrays.
    std::vector<SMVector3> rest(mesh.GetOriginalVertices(), mesh.GetOriginalVertices() + n);

    SMMorphChannel channel(nullptr);
    auto *smile = new SMMorphFrame;
    smile->SetName("Smile");
    smile->AddVertex(3, rest[3] + SMVector3(1, 0, 0));
    smile->AddVertex(7, rest[7] + SMVector3(0, 2, 0));
    smile->AddVertex(n + 5, SMVector3(100, 100, 100)); // beyond the mesh
    smile->AddVertex(-1, SMVector3(100, 100, 100));    // damaged index
    auto *blink = new SMMorphFrame;
    blink->SetName("Blink");
    blink->AddVertex(7, rest[7] + SMVector3(0, 0, -4));
    channel.AddFrame(smile);
    channel.AddFrame(blink);

    // Every weight 0: exactly the rest shape, even after a previous morph.
    mesh.MoveVertex(11, SMVector3(9, 9, 9));
    channel.Apply(&mesh);
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(mesh.GetVertex(i) == rest[i]) << i;

    // Vertex 3 gets 0.5 * (1, 0, 0). Vertex 7 is in both frames, so its shares add up: 0.5 * 2 = 1
    // in y and -1 * -4 = 4 in z. Weights may be negative.
    smile->FWeight = 0.5f;
    blink->FWeight = -1.0f;
    // Normals are made valid first so that the check after Apply can show they were dropped.
    mesh.ComputeNormals();
    channel.Apply(&mesh);
    EXPECT_FALSE(mesh.AreNormalsValid());
    for (int i = 0; i < n; i++) {
        SMVector3 expected = rest[i];
        if (i == 3)
            expected.x += 0.5f;
        if (i == 7) {
            expected.y += 1.0f;
            expected.z += 4.0f;
        }
        EXPECT_FLOAT_EQ(mesh.GetVertex(i).x, expected.x) << i;
        EXPECT_FLOAT_EQ(mesh.GetVertex(i).y, expected.y) << i;
        EXPECT_FLOAT_EQ(mesh.GetVertex(i).z, expected.z) << i;
        EXPECT_TRUE(mesh.GetOriginalVertex(i) == rest[i]);
    }
}

TEST(MorphChannel, FramesByNameIndexAndDeletion)
{
    std::unique_ptr<SMMorphChannel> channel(MakeKeyframes(3));
    EXPECT_EQ(channel->FindFrameIndex("F1"), 1);
    // Names are matched with regard to case, so "f1" finds nothing.
    EXPECT_EQ(channel->FindFrame("f1"), nullptr);
    EXPECT_EQ(channel->FindFrameIndex("F9"), -1);
    // A null frame is ignored and takes no slot.
    channel->AddFrame(nullptr);
    EXPECT_EQ(channel->GetFrameCount(), 3);

    EXPECT_FALSE(channel->DeleteFrame(3));
    EXPECT_FALSE(channel->DeleteFrame(-1));
    // The last frame fills the gap: F0, F1, F2 becomes F2, F1. Frame indices held across a
    // deletion may therefore name another frame.
    ASSERT_TRUE(channel->DeleteFrame(0));
    EXPECT_TRUE(channel->GetFrame(0)->GetName() == "F2");
    EXPECT_TRUE(channel->GetFrame(1)->GetName() == "F1");

    channel->SetLabel("visemes");
    channel->SetTarget(channel.get());
    std::unique_ptr<SMChannel> clone(channel->Clone());
    // Clone returns the base type, so the kind is checked before the cast below.
    ASSERT_TRUE(clone->IsKindOf(SMCLASSID_MORPHCHANNEL));
    auto *copy = static_cast<SMMorphChannel *>(clone.get());
    EXPECT_EQ(copy->GetFrameCount(), 2);
    // Frames are duplicated, while the target stays the same pointer. That is why clearing the
    // source later leaves the clone with its two frames.
    EXPECT_NE(copy->GetFrame(0), channel->GetFrame(0));
    EXPECT_TRUE(copy->GetFrame(0)->GetName() == "F2");
    EXPECT_TRUE(copy->GetLabel() == "visemes");
    EXPECT_EQ(copy->GetTarget(), channel.get());
    EXPECT_EQ(copy->GetFrameRate(), 25.0f);
    channel->Clear();
    EXPECT_EQ(channel->GetFrameCount(), 0);
    EXPECT_EQ(copy->GetFrameCount(), 2);
}

TEST(MorphChannel, KeyframeEvaluation)
{
    // Between two frames the fraction is the weight of the later one: time 2.5 in a looping
    // channel of three gives 0.5 * 2 + 0.5 * 0 = 1. Looping wraps the whole part, so 9.5 over four
    // frames lands on 9 % 4 = 1. Negative times stay at the first frame even when looping.
    struct Case
    {
        const char *what;
        int frames;
        float time;
        bool loop;
        bool interpolate;
        float expected; // every coordinate of vertex 0
    } cases[] = {
        {"2.5 of 4 blends 2 and 3", 4, 2.5f, false, true, 2.5f},
        {"2.5 of 3 clamps to frame 2", 3, 2.5f, false, true, 2.0f},
        {"2.5 of 3 looping blends 2 and 0", 3, 2.5f, true, true, 1.0f},
        {"2.25 of 4 without interpolation", 4, 2.25f, false, false, 2.0f},
        {"a whole time takes its frame", 4, 1.0f, false, true, 1.0f},
        {"past the end clamps", 4, 9.5f, false, false, 3.0f},
        {"past the end loops", 4, 9.5f, true, false, 1.0f},
        {"negative time clamps to the first frame", 4, -2.5f, false, false, 0.0f},
        {"negative time looping clamps too", 4, -2.5f, true, true, 0.0f},
        {"a huge time is clamped, not overflowed", 4, 3e9f, false, true, 3.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SMMorphChannel> channel(MakeKeyframes(c.frames));
        // The start value -7 is none of the expected results, so a position left unwritten would
        // be noticed.
        SMVector3 positions[2] = {SMVector3(-7, -7, -7), SMVector3(5, 5, 5)};
        channel->Evaluate(2, positions, c.time, c.loop, c.interpolate);
        EXPECT_FLOAT_EQ(positions[0].x, c.expected);
        EXPECT_FLOAT_EQ(positions[0].z, c.expected);
        EXPECT_EQ(positions[1].y, 5.0f); // named by no frame
    }

    SMMorphChannel empty(nullptr);
    SMVector3 p(1, 2, 3);
    // With no frames there is nothing to sample and the position must stay as it was.
    empty.Evaluate(1, &p, 0.5f, false, true);
    EXPECT_EQ(p.x, 1.0f);

    // The channel's mesh operation evaluates over the current positions.
    std::unique_ptr<SMMorphChannel> channel(MakeKeyframes(4));
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(8, 8, 8));
    mesh.AddVertex(SMVector3(9, 8, 8));
    mesh.AddVertex(SMVector3(8, 9, 8));
    mesh.AddTriangle(0, 1, 2);
    ASSERT_TRUE(mesh.ComputeNormals());
    // Time 1.5 blends frames 1 and 2 to 1.5 in the current shape, while the rest shape keeps its
    // 8.
    channel->ApplyToMesh(&mesh, false, 1.5f, true);
    EXPECT_FALSE(mesh.AreNormalsValid());
    EXPECT_FLOAT_EQ(mesh.GetVertex(0).x, 1.5f);
    EXPECT_EQ(mesh.GetOriginalVertex(0).x, 8.0f);
}

TEST(MorphChannel, ApplyFrameWritesTheRestShapeToo)
{
    std::unique_ptr<SMMorphChannel> channel(MakeKeyframes(3));
    SMPolygonMesh mesh(nullptr);
    mesh.AddVertex(SMVector3(8, 8, 8));
    // Three frames end at index 2, so 3 is out of range and ignored instead of clamped as in
    // Evaluate. So is -0.5: cutting it to 0 would have written frame 0.
    channel->ApplyFrame(&mesh, 3.0f);
    channel->ApplyFrame(&mesh, -0.5f);
    EXPECT_EQ(mesh.GetVertex(0).x, 8.0f);
    // The fraction is cut off, not rounded: 2.9 applies frame 2.
    channel->ApplyFrame(&mesh, 2.9f);
    EXPECT_EQ(mesh.GetVertex(0).x, 2.0f);
    EXPECT_EQ(mesh.GetOriginalVertex(0).x, 2.0f);
}

TEST(MorphFrame, RemoveUnchangedVerticesDropsNearAndStrayRecordsLastIntoGap)
{
    SMPolygonMesh mesh(nullptr);
    for (int i = 0; i < 5; i++)
        mesh.AddVertex(SMVector3(static_cast<float>(i), 0, 0));
    SMMorphFrame frame;
    frame.AddVertex(0, SMVector3(0, 0, 0));    // unchanged
    frame.AddVertex(1, SMVector3(1, 0.5f, 0)); // moved
    frame.AddVertex(9, SMVector3(9, 0, 0));    // beyond the mesh
    frame.AddVertex(2, SMVector3(2, 0.1f, 0)); // within 0.1
    frame.AddVertex(3, SMVector3(3, 0, 1));    // moved
    frame.AddVertex(-2, SMVector3(0, 0, 0));   // damaged
    frame.AddVertex(4, SMVector3(4, 0, 0));    // unchanged

    // Removal edits the frame in place, so each tolerance works on its own copy.
    SMMorphFrame exact(frame);
    EXPECT_EQ(exact.RemoveUnchangedVertices(&mesh, 0), 4);
    ASSERT_EQ(exact.GetVertexCount(), 3);
    // Walking back from the end: 4 and -2 go (the end shrinks), 9 takes the
    // last record (3), then 0 takes the last record (2).
    EXPECT_EQ(exact.GetVertex(0)->Index, 2);
    EXPECT_EQ(exact.GetVertex(1)->Index, 1);
    EXPECT_EQ(exact.GetVertex(2)->Index, 3);

    SMMorphFrame loose(frame);
    // A distance equal to the tolerance counts as unchanged. After 4 and -2 go, record 3 moves
    // down into the slot of 2, then of 9, then of 0, leaving 3 and 1.
    EXPECT_EQ(loose.RemoveUnchangedVertices(&mesh, 0.1f), 5);
    ASSERT_EQ(loose.GetVertexCount(), 2);
    EXPECT_EQ(loose.GetVertex(0)->Index, 3);
    EXPECT_EQ(loose.GetVertex(1)->Index, 1);
}

TEST(MorphFrame, BuildingAndTransformingRecords)
{
    SMPolygonMesh base(nullptr), target(nullptr);
    SMMakeQuadStrip(&base, 2);
    SMMakeQuadStrip(&target, 3);
    // MoveVertex changes the current shape only, so the frames built below must read current
    // positions to see these moves.
    target.MoveVertex(1, SMVector3(0, 2, 0));
    target.MoveVertex(4, SMVector3(2, 0, -1));

    SMMorphFrame changed;
    changed.AddChangedVertices(&base, &target);
    // The target has 8 vertices and the base 6. Vertices 6 and 7 have no partner to compare with
    // and are not recorded, leaving just the two moved ones.
    ASSERT_EQ(changed.GetVertexCount(), 2);
    EXPECT_EQ(changed.GetVertex(0)->Index, 1);
    EXPECT_EQ(changed.GetVertex(1)->Index, 4);
    EXPECT_EQ(changed.GetVertex(1)->Position.z, -1.0f);

    SMMorphFrame all;
    all.FWeight = 0.5f;
    all.FMarker = 3;
    all.AddAllVertices(&target);
    EXPECT_EQ(all.GetVertexCount(), 8);
    SMMatrix3 m;
    m.Translate(SMVector3(0, 0, 10));
    all.Transform(m);
    // The record held z = -1 and the translation adds 10.
    EXPECT_EQ(all.GetVertex(4)->Position.z, 9.0f);
    SMMorphFrame copy(all);
    EXPECT_EQ(copy.FWeight, 0.5f);
    EXPECT_EQ(copy.FMarker, 3);
    EXPECT_EQ(copy.GetVertexCount(), 8);

    SMVector3 array[3];
    // The array has room for three, so the records for vertices 3 to 7 must be skipped.
    all.ApplyToArray(3, array);
    EXPECT_EQ(array[1].y, 2.0f);
    EXPECT_EQ(array[2].z, 10.0f);
    // This writes the original positions too, and the records for 6 and 7 find no vertex in the
    // smaller base.
    all.ApplyToMesh(&base);
    EXPECT_EQ(base.GetOriginalVertex(4).z, 9.0f);
    all.ClearVertices();
    EXPECT_EQ(all.GetVertexCount(), 0);
}
