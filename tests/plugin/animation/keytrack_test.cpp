/*
 * Checks a key track, a frame-ordered linked list of 4x4 matrices with a list of named segments
 * beside it. Most tests fill a track with matrices whose first element carries a tag, so one float
 * tells which key a lookup returned. FindKey with true moves a cursor kept in the track, so the
 * order of calls in the cursor tests is part of what they check. One test goes through a movable
 * node that holds several tracks and finds them by name.
 */
#include "keytrack.h"
#include "movable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A matrix whose element 0 tells keys apart.
std::vector<float> Tagged(float tag)
{
    std::vector<float> m(16, 0.0f);
    m[0] = tag;
    // Ones on the rest of the diagonal mean that tag 1 gives the identity; other tags differ from
    // it in element 0 alone.
    m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// Follows Next from the first key to null, so the result shows the order in the list and not the
// order in which keys were added.
std::vector<std::pair<uint32_t, float>> Order(const CKeyTrack &track)
{
    std::vector<std::pair<uint32_t, float>> keys;
    for (CTrackKey *key = track.GetFirstKey(); key; key = key->Next())
        keys.emplace_back(key->Frame, key->Matrix[0]);
    return keys;
}

bool IsIdentity(const float *m)
{
    // Elements 0, 5, 10 and 15 are the diagonal. The comparison is exact, so a value merely close
    // to 1 fails.
    for (int i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f))
            return false;
    return true;
}

// The frame number doubles as the tag, so Matrix[0] of a found key names its frame. The last
// argument false allows frames to arrive in any order.
void AddFrames(CKeyTrack &track, std::initializer_list<uint32_t> frames)
{
    for (uint32_t frame : frames)
        track.AddKey(frame, Tagged(static_cast<float>(frame)).data(), false);
}

} // namespace

TEST(KeyTrack, NewTrackHasDefaultSegmentAndAnswersIdentity)
{
    CKeyTrack track;
    EXPECT_STREQ(track.GetName(), "Default motion");
    EXPECT_EQ(track.GetKeyCount(), 0);
    CTrackSegment *segment = track.GetFirstSegment();
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->Id, 0u);
    EXPECT_EQ(*segment->GetName(), "Default motion");
    EXPECT_EQ(segment->Next(), nullptr);
    // An empty track still answers with a matrix for every mode tried here, even at the largest
    // frame number, whereas FindKey below returns null.
    for (uint8_t mode : {0, 1, 2})
        for (uint32_t frame : {0u, 7u, 0xFFFFFFFFu})
            EXPECT_TRUE(IsIdentity(track.GetKeyValue(frame, mode)));
    EXPECT_EQ(track.FindKey(3, true), nullptr);
}

TEST(KeyTrack, KeysSharingAFrameGoBehindTheirEquals)
{
    CKeyTrack track;
    track.AddKey(10, Tagged(1).data(), false);
    track.AddKey(0, Tagged(2).data(), false);
    track.AddKey(10, Tagged(3).data(), false);
    EXPECT_EQ(Order(track), (std::vector<std::pair<uint32_t, float>>{{0, 2}, {10, 1}, {10, 3}}));
    // The count is the last frame plus one, 10 + 1 = 11, not the number of keys, which is 3. The
    // duration follows from it: 11 frames of 33⅓ ms are about 366.67 ms.
    EXPECT_EQ(track.GetFrameCount(), 11u);
    EXPECT_NEAR(track.GetDuration(), 366.66666666663, 1e-9);
    EXPECT_EQ(track.FindSegmentById(0)->EndFrame, 11u);
}

TEST(KeyTrack, AppendOnlyRefusesEarlierFrames)
{
    CKeyTrack track;
    AddFrames(track, {5});
    // Frame 3 lies before the last key at 5 and is refused with null. An equal frame is not
    // earlier, so the next call succeeds and its key goes last.
    EXPECT_EQ(track.AddKey(3, Tagged(9).data(), true), nullptr);
    EXPECT_NE(track.AddKey(5, Tagged(9).data(), true), nullptr);
    EXPECT_EQ(Order(track), (std::vector<std::pair<uint32_t, float>>{{5, 5}, {5, 9}}));
    EXPECT_EQ(track.GetFrameCount(), 6u);
    // Frame counts are recomputed even when nothing was added.
    EXPECT_EQ(track.FindSegmentById(0)->EndFrame, 6u);
}

