/*
 * Checks the table of compression methods and the bytes its entries write for meshes, sounds,
 * vertex animation and keyframes. Most tests write an object into memory, split the result into
 * chunks with WalkChunks and read a payload back field by field, so the reads must follow the
 * order of the writes. Some go through Written, which calls one method directly; others let the
 * object pick its method from the list its world supplies. Packed animation data is inflated again
 * and compared with the source values. Each test builds its own table, so a setting changed on a
 * method does not reach the next test.
 */
#include "compressionmethods.h"

#include "byteorder.h"
#include "chunkwalker.h"
#include "event.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "meshcoder.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "movable.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "worldtesting.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lowest byte comes first, so a tag reads in the same order as its characters stand in the
// stream.
std::string TagText(uint32_t tag)
{
    return std::string{static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16),
                       static_cast<char>(tag >> 24)};
}

struct CMethods
{
    CMethods() { BuildCompressionMethods(List); }
    // The array type admits only four-character literals. Tags held in a const char * go through
    // GetU32LE and FindByTag instead.
    CCompressionMethod *ByTag(const char (&tag)[5]) { return List.FindByTag(ChunkTag(tag)); }
    CCompressionMethodList List;
};

// A world host that hands out one method list.
class CListHost : public CWorldHost
{
  public:
    // Keeps a reference only, so the list has to outlive the host and the objects that write
    // through it.
    explicit CListHost(CCompressionMethodList &list) : FList(list) {}
    CCompressionMethodList *GetCompressionMethods() override { return &FList; }

  private:
    CCompressionMethodList &FList;
};

// A player that reports a given format and plays nothing.
class CFormatPlayer : public CSoundPlayer
{
  public:
    CFormatPlayer(CSoundPlayerOwner *owner, int16_t channels, uint32_t rate)
        : CSoundPlayer(owner), FChannels(channels), FRate(rate)
    {
    }
    uint32_t GetLength() const override { return 0; }
    int16_t GetChannels() const override { return FChannels; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return FRate; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return false; }
    void Stop() override {}

  private:
    int16_t FChannels;
    uint32_t FRate;
};

// A PCM WAVE file of the given layout with a ramp of samples.
std::vector<unsigned char> MakeWave(uint16_t channels, uint16_t bits, uint32_t rate, uint32_t frames)
{
    std::vector<unsigned char> b;
    // Values go out low byte first, as RIFF requires, whatever the byte order of the machine.
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tag = [&](const char *t) { b.insert(b.end(), t, t + 4); };
    // Bytes in one frame across all channels: 1 channel of 8 bits gives 1, 2 channels of 16 bits
    // give 4.
    const uint32_t block = channels * bits / 8u;
    const uint32_t size = frames * block;
    tag("RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data header make 36, plus the samples.
    u32(36 + size);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    // Format code 1 stands for plain PCM, which is why the format chunk needs just its 16 basic
    // bytes.
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    tag("data");
    u32(size);
    // The ramp wraps within a byte: i = 6 gives 222, i = 7 gives 259 & 0xFF = 3.
    for (uint32_t i = 0; i < size; ++i)
        b.push_back(static_cast<unsigned char>((i * 37) & 0xFF));
    return b;
}

std::vector<uint8_t> Written(CCompressionMethod &method, CCompressedObject *object)
{
    // Bypasses both WriteWith and the object's stored method, so the caller alone decides which
    // form is written.
    return BytesWritten([&](CChunkStream &stream) { method.Write(stream, object, 0); });
}

} // namespace

