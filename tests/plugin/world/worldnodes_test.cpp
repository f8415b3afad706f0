// Payloads of the header, dummy, camera and bones nodes, and the camera's
// settings.

#include "chunkwalker.h"
#include "worldnodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {
// Reads one node record front to back: a length-prefixed name, sixteen matrix floats, a zero word
// and nothing more. The diagonal sits at elements 0, 5, 10 and 15, hence i % 5 == 0; element 11,
// the end of the third row, carries tz. Reading moves the reader on, so the order of these checks
// is the record's layout.
void ExpectNodeRecord(const std::vector<uint8_t> &payload, const std::string &name, float tz)
{
    CFieldReader node(payload);
    EXPECT_EQ(node.String(), name);
    for (int i = 0; i < 16; ++i) {
        const float expected = i == 11 ? tz : (i % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(node.F32(), expected) << "matrix element " << i;
    }
    EXPECT_EQ(node.U32(), 0u);
    EXPECT_TRUE(node.AtEnd());
}
} // namespace

TEST(HeadNode, UnchangedNodeWritesItsHundredBytes)
{
    CHeadNode head;
    EXPECT_EQ(head.GetTag(), ChunkTag("AHEA"));
    EXPECT_TRUE(head.GetPersistent());
    EXPECT_EQ(head.GetWritePriority(), 9900);
    const std::vector<uint8_t> bytes = PayloadOf(head);
    // The three payloads take 72 + 0 + 4 = 76 bytes; the other 24 are three chunk headers of eight
    // bytes.
    ASSERT_EQ(bytes.size(), 100u);
    const auto chunks = WalkChunks(bytes);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Tag, "AHSB");
    // Two four-byte integers and sixteen floats: 4 + 4 + 64 = 72.
    ASSERT_EQ(chunks[0].Payload.size(), 72u);
    CFieldReader sb(chunks[0].Payload);
    EXPECT_EQ(sb.U32(), 4002u);
    EXPECT_EQ(sb.I32(), -1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(sb.F32(), i % 5 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(chunks[1].Tag, "AHE1");
    EXPECT_TRUE(chunks[1].Payload.empty());
    EXPECT_EQ(chunks[2].Tag, "AHE2");
    EXPECT_EQ(chunks[2].Payload, (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(DummyNode, HeadRootWritesLinkAndNodeRecord)
{
    CDummyNode dummy;
    dummy.SetName("HeadRoot");
    dummy.SetLinkValue(7);
    EXPECT_EQ(dummy.GetTag(), ChunkTag("DMMY"));
    EXPECT_TRUE(dummy.HasTag(ChunkTag("NODE")));
    const auto chunks = WalkChunks(PayloadOf(dummy));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "MMOV");
    // The link as a little-endian integer, then four bytes that stay zero here.
    EXPECT_EQ(chunks[0].Payload, (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(chunks[1].Tag, "NODE");
    ExpectNodeRecord(chunks[1].Payload, "HeadRoot", 0.0f);
    EXPECT_EQ(MovableLinkOf(&dummy), 7);
}

TEST(CameraNode, FieldOfViewIsWrittenOnlyOnceSet)
{
    CCameraNode camera;
    camera.SetName("Standard Camera");
    EXPECT_EQ(camera.GetWritePriority(), 400);
    // Comparing the bits pins the default down to the float's last place.
    EXPECT_EQ(std::bit_cast<uint32_t>(camera.GetFieldOfView()), 0x3F490FD0u);
    auto chunks = WalkChunks(PayloadOf(camera));
    // Two chunks mean that no CFOV is written while the field of view is untouched; the setter
    // below adds it as the third, after the node record.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "MMOV");
    EXPECT_EQ(chunks[1].Tag, "NODE");

    camera.SetFieldOfView(0.9f);
    chunks = WalkChunks(PayloadOf(camera));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].Tag, "CFOV");
    CFieldReader fov(chunks[2].Payload);
    EXPECT_EQ(fov.F32(), 0.9f);
    EXPECT_TRUE(fov.AtEnd());
    // Setting the current field of view leaves the initial one at its constant.
    EXPECT_EQ(camera.GetInitialFieldOfView(), ZWORLD_CAMERA_FOV);
}

TEST(CameraNode, StereoAmountAndCopy)
{
    CCameraNode camera;
    camera.SetStereoAmount(0.0f);
    // An amount of zero gives the smallest normal float, not zero, so the separation stays
    // positive.
    EXPECT_EQ(camera.GetEyeSeparation(), 1.1754944e-38f);
    camera.SetStereoAmount(1.0f);
    EXPECT_EQ(camera.GetEyeSeparation(), 0.06f);

    camera.SetName("Standard Camera");
    camera.SetFocusDistance(3.0f);
    camera.SetFieldOfView(0.5f);
    camera.SetLinkValue(4);
    camera.SetFocusOffset(0.25f);
    camera.SetSecondStereoValue(2.5f);
    // The 9 at element 11 is the one entry that differs from the identity, so the copy's matrix
    // can be told from a default one.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 9, 0, 0, 0, 1};
    camera.SetMatrix(m);
    // Each setter above gave the source a value unlike the default, so a field the copy
    // constructor passes over shows up as a default below. The link is such a field: 4 in the
    // source, -1 in the copy.
    CCameraNode copy(camera);
    // The fields from the field of view to the focus offset are copied; the
    // stereo amount and the second stereo value stay the new node's.
    EXPECT_EQ(camera.GetStereoAmount(), 1.0f);
    EXPECT_EQ(camera.GetSecondStereoValue(), 2.5f);
    EXPECT_EQ(copy.GetFocusOffset(), 0.25f);
    EXPECT_EQ(copy.GetStereoAmount(), 0.0f);
    EXPECT_EQ(copy.GetSecondStereoValue(), 0.0f);
    EXPECT_EQ(copy.GetName(), "Standard Camera");
    EXPECT_EQ(copy.GetFocusDistance(), 3.0f);
    EXPECT_EQ(copy.GetFieldOfView(), 0.5f);
    EXPECT_FALSE(copy.IsDefaultFieldOfView());
    EXPECT_EQ(copy.LocalMatrix().m[11], 9.0f);
    EXPECT_EQ(copy.Link, -1) << "the link keeps its defaults";
}

TEST(BonesNode, OctahedronSpansItsBox)
{
    CBonesNode bones;
    EXPECT_EQ(bones.GetTag(), ChunkTag("BNEY"));
    const CBoundingBox &box = bones.GetBox();
    EXPECT_EQ(box.xMin, -2.0f);
    EXPECT_EQ(box.xMax, 2.0f);
    EXPECT_EQ(box.yMin, -2.0f);
    EXPECT_EQ(box.yMax, 2.0f);
    EXPECT_EQ(box.zMin, -2.0f);
    EXPECT_EQ(box.zMax, 2.0f);
    // Ring point 1 to the top first, ring edges last.
    ASSERT_NE(bones.GetEdge(0), nullptr);
    // Twelve edges, numbered 0 to 11: edge 0 ends at the top (y = 2), edge 4 at the bottom (y =
    // -2), and edge 11 belongs to the ring. Index 12 is the first past the end and gives null.
    EXPECT_EQ(bones.GetEdge(0)->Start[0], -2.0f);
    EXPECT_EQ(bones.GetEdge(0)->End[1], 2.0f);
    EXPECT_EQ(bones.GetEdge(4)->End[1], -2.0f);
    EXPECT_EQ(bones.GetEdge(11)->End[2], -2.0f);
    EXPECT_EQ(bones.GetEdge(11)->Colour, 0xFFFFFF00u);
    EXPECT_EQ(bones.GetEdge(12), nullptr);
    const auto chunks = WalkChunks(PayloadOf(bones));
    // The box and its edges add no chunk: the node writes the link and the node record alone.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "MMOV");
    EXPECT_EQ(chunks[1].Tag, "NODE");
}

TEST(MovableLinkOf, OnlyMovableNodesHaveALink)
{
    CChunkNode plain;
    // Both a node that is not movable and a null pointer answer -1, the value an unset link also
    // has, so callers cannot tell these cases apart by the result.
    EXPECT_EQ(MovableLinkOf(&plain), -1);
    EXPECT_EQ(MovableLinkOf(nullptr), -1);
    CBonesNode bones;
    bones.SetLinkValue(3);
    EXPECT_EQ(MovableLinkOf(&bones), 3);
}