TEST(KeyTrack, AddKeyAtTimeTruncatesToFrames)
{
    CKeyTrack track;
    // 99.9 ms is 2.997 frames and is cut to 2, not rounded to 3; 100 ms reaches frame 3. A
    // negative time gives frame 0 and does not wrap round to a huge unsigned number.
    EXPECT_EQ(track.AddKeyAtTime(99.9, Tagged(1).data(), false)->Frame, 2u);
    EXPECT_EQ(track.AddKeyAtTime(100.0, Tagged(1).data(), false)->Frame, 3u);
    EXPECT_EQ(TrackFrameOf(-50.0), 0u);
}

TEST(KeyTrack, CursorSearchWalksEitherWay)
{
    // The first search places the cursor at cursorAt, and the second, for asked, starts from
    // there.
    struct Case
    {
        uint32_t cursorAt;
        uint32_t asked;
        uint32_t expected;
    };
    // The answer depends on the direction. Going back yields the earliest key at or after the
    // asked frame, going forward the last key at or before it. So 15, between keys 10 and 20,
    // gives 20 from cursor 20 but 10 from cursor 0. Asking for 30 stops at the last key.
    const Case cases[] = {
        {20, 15, 20}, {0, 15, 10}, {0, 10, 10}, {20, 10, 10}, {20, 25, 20}, {10, 0, 0}, {0, 30, 20},
    };
    for (const Case &c : cases) {
        CKeyTrack track;
        AddFrames(track, {0, 10, 20});
        track.FindKey(c.cursorAt, true);
        CTrackKey *found = track.FindKey(c.asked, true);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Frame, c.expected) << "cursor " << c.cursorAt << " asked " << c.asked;
        // The cursor moved to the result.
        EXPECT_EQ(track.FindKey(found->Frame, true), found);
    }
}

TEST(KeyTrack, CursorBackwardsFindsEarliestOfARun)
{
    CKeyTrack track;
    track.AddKey(0, Tagged(1).data(), false);
    track.AddKey(10, Tagged(2).data(), false);
    track.AddKey(10, Tagged(3).data(), false);
    track.AddKey(20, Tagged(4).data(), false);
    // Puts the cursor behind the run of equal frames, so that the next search has to walk back.
    track.FindKey(20, true);
    EXPECT_EQ(track.FindKey(10, true)->Matrix[0], 2.0f);
    // Asked again, the walk goes forward through the run to its last key.
    EXPECT_EQ(track.FindKey(10, true)->Matrix[0], 3.0f);
    // Moves the cursor in front of the run; a forward walk then passes the first key at 10 and
    // ends on the second.
    track.FindKey(0, true);
    EXPECT_EQ(track.FindKey(10, true)->Matrix[0], 3.0f);
}

TEST(KeyTrack, IndexLookupClampsToLastKey)
{
    CKeyTrack track;
    AddFrames(track, {0, 10, 20});
    // An index past the end gives the last key, not null: index 5 of three keys is the key at
    // frame 20.
    EXPECT_EQ(track.GetKeyByIndex(5)->Frame, 20u);
    EXPECT_EQ(track.GetKeyByIndex(1)->Frame, 10u);
    // Mode 0 takes the number as an index, so 1 is the second key, at frame 10. Mode 1 takes it as
    // a frame, so 15 falls back to the key at 10. The time 700 ms is frame 21, past the last key,
    // and gives 20.
    EXPECT_EQ(track.GetKeyValue(1, 0)[0], 10.0f);
    EXPECT_EQ(track.GetKeyValue(15, 1)[0], 10.0f);
    EXPECT_EQ(track.GetKeyValueAtTime(700.0)[0], 20.0f);
}