TEST(CompressionMethods, TableHoldsTheTwentyMethodsInOrderWithOneDefaultPerKind)
{
    CMethods methods;
    // This array and the two below run in parallel: index i must describe the same method in all
    // three.
    const char *expected[] = {"KSUN", "KSPS", "KWVS", "VSUC", "VSUN", "VSWV", "VSWO", "VSCK", "7499", "7498",
                              "7496", "7495", "7494", "7493", "7492", "7491", "7490", "UMES", "IMES", "CMES"};
    const uint8_t kinds[] = {2, 2, 2, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 4, 4};
    const bool selectable[] = {false, false, true, false, false, true, true, false, true, true,
                               true,  true,  true, true,  true,  true, true, true,  true, false};
    int i = 0;
    for (CCompressionMethod *m = methods.List.GetFirst(); m; m = CCompressionMethodList::Next(m), ++i) {
        // An assertion that ends the test is needed here, because a longer list would make the
        // next lines index past the arrays.
        ASSERT_LT(i, 20);
        EXPECT_EQ(TagText(m->GetTag()), expected[i]);
        EXPECT_EQ(m->GetKind(), kinds[i]) << expected[i];
        EXPECT_EQ(m->IsSelectable(), selectable[i]) << expected[i];
    }
    // Catches a list that is too short, which the loop alone would accept.
    EXPECT_EQ(i, 20);
    // In each of the four kinds the default is also the first selectable entry: kind 3 skips VSUC
    // and VSUN and lands on VSWV.
    EXPECT_EQ(methods.List.GetDefault(1), methods.ByTag("7499"));
    EXPECT_EQ(methods.List.GetDefault(2), methods.ByTag("KWVS"));
    EXPECT_EQ(methods.List.GetDefault(3), methods.ByTag("VSWV"));
    EXPECT_EQ(methods.List.GetDefault(4), methods.ByTag("UMES"));
    EXPECT_EQ(methods.List.GetDefault(5), nullptr);
    EXPECT_EQ(methods.List.FindByKindAndName(4, "Clone"), methods.ByTag("CMES"));
    // Names are unique only within a kind: "None" is 7499 among kind 1 and VSUC among kind 3. The
    // lookup also minds upper and lower case, as "clone" shows.
    EXPECT_EQ(methods.List.FindByKindAndName(1, "None"), methods.ByTag("7499"));
    EXPECT_EQ(methods.List.FindByKindAndName(3, "None"), methods.ByTag("VSUC"));
    EXPECT_EQ(methods.List.FindByKindAndName(4, "clone"), nullptr);
    EXPECT_EQ(methods.ByTag("7495")->GetName(), "Brixolane TB24");
    EXPECT_EQ(methods.ByTag("VSWO")->GetDescription(), "Vertex path optimization, uncompressed");
}

TEST(CompressionMethods, WriteWithRefusesUnknownKindsAndReadWithUnknownTags)
{
    CMethods methods;
    CMeshNode mesh;
    // Kinds in the table run from 1 to 4, so these two lie just outside at either end.
    for (uint8_t kind : {uint8_t{0}, uint8_t{5}}) {
        // Starts as true so that a false result can only come from the call.
        bool result = true;
        EXPECT_TRUE(BytesWritten([&](CChunkStream &s) {
                        result = methods.List.WriteWith(kind, s, &mesh, 0);
                    }).empty());
        EXPECT_FALSE(result);
    }
    // A refused write must not leave a method behind on the object either.
    EXPECT_EQ(mesh.GetCompressionMethod(), nullptr);
    // A list without a default for the kind leaves the writing to the caller.
    CCompressionMethodList empty;
    bool result = true;
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { result = empty.WriteWith(4, s, &mesh, 0); }).empty());
    EXPECT_FALSE(result);

    // ReadWith runs the hook over the next chunk and skips what it left.
    std::vector<uint8_t> bytes = BytesWritten([](CChunkStream &s) {
        s.WriteULong(ChunkTag("IMES"));
        // The length counts the three payload bytes and not the 8 bytes of tag and length, so
        // "NEXT" starts 11 bytes into the stream.
        s.WriteULong(3);
        s.WriteUChar(1);
        s.WriteUChar(2);
        s.WriteUChar(3);
        s.WriteULong(ChunkTag("NEXT"));
    });
    CBlockBuffer buffer;
    buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream reader(&buffer, false);
    // An unknown tag must leave the stream where it stood, so the caller can still deal with the
    // chunk itself.
    EXPECT_FALSE(methods.List.ReadWith(ChunkTag("ABCD"), reader, &mesh, 0));
    EXPECT_EQ(reader.PeekTag(), ChunkTag("IMES"));
    EXPECT_TRUE(methods.List.ReadWith(ChunkTag("IMES"), reader, &mesh, 0));
    EXPECT_EQ(reader.PeekTag(), ChunkTag("NEXT"));
}

TEST(CompressionMethods, MeshTakesTheDefaultOnceAndKeepsAChosenMethod)
{
    CMethods methods;
    CListHost host(methods.List);
    CMeshNode plain;
    plain.SetWorld(&host);
    std::vector<CWalkedChunk> chunks = WalkChunks(PayloadOf(plain));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "UMES");
    // The write stored the default it picked on the mesh, so later writes find a method already
    // set.
    EXPECT_EQ(plain.GetCompressionMethod(), methods.ByTag("UMES"));

    CMeshNode coded;
    coded.SetWorld(&host);
    coded.SetCompressionMethod(methods.ByTag("IMES"));
    // The second pass shows that writing does not replace the chosen method with the default,
    // UMES.
    for (int pass = 0; pass < 2; ++pass) {
        chunks = WalkChunks(PayloadOf(coded));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "IMES");
        EXPECT_EQ(coded.GetCompressionMethod(), methods.ByTag("IMES"));
    }
}

