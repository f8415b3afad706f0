/*
 * Decodes what a keyframe node writes and compares it with the keys put in. The node ties an
 * animated node to a key track and writes a key block followed by a "KSTI" table of key times. Its
 * world decides the block: with no world set the wavelet form "KWVS" is written, a listed keyframe
 * method writes its own, here the plain "KSUN", and an empty list gives nothing. Wavelet nodes
 * prepared together share one key count, so preparation has to come before writing. Helpers undo
 * the packing: inflate, read floats, expand frame runs.
 */
#include "chunkwalker.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "movable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Unpacks a container of a two-byte head, a raw deflate stream and an eight-byte tail with the
// CRC-32 and length of the unpacked data, checking the tail on the way. A container too short for
// head and tail fails the test and yields nothing.
std::vector<uint8_t> Inflate(const std::vector<uint8_t> &container)
{
    if (container.size() < 10) {
        ADD_FAILURE() << "container of " << container.size() << " bytes";
        return {};
    }
    EXPECT_EQ(container[0], 8);
    std::vector<uint8_t> out(1 << 16), result;
    z_stream z{};
    // Negative window bits make zlib expect raw deflate data without a header of its own, which is
    // why the two head bytes are skipped below.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(container.data() + 2);
    z.avail_in = static_cast<uInt>(container.size() - 2);
    int status = Z_OK;
    // Each pass collects up to 64 KB. Input that ends early makes inflate return an error instead
    // of Z_OK, so the loop ends there too.
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), out.data(), z.next_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    // What zlib left unread is the tail, so this is the offset of its first byte.
    const size_t tail = container.size() - z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(container.size() - tail, 8u);
    if (container.size() - tail == 8) {
        uint32_t crc, length;
        std::memcpy(&crc, &container[tail], 4);
        std::memcpy(&length, &container[tail + 4], 4);
        EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, result.data(), static_cast<uInt>(result.size()))));
        EXPECT_EQ(length, result.size());
    }
    return result;
}

std::vector<float> Floats(const std::vector<uint8_t> &bytes)
{
    std::vector<float> values(bytes.size() / 4);
    // An empty vector may return a null pointer, which memcpy must not be given.
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

std::vector<uint8_t> Rest(CFieldReader &r, const std::vector<uint8_t> &payload, size_t n)
{
    // Reading through the reader moves it on, so callers can go on to check AtEnd. Asking for more
    // than is left sets Short and fails the test.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(r.U8());
    EXPECT_FALSE(r.Short);
    (void)payload;
    return bytes;
}

// Key f turned 0.1·f rad about z and moved (f, 2f, -f).
void FillTrack(CKeyTrack &track, std::initializer_list<uint32_t> frames)
{
    // Three different multiples of f keep the axes apart: a swapped plane gives wrong numbers.
    for (uint32_t f : frames) {
        CMatrix4 m;
        m.SetRotationX(0.1f * static_cast<float>(f), 2);
        m.m[3] = static_cast<float>(f);
        m.m[7] = 2.0f * static_cast<float>(f);
        m.m[11] = -static_cast<float>(f);
        track.AddKey(f, m.m, false);
    }
}

void FillCount(CKeyTrack &track, uint32_t n)
{
    for (uint32_t f = 0; f < n; ++f)
        FillTrack(track, {f});
}

// The "None" keyframe method as the world's table has it.
class CPlainKeyframes : public CCompressionMethod
{
  public:
    bool Write(CChunkStream &stream, CCompressedObject *object, uint32_t) override
    {
        // The cast result is used at once, so the object has to be a CNodeMEBK.
        return WriteKeyframesUncompressed(stream, *dynamic_cast<CNodeMEBK *>(object));
    }
};

// A world whose list holds the plain keyframe method (or nothing).
class CKeyframeHost : public CWorldHost
{
  public:
    explicit CKeyframeHost(bool withMethod)
    {
        if (!withMethod)
            return;
        auto *method = new CPlainKeyframes;
        method->SetKind(ZWORLD_METHOD_KEYFRAMES);
        method->SetDefault(true);
        List.Append(method);
    }
    CCompressionMethodList *GetCompressionMethods() override { return &List; }
    CCompressionMethodList List;
};

// One animated node with its track and keyframe node, ready to write. The container is declared
// after node and track and so destroyed before them, while what its child points to still exists.
struct CKeyframed
{
    explicit CKeyframed(uint32_t id)
    {
        node.SetName("Arm");
        node.SetId(id);
        keyframes->AnimatedNode = &node;
        keyframes->Track = &track;
        container.AddChild(keyframes);
    }
    CMovable node;
    CKeyTrack track;
    CChunkNode container;
    CNodeMEBK *keyframes = new CNodeMEBK;
};

// The frames a "KSTI" payload decodes to.
std::vector<uint32_t> DecodeTimes(const std::vector<uint8_t> &payload)
{
    CFieldReader r(payload);
    const uint8_t mode = r.U8();
    // In mode 1 this counts pairs of length and first frame, otherwise single frames. The pairs 4,
    // 0 and 2, 10 expand to 0, 1, 2, 3, 10, 11.
    const uint32_t count = r.U32();
    std::vector<uint32_t> frames;
    for (uint32_t i = 0; i < count && !r.Short; ++i) {
        if (mode == 1) {
            const uint32_t n = r.U32(), first = r.U32();
            for (uint32_t k = 0; k < n; ++k)
                frames.push_back(first + k);
        } else {
            frames.push_back(r.U32());
        }
    }
    EXPECT_TRUE(r.AtEnd());
    return frames;
}

} // namespace

