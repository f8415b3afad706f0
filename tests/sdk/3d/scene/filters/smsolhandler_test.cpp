/*
 * Saves scenes through SMSOLHandler and loads them back, comparing the result with what went in.
 * Save and Load wrap a fresh handler and memory stream, so a case is often one round trip or one
 * load of changed bytes. For input the writer does not produce, Bytes builds a chunk section field
 * by field and File puts the header of an uncompressed file before it. Chunks are numbered by
 * their place in the section's class list, and references between them use those numbers. A load
 * that fails must leave the scene holding just the chunks it had before.
 */
#include "smsolhandler.h"

#include "smmemorystream.h"
#include "smprogress.h"
#include "smsoltestscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace smsoltest;

namespace {

std::vector<uint8_t> StreamBytes(SMMemoryStream &stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// The handler lives for one call, so no state passes from one save to the next; tests that check
// such state keep a handler of their own.
std::vector<uint8_t> Save(SMScene &scene, uint8_t compressed, SMSOLVariant variant = SMSOLVariant::Program)
{
    SMSOLHandler handler(variant);
    SMMemoryStream stream;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failed save the bytes written so far are still returned.
    EXPECT_EQ(handler.SaveToStreamCompressed(&stream, &scene, compressed), SM_OK);
    return StreamBytes(stream);
}

int Load(const std::vector<uint8_t> &bytes, SMScene &scene, SMSOLVariant variant = SMSOLVariant::Program)
{
    SMSOLHandler handler(variant);
    SMMemoryStream stream;
    // An empty vector may return a null data pointer, so nothing is written and the handler gets
    // an empty stream.
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
    // Writing left the position behind the last byte; the load has to start at the signature.
    stream.FPosition = 0;
    return handler.LoadFromStream(&stream, &scene);
}

// Little-endian bytes of a hand-built chunk section.
struct Bytes
{
    std::vector<uint8_t> Data;

    Bytes &U8(uint8_t v)
    {
        Data.push_back(v);
        return *this;
    }
    Bytes &I16(int16_t v)
    {
        // The unsigned copy gives the two's complement bytes: -1 becomes 0xFFFF and is written as
        // FF FF.
        uint16_t u = uint16_t(v);
        return U8(uint8_t(u)).U8(uint8_t(u >> 8));
    }
    Bytes &U32(uint32_t v)
    {
        return U8(uint8_t(v)).U8(uint8_t(v >> 8)).U8(uint8_t(v >> 16)).U8(uint8_t(v >> 24));
    }
    Bytes &I32(int32_t v) { return U32(uint32_t(v)); }
    Bytes &F32(float v)
    {
        uint32_t u;
        // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is
        // written as 00 00 80 3F.
        std::memcpy(&u, &v, 4);
        return U32(u);
    }
    Bytes &Str(const char *text)
    {
        // A string is a 16-bit length and its characters without a terminator, so "M" is 01 00 4D
        // and an empty string is 00 00.
        I16(int16_t(std::strlen(text)));
        for (const char *p = text; *p; p++)
            U8(uint8_t(*p));
        return *this;
    }
    // Writes count values rising by one: Floats(3, 0) gives 0, 1, 2.
    Bytes &Floats(int count, float first)
    {
        for (int i = 0; i < count; i++)
            F32(first + float(i));
        return *this;
    }
    // Stream form of a matrix: the identity scaled by the factor.
    Bytes &Matrix(float factor)
    {
        // A 16-bit version, sixteen floats and a closing 32-bit zero, 70 bytes in all. The last
        // diagonal element stays 1 whatever the factor, so Matrix(3) has the diagonal 3, 3, 3, 1.
        I16(1);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                F32(r == c ? (r == 3 ? 1.0f : factor) : 0.0f);
        return I32(0);
    }
    // A vector stored as a block of its own carries a 16-bit version before its three floats,
    // unlike mesh vertices, which are bare floats.
    Bytes &VectorBlock(float x, float y, float z) { return I16(1).F32(x).F32(y).F32(z); }
    Bytes &Section(std::initializer_list<uint32_t> classes)
    {
        // Section version, chunk count, then one class id per chunk. The chunk bodies must be
        // appended afterwards in the same order, since only this list says which class a body
        // belongs to.
        I16(1).U32(uint32_t(classes.size()));
        for (uint32_t id : classes)
            U32(id);
        return *this;
    }
};

// The section follows the header as it is, so a test controls every byte the chunk reader sees.
std::vector<uint8_t> File(int16_t version, const Bytes &section)
{
    std::vector<uint8_t> bytes(SMSOLHandler::SM_SIGNATURE,
                               SMSOLHandler::SM_SIGNATURE + SMSOLHandler::SMSOL_SIGNATURE_LENGTH);
    // Low byte first, then the high byte.
    bytes.push_back(uint8_t(version));
    bytes.push_back(uint8_t(uint16_t(version) >> 8));
    // Zero in the compression byte marks a plain section; the byte after it completes the header.
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.insert(bytes.end(), section.Data.begin(), section.Data.end());
    return bytes;
}

// A version-1 mesh of three vertices and one triangle without material.
Bytes &MeshV1(Bytes &b)
{
    // After the version come the vertex count and nine floats, so vertex 1 is (3, 4, 5). The
    // triangle is a 16-bit corner count, indices 0, 1, 2, two floats per corner and material
    // reference -1, meaning none.
    b.I16(1).U32(3).Floats(9, 0).U32(1).I16(3).U32(0).U32(1).U32(2).Floats(6, 0).I32(-1);
    return b;
}

// A skeleton of one bone over the mesh of the given number.
Bytes &SkeletonV2(Bytes &b, int32_t mesh, int32_t parent, int32_t root, int32_t linkBone)
{
    // Parent, root and link bone are parameters because each must name an existing bone. With one
    // bone only 0 is valid, besides -1 for a bone without a parent.
    b.I16(2).Str("S").I32(mesh).U32(1).Str("B").I32(parent).Matrix(1).Matrix(1).U32(0).I32(root);
    // The skin of a version 2 body: one vertex with one link, which holds the bone number, three
    // floats and a last float of 1.
    b.U32(1).U32(1).I32(linkBone).Floats(3, 0).F32(1);
    return b;
}

} // namespace

// The parameter is the compression byte passed to Save.
class SOLRoundTrip : public testing::TestWithParam<uint8_t>
{
};

TEST_P(SOLRoundTrip, RichSceneKeepsEveryStoredField)
{
    SMScene original;
    BuildRichScene(original);
    std::vector<uint8_t> bytes = Save(original, GetParam());
    // The compression byte stands behind the 16 signature bytes and the 2 version bytes.
    EXPECT_EQ(bytes[18], GetParam());

    SMScene loaded;
    ASSERT_EQ(Load(bytes, loaded), SM_OK);
    EXPECT_EQ(loaded.GetFileVersion(), 3);
    ExpectSameScene(original, loaded, 12);

    // Saving what was read gives the same file again, JPEG images aside.
    SMScene again;
    ASSERT_EQ(Load(Save(loaded, GetParam()), again), SM_OK);
    ExpectSameScene(loaded, again, 12);
}

// Runs the round trip once with a deflated section and once with a plain one.
INSTANTIATE_TEST_SUITE_P(Compression, SOLRoundTrip, testing::Values(uint8_t(1), uint8_t(0)));

TEST(SOLHandler, DescribesItselfPerVariant)
{
    // Without an argument the handler is the program variant.
    SMSOLHandler program, plugIn(SMSOLVariant::PlugIn);
    EXPECT_EQ(program.GetVariant(), SMSOLVariant::Program);
    EXPECT_EQ(plugIn.GetVariant(), SMSOLVariant::PlugIn);
    EXPECT_STREQ(program.GetDescription(), "Solmarinth SOL Files");
    EXPECT_STREQ(plugIn.GetDescription(), "Solmarinth");
    for (SMSOLHandler *handler : {&program, &plugIn}) {
        EXPECT_EQ(handler->GetExtensionCount(), 1);
        EXPECT_STREQ(handler->GetExtension(0), ".sol");
        EXPECT_EQ(handler->GetCapabilities(), 14u);
    }
}

TEST(SOLHandler, EmptySceneIsHeaderAndSixByteSection)
{
    SMScene scene;
    SMSOLHandler handler;
    SMMemoryStream stream;
    // The plain SaveToStream chooses version 3 and compression itself, as bytes 16 and 18 show
    // below.
    ASSERT_EQ(handler.SaveToStream(&stream, &scene), SM_OK);
    std::vector<uint8_t> bytes = StreamBytes(stream);
    // Stops here on a shorter stream, because the checks below index up to byte 29.
    ASSERT_GE(bytes.size(), 30u);
    EXPECT_EQ(std::memcmp(bytes.data(), "SOLMARINTH-BIN\r\n", 16), 0);
    EXPECT_EQ(bytes[16], 3);
    EXPECT_EQ(bytes[17], 0);
    EXPECT_EQ(bytes[18], 1);
    EXPECT_EQ(bytes[19], 0);
    // Block: version 1, six bytes before compression, then the zlib data.
    EXPECT_EQ(bytes[20], 1);
    // The six bytes are the section's 16-bit version and a 32-bit chunk count of zero.
    EXPECT_EQ(bytes[22], 6);
    // The packed size is little-endian. The top byte is widened to unsigned first, as shifting a
    // value of 128 or more by 24 would not fit a signed int.
    uint32_t packed = bytes[26] | bytes[27] << 8 | bytes[28] << 16 | uint32_t(bytes[29]) << 24;
    // Nothing may follow the packed data: 20 header bytes, 10 bytes of block fields and the data
    // make up the file.
    EXPECT_EQ(bytes.size(), 30u + packed);

    SMScene loaded;
    EXPECT_EQ(Load(bytes, loaded), SM_OK);
    EXPECT_EQ(loaded.GetChunkCount(), 0);
}

TEST(SOLHandler, HeaderFailures)
{
    SMScene scene;
    std::vector<uint8_t> good = Save(scene, 1);
    struct Case
    {
        // Printed with a failed expectation, since the cases share one loop.
        const char *What;
        std::vector<uint8_t> Bytes;
        int Expected;
    };
    std::vector<uint8_t> otherSignature = good;
    otherSignature[3] = 'X';
    std::vector<uint8_t> version4 = good;
    version4[16] = 4;
    std::vector<uint8_t> negativeVersion = good;
    // Together with the low byte 3 this is 0x8003, or -32765 as a signed 16-bit number. It loads,
    // so only versions above the current one are refused.
    negativeVersion[17] = 0x80;
    // The wrong signature is cut to 16 bytes on purpose: the expected result shows that the
    // signature is judged before the rest of the header is needed. One byte less and the same
    // place gives a read error instead.
    std::vector<Case> cases = {
        {"15 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15), SM_ERROR_READ},
        {"other signature", std::vector<uint8_t>(otherSignature.begin(), otherSignature.begin() + 16),
         SM_ERROR_NOT_RECOGNISED},
        {"version 4", version4, SM_ERROR_UNSUPPORTED},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 19), SM_ERROR_READ},
        {"block cut", std::vector<uint8_t>(good.begin(), good.end() - 1), SM_ERROR_READ},
        {"negative version", negativeVersion, SM_OK},
    };
    for (const Case &c : cases) {
        SMScene loaded;
        EXPECT_EQ(Load(c.Bytes, loaded), c.Expected) << c.What;
        EXPECT_EQ(loaded.GetChunkCount(), 0) << c.What;
    }
    SMMemoryStream stream;
    // Sixteen bytes are enough to identify a file, and the position ends right behind them.
    stream.Write(good.data(), 16);
    stream.FPosition = 0;
    EXPECT_EQ(SMSOLHandler().IdentifyStream(&stream), SM_OK);
    EXPECT_EQ(stream.GetPosition(), 16);
}