// A coder stand-in that records the settings it was called with.
uint32_t gSeenParam0 = 0;
uint32_t gSeenParam4 = 0;
int gCoderCalls = 0;
// Codes nothing: it notes its settings and puts a few bytes in two of the blocks, so the mesh
// writer has something to store.
int32_t RecordingCompress(const CMeshCoderModel &, uint32_t param0, uint32_t param4, CMeshCoderOutput &out)
{
    gSeenParam0 = param0;
    gSeenParam4 = param4;
    ++gCoderCalls;
    out.Blocks[0] = {1, 2, 3};
    out.Blocks[1] = {4};
    return 0;
}
int32_t RecordingDecompress(const std::vector<uint8_t> (&)[ZWORLD_MESH_BLOCKS], CMeshCoderModel &)
{
    return 0;
}
const CMeshCoder gRecordingCoder = {RecordingCompress, RecordingDecompress};

// Builds the smallest usable mesh: three points in the plane z = 0 and one polygon over corners 0,
// 1 and 2. Prepare runs last, once both are in place.
void MakeTriangle(CMeshNode &mesh)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t corners[] = {0, 1, 2};
    mesh.SetVertices(points, 3);
    CMeshPolygon polygon(3, false, corners, nullptr, 0, nullptr, true);
    mesh.SetPolygons(&polygon);
    mesh.Prepare();
}

TEST(CompressionMethods, TamselLevelsSetTheCoderAndLeaveItOff)
{
    // Level → coder settings during the write (position bits, texture bits).
    struct Case
    {
        uint8_t Level;
        bool Coded;
        uint32_t Param0;
        uint32_t Param4;
    };
    const Case cases[] = {{0, false, 0, 0}, {1, true, 18, 12}, {2, true, 14, 9}, {3, true, 12, 8}};
    // The coder is a setting shared by the whole process, so the one found here is put back after
    // the loop for the tests that follow.
    const CMeshCoder *old = GetMeshCoder();
    SetMeshCoder(&gRecordingCoder);
    CMethods methods;
    for (const Case &c : cases) {
        CMeshNode mesh;
        MakeTriangle(mesh);
        mesh.GetSkin(true); // the coded form carries no skin
        mesh.SetCompressionLevel(c.Level);
        // Reset for each level, so the expected count is 0 or 1 rather than a running total.
        gCoderCalls = 0;
        // Level 0 still writes an "IMES" chunk, it just does so without calling the coder. The tag
        // therefore does not tell whether the geometry is coded.
        std::vector<CWalkedChunk> chunks = WalkChunks(Written(*methods.ByTag("IMES"), &mesh));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "IMES");
        EXPECT_EQ(gCoderCalls, c.Coded ? 1 : 0) << int(c.Level);
        if (c.Coded) {
            EXPECT_EQ(gSeenParam0, c.Param0) << int(c.Level);
            EXPECT_EQ(gSeenParam4, c.Param4) << int(c.Level);
        }
        // A false return shows that the coder settings hold for the write alone and are gone from
        // the mesh afterwards.
        uint32_t p0 = 0, p4 = 0;
        EXPECT_FALSE(mesh.GetGeometryCompression(p0, p4)) << int(c.Level);
    }
    SetMeshCoder(old);
}