TEST(KeyTimeTable, RunsOrListWhicheverIsShorter)
{
    struct Case
    {
        std::vector<uint32_t> frames;
        bool runs;
        std::vector<uint32_t> entries;
    };
    // A run costs two entries, a listed key one. The first case needs 4 against 6 and takes runs;
    // {0, 1, 5, 6} needs 4 either way, and the tie goes to the list.
    const Case cases[] = {
        {{0, 1, 2, 3, 10, 11}, true, {4, 0, 2, 10}},
        {{0, 5, 9}, false, {0, 5, 9}},
        {{0, 1, 5, 6}, false, {0, 1, 5, 6}},
        // Shared frames open a new run; before, they lengthened the run and
        // every later key decoded a frame late.
        {{0, 1, 2, 3, 3, 4, 5, 6}, true, {4, 0, 4, 3}},
        {{0, 0, 1}, false, {0, 0, 1}},
        {{}, false, {}},
    };
    for (const Case &c : cases) {
        CKeyTrack track;
        for (uint32_t f : c.frames)
            track.AddKey(f, CMatrix4().m, true);
        CKeyTimeTable table;
        table.Build(&track);
        EXPECT_EQ(table.IsRuns(), c.runs) << c.frames.size();
        EXPECT_EQ(table.GetEntries(), c.entries) << c.frames.size();
        const auto bytes = BytesWritten([&](CChunkStream &s) { table.Write(s); });
        EXPECT_EQ(DecodeTimes(bytes), c.frames);
    }
    CKeyTimeTable none;
    none.Build(nullptr);
    // Mode 0 and a count of 0 make five zero bytes, the same as for an empty track.
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { none.Write(s); }), std::vector<uint8_t>(5, 0));
}

TEST(KeyframeNode, UncompressedPlanesGiveTheKeysBack)
{
    CKeyframed arm(17);
    FillTrack(arm.track, {0, 1, 2, 3, 10, 11});
    arm.track.SetName("Wave");
    CKeyframeHost host(true);
    arm.keyframes->World = &host;
    const auto chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(arm.keyframes->Write(s)); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "KSUN");
    EXPECT_EQ(chunks[1].Tag, "KSTI");
    EXPECT_EQ(DecodeTimes(chunks[1].Payload), (std::vector<uint32_t>{0, 1, 2, 3, 10, 11}));
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.String(), "Wave");
    EXPECT_EQ(r.U32(), 6u);
    // The size precedes the node id, but the block it measures follows the id.
    const uint32_t size = r.U32();
    EXPECT_EQ(r.U32(), 17u);
    // Values lie in six planes, x, y, z and three angles, each with one float per key: key 4,
    // frame 10, has its x at index 4, y at 10 and z at 16.
    const std::vector<float> planes = Floats(Inflate(Rest(r, chunks[0].Payload, size)));
    EXPECT_TRUE(r.AtEnd());
    ASSERT_EQ(planes.size(), 36u);
    const uint32_t frames[] = {0, 1, 2, 3, 10, 11};
    for (uint32_t i = 0; i < 6; ++i) {
        const float f = static_cast<float>(frames[i]);
        EXPECT_EQ(planes[0 * 6 + i], f);
        EXPECT_EQ(planes[1 * 6 + i], 2 * f);
        EXPECT_EQ(planes[2 * 6 + i], -f);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(planes[(3 + c) * 6 + i], SampleKeyAngle(&arm.track, i, c));
        // A turn about z shows in one angle only.
        EXPECT_NEAR(std::fabs(planes[3 * 6 + i]) + std::fabs(planes[4 * 6 + i]) +
                        std::fabs(planes[5 * 6 + i]),
                    0.1f * f, 1e-4f);
    }
    // The packed bytes are not kept in the node once written.
    EXPECT_TRUE(arm.keyframes->PackedData.empty());
}