TEST(SOLHandler, VersionOnlyChangesTheHeader)
{
    SMScene scene;
    BuildRichScene(scene);
    SMSOLHandler handler;
    SMMemoryStream current, older;
    ASSERT_EQ(handler.SaveToStream(&current, &scene), SM_OK);
    ASSERT_EQ(handler.SaveToStreamVersion(&older, &scene, 2), SM_OK);
    std::vector<uint8_t> a = StreamBytes(current), b = StreamBytes(older);
    ASSERT_EQ(a.size(), b.size());
    // The requested version reaches the header, while the bodies keep their newest form. Setting
    // this one byte back to 3 therefore makes both files equal.
    EXPECT_EQ(b[16], 2);
    b[16] = 3;
    EXPECT_EQ(a, b);
    // The next save is at version 3 again.
    SMMemoryStream next;
    ASSERT_EQ(handler.SaveToStream(&next, &scene), SM_OK);
    EXPECT_EQ(next.GetData()[16], 3);
}

TEST(SOLHandler, OlderBodiesReadWithDefaults)
{
    Bytes section;
    // Ten chunks, numbered 0 to 9 by this list. The material at 0 names the texture at 1, which is
    // read later, so references can point forward as well as back.
    section.Section({SMCLASSID_MATERIAL, SMCLASSID_TEXTURE, SMCLASSID_POLYGONMESH, SMCLASSID_MORPHCHANNEL,
                     SMCLASSID_SKELETON, SMCLASSID_POLYGONMESH, SMCLASSID_PLACEMENT, SMCLASSID_INSTANCE,
                     SMCLASSID_TEXTURE, SMCLASSID_MATERIAL});
    // 0: material, version 1, its texture is chunk 1.
    section.I16(1).Str("M").Floats(12, 0.5f).F32(0.25f).F32(0.5f).I32(1);
    // 1: texture, version 1: no JPEG byte, a raw 2x1 image.
    section.I16(1).Str("T").U8(1).I16(1).U32(0).I32(2).I32(1).I32(24).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6);
    section.Str("t.bmp");
    // 2: mesh, version 1: no rest positions, name, flags or fake lighting.
    MeshV1(section);
    // 3: morph channel, version 1: no name, frame names or target.
    section.I16(1).Str("Label").U32(1).U32(1).U32(2).VectorBlock(7, 8, 9);
    // 4: skeleton, version 1: no skin; the second matrix is kept.
    section.I16(1).Str("S").I32(2).U32(1).Str("B").I32(-1).Matrix(2).Matrix(3).U32(1).U32(0).I32(0);
    // 5: mesh, version 2: a name, still no rest positions or flags.
    section.I16(2).U32(3).Floats(9, 1).U32(1).I16(3).U32(2).U32(1).U32(0).Floats(6, 0).I32(0).Str("Named");
    // 6, 7: placement and instance whose placement part ends after its version.
    section.I16(0);
    // The zero is the version of the placement part; the object reference 5 follows at once and
    // names the second mesh.
    section.I16(0).I32(5);
    // 8, 9: texture and material of version 0.
    section.I16(0);
    section.I16(0);

    // The same section must read alike under both header versions, because each body carries its
    // own version and is read by that.
    for (int16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        SMScene scene;
        ASSERT_EQ(Load(File(version, section), scene), SM_OK);
        EXPECT_EQ(scene.GetFileVersion(), version);
        // Guards the casts below, which trust the chunk at each number to exist and be of the
        // listed class.
        ASSERT_EQ(scene.GetChunkCount(), 10);

        auto *material = static_cast<SMMaterial *>(scene.GetChunk(0));
        EXPECT_EQ(material->GetTexture(), scene.GetChunk(1));
        EXPECT_EQ(material->GetOpacity(), 0.5f);
        auto *texture = static_cast<SMTexture *>(scene.GetChunk(1));
        EXPECT_TRUE(texture->IsInMemory());
        EXPECT_EQ(texture->GetJPEG(), 0);
        ASSERT_NE(texture->GetBitmap(), nullptr);
        EXPECT_EQ(texture->GetBitmap()->GetWidth(), 2);
        EXPECT_STREQ(texture->GetFileName().c_str(), "t.bmp");

        // Belongs to no scene and serves as the source of default values, so the test does not
        // repeat them as constants.
        SMPolygonMesh fresh(nullptr);
        auto *mesh = static_cast<SMPolygonMesh *>(scene.GetChunk(2));
        ASSERT_EQ(mesh->GetVertexCount(), 3);
        // Without stored rest positions, each one is taken from the vertex itself.
        for (int i = 0; i < 3; i++)
            ExpectVectors(mesh->GetVertex(i), mesh->GetOriginalVertex(i));
        EXPECT_STREQ(mesh->GetName().c_str(), fresh.GetName().c_str());
        ASSERT_EQ(mesh->GetPolygonCount(), 1);
        EXPECT_EQ(mesh->GetPolygon(0)->FFlags, SMPOLYGON_VISIBLE);
        EXPECT_EQ(mesh->GetPolygon(0)->GetMaterial(0), nullptr);
        EXPECT_EQ(mesh->GetFakeLighting(), fresh.GetFakeLighting());

        SMMorphChannel freshChannel(nullptr);
        auto *channel = static_cast<SMMorphChannel *>(scene.GetChunk(3));
        EXPECT_STREQ(channel->GetLabel().c_str(), "Label");
        EXPECT_STREQ(channel->GetName().c_str(), freshChannel.GetName().c_str());
        EXPECT_EQ(channel->GetTarget(), nullptr);
        ASSERT_EQ(channel->GetFrameCount(), 1);
        EXPECT_STREQ(channel->GetFrame(0)->GetName().c_str(), "");
        ExpectVectors(channel->GetFrame(0)->GetVertex(0)->Position, SMVector3(7, 8, 9));

        auto *skeleton = static_cast<SMSkeleton *>(scene.GetChunk(4));
        EXPECT_EQ(skeleton->GetMesh(), mesh);
        EXPECT_EQ(skeleton->GetSkin()->GetVertexCount(), 0);
        ASSERT_EQ(skeleton->GetBoneCount(), 1);
        EXPECT_EQ(skeleton->GetRoot(), skeleton->GetBone(0));
        // 3 is the scale of the second matrix; the first one would give 2.
        EXPECT_EQ(skeleton->GetBone(0)->GetLocalMatrix().GetElement(0, 0), 3.0f);

        auto *named = static_cast<SMPolygonMesh *>(scene.GetChunk(5));
        EXPECT_STREQ(named->GetName().c_str(), "Named");
        EXPECT_EQ(named->GetPolygon(0)->GetMaterial(0), material);
        // Version 2 has a name but still no rest positions, so these again equal the vertices.
        ExpectVectors(named->GetOriginalVertex(2), named->GetVertex(2));

        auto *instance = static_cast<SMInstance *>(scene.GetChunk(7));
        EXPECT_EQ(instance->GetObject(), named);
        EXPECT_EQ(instance->GetParent(), nullptr);
        EXPECT_FALSE(static_cast<SMTexture *>(scene.GetChunk(8))->IsInMemory());
    }
}