TEST(CompressionMethods, UncompressedMeshWritesLinkMeshAndSkinCloneWritesItsSource)
{
    CMethods methods;
    CMeshNode mesh;
    MakeTriangle(mesh);
    mesh.SetLinkValue(7);
    mesh.GetSkin(true);
    // Added to prove that it is left out: the write below yields two chunks, not three.
    mesh.GetMorphTargets().Append(new CMorphTarget);
    std::vector<CWalkedChunk> chunks = WalkChunks(Written(*methods.ByTag("UMES"), &mesh));
    ASSERT_EQ(chunks.size(), 2u); // no "MMMS" on the world's road
    EXPECT_EQ(chunks[0].Tag, "UMES");
    EXPECT_EQ(chunks[1].Tag, "SKIN");
    CFieldReader umes(chunks[0].Payload);
    // The first field is the mesh's own link value, set to 7 above, which is how other records can
    // refer to it.
    EXPECT_EQ(umes.I32(), 7);
    EXPECT_EQ(umes.I32(), 0);

    // The clone names its source by link after its own node record.
    CChunkNode root;
    auto *a = new CMeshNode;
    auto *b = new CMeshNode;
    MakeTriangle(*a);
    MakeTriangle(*b);
    a->SetLinkValue(3);
    b->SetLinkValue(4);
    b->SetName("copy");
    root.AddChild(a);
    root.AddChild(b);
    // Both children carry the same triangle, so the scan from the first child makes b a clone of
    // a. It sets b's source and its method together, and the write below relies on both.
    a->MarkClones(root.GetFirstChild(), methods.List);
    ASSERT_EQ(b->GetCloneSource(), a);
    ASSERT_EQ(b->GetCompressionMethod(), methods.ByTag("CMES"));
    chunks = WalkChunks(Written(*b->GetCompressionMethod(), b));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "CMES");
    CFieldReader cmes(chunks[0].Payload);
    EXPECT_EQ(cmes.I32(), 4);
    EXPECT_EQ(cmes.I32(), 0);
    EXPECT_EQ(cmes.String(), "copy");
    // These 16 floats and the word after them are read only to reach the next field, the link
    // value 3 of the source mesh.
    for (int i = 0; i < 16; ++i)
        cmes.F32();
    cmes.U32();
    EXPECT_EQ(cmes.I32(), 3);
    // Nothing follows the link, so a clone's chunk holds no geometry and depends on its source for
    // it.
    EXPECT_TRUE(cmes.AtEnd());
}

TEST(CompressionMethods, UncompressedSoundCopiesTheFileInWholeBlocks)
{
    SMTempFolder folder;
    CMethods methods;
    // The sizes surround 32768: nothing, exactly that, one byte more, and twice that plus 4464. A
    // copy in pieces of this size thus meets an empty file, a full last piece and two partial
    // ones.
    for (size_t size : {size_t{0}, size_t{32768}, size_t{32769}, size_t{70000}}) {
        std::vector<unsigned char> bytes(size);
        // Adding i / 256 shifts the pattern every 256 bytes, so a misplaced piece shows up: byte 0
        // is 0, byte 256 is 1 and byte 32768 is 128.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 13 + i / 256);
        const std::string path = folder.File("s" + std::to_string(size) + ".wav");
        ASSERT_TRUE(SMWriteWholeFile(path, bytes));
        CSoundResource sound("clip", path.c_str());
        std::vector<CWalkedChunk> chunks = WalkChunks(Written(*methods.ByTag("7499"), &sound));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "7499");
        CFieldReader r(chunks[0].Payload);
        EXPECT_EQ(r.String(), "clip");
        EXPECT_EQ(r.String(), path);
        EXPECT_EQ(r.U32(), size);
        // The file bytes are the last field, so they are taken from the end of the payload. For
        // size 0 both sides are empty.
        EXPECT_EQ(std::vector<unsigned char>(chunks[0].Payload.end() - static_cast<std::ptrdiff_t>(size),
                                             chunks[0].Payload.end()),
                  bytes);
        EXPECT_EQ(sound.GetFileSize(), size);
    }
    // A missing file: size 0, no bytes, and the user is told which sound.
    SMRecordingReportSink reports;
    CSoundResource missing("gone", folder.File("none.wav").c_str());
    std::vector<CWalkedChunk> chunks = WalkChunks(Written(*methods.ByTag("7499"), &missing));
    ASSERT_EQ(chunks.size(), 1u);
    CFieldReader r(chunks[0].Payload);
    // Name and path are written even when the file cannot be opened, so both must be read before
    // the size.
    r.String();
    r.String();
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_TRUE(r.AtEnd());
    ASSERT_EQ(reports.Messages.size(), 1u);
    EXPECT_NE(reports.Messages[0].Text.find("gone"), std::string::npos);
}