TEST(KeyframeNode, EmptyTrackWritesAnEmptyBlock)
{
    CKeyframed arm(3);
    CKeyframeHost host(true);
    arm.keyframes->World = &host;
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { arm.keyframes->Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.String(), "Default motion");
    EXPECT_EQ(r.U32(), 0u);
    const uint32_t size = r.U32();
    r.U32();
    // No keys still give a complete container, with head and tail around an empty stream.
    EXPECT_TRUE(Inflate(Rest(r, chunks[0].Payload, size)).empty());
}

TEST(KeyframeNode, WaveletBlocksShareTheLongestKeyCount)
{
    CChunkNode container;
    CMovable nodes[2];
    CKeyTrack tracks[2];
    FillCount(tracks[0], 10);
    FillCount(tracks[1], 4);
    CNodeMEBK *keyframes[2];
    for (int t = 0; t < 2; ++t) {
        nodes[t].SetId(40u + t);
        keyframes[t] = new CNodeMEBK;
        keyframes[t]->AnimatedNode = &nodes[t];
        keyframes[t]->Track = &tracks[t];
    }
    // The second sits deeper in the tree; the walk still finds it.
    container.AddChild(keyframes[0]);
    auto *group = new CChunkNode;
    container.AddChild(group);
    group->AddChild(keyframes[1]);
    // A node without a track takes no part.
    container.AddChild(new CNodeMEBK);
    // Finds the longest key count in the tree, 10 here, and has to run first: a node written
    // unprepared falls back on its own count.
    PrepareWaveletKeyframes(&container);
    const uint32_t counts[2] = {10, 4};
    for (int t = 0; t < 2; ++t) {
        const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { keyframes[t]->Write(s); }));
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].Tag, "KWVS");
        CFieldReader r(chunks[0].Payload);
        EXPECT_EQ(r.String(), "Default motion");
        // The node's own key count comes first, then the count shared by the group.
        EXPECT_EQ(r.U32(), counts[t]);
        EXPECT_EQ(r.U32(), 10u);
        EXPECT_EQ(r.U8(), 0);
        const uint32_t written = r.U32();
        EXPECT_EQ(r.U32(), 40u + t);
        std::vector<uint8_t> block = Rest(r, chunks[0].Payload, written);
        EXPECT_TRUE(r.AtEnd());
        // The length's top byte was left out; it is 0 for a block this size.
        block.push_back(0);
        const std::vector<float> planes = Floats(Inflate(block));
        ASSERT_EQ(planes.size(), 60u);
        for (uint32_t i = 0; i < 10; ++i) {
            // The shorter track is filled up with its last key: at i = 7 the track of 4 gives key
            // 3.
            const float f = static_cast<float>(std::min(i, counts[t] - 1));
            EXPECT_EQ(planes[i], f) << t;
            EXPECT_EQ(planes[10 + i], 2 * f) << t;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(planes[(3 + c) * 10 + i],
                          SampleKeyAngle(&tracks[t], std::min(i, counts[t] - 1), c));
        }
    }
}

TEST(KeyframeNode, UnpreparedWaveletNodeIsPreparedOnDemand)
{
    // Before, a node written without the world's preparation wrote the
    // size 0xFFFFFFFF and no block.
    CKeyframed arm(5);
    FillCount(arm.track, 3);
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { arm.keyframes->Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    CFieldReader r(chunks[0].Payload);
    r.String();
    EXPECT_EQ(r.U32(), 3u);
    // Prepared alone, the node has its own count as the longest.
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U8(), 0);
    const uint32_t written = r.U32();
    // Stops here if the size is out of range, since Rest would otherwise try to collect that many
    // bytes.
    ASSERT_LT(written, chunks[0].Payload.size());
    r.U32();
    std::vector<uint8_t> block = Rest(r, chunks[0].Payload, written);
    block.push_back(0);
    EXPECT_EQ(Floats(Inflate(block)).size(), 18u);
}