// Each body version adds its fields in turn; a chunk after them reads
// only if no field was taken or left over.
TEST(SOLHandler, MiddleBodyVersionsReadTheirFieldsOnly)
{
    // Body version 2 adds the channel name and version 3 the frame names; the target reference
    // comes only with version 4.
    for (int16_t body : {2, 3}) {
        SCOPED_TRACE(body);
        Bytes section;
        section.Section({SMCLASSID_MORPHCHANNEL, SMCLASSID_TEXTURE, SMCLASSID_POLYGONMESH});
        // Two frames, the second without vertices. The channel's name follows all frames.
        section.I16(body).Str("Label").U32(2).U32(1).U32(2).VectorBlock(7, 8, 9).U32(0).Str("Name");
        // One name per frame, in frame order, after the channel's name.
        if (body >= 3)
            section.Str("Open").Str("Shut");
        // A texture body of version 2 has the JPEG byte.
        section.I16(2).Str("T").U8(0).U8(1).Str("t.jpg");
        // The mesh is the probe: if the texture or channel reader took a byte too many or too few,
        // its version and counts would be misread.
        MeshV1(section);

        SMScene scene;
        ASSERT_EQ(Load(File(2, section), scene), SM_OK);
        auto *channel = static_cast<SMMorphChannel *>(scene.GetChunk(0));
        EXPECT_STREQ(channel->GetLabel().c_str(), "Label");
        EXPECT_STREQ(channel->GetName().c_str(), "Name");
        ASSERT_EQ(channel->GetFrameCount(), 2);
        EXPECT_STREQ(channel->GetFrame(0)->GetName().c_str(), body >= 3 ? "Open" : "");
        EXPECT_STREQ(channel->GetFrame(1)->GetName().c_str(), body >= 3 ? "Shut" : "");
        EXPECT_EQ(channel->GetTarget(), nullptr);
        auto *texture = static_cast<SMTexture *>(scene.GetChunk(1));
        EXPECT_FALSE(texture->IsInMemory());
        EXPECT_EQ(texture->GetJPEG(), 1);
        EXPECT_STREQ(texture->GetFileName().c_str(), "t.jpg");
        EXPECT_EQ(static_cast<SMPolygonMesh *>(scene.GetChunk(2))->GetPolygonCount(), 1);
    }
}