TEST(CompressionMethods, CodedSoundsDescribeTheFileAndKeepUnreadableFilesUncoded)
{
    SMTempFolder folder;
    CMethods methods;
    const std::string wave = folder.File("speech.wav");
    // One byte per frame makes 1800 bytes of samples at 8000 Hz, the rate and channel count the
    // 7491 and 7490 codecs accept.
    ASSERT_TRUE(SMWriteWholeFile(wave, MakeWave(1, 8, 8000, 1800)));
    CSoundResource sound("speech", wave.c_str());
    std::vector<CWalkedChunk> chunks = WalkChunks(Written(*methods.ByTag("7491"), &sound));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "7491");
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.String(), "speech");
    EXPECT_EQ(r.String(), wave);
    EXPECT_EQ(r.U32() & 0xFFFF, 16u); // 8-bit samples are described as 16-bit
    (void)r;
    // A second reader starts over to take the layout word whole: bits per sample in the low half
    // and channels in the high half, here 16 + 65536 = 65552.
    CFieldReader h(chunks[0].Payload);
    h.String();
    h.String();
    const uint32_t bitsAndChannels = h.U32();
    EXPECT_EQ(bitsAndChannels, 16u | (1u << 16));
    EXPECT_EQ(h.U32(), 8000u);
    EXPECT_FALSE(h.AtEnd()); // frames follow

    // The 40 does not survive the write: after the 7498 form has run, the sound reports a quality
    // of 100.
    sound.SetQuality(40);
    chunks = WalkChunks(Written(*methods.ByTag("7498"), &sound));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "7498");
    EXPECT_EQ(sound.GetQuality(), 100u);

    // Not a WAVE file: the bytes are kept uncoded, with a warning naming it.
    const std::string text = folder.File("notes.wav");
    // A hundred equal letters hold no RIFF header, so no sound format can be read from them.
    ASSERT_TRUE(SMWriteWholeFile(text, std::vector<unsigned char>(100, 'x')));
    // These are the methods of kind 1 apart from 7499, which is what each of them falls back to.
    for (const char *tag : {"7491", "7498", "7490", "7492", "7493", "7494", "7495", "7496"}) {
        SMRecordingReportSink reports;
        CSoundResource broken("notes", text.c_str());
        chunks = WalkChunks(BytesWritten([&](CChunkStream &s) {
            // The tag is a run-time string here, so its four characters are read low byte first to
            // get the number the list is searched by.
            methods.List.FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(tag)))->Write(s, &broken, 0);
        }));
        ASSERT_EQ(chunks.size(), 1u) << tag;
        // The chunk takes the tag of the uncoded form, so a reader picks the method that matches
        // the bytes really stored.
        EXPECT_EQ(chunks[0].Tag, "7499") << tag;
        CFieldReader c(chunks[0].Payload);
        c.String();
        c.String();
        EXPECT_EQ(c.U32(), 100u) << tag;
        ASSERT_FALSE(reports.Messages.empty()) << tag;
        EXPECT_NE(reports.Messages[0].Text.find("notes"), std::string::npos) << tag;
    }

    // The speech codec refuses a mode it does not have: the bytes are kept
    // uncoded rather than a header without frames.
    {
        SMRecordingReportSink reports;
        CSoundResource odd("odd", wave.c_str());
        // This is the same wave file that was coded above, so the fallback is due to the mode and
        // not to the file.
        odd.SetCodingMode(3);
        chunks = WalkChunks(Written(*methods.ByTag("7490"), &odd));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].Tag, "7499");
        ASSERT_EQ(reports.Messages.size(), 1u);
        EXPECT_NE(reports.Messages[0].Text.find("odd"), std::string::npos);
    }
    // A speech sound carries its mode byte before the layout, then whole
    // frames: 1800 samples give 12 frames of 16 bytes at 6400 bit/s.
    sound.SetCodingMode(1);
    chunks = WalkChunks(Written(*methods.ByTag("7490"), &sound));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "7490");
    CFieldReader l(chunks[0].Payload);
    EXPECT_EQ(l.String(), "speech");
    EXPECT_EQ(l.String(), wave);
    EXPECT_EQ(l.U8(), 1u);
    EXPECT_EQ(l.U32(), 16u | (1u << 16));
    EXPECT_EQ(l.U32(), 8000u);
    // Name and path each have a 4-byte length, then come the mode byte, two layout words and the
    // frames. At 6400 bit/s, 16 bytes last 20 ms, or 160 samples at 8000 Hz; 1800 / 160 = 11.25,
    // rounded up to 12 frames, with the last one filled out.
    EXPECT_EQ(chunks[0].Payload.size(), 4 + 6 + 4 + wave.size() + 1 + 8 + 12 * 16);
}

TEST(CompressionMethods, SoundKeepsTheMethodItWasFirstWrittenWith)
{
    SMTempFolder folder;
    CMethods methods;
    CListHost host(methods.List);
    const std::string path = folder.File("a.wav");
    ASSERT_TRUE(SMWriteWholeFile(path, std::vector<unsigned char>(10, 1)));
    CSoundResource sound("a", path.c_str());
    sound.SetKind(1);
    sound.SetWorld(&host);
    // The first pass takes the default from the world's list and stores it on the sound; the
    // second finds it there. Both must give the same three chunks, with the sound data last.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<CWalkedChunk> chunks = WalkChunks(PayloadOf(sound));
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[2].Tag, "7499");
        EXPECT_EQ(sound.GetCompressionMethod(), methods.ByTag("7499"));
    }
}

