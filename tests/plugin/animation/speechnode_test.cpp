/*
 * Builds speech nodes and checks the bytes they write as a single SMSH chunk. Tracks are created
 * into numbered slots and filled by frame, and the payload is then read back field by field in the
 * order it was written: three names, the number 30, the slot count and one record per slot.
 */
#include "chunkregistry.h"
#include "chunkwalker.h"
#include "speechnode.h"

#include <gtest/gtest.h>

TEST(SpeechNode, EmptyNodeWritesTwentyBytes)
{
    CSpeechNode node;
    EXPECT_TRUE(node.HasTag(ChunkTag("SMSH")));
    EXPECT_EQ(node.GetWritePriority(), 250);
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "SMSH");
    // Three empty names take four zero bytes each, then come 30 and a track count of 0 as
    // little-endian 32-bit integers: 12 + 4 + 4 = 20.
    EXPECT_EQ(chunks[0].Payload,
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SpeechNode, TracksAndNames)
{
    CSpeechNode node(3);
    node.SetScriptName("SMSpeechScript");
    node.SetMeshName("Head");
    node.SetBoneName(nullptr);
    CSpeechTrack *first = node.CreateTrack(19, 0, 2);
    ASSERT_NE(first, nullptr);
    first->SetValue(0, 0.25f);
    first->SetValue(1, -1.5f);
    // The track has frames 0 and 1 only. Writes outside them are dropped and reads there give 0.
    first->SetValue(2, 9.0f);
    first->SetValue(-1, 9.0f);
    EXPECT_EQ(first->GetValue(2), 0.0f);
    EXPECT_EQ(first->GetValue(-1), 0.0f);
    node.CreateTrack(6, 2, 1);
    // Slots outside the node are refused; an occupied slot is replaced.
    EXPECT_EQ(node.CreateTrack(1, 3, 1), nullptr);
    EXPECT_EQ(node.CreateTrack(1, -1, 1), nullptr);
    EXPECT_EQ(node.CreateTrack(6, 2, 1)->GetValue(0), 0.0f);
    EXPECT_EQ(node.GetTrack(3), nullptr);
    EXPECT_EQ(node.GetTrack(1), nullptr);

    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }));
    ASSERT_EQ(chunks.size(), 1u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.String(), "SMSpeechScript");
    EXPECT_EQ(r.String(), "Head");
    EXPECT_EQ(r.String(), "");
    EXPECT_EQ(r.I32(), 30);
    // The count is that of the slots, not of the tracks in use. Slot 1 is empty but still counts,
    // so a record's position tells its slot.
    EXPECT_EQ(r.I32(), 3);
    // A record is the number of frames, the type, then one float per frame.
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.U32(), 19u);
    EXPECT_EQ(r.F32(), 0.25f);
    EXPECT_EQ(r.F32(), -1.5f);
    // The empty slot writes an empty record.
    EXPECT_EQ(r.I32(), 0);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.I32(), 1);
    EXPECT_EQ(r.U32(), 6u);
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_FALSE(r.Short);
}