TEST(SOLHandler, DamagedSectionsLeaveTheSceneAsItWas)
{
    struct Case
    {
        const char *What;
        Bytes Section;
        int Expected;
        // Cases that do not name a variant are read as the program.
        SMSOLVariant Variant = SMSOLVariant::Program;
    };
    std::vector<Case> cases;
    // The builder fills the section inside the new case, so each case below is one call with its
    // expected result next to its bytes.
    auto add = [&](const char *what, int expected, auto build, SMSOLVariant variant = SMSOLVariant::Program) {
        Case c{what, Bytes(), expected, variant};
        build(c.Section);
        cases.push_back(c);
    };
    // Corrupt is expected where the bytes are there but cannot be right, the end-of-file code
    // where the data stops before the fields are complete.
    const int corrupt = SM_ERROR_CORRUPT, eof = SM_ERROR_UNEXPECTED_EOF;
    add("base class stored", corrupt, [](Bytes &b) { b.Section({SMCLASSID_ENTITY}).I16(1); });
    add("unknown class", corrupt, [](Bytes &b) { b.Section({99}).I16(1); });
    // Reference 0 is the background itself. The plug-in drops backgrounds but still checks their
    // bodies, here and in the next case.
    add(
        "plug-in: background naming no material", corrupt,
        [](Bytes &b) { b.Section({SMCLASSID_BACKGROUND}).I16(1).Str("B").I32(0).U8(1); },
        SMSOLVariant::PlugIn);
    add(
        "plug-in: background cut short", eof,
        [](Bytes &b) { b.Section({SMCLASSID_BACKGROUND}).I16(1).Str("B").I32(-1); }, SMSOLVariant::PlugIn);
    // With one chunk only number 0 exists. The next two cases keep the same body: 0 is the
    // material itself and no texture, and -2 is refused although -1 means no reference.
    add("reference beyond the chunks", corrupt,
        [](Bytes &b) { b.Section({SMCLASSID_MATERIAL}).I16(1).Str("M").Floats(14, 0).I32(1); });
    add("reference of the wrong class", corrupt,
        [](Bytes &b) { b.Section({SMCLASSID_MATERIAL}).I16(1).Str("M").Floats(14, 0).I32(0); });
    add("negative reference", corrupt,
        [](Bytes &b) { b.Section({SMCLASSID_MATERIAL}).I16(1).Str("M").Floats(14, 0).I32(-2); });
    // The indices 0, 1, 2, 0, 1 are valid and all ten floats are there, so the corner count alone
    // has to be refused.
    add("five corners", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH}).I16(1).U32(3).Floats(9, 0).U32(1).I16(5).U32(0).U32(1).U32(2);
        b.U32(0).U32(1).Floats(10, 0).I32(-1);
    });
    // Three vertices allow the indices 0 to 2; the third corner names 3.
    add("vertex index out of range", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH}).I16(1).U32(3).Floats(9, 0).U32(1).I16(3).U32(0).U32(1).U32(3);
        b.Floats(6, 0).I32(-1);
    });
    // 0x10000000 vertices of 12 bytes would take 3 GB, while 36 bytes follow. The reader has to
    // end with an error instead of relying on the count.
    add("vertex count beyond the data", eof,
        [](Bytes &b) { b.Section({SMCLASSID_POLYGONMESH}).I16(1).U32(0x10000000).Floats(9, 0); });
    // A thousand chunks are declared, with one class id and two more bytes behind the count.
    add("chunk count beyond the data", eof, [](Bytes &b) { b.I16(1).U32(1000).U32(2).I16(0); });
    // In this and the next two cases the mesh is chunk 0 and the skeleton has a single bone,
    // number 0. Each case sets one of parent, root and skin link to 1.
    add("bone parent out of range", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH, SMCLASSID_SKELETON});
        SkeletonV2(MeshV1(b), 0, 1, 0, 0);
    });
    add("root out of range", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH, SMCLASSID_SKELETON});
        SkeletonV2(MeshV1(b), 0, -1, 1, 0);
    });
    add("skin link to a missing bone", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH, SMCLASSID_SKELETON});
        SkeletonV2(MeshV1(b), 0, -1, 0, 1);
    });
    // Reference 1 is the skeleton, where a mesh is required.
    add("skeleton over itself", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_POLYGONMESH, SMCLASSID_SKELETON});
        SkeletonV2(MeshV1(b), 1, -1, 0, 0);
    });
    // The channel names bone 1 of a skeleton with one bone. It stands before that skeleton in the
    // file, so the bone number can only be judged once the later chunk has been read.
    add("bone channel beyond its skeleton", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_BONECHANNEL, SMCLASSID_POLYGONMESH, SMCLASSID_SKELETON});
        b.I16(1).I32(2).U32(1).U32(1).U32(1).Matrix(1);
        SkeletonV2(MeshV1(b), 1, -1, 0, 0);
    });
    add("speech channel 30", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_SPEECHSCRIPT}).I16(1).Str("S").U32(25).U32(1).U32(30).U32(1).F32(0).I32(-1);
    });
    // 0x40000000 values of four bytes are 2^32 bytes, a product that wraps to zero in 32 bits; the
    // count must still be found larger than the data.
    add("speech values beyond the data", eof, [](Bytes &b) {
        b.Section({SMCLASSID_SPEECHSCRIPT}).I16(1).Str("S").U32(25).U32(1).U32(3).U32(0x40000000).F32(0);
    });
    // The four image bytes in stream order are FF D8 FF E0, the start of a JPEG file with nothing
    // after it.
    add("damaged JPEG", corrupt, [](Bytes &b) {
        b.Section({SMCLASSID_TEXTURE}).I16(3).Str("T").U8(1).U8(1).I16(1).I32(-1).U32(4).U32(0xE0FFD8FF);
        b.Str("");
    });
    // Target 0 is the morph channel itself.
    add("morph target of the wrong class", corrupt,
        [](Bytes &b) { b.Section({SMCLASSID_MORPHCHANNEL}).I16(4).Str("").U32(0).Str("M").I32(0); });

    for (const Case &c : cases) {
        SMScene scene;
        // Constructing a chunk with a scene enters it there. This one must be the only chunk left
        // after the failure, at the same place.
        SMMaterial *existing = new SMMaterial(&scene);
        existing->SetName("Existing");
        EXPECT_EQ(Load(File(3, c.Section), scene, c.Variant), c.Expected) << c.What;
        ASSERT_EQ(scene.GetChunkCount(), 1) << c.What;
        EXPECT_EQ(scene.GetChunk(0), existing) << c.What;
        // The count per class is checked too, since a chunk removed from the main list could still
        // be counted there.
        EXPECT_EQ(scene.GetMaterialCount(), 1) << c.What;
    }
}