TEST(CompressionMethods, SoundCodecsCheckTheirFormats)
{
    struct Case
    {
        const char *Tag;
        int16_t Channels;
        uint32_t Rate;
        bool Accepts;
        const char *Message;
    };
    // The refusals differ in cause: 7495 and 7494 get the right rate with the wrong channel count,
    // 7491 the right channel count with the wrong rate. Messages are compared character for
    // character, so their wording is fixed by this table.
    const Case cases[] = {
        {"7496", 2, 22050, true, ""},
        {"7495", 2, 22050, false,
         "This codec accepts 22050Hz Mono sounds only. You are trying to econde a 22050Hz Stereo sound"},
        {"7491", 1, 44100, false,
         "This codec accepts 8000Hz Mono sounds only. You are trying to econde a 44100Hz Mono sound"},
        {"7491", 1, 8000, true, ""},
        {"7490", 1, 8000, true, ""},
        {"7494", 2, 11025, true, ""},
        {"7494", 1, 11025, false,
         "This codec accepts 11025Hz Stereo sounds only. You are trying to econde a 11025Hz Mono sound"},
        {"7493", 1, 11025, true, ""},
        {"7492", 1, 8000, true, ""},
    };
    CMethods methods;
    for (const Case &c : cases) {
        // No file is needed: the format comes from the player handed over on the next line, which
        // the sound then owns.
        CSoundResource sound("s", nullptr);
        sound.OpenWith(std::make_unique<CFormatPlayer>(&sound, c.Channels, c.Rate));
        CCompressionMethod *method =
            methods.List.FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(c.Tag)));
        EXPECT_EQ(method->CheckFormat(&sound), c.Accepts) << c.Tag;
        EXPECT_EQ(method->GetFormatError(&sound), c.Message) << c.Tag;
    }
    EXPECT_FALSE(methods.ByTag("7491")->CheckFormat(nullptr));
    // A PV24 descriptor under another tag accepts nothing.
    CSoundPV24Method stray;
    stray.SetTag(ChunkTag("7492"));
    CSoundResource sound("s", nullptr);
    sound.OpenWith(std::make_unique<CFormatPlayer>(&sound, 1, 8000));
    // One channel at 8000 Hz is exactly what the table's own 7492 accepts above, so the refusal
    // comes from the pairing of class and tag and not from the format.
    EXPECT_FALSE(stray.CheckFormat(&sound));
}