TEST(KeyframeNode, WithoutTrackOnlyKeyTimesAndFlags)
{
    CNodeMEBK bare;
    EXPECT_EQ(bare.GetTag(), ZANIMATION_TAG_KEYFRAME_NODE);
    EXPECT_TRUE(bare.GetPersistent());
    EXPECT_EQ(bare.GetWritePriority(), 150);
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(bare.Write(s)); }));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "KSTI");
    EXPECT_EQ(chunks[0].Payload, std::vector<uint8_t>(5, 0));

    CKeyframed arm(1);
    // A world whose list has no keyframe method: nothing, not even "KSTI".
    CKeyframeHost empty(false);
    arm.keyframes->World = &empty;
    EXPECT_TRUE(
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_FALSE(arm.keyframes->Write(s)); })).empty());
    arm.keyframes->World = nullptr;
    uint8_t flags = 0;
    // A position value below 100 sets the high four bits, a rotation value below 100 the low four:
    // 99 and 100 give 0xF0, 0 and 0 give 0xFF.
    for (auto [position, rotation, expected] :
         {std::tuple{100, 100, 0x00}, {99, 100, 0xF0}, {100, 5, 0x0F}, {0, 0, 0xFF}}) {
        FillCount(arm.track, 1);
        // The bindings enter the lambda as init-captures: clang 14 cannot capture bindings.
        const auto out =
            WalkChunks(BytesWritten([&, position = position, rotation = rotation](CChunkStream &s) {
                WriteKeyframesWavelet(s, *arm.keyframes, position, rotation);
            }));
        CFieldReader r(out[0].Payload);
        r.String();
        r.U32();
        r.U32();
        flags = r.U8();
        EXPECT_EQ(flags, expected);
    }
    EXPECT_TRUE(RegisterKeyframeNodeClass());
    EXPECT_EQ(KeyframeNodeId(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(SampleKeyPosition(&arm.track, 0, 3), 0.0f);
    // The track hangs on the keyframe node; arm.node itself was given none.
    EXPECT_EQ(SampleNodeKeyPosition(&arm.node, 0, 0), 0.0f);
}

// A node's samples are those of its first key track; a node without one,
// or of no movable kind, gives 0.
TEST(KeyframeNode, NodeSamplesComeFromItsFirstTrack)
{
    CMovable node;
    auto *first = new CKeyTrack;
    FillTrack(*first, {0, 4, 9});
    auto *second = new CKeyTrack;
    // These frames differ from the first track's at each index, so positions sampled from the
    // wrong track cannot match.
    FillTrack(*second, {1, 2, 3});
    node.AddKeyTrack(first);
    node.AddKeyTrack(second);
    ASSERT_EQ(node.GetFirstKeyTrack(), first);
    for (uint32_t i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) {
            // The index counts keys, not frames: 2 stands for frame 9.
            EXPECT_EQ(SampleNodeKeyPosition(&node, i, c), SampleKeyPosition(first, i, c));
            EXPECT_EQ(SampleNodeKeyAngle(&node, i, c), SampleKeyAngle(first, i, c));
        }
    // Key 2 turns 0.9 about z.
    EXPECT_NEAR(std::fabs(SampleNodeKeyAngle(&node, 2, 0)) + std::fabs(SampleNodeKeyAngle(&node, 2, 1)) +
                    std::fabs(SampleNodeKeyAngle(&node, 2, 2)),
                0.9f, 1e-4f);
    CMovable bare;
    CNamedNode plain;
    // The casts give the list one pointer type, without which the loop could not deduce it. In
    // turn: a movable without a track, a node that is not movable, and null.
    for (CNamedNode *other : {static_cast<CNamedNode *>(&bare), &plain, static_cast<CNamedNode *>(nullptr)}) {
        EXPECT_EQ(SampleNodeKeyAngle(other, 0, 2), 0.0f);
        EXPECT_EQ(SampleNodeKeyPosition(other, 0, 0), 0.0f);
    }
}