TEST(KeyTrack, ClearKeysKeepsSegments)
{
    CKeyTrack track;
    AddFrames(track, {0, 4});
    track.AddSegment(3)->SetName("wave");
    // Leaves the cursor on a key that is about to go. ClearKeys must reset it, or the next cursor
    // search would start from a key no longer in the list.
    track.FindKey(4, true);
    track.ClearKeys();
    EXPECT_EQ(track.GetKeyCount(), 0);
    EXPECT_EQ(track.GetFrameCount(), 0u);
    EXPECT_EQ(track.GetDuration(), 0.0);
    EXPECT_NE(track.FindSegmentByName("wave"), nullptr);
    EXPECT_EQ(track.FindKey(4, true), nullptr);
    track.AddKey(2, Tagged(1).data(), false);
    EXPECT_EQ(track.FindKey(2, true)->Frame, 2u);
}

TEST(KeyTrack, SegmentsAndCopies)
{
    CKeyTrack track;
    AddFrames(track, {0, 1, 7});
    track.SetTargetName("Head");
    track.SetTargetId(42);
    CTrackSegment *wave = track.AddSegment(5);
    wave->SetName("Wave");
    wave->StartFrame = 1;
    wave->EndFrame = 7;
    // The segment with id 0 cannot be removed; the lookup after this call still finds it.
    track.RemoveSegment(track.FindSegmentById(0));
    EXPECT_NE(track.FindSegmentById(0), nullptr);
    EXPECT_EQ(track.FindSegmentByName("wave"), nullptr);
    EXPECT_EQ(track.FindSegmentByName("Wave"), wave);
    EXPECT_EQ(track.FindSegmentByName(nullptr), nullptr);
    track.SetName(nullptr);
    EXPECT_STREQ(track.GetName(), "Default motion");

    // A copy must have segments of its own: their Owner is the copy, and removing a segment from
    // the source further down leaves the copy's one in place.
    CKeyTrack copy(track);
    EXPECT_EQ(Order(copy), Order(track));
    EXPECT_EQ(copy.GetFrameCount(), 8u);
    EXPECT_STREQ(copy.GetTargetName(), "Head");
    CTrackSegment *copied = copy.FindSegmentByName("Wave");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->Owner, &copy);
    EXPECT_EQ(copied->Id, 5u);
    EXPECT_EQ(copied->EndFrame, 7u);
    track.RemoveSegment(wave);
    EXPECT_EQ(track.FindSegmentById(5), nullptr);
    EXPECT_NE(copy.FindSegmentById(5), nullptr);
}

TEST(KeyTrack, NodeFindsTracksByExactName)
{
    CMovable node;
    EXPECT_EQ(node.GetFirstKeyTrack(), nullptr);
    auto *walk = new CKeyTrack;
    walk->SetName("Walk");
    auto *run = new CKeyTrack;
    run->SetName("Run");
    node.AddKeyTrack(walk);
    node.AddKeyTrack(run);
    // Tracks keep the order in which they were added, so the first one stays at the head.
    EXPECT_EQ(node.GetFirstKeyTrack(), walk);
    EXPECT_EQ(node.FindKeyTrack("Run"), run);
    EXPECT_EQ(node.FindKeyTrack("run"), nullptr);
    EXPECT_EQ(node.FindKeyTrack(nullptr), nullptr);
}

// A time finds the key of its frame (33⅓ ms each, cut down), the last key
// at or before it; times before zero or not a number find frame 0.
TEST(KeyTrack, FindKeyAtTimeSearchesTheFrameOfTheTime)
{
    // The boundary between frames 9 and 10 lies at 333⅓ ms. 333.33 is still frame 9 and finds the
    // key at 0, while 333.34 is frame 10 and finds the key at 10.
    const struct
    {
        double Ms;
        uint32_t Key;
    } cases[] = {{0.0, 0},    {33.34, 0},   {333.33, 0}, {333.34, 10},
                 {699.0, 20}, {1000.0, 20}, {-40.0, 0},  {std::nan(""), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Ms);
        // A new track for each case, so that no state from an earlier search can affect the
        // answer.
        CKeyTrack track;
        AddFrames(track, {0, 10, 20});
        CTrackKey *key = track.FindKeyAtTime(c.Ms);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->Frame, c.Key);
    }
}