namespace {

// The bytes a deflate container (method byte, flags, raw deflate data,
// CRC-32, length) holds, with its CRC and length checked.
std::vector<uint8_t> InflateContainer(const std::vector<uint8_t> &container)
{
    // Ten bytes is the frame alone: 2 in front and 8 behind. Anything shorter would make the
    // subtraction and the pointer below run out of range.
    if (container.size() < 10) {
        ADD_FAILURE() << "container of " << container.size() << " bytes";
        return {};
    }
    std::vector<uint8_t> out(1 << 16), result;
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data without its own header or
    // checksum; 15 allows the full 32 KB window.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(container.data() + 2);
    z.avail_in = static_cast<uInt>(container.size() - 2);
    int status = Z_OK;
    while (status == Z_OK) {
        // The same 64 KB buffer serves every round, and what each round produced is appended to
        // the result. Input that is cut short ends the loop too, because inflate then returns an
        // error instead of Z_OK.
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        result.insert(result.end(), out.data(), z.next_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    // Input that inflate left unread is the trailer, so this is where the CRC starts: a 50-byte
    // container with 8 bytes left gives 42.
    const size_t tail = container.size() - z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(container.size() - tail, 8u);
    // The expectation above does not stop the function, so this test keeps the two reads within
    // the container.
    if (container.size() - tail == 8) {
        EXPECT_EQ(GetU32LE(&container[tail]),
                  static_cast<uint32_t>(crc32(0, result.data(), static_cast<uInt>(result.size()))));
        EXPECT_EQ(GetU32LE(&container[tail + 4]), result.size());
    }
    return result;
}

std::vector<float> FloatsOf(const std::vector<uint8_t> &bytes)
{
    // The division drops up to three odd bytes at the end, so callers check the number of values
    // they get back.
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(GetU32LE(&bytes[4 * i]));
    return values;
}

// A world whose events the "Optimization" form asks for referenced frames.
class CRegistryHost : public CEventRegistry, public CWorldHost
{
  public:
    CCompressionMethodList *GetCompressionMethods() override { return &Methods.List; }
    CMethods Methods;
};

} // namespace

TEST(CompressionMethods, VertexAnimationFormsCarryTheirPackedPaths)
{
    CRegistryHost host;
    CCompressionMethodList &methods = host.Methods.List;
    auto byTag = [&](const char(&tag)[5]) { return methods.FindByTag(ChunkTag(tag)); };
    CMovableMesh movable;
    movable.SetName("face");
    // The node's key track: its frame 0 is the one key the "Optimization"
    // form samples when no jump action names others.
    movable.AddKeyTrack(new CKeyTrack);
    auto *keys = new CVertexKeys;
    keys->Allocate(4, 5);
    // The x coordinate is the same in all keys while y and z grow with the key, so swapped rows or
    // keys are noticed: vertex 2 in key 3 is at (2, 6, 3).
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t v = 0; v < 5; ++v)
            keys->SetVertex(k, v, float(v), float(k * v), float(k * v) * 0.5f);
    movable.SetVertexKeys(keys);
    CNodeVEBK node;
    node.SetWorld(&host);
    node.SetMovable(&movable);
    // Writes the shared node with the given form and expects exactly one chunk. If there is none
    // it returns an empty payload, and the size assertions that follow stop the test.
    auto payload = [&](const char(&tag)[5]) {
        std::vector<CWalkedChunk> chunks = WalkChunks(Written(*byTag(tag), &node));
        EXPECT_EQ(chunks.size(), 1u);
        return chunks.empty() ? std::vector<uint8_t>{} : chunks[0].Payload;
    };

    keys->Method = byTag("VSWO");
    std::vector<uint8_t> vswo = payload("VSWO");
    CFieldReader o(vswo);
    EXPECT_EQ(o.String(), "face");
    EXPECT_EQ(o.U32(), 5u);
    EXPECT_EQ(o.U32(), 4u);
    ASSERT_EQ(o.U32(), 1u);
    EXPECT_EQ(o.U32(), 0u);
    const uint32_t optimisedSize = o.U32();
    // The fixed part is 28 bytes: 4 for the name's length, 4 for "face", and five words for
    // vertices, keys, sampled count, sampled frame and packed size.
    ASSERT_EQ(vswo.size(), 28 + optimisedSize);
    // Rows 3v + c over the one sampled key.
    const std::vector<float> sampled =
        FloatsOf(InflateContainer(std::vector<uint8_t>(vswo.end() - optimisedSize, vswo.end())));
    // One sampled key of 5 vertices with 3 coordinates gives 15 values. At key 0 only x differs
    // from zero, hence the check on every third value.
    ASSERT_EQ(sampled.size(), 15u);
    for (int32_t v = 0; v < 5; ++v)
        EXPECT_EQ(sampled[3 * v], float(v));
    // The write clears its working data from the node, so the next form starts without leftovers.
    EXPECT_TRUE(node.SelectedKeys.empty());
    EXPECT_TRUE(node.PackedData.empty());

    // The wavelet form stores one byte less than the block it packed: the
    // rows 3v + c over all four keys, at quality 100 the keys themselves.
    keys->Method = byTag("VSWV");
    std::vector<uint8_t> vswv = payload("VSWV");
    CFieldReader w(vswv);
    EXPECT_EQ(w.String(), "face");
    EXPECT_EQ(w.U32(), 5u);
    EXPECT_EQ(w.U32(), 4u);
    const uint32_t stored = w.U32();
    // Packs the same paths again by hand, since the write keeps no copy, to have a full block to
    // compare the stored bytes with.
    ASSERT_TRUE(node.PackPaths("Wavelet", 100));
    const size_t packed = node.PackedData.size();
    ASSERT_GT(packed, 1u);
    EXPECT_EQ(stored, packed - 1);
    EXPECT_EQ(vswv.size(), 4 + 4 + 4 + 4 + 4 + stored);
    EXPECT_TRUE(std::equal(vswv.end() - stored, vswv.end(), node.PackedData.begin()));
    // The node's block is inflated, not the stored one, because the stored copy lacks the last
    // byte of the trailer that InflateContainer checks.
    const std::vector<float> paths = FloatsOf(InflateContainer(node.PackedData));
    ASSERT_EQ(paths.size(), 60u);
    for (int32_t v = 0; v < 5; ++v)
        for (int32_t k = 0; k < 4; ++k) {
            // A row holds one coordinate of one vertex over the four keys. Vertex 2, key 3, y is
            // at (3 * 2 + 1) * 4 + 3 = 31 and must be 6.
            EXPECT_EQ(paths[(3 * v + 1) * 4 + k], float(k * v));
            EXPECT_EQ(paths[(3 * v + 2) * 4 + k], float(k * v) * 0.5f);
        }
    // PackPaths was called directly here, so the block has to be cleared by hand before the next
    // form is written.
    node.PackedData.clear();

    // The cooked form: the whole block, key after key.
    std::vector<uint8_t> vsck = payload("VSCK");
    CFieldReader c(vsck);
    EXPECT_EQ(c.String(), "face");
    EXPECT_EQ(c.U32(), 5u);
    EXPECT_EQ(c.U32(), 4u);
    const uint32_t cooked = c.U32();
    ASSERT_EQ(vsck.size(), 4 + 4 + 4 + 4 + 4 + cooked);
    const std::vector<float> rows =
        FloatsOf(InflateContainer(std::vector<uint8_t>(vsck.end() - cooked, vsck.end())));
    ASSERT_EQ(rows.size(), 60u);
    // Here the key is the outer index instead: the same y of vertex 2 in key 3 is at (3 * 5 + 2) *
    // 3 + 1 = 52.
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t v = 0; v < 5; ++v)
            EXPECT_EQ(rows[(k * 5 + v) * 3 + 1], float(k * v));

