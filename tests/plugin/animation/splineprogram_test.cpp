/*
 * Tests the path of an animation track through the spline program: a key track is encoded into a
 * typed temporary stream, the typed bytes are reduced to header and record words, and these are
 * decoded into the track of a second scene. Records are interleaved over seven channels in a
 * progressive order, so much of the testing is about which keys may be written while records are
 * still outstanding. Target tracks start with a mark in matrix element 0 that shows whether the
 * decoder has written a key. Other tests feed hand-made programs with bad starts, counts or node
 * ids and expect the matching result code.
 */
#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkstream.h"
#include "keytrack.h"
#include "matrix4.h"
#include "movable.h"
#include "quaternion.h"
#include "splinechannel.h"
#include "splinefit.h"
#include "splineprogram.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A stream in a fresh file of the test's folder; the file goes with it.
struct TempStream
{
    TempStream()
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // open is only recorded here.
        EXPECT_TRUE(
            stream.Open([this](const char *path) { registered.push_back(path); }, ::testing::TempDir()));
    }
    ~TempStream()
    {
        // The stream is closed before its file is removed. A test may have called Close() already,
        // so the result of this second call is ignored.
        stream.Close();
        std::remove(stream.GetPath().c_str());
    }
    std::vector<uint8_t> Close()
    {
        // Closing comes first so that the file is complete when it is read back.
        EXPECT_TRUE(stream.Close());
        return FileBytes(stream.GetPath());
    }
    CSplineTempStream stream;
    std::vector<std::string> registered;
};

// The typed program as the decoder reads it: the 15 header words and the
// plain record words; the end mark is checked and dropped.
struct PlainProgram
{
    CSplineHeader header{};
    std::vector<uint32_t> records;
};

PlainProgram Plain(const std::vector<uint8_t> &typed)
{
    PlainProgram program;
    std::vector<uint32_t> words;
    size_t at = 0;
    while (at < typed.size()) {
        const uint8_t type = typed[at];
        // The end mark counts only as the very last byte. Elsewhere it falls through to the type
        // check below and is reported there.
        if (type == ZANIMATION_SPLINE_END_MARK && at + 1 == typed.size())
            break;
        EXPECT_TRUE(type == ZANIMATION_TYPED_LONG || type == ZANIMATION_TYPED_FLOAT)
            << int(type) << " at " << at;
        // A value takes five bytes, one for the type and four for the little-endian word. The
        // check keeps the read below inside the vector.
        if (at + 5 > typed.size()) {
            ADD_FAILURE() << "value cut at " << at;
            return program;
        }
        words.push_back(GetU32LE(&typed[at + 1]));
        at += 5;
    }
    // The loop leaves at on the end mark, one short of the size. Without a mark it runs up to the
    // size itself and this check fails.
    EXPECT_EQ(at + 1, typed.size()) << "no end mark";
    if (words.size() < program.header.size()) {
        ADD_FAILURE() << "header cut";
        return program;
    }
    std::copy(words.begin(), words.begin() + 15, program.header.begin());
    program.records.assign(words.begin() + 15, words.end());
    return program;
}

CMatrix4 MovingTurning(uint32_t i)
{
    CMatrix4 m;
    // The angle grows a little faster than linearly, from 0 to about 0.25 radians at key 299.
    // Elements 3, 7 and 11 hold the position: x is linear, y cubic and z quadratic in i, so the
    // three channels have different shapes to fit.
    m.SetRotationAxis(CVector3(0.3f, 1.0f, 0.2f), 0.0006f * i + 0.0000008f * i * i);
    m.m[3] = 0.04f * i;
    m.m[7] = 1.0f + 0.03f * i - 0.0002f * i * i + 0.0000004f * i * i * i;
    m.m[11] = 5.0f - 0.0001f * i * i;
    return m;
}

// A root with one movable node of the id whose first track holds n keys.
struct Scene
{
    Scene(uint32_t id, uint32_t n, bool moving)
    {
        node->SetId(id);
        node->AttachTo(&root);
        node->AddKeyTrack(track);
        for (uint32_t i = 0; i < n; ++i) {
            CMatrix4 m = moving ? MovingTurning(i) : CMatrix4();
            if (!moving)
                m.m[0] = 99.0f; // untouched mark
            // Keys are added in ascending order with the frame equal to the index, which the round
            // trip checks again on the decoded track.
            track->AddKey(i, m.m, true);
        }
    }
    CRootNode root;
    CMovable *node = new CMovable;
    CKeyTrack *track = new CKeyTrack;
};