TEST(SOLHandler, LoadAppendsAfterChunksTheSceneHeld)
{
    SMScene source;
    BuildRichScene(source);
    SMScene scene;
    // Takes number 0, which moves each loaded chunk up by one.
    new SMCamera(&scene);
    ASSERT_EQ(Load(Save(source, 1), scene), SM_OK);
    ASSERT_EQ(scene.GetChunkCount(), source.GetChunkCount() + 1);
    // References count from the first loaded chunk.
    auto *material = static_cast<SMMaterial *>(scene.GetChunk(1));
    // In the file the material is chunk 0 and refers to 1. In the scene they are 1 and 2, so
    // taking the stored number as a scene number would find the material itself.
    EXPECT_EQ(material->GetTexture(), scene.GetChunk(2));
}

TEST(SOLHandler, EveryTruncationFailsCleanly)
{
    SMScene scene;
    BuildRichScene(scene);
    // A cut plain file must fail in the chunk reader, a cut compressed one already at its block.
    for (uint8_t compressed : {uint8_t(0), uint8_t(1)}) {
        std::vector<uint8_t> bytes = Save(scene, compressed);
        // Tries each proper prefix, from no bytes to all but the last; the whole file is not among
        // them.
        for (size_t length = 0; length < bytes.size(); length++) {
            SMScene loaded;
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
            EXPECT_NE(Load(cut, loaded), SM_OK) << length;
            EXPECT_EQ(loaded.GetChunkCount(), 0) << length;
        }
    }
}

TEST(SOLHandler, FlippedBytesGiveAResultOrAUsableScene)
{
    SMScene scene;
    BuildRichScene(scene);
    // Saved without compression, so that a changed bit reaches the chunk reader instead of being
    // caught by the zlib data's own checks.
    std::vector<uint8_t> bytes = Save(scene, 0);
    // Starts behind the header, whose failures have a test of their own.
    for (size_t at = SMSOLHandler::SMSOL_HEADER_SIZE; at < bytes.size(); at++) {
        {
            std::vector<uint8_t> damaged = bytes;
            // Flips one bit, a different one from byte to byte: offset 20 gives 0x80 >> 4 = 0x08.
            // Trying all eight bits at each offset would take eight times as many loads.
            damaged[at] ^= uint8_t(0x80 >> (at % 8));
            SMScene loaded;
            int result = Load(damaged, loaded);
            if (result != SM_OK) {
                EXPECT_EQ(loaded.GetChunkCount(), 0) << at;
                continue;
            }
            // What was accepted can be saved and read again.
            SMScene again;
            // A changed float or name can load without an error, so equality with the original is
            // not asked for, only that the writer and reader agree on the accepted scene.
            EXPECT_EQ(Load(Save(loaded, 0), again), SM_OK) << at;
        }
    }
}

TEST(SOLHandler, BoneMatrixIsStoredTwice)
{
    SMScene scene;
    BuildRichScene(scene);
    std::vector<uint8_t> bytes = Save(scene, 0);
    // Find the first bone's two matrices by their common bytes.
    std::vector<uint8_t> matrix;
    {
        SMMemoryStream stream;
        TestMatrix(1).SaveToStream(&stream);
        matrix = StreamBytes(stream);
    }
    auto first = std::search(bytes.begin(), bytes.end(), matrix.begin(), matrix.end());
    ASSERT_NE(first, bytes.end());
    // The second copy must begin right where the first ends.
    EXPECT_TRUE(std::equal(matrix.begin(), matrix.end(), first + long(matrix.size())));
}