    // Without node or keys: an empty name and zero counts.
    CNodeVEBK bare;
    struct Case
    {
        const char *Tag;
        size_t Zeros;
    };
    for (const Case &k : {Case{"VSWV", 4}, Case{"VSWO", 5}, Case{"VSCK", 3}}) {
        std::vector<CWalkedChunk> chunks = WalkChunks(
            Written(*methods.FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(k.Tag))), &bare));
        ASSERT_EQ(chunks.size(), 1u) << k.Tag;
        // The extra word is the zero length of the empty name: for VSCK that makes 4 * (3 + 1) =
        // 16 zero bytes.
        EXPECT_EQ(chunks[0].Payload, std::vector<uint8_t>(4 * (k.Zeros + 1), 0)) << k.Tag;
    }
    // Methods without a form of their own write nothing; the keyframe forms
    // write nothing for a node that is not a keyframe node.
    for (const char *tag : {"VSUC", "VSUN", "KSUN", "KSPS", "KWVS"})
        EXPECT_TRUE(
            BytesWritten([&](CChunkStream &s) {
                // The filled node is used here, so the empty output is due to the method and not
                // to missing keys.
                methods.FindByTag(GetU32LE(reinterpret_cast<const uint8_t *>(tag)))->Write(s, &node, 0);
            }).empty())
            << tag;
}

// The keyframe forms of the table write the keyframe node's "KSUN" and
// "KWVS", the latter at the method's two qualities.
TEST(CompressionMethods, KeyframeFormsWriteTheirNodes)
{
    CMethods methods;
    CListHost host(methods.List);
    CMovable arm;
    arm.SetName("arm");
    arm.SetId(12);
    CKeyTrack track;
    for (uint32_t k = 0; k < 3; ++k) {
        CMatrix4 m;
        // Only this matrix entry is set per key, to 0, 1 and 2, which makes it easy to find again
        // in the packed data below.
        m.m[3] = float(k);
        track.AddKey(k, m.m, true);
    }
    CNodeMEBK node;
    node.World = &host;
    node.AnimatedNode = &arm;
    node.Track = &track;
    // The track takes the default of its kind: "Wavelet".
    std::vector<CWalkedChunk> chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { node.Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "KWVS");
    // The write stored the default on the track itself, so the later writes keep using it until
    // the test assigns another.
    EXPECT_EQ(track.Method, methods.ByTag("KWVS"));
    // The track points at this same object in the table, so the new quality takes effect at the
    // next write. The cast relies on the "KWVS" entry being of this class.
    static_cast<CKeyframesWaveletMethod *>(methods.ByTag("KWVS"))->Quality1 = 50;
    chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { node.Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.String(), "Default motion");
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U8(), 0xF0);

    // A method set on the track is used as it stands, even one like KSUN that the table marks as
    // not selectable.
    track.Method = methods.ByTag("KSUN");
    chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { node.Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "KSUN");
    CFieldReader u(chunks[0].Payload);
    u.String();
    EXPECT_EQ(u.U32(), 3u);
    const uint32_t size = u.U32();
    EXPECT_EQ(u.U32(), 12u);
    const std::vector<float> planes = FloatsOf(
        InflateContainer(std::vector<uint8_t>(chunks[0].Payload.end() - size, chunks[0].Payload.end())));
    // Three keys give 18 values, which is six per key. They are stored plane by plane, one
    // component over all keys, so index 2 is the first component at key 2 and holds the 2 set
    // above.
    ASSERT_EQ(planes.size(), 18u);
    EXPECT_EQ(planes[2], 2.0f);
    EXPECT_EQ(chunks[1].Tag, "KSTI");
}