CSplineDecodeResult Decode(const CSplineHeader &header, const std::vector<uint32_t> &words, CNamedNode *root,
                           CSplineWorldLock *lock = nullptr)
{
    CBlockBuffer buffer;
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        AppendU32LE(bytes, w);
    // An empty program leaves the buffer empty, since data() of an empty vector need not point
    // anywhere.
    if (!bytes.empty())
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream stream(&buffer, false);
    return DecodeSpline(header, stream, root, lock);
}

bool Committed(const CKeyTrack &track, uint32_t i)
{
    // A rotation matrix has elements between -1 and 1, so 99 can only be the mark set by Scene.
    // This works only for scenes built with moving = false.
    return track.GetKeyByIndex(i)->Matrix[0] != 99.0f;
}

struct CountingLock : CSplineWorldLock
{
    void Lock() override { ++held; }
    // Counting on unlock means only finished lock and unlock pairs are counted, and held returns
    // to 0 if they balance.
    void Unlock() override { --held, ++commits; }
    int held = 0;
    int commits = 0;
};

TEST(SplineProgram, ProgressiveOrder)
{
    EXPECT_TRUE(ProgressiveOrder(0).empty());
    EXPECT_EQ(ProgressiveOrder(1), std::vector<int32_t>{0});
    EXPECT_EQ(ProgressiveOrder(4), (std::vector<int32_t>{0, 1, 2, 3}));
    // Index 0 comes last here. A program with five pieces per channel therefore delivers the start
    // of the track in its final pass, which the decoder tests below rely on.
    EXPECT_EQ(ProgressiveOrder(5), (std::vector<int32_t>{1, 2, 3, 4, 0}));
    EXPECT_EQ(ProgressiveOrder(8), (std::vector<int32_t>{2, 3, 6, 7, 1, 5, 0, 4}));
    for (int32_t n : {6, 13, 64, 301}) {
        std::vector<int32_t> order = ProgressiveOrder(n);
        // Once sorted, place i must hold i, as it does in a list that has each index exactly once.
        std::sort(order.begin(), order.end());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(order[static_cast<size_t>(i)], i) << n;
    }
}

TEST(SplineProgram, TypedStreamBytes)
{
    TempStream t;
    ASSERT_EQ(t.registered.size(), 1u);
    EXPECT_EQ(t.registered[0], t.stream.GetPath());
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = t.stream.GetPath().substr(t.stream.GetPath().rfind('/') + 1);
    EXPECT_EQ(name.substr(0, 3), "mxp");
    t.stream.WriteTypedLong(0x01020304u);
    t.stream.WriteTypedShort(0xA1B2);
    t.stream.WriteTypedFloat(1.0f);
    t.stream.WriteTypedByte(7);
    t.stream.WriteTypedFlag(1);
    t.stream.WriteRawByte(0x80);
    // The count covers the values only: 12 bytes here. The file has 18, as the five type bytes and
    // the raw byte are not counted.
    EXPECT_EQ(t.stream.GetByteCount(), 4u + 2 + 4 + 1 + 1);
    // One type byte goes before each value: 1 long, 2 short, 3 float, 4 byte, 5 flag, with the
    // values in little-endian order. The last 0x80 is the raw byte and has no type.
    const std::vector<uint8_t> expected = {1, 4, 3,    2,    1, 2, 0xB2, 0xA1, 3,
                                           0, 0, 0x80, 0x3F, 4, 7, 5,    1,    0x80};
    EXPECT_EQ(t.Close(), expected);
    EXPECT_FALSE(t.stream.IsOpen());
}

TEST(SplineProgram, ShortAndFullRecords)
{
    CCubicCurve curve(20);
    curve.AppendPiece(3, 4, 1.0f, 2.0f, 0.5f, 0.25f); // next starts at 4: short
    curve.AppendPiece(4, 20, 2.0f, 6.0f, 0.001f, -0.02f);
    TempStream t;
    const CCubicPiece *first = curve.GetHead();
    WritePieceRecord(t.stream, *first);
    WritePieceRecord(t.stream, *first->Next);
    const std::vector<uint8_t> bytes = t.Close();
    // The short record has two values, start and curve value. The full one has four, adding the
    // two coefficients. At five bytes a value that makes 10 + 20.
    ASSERT_EQ(bytes.size(), 2u * 5 + 4 * 5);
    EXPECT_EQ(GetU32LE(&bytes[1]), 3u | ZANIMATION_SPLINE_SHORT_RECORD);
    // A value begins one byte behind its type, so the values are found at offsets 1, 6, 11, 16, 21
    // and 26.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(GetU32LE(&bytes[6])), static_cast<float>(first->Evaluate(3)));
    EXPECT_EQ(GetU32LE(&bytes[11]), 4u);
    EXPECT_EQ(std::bit_cast<float>(GetU32LE(&bytes[16])), 2.0f);
    EXPECT_EQ(std::bit_cast<float>(GetU32LE(&bytes[21])), 0.001f);
    EXPECT_EQ(std::bit_cast<float>(GetU32LE(&bytes[26])), -0.02f);
}