TEST(SOLHandler, PlugInVariant)
{
    SMScene scene;
    BuildRichScene(scene);
    SMSOLHandler plugIn(SMSOLVariant::PlugIn);
    SMMemoryStream stream;
    // A background is not among the classes the plug-in stores.
    EXPECT_EQ(plugIn.SaveToStream(&stream, &scene), SM_ERROR_UNSUPPORTED);
    // The header is already in the stream when the save is refused, but no section follows it.
    EXPECT_EQ(stream.GetSize(), SMSOLHandler::SMSOL_HEADER_SIZE);

    // But it reads the program's files that hold one: the background is
    // left out and the chunks behind it keep their references.
    const std::vector<uint8_t> withBackground = Save(scene, 1);
    // Runs from the end, because deleting a chunk moves the later ones down and a forward loop
    // would skip the next one.
    for (int i = scene.GetChunkCount() - 1; i >= 0; i--)
        if (scene.GetChunk(i)->GetClassID() == SMCLASSID_BACKGROUND)
            delete scene.GetChunk(i);
    // 2 is no compression value here; it selects the file the program saved with its background.
    for (uint8_t compressed : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        std::vector<uint8_t> bytes =
            compressed == 2 ? withBackground : Save(scene, compressed, SMSOLVariant::PlugIn);
        if (compressed < 2) {
            EXPECT_EQ(bytes[18], compressed);
        }
        SMScene loaded;
        // A value no file supplies: the plug-in must leave the scene's version untouched, where
        // the program variant sets it from the header.
        loaded.SetFileVersion(-5);
        ASSERT_EQ(Load(bytes, loaded, SMSOLVariant::PlugIn), SM_OK);
        EXPECT_EQ(loaded.GetFileVersion(), -5);
        EXPECT_EQ(loaded.GetBackgroundCount(), 0);
        ExpectSameScene(scene, loaded, 12);
    }
}

TEST(SOLHandler, WhatIsSavedCanAlwaysBeRead)
{
    // Declared before the scene, so it is destroyed after it and the material never points at a
    // deleted texture.
    SMScene other;
    SMTexture *foreign = new SMTexture(&other);
    SMScene scene;
    // The texture belongs to another scene and has no number in this file, so the reference is
    // expected back as null.
    SMMaterial *material = new SMMaterial(&scene, foreign);
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    for (int i = 0; i < 4; i++)
        mesh->AddVertex(SMVector3(float(i), 0, 0));
    mesh->AddTriangle(0, 1, 2)->SetMaterial(0, material);
    mesh->AddTriangle(1, 2, 3);
    // A deleted vertex leaves the second triangle naming no vertex.
    mesh->DeleteVertex(3);
    // Two corners do not make a polygon the reader accepts. Of the three polygons added, only the
    // first is expected back.
    int32_t two[2] = {0, 1};
    mesh->AddPolygon(2, two);
    // Indices and values the reader refuses are left out, so that what was
    // saved can always be read.
    SMSkeleton *skeleton = new SMSkeleton(&scene);
    SMBone *bone = new SMBone(skeleton);
    // A vertex index of -5 is dropped and 2 is kept, so the loaded bone has one index.
    bone->AddIndex(-5);
    bone->AddIndex(2);
    SMBoneChannel *channel = new SMBoneChannel(&scene);
    channel->FSkeleton = skeleton;
    SMBoneFrame *frame = new SMBoneFrame();
    // The skeleton's single bone is number 0; the position for bone 9 has to go, or the reader
    // would refuse the file.
    frame->AddPosition(9, SMMatrix3());
    frame->AddPosition(0, SMMatrix3());
    channel->AddFrame(frame);
    SMMorphChannel *morph = new SMMorphChannel(&scene);
    SMMorphFrame *morphFrame = new SMMorphFrame();
    // Again the negative index is dropped and its neighbour kept.
    morphFrame->AddVertex(-1, SMVector3());
    morphFrame->AddVertex(1, SMVector3(1, 2, 3));
    morph->AddFrame(morphFrame);
    SMSpeechScript *script = new SMSpeechScript(&scene);
    // Channel 31 is outside the range the reader takes, channel 4 within it.
    script->AddTrack(new SMSpeechTrack(31, 2));
    script->AddTrack(new SMSpeechTrack(4, 2));
    // A negative rate does not drop the script; it is expected back as 0.
    script->SetFrameRate(-3);
    SMCamera *camera = new SMCamera(&scene);
    camera->SetProjectionType(5);

    SMScene loaded;
    ASSERT_EQ(Load(Save(scene, 1), loaded), SM_OK);
    // Chunks come back in the order they were constructed above, from the material at 0 to the
    // camera at 6.
    EXPECT_EQ(static_cast<SMMaterial *>(loaded.GetChunk(0))->GetTexture(), nullptr);
    auto *loadedMesh = static_cast<SMPolygonMesh *>(loaded.GetChunk(1));
    ASSERT_EQ(loadedMesh->GetPolygonCount(), 1);
    EXPECT_EQ(loadedMesh->GetPolygon(0)->GetMaterial(0), loaded.GetChunk(0));
    auto *loadedBone = static_cast<SMSkeleton *>(loaded.GetChunk(2))->GetBone(0);
    ASSERT_EQ(loadedBone->GetIndexCount(), 1);
    EXPECT_EQ(loadedBone->GetIndex(0), 2);
    auto *loadedChannel = static_cast<SMBoneChannel *>(loaded.GetChunk(3));
    ASSERT_EQ(loadedChannel->GetFrame(0)->GetPositionCount(), 1);
    EXPECT_EQ(loadedChannel->GetFrame(0)->GetPosition(0)->Bone, 0);
    auto *loadedMorph = static_cast<SMMorphChannel *>(loaded.GetChunk(4));
    ASSERT_EQ(loadedMorph->GetFrame(0)->GetVertexCount(), 1);
    EXPECT_EQ(loadedMorph->GetFrame(0)->GetVertex(0)->Index, 1);
    auto *loadedScript = static_cast<SMSpeechScript *>(loaded.GetChunk(5));
    ASSERT_EQ(loadedScript->GetTrackCount(), 1);
    EXPECT_EQ(loadedScript->GetTrack(0)->GetChannel(), 4);
    EXPECT_EQ(loadedScript->GetFrameRate(), 0);
    EXPECT_EQ(static_cast<SMCamera *>(loaded.GetChunk(6))->GetProjectionType(), 5);
}