// Key positions within 0.02 and rotations within 0.01 of every matrix
// element (about half a degree) after the round trip; the pieces
// approximate the samples, they do not repeat them.
TEST(SplineProgram, RoundTripOfAMovingTurningTrack)
{
    constexpr uint32_t n = 300;
    Scene source(17, n, true);
    TempStream t;
    ASSERT_TRUE(EncodeSpline(source.track, source.node->GetId(), t.stream));
    const PlainProgram program = Plain(t.Close());
    EXPECT_EQ(program.header[14], 17u);
    // Header words 3 to 5 hold the position channels' samples at the last key. They give the last
    // piece its end value, because no further record follows to supply one.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::bit_cast<float>(program.header[3 + k]), SplineChannelSample(source.track, k, n - 1));

    // Cut inside the last record: every channel's record 0 has not been
    // read, so nothing before a second piece is committed (the position
    // channels are one piece each here, so nothing at all).
    {
        Scene cut(17, n, false);
        // Only one word is dropped, so the last record is present but incomplete.
        const std::vector<uint32_t> words(program.records.begin(), program.records.end() - 1);
        EXPECT_EQ(Decode(program.header, words, &cut.root), CSplineDecodeResult::BadRecord);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_FALSE(Committed(*cut.track, i)) << i;
    }

    Scene target(17, n, false);
    CountingLock lock;
    EXPECT_EQ(Decode(program.header, program.records, &target.root, &lock), CSplineDecodeResult::Done);
    EXPECT_EQ(lock.held, 0);
    // The lock is taken and released once per key and not once for the whole program.
    EXPECT_EQ(lock.commits, static_cast<int>(n));
    ASSERT_EQ(target.track->GetKeyCount(), static_cast<int32_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        const CTrackKey *key = target.track->GetKeyByIndex(i);
        EXPECT_EQ(key->Frame, i);
        const CMatrix4 expected = MovingTurning(i);
        for (int e : {3, 7, 11})
            EXPECT_NEAR(key->Matrix[e], expected.m[e], 0.02) << "key " << i << " element " << e;
        for (int e : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(key->Matrix[e], expected.m[e], 0.01) << "key " << i << " element " << e;
    }
}

// Seven channels of five full records each, starts 0, 10, 20, 30, 40 of
// 50 keys, values = the start; written in pass order (1, 2, 3, 4, 0).
PlainProgram FivePiecePrograms(uint32_t id)
{
    PlainProgram program;
    for (int k = 0; k < 7; ++k) {
        // Channels 0 to 2 have their counts in words 0 to 2 and their last values in words 3 to 5.
        // Channels 3 to 6 follow with counts in words 6 to 9 and last values in words 10 to 13;
        // channel 6, for example, uses 9 and 13.
        program.header[k < 3 ? k : 6 + (k - 3)] = 5;
        program.header[k < 3 ? 3 + k : 10 + (k - 3)] = std::bit_cast<uint32_t>(k == 6 ? 1.0f : 49.0f);
    }
    program.header[14] = id;
    for (int q : {1, 2, 3, 4, 0})
        for (int k = 0; k < 7; ++k) {
            const float value = k == 6 ? 1.0f : (k < 3 ? 10.0f * q : 0.0f);
            // One pass writes a record for all seven channels before the next pass starts. The
            // record of channel k in pass p thus begins at word (7 * p + k) * 4.
            program.records.insert(program.records.end(),
                                   {static_cast<uint32_t>(10 * q), std::bit_cast<uint32_t>(value), 0u, 0u});
        }
    return program;
}

TEST(SplineProgram, NothingBeforeTheSecondPieceIsCommittedUntilEveryRecordZero)
{
    const PlainProgram program = FivePiecePrograms(5);
    // Everything but the last channel's record 0.
    std::vector<uint32_t> cut(program.records.begin(), program.records.end() - 4);
    Scene target(5, 50, false);
    EXPECT_EQ(Decode(program.header, cut, &target.root), CSplineDecodeResult::BadRecord);
    // Keys 10 to 39 lie in pieces 1 to 3, whose following start is known in every channel. Piece 0
    // still lacks one channel, and the keys of the last piece, from 40 on, are not written either
    // when the records break off.
    for (uint32_t i = 0; i < 50; ++i)
        EXPECT_EQ(Committed(*target.track, i), i >= 10 && i < 40) << i;
    // Both coefficients are zero, so key 25 lies halfway on the line from 20 at key 20 to 30 at
    // key 30.
    EXPECT_FLOAT_EQ(target.track->GetKeyByIndex(25)->Matrix[3], 25.0f);

    Scene whole(5, 50, false);
    EXPECT_EQ(Decode(program.header, program.records, &whole.root), CSplineDecodeResult::Done);
    for (uint32_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(Committed(*whole.track, i)) << i;
        // The last piece runs from 40 at key 40 to the header's 49 at key 49, so the position
        // equals the key index over the whole track.
        EXPECT_NEAR(whole.track->GetKeyByIndex(i)->Matrix[3], static_cast<float>(i), 1e-3) << i;
    }
}

TEST(SplineProgram, DecoderRefusesRecordsAndCountsItCannotPlace)
{
    struct Case
    {
        const char *name;
        size_t record; // which record word to replace (its first word)
        uint32_t start;
        CSplineDecodeResult expected;
    };
    // Record 0 of the first pass is channel 0's piece 1 (start 10).
    const Case cases[] = {
        {"start at N", 0, 50, CSplineDecodeResult::BadRecord},
        {"start far beyond N", 0, 0x7FFFFFF0u, CSplineDecodeResult::BadRecord},
        {"short start beyond N", 0, 0x80000000u | 4000000u, CSplineDecodeResult::BadRecord},
        // Channel 0's piece 2 (pass 1) placed before its piece 1.
        {"descending starts", 7 * 4, 5, CSplineDecodeResult::BadRecord},
        {"equal starts", 7 * 4, 10, CSplineDecodeResult::BadRecord},
    };
    for (const Case &c : cases) {
        PlainProgram program = FivePiecePrograms(9);
        program.records[c.record] = c.start;
        Scene target(9, 50, false);
        EXPECT_EQ(Decode(program.header, program.records, &target.root), c.expected) << c.name;
        // Key 45 lies in the last piece and must stay untouched whichever record was refused.
        EXPECT_FALSE(Committed(*target.track, 45)) << c.name;
    }

    PlainProgram program = FivePiecePrograms(9);
    Scene target(9, 50, false);
    program.header[2] = 51; // more pieces than keys
    EXPECT_EQ(Decode(program.header, program.records, &target.root), CSplineDecodeResult::BadHeader);
    // Read as a signed number this is -1, which a signed comparison with the key count would let
    // pass.
    program.header[2] = 0xFFFFFFFFu;
    EXPECT_EQ(Decode(program.header, program.records, &target.root), CSplineDecodeResult::BadHeader);
    // The count is put back first, so that the wrong id is the only reason left to refuse the
    // program.
    program.header[2] = 5;
    program.header[14] = 10;
    EXPECT_EQ(Decode(program.header, program.records, &target.root), CSplineDecodeResult::NoNode);
    for (uint32_t i = 0; i < 50; ++i)
        EXPECT_FALSE(Committed(*target.track, i));

    // Counts the bytes of a chunk cannot hold.
    program = FivePiecePrograms(9);
    CBlockBuffer buffer;
    std::vector<uint8_t> bytes;
    AppendU32LE(bytes, ChunkTag("SPLN"));
    // The chunk holds 160 bytes, or 40 words, while the header announces 35 pieces. Even as short
    // records of two words they would need 280 bytes, so the counts are refused as a bad header
    // and not as a bad record.
    AppendU32LE(bytes, 8 * 20);
    for (size_t w = 0; w < 40; ++w)
        AppendU32LE(bytes, program.records[w]);
    buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream top(&buffer, false);
    EXPECT_EQ(top.ExpectTag(ChunkTag("SPLN")), 1);
    CChunkStream chunk(&top);
    EXPECT_EQ(DecodeSpline(program.header, chunk, &target.root), CSplineDecodeResult::BadHeader);
}

TEST(SplineProgram, LastPieceOnTheLastIndexIsItsValue)
{
    // One piece per channel starting on the last key.
    PlainProgram program;
    for (int k = 0; k < 7; ++k) {
        program.header[k < 3 ? k : 6 + (k - 3)] = 1;
        program.header[k < 3 ? 3 + k : 10 + (k - 3)] = std::bit_cast<uint32_t>(k == 6 ? 1.0f : 8.0f);
        const float value = k == 6 ? 1.0f : (k < 3 ? 3.0f : 0.0f);
        program.records.insert(program.records.end(), {3u, std::bit_cast<uint32_t>(value), 0u, 0u});
    }
    program.header[14] = 4;
    Scene target(4, 4, false);
    // The piece starts on the last key and has no span. Its value 3 is used and the header's 8 is
    // not. Keys before the first start stay as they were, and the result is still Done.
    EXPECT_EQ(Decode(program.header, program.records, &target.root), CSplineDecodeResult::Done);
    EXPECT_FALSE(Committed(*target.track, 2));
    ASSERT_TRUE(Committed(*target.track, 3));
    EXPECT_EQ(target.track->GetKeyByIndex(3)->Matrix[3], 3.0f);
}

} // namespace