TEST(SOLHandler, FailedSaveKeepsTheOldFile)
{
    SMTempFolder folder;
    std::string path = folder.File("model.sol");
    // Three bytes that are no model, so any write by the failing save would show.
    ASSERT_TRUE(SMWriteWholeFile(path, {1, 2, 3}));
    SMScene scene;
    // A light is not among the classes the handler stores, which makes the save fail after the
    // path was given.
    new SMLight(&scene);
    SMSOLHandler handler;
    EXPECT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_ERROR_UNSUPPORTED);
    EXPECT_EQ(SMReadWholeFile(path), (std::vector<uint8_t>{1, 2, 3}));

    SMScene rich;
    BuildRichScene(rich);
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &rich), SM_OK);
    SMScene loaded;
    ASSERT_EQ(handler.LoadFromFile(path.c_str(), &loaded), SM_OK);
    ExpectSameScene(rich, loaded, 12);
    // Only the model file is left in the folder.
    int files = 0;
    // A working file left behind by either save would raise the count to 2.
    for (const auto &entry : std::filesystem::directory_iterator(folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

namespace {

// Kept outside the tests because the callback is a plain function and has no other place to put
// what it receives.
std::vector<std::string> ProgressMessages;

void RecordProgress(const char *message, int)
{
    // Runs of the same text are stored once, so a pass that reports many times still gives one
    // entry.
    if (ProgressMessages.empty() || ProgressMessages.back() != message)
        ProgressMessages.push_back(message);
}

} // namespace

TEST(SOLHandler, ReportsEachPassToTheProgress)
{
    SMScene scene;
    BuildRichScene(scene);
    // The vector outlives a test run and may hold messages from an earlier one.
    ProgressMessages.clear();
    SMGlobalProgress.SetCallback(RecordProgress);
    std::vector<uint8_t> bytes = Save(scene, 1);
    SMScene loaded;
    int result = Load(bytes, loaded);
    // Removed before the first fatal assertion, so that a failure cannot leave the callback set
    // for later tests.
    SMGlobalProgress.SetCallback(nullptr);
    ASSERT_EQ(result, SM_OK);
    std::vector<std::string> passes;
    // Other messages may come in between; the passes are known by the word in their text, and
    // their order is kept.
    for (const std::string &message : ProgressMessages)
        if (message.find("Chunks") != std::string::npos)
            passes.push_back(message);
    EXPECT_EQ(passes, (std::vector<std::string>{"Writing Chunks", "Reading Chunks", "Processing Chunks"}));
}

namespace {

std::vector<uint8_t> ModelFixture(const char *name)
{
    return SMReadWholeFile(SMFixturePath(std::string("model/") + name));
}

} // namespace

TEST(SOLHandler, TextureWithoutPixelsTravelsAsARawBitmap)
{
    // Older saves wrote an empty block in place of the JPEG file: still read.
    SMScene old;
    // The load keeps both the JPEG mark and a bitmap of width 0, the state the loop below has to
    // save again.
    ASSERT_EQ(Load(ModelFixture("emptyjpeg.sol"), old), SM_OK);
    auto *fromFixture = static_cast<SMTexture *>(old.GetChunk(0));
    EXPECT_TRUE(fromFixture->IsInMemory());
    EXPECT_EQ(fromFixture->GetJPEG(), 1);
    ASSERT_NE(fromFixture->GetBitmap(), nullptr);
    EXPECT_EQ(fromFixture->GetBitmap()->GetWidth(), 0);

    SMScene made;
    SMTexture *empty = new SMTexture(&made);
    ASSERT_TRUE(empty->SetBitmap(new SMBitmap()));
    // Builds by hand the same state as the one read above: marked as JPEG, with a bitmap that has
    // no pixels.
    empty->SetJPEG(1);
    // Both sources go through both forms of the section, as the raw bitmap must not depend on
    // either.
    for (SMScene *scene : {&old, &made})
        for (uint8_t compressed : {uint8_t(0), uint8_t(1)}) {
            SMScene loaded;
            ASSERT_EQ(Load(Save(*scene, compressed), loaded), SM_OK);
            auto *texture = static_cast<SMTexture *>(loaded.GetChunk(0));
            EXPECT_TRUE(texture->IsInMemory());
            EXPECT_EQ(texture->GetJPEG(), 0) << "no JPEG file can hold no pixels";
            ASSERT_NE(texture->GetBitmap(), nullptr);
            EXPECT_EQ(texture->GetBitmap()->GetWidth(), 0);
        }
    // A texture with pixels keeps its JPEG form.
    SMTexture *photo = new SMTexture(&made);
    ASSERT_TRUE(photo->SetBitmap(new SMBitmap(8, 8, 24)));
    photo->SetJPEG(1);
    SMScene loaded;
    ASSERT_EQ(Load(Save(made, 1), loaded), SM_OK);
    EXPECT_EQ(static_cast<SMTexture *>(loaded.GetChunk(1))->GetJPEG(), 1);
}

TEST(SOLHandler, CameraKeepsAnyProjectionType)
{
    SMScene fixture;
    ASSERT_EQ(Load(ModelFixture("camera2.sol"), fixture), SM_OK);
    auto *camera2 = static_cast<SMCamera *>(fixture.GetChunk(0));
    EXPECT_EQ(camera2->GetProjectionType(), 2);
    EXPECT_EQ(camera2->GetPosition()[2], 3.0f);
    EXPECT_EQ(camera2->GetZoom(), 2.0f);

    // Includes numbers outside the small positive ones, such as -1: the value is stored as it is
    // and not clamped or refused.
    for (int32_t type : {0, 1, 2, 7, -1}) {
        SMScene scene;
        (new SMCamera(&scene))->SetProjectionType(type);
        SMScene loaded;
        ASSERT_EQ(Load(Save(scene, 1), loaded), SM_OK) << type;
        EXPECT_EQ(static_cast<SMCamera *>(loaded.GetChunk(0))->GetProjectionType(), type);
    }
}

TEST(SOLHandler, SectionInflatesOnlyAsFarAsItsChunksAreRead)
{
    // A rich scene's section followed by 256 MB of zeros, which deflate to
    // a quarter of a megabyte and declare a section of 256 MB.
    SMScene scene;
    BuildRichScene(scene);
    SMMemoryStream plain;
    SMSOLHandler handler;
    // Gives the bare section, without header or compression, so that padding can be added before
    // it is deflated.
    ASSERT_EQ(handler.WriteChunks(&plain, &scene), SM_OK);
    const int64_t padding = int64_t(256) << 20;
    std::vector<uint8_t> packed;
    z_stream zip{};
    ASSERT_EQ(deflateInit(&zip, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20), out(1 << 16);
    // Feeds one buffer to the deflater and collects what comes out. A completely filled output
    // buffer means more may be waiting, so it calls again until some room is left.
    auto pump = [&](const uint8_t *data, size_t size, int flush) {
        zip.next_in = const_cast<uint8_t *>(data);
        zip.avail_in = uInt(size);
        do {
            zip.next_out = out.data();
            zip.avail_out = uInt(out.size());
            deflate(&zip, flush);
            packed.insert(packed.end(), out.data(), out.data() + (out.size() - zip.avail_out));
        } while (zip.avail_out == 0);
    };
    pump(plain.GetData(), size_t(plain.GetSize()), Z_NO_FLUSH);
    // 256 pieces of 1 MB. The last one passes Z_FINISH, without which the stream would lack its
    // end.
    for (int64_t done = 0; done < padding; done += int64_t(zeros.size()))
        pump(zeros.data(), zeros.size(), done + int64_t(zeros.size()) < padding ? Z_NO_FLUSH : Z_FINISH);
    deflateEnd(&zip);

    Bytes file;
    file.Data.assign(SMSOLHandler::SM_SIGNATURE,
                     SMSOLHandler::SM_SIGNATURE + SMSOLHandler::SMSOL_SIGNATURE_LENGTH);
    file.I16(3).U8(1).U8(0);
    // The block fields are version, size before compression and packed size. The declared size of
    // a little over 2^28 bytes fits a signed 32-bit number.
    file.I16(1).I32(int32_t(plain.GetSize() + padding)).U32(uint32_t(packed.size()));
    file.Data.insert(file.Data.end(), packed.begin(), packed.end());

    int result = 0;
    const long growthKB = SMPeakMemoryGrowthKB([&] {
        // The scene is destroyed inside the measured call and the result is ignored; the load that
        // is checked runs again below.
        SMScene loaded;
        Load(file.Data, loaded);
    });
    std::printf("%zu-byte file declaring a %lld-byte section: peak memory grew by %ld KB\n", file.Data.size(),
                static_cast<long long>(plain.GetSize() + padding), growthKB);
    EXPECT_GE(growthKB, 0);
    // The limit is 64 MB, a quarter of the declared size, so a reader that inflated the whole
    // section at once would go over it.
    EXPECT_LT(growthKB, 64 * 1024);
    SMScene loaded;
    result = Load(file.Data, loaded);
    // The zeros behind the last chunk do no harm in a version 1 section: reading stops once the
    // listed chunks are complete.
    EXPECT_EQ(result, SM_OK);
    ExpectSameScene(scene, loaded, 12);
}

TEST(SOLHandler, SectionBeforeVersionOneIsEmptyOnlyWhenNothingFollows)
{
    // The section of a file plainly or as a compressed block.
    auto file = [](const Bytes &section, bool compressed) {
        Bytes b;
        b.Data.assign(SMSOLHandler::SM_SIGNATURE,
                      SMSOLHandler::SM_SIGNATURE + SMSOLHandler::SMSOL_SIGNATURE_LENGTH);
        b.I16(3).U8(compressed ? 1 : 0).U8(0);
        if (!compressed) {
            b.Data.insert(b.Data.end(), section.Data.begin(), section.Data.end());
            return b.Data;
        }
        // On entry the size is the room in the buffer, the worst case for this input; compress2
        // replaces it with the size really used, and only that much is copied below.
        uLongf packedSize = compressBound(uLong(section.Data.size()));
        std::vector<uint8_t> packed(packedSize);
        EXPECT_EQ(compress2(packed.data(), &packedSize, section.Data.data(), uLong(section.Data.size()), 9),
                  Z_OK);
        b.I16(1).U32(uint32_t(section.Data.size())).U32(uint32_t(packedSize));
        b.Data.insert(b.Data.end(), packed.begin(), packed.begin() + std::ptrdiff_t(packedSize));
        return b.Data;
    };
    struct Case
    {
        const char *What;
        Bytes Section;
        int Expected;
    };
    Bytes zeros;
    // Reads as version 0 and a count of 0, with 1,899,994 bytes left over.
    zeros.Data.assign(1900000, 0);
    Bytes meshes;
    // Well formed apart from the version, so the error shows that chunks are not skipped silently
    // in such a section.
    meshes.I16(0).U32(1).U32(SMCLASSID_POLYGONMESH);
    MeshV1(meshes);
    // A section of version 0 or less may end after the version or after a full count of zero. One
    // byte more, or a count cut to two of its four bytes, makes it corrupt.
    const Case cases[] = {
        {"version alone", Bytes().I16(0), SM_OK},
        {"version and no chunks", Bytes().I16(0).U32(0), SM_OK},
        {"negative version alone", Bytes().I16(-1), SM_OK},
        {"1.9 MB of zeros", zeros, SM_ERROR_CORRUPT},
        {"a mesh", meshes, SM_ERROR_CORRUPT},
        {"a count of zero and more", Bytes().I16(0).U32(0).U8(0), SM_ERROR_CORRUPT},
        {"a cut count", Bytes().I16(0).U8(0).U8(0), SM_ERROR_CORRUPT},
    };
    // The outcome has to be the same for both forms, so the end of the inflated data must be
    // noticed just like the end of the stream.
    for (bool compressed : {true, false}) {
        for (const Case &c : cases) {
            SMScene scene;
            EXPECT_EQ(Load(file(c.Section, compressed), scene), c.Expected) << c.What << " " << compressed;
            EXPECT_EQ(scene.GetChunkCount(), 0) << c.What;
        }
    }
}
