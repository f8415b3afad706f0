// A whole world through the chunk root: written to a world file, read back,
// compared; written twice, compared; damaged, refused without harm.
#include "chunkfile.h"
#include "chunkregistry.h"
#include "containers.h"
#include "materialnode.h"
#include "meshobject.h"
#include "overlay.h"
#include "smtestsupport.h"
#include "texturenodes.h"
#include "worldfiles.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

// Packs the first four characters of the text into a number, the first one in the lowest byte. The
// text must hold at least four characters, so shorter tags are padded with a space, as in "MAT ".
uint32_t TagOf(const char *text)
{
    return GetU32LE(reinterpret_cast<const uint8_t *>(text));
}

// The two pictures are built on first use and then kept, so references and data pointers into them
// stay valid and repeated calls give identical pixels. Both hold 16 * 12 * 4 = 768 bytes.
const std::vector<uint8_t> &Picture(bool alpha)
{
    static const std::vector<uint8_t> opaque = TestPixels(16, 12, false);
    static const std::vector<uint8_t> translucent = TestPixels(16, 12, true);
    return alpha ? translucent : opaque;
}

// The world of the round trip: a header, two materials, a texture in every
// image form, a background with an image and a mesh.
void BuildWorld(CWorldContainer &world)
{
    auto *header = new CHeaderNode;
    header->SetName("Head");
    header->SetAuthor("Ann");
    header->SetOrganization("Org");
    // The totals agree with the mesh built below: six points, and two quads that make four
    // triangles.
    header->SetVertexTotal(6);
    header->SetTriangleTotal(4);
    header->SetMaterialCount(2);
    header->SetOptions(1);
    world.SetHeader(header);

    const char *names[2] = {"skin", "eyes"};
    CMaterialNode *materials[2];
    for (int i = 0; i < 2; ++i) {
        materials[i] = new CMaterialNode;
        materials[i]->SetName(names[i]);
        // The link is made by name only; the names match the textures added further down. The
        // round trip relies on this to check that a loaded material finds its texture.
        materials[i]->SetTextureName(i == 0 ? "rgb" : "wavelet");
        // The third component is 0 for the first material and 0.25 for the second, so a mix-up of
        // the two shows in the colour as well as in the name.
        materials[i]->SetColorB(1, 0.5f, 0.25f * static_cast<float>(i), 1);
        materials[i]->SetIndex(static_cast<uint32_t>(i));
        world.AddMaterial(materials[i]);
    }
    world.AddTexture(new CRgbImageNode("rgb", 16, 12, Picture(false).data()));
    world.AddTexture(new CRgbaImageNode("rgba", 16, 12, Picture(true).data()));
    world.AddTexture(new CPaletteImageNode("palette", 16, 12, Picture(false).data()));
    world.AddTexture(new CWaveletImageNode("wavelet", 16, 12, Picture(false).data(), 85));
    world.SetBackground(new CBackgroundNode(new CRgbImageNode("sky", 16, 12, Picture(false).data()), 1));
    world.GetBackground()->SetColor(0x336699);

    auto *mesh = new CMeshObject;
    mesh->SetName("face");
    const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0};
    const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    mesh->SetVertices(points.data(), 6);
    mesh->SetUVs(uvs.data(), 4);
    const uint32_t quad[4] = {0, 1, 2, 3};
    const uint32_t quadUV[4] = {0, 1, 2, 3};
    // The second quad shares the edge between points 1 and 2 with the first, so six points serve
    // both quads.
    const uint32_t side[4] = {1, 4, 5, 2};
    // The first polygon uses the second material and the appended one the first. The chain is
    // therefore not in material index order, which gives the sort something to do.
    auto *chain = new CMeshPolygon(4, true, quad, quadUV, 0x9, materials[1], true);
    chain->Append(new CMeshPolygon(4, true, side, quadUV, 0x6, materials[0], true));
    mesh->SetPolygons(chain);
    // The chain is freed once the mesh has taken its polygons; from here on the triangles are
    // reached through the mesh only.
    delete chain;
    mesh->RecomputeBoundingBox();
    // Stored raw, so that the copy holds the very same triangles; the coded
    // form reorders and quantises them and is tested with the mesh payload.
    mesh->SetGeometryCompression(false, 0, 0);
    world.AddNode(mesh);
}

// Looks through the direct children for a node that has both the wanted type and the name. A node
// with the right name but another type is passed over, so a null result can mean either that it is
// absent or that it came back as the wrong class. A null container also gives null.
template <typename T> T *Find(CChunkNode *container, const std::string &name)
{
    for (CChunkNode *node = container ? container->GetFirstChild() : nullptr; node;
         node = node->GetNextSibling())
        if (auto *texture = dynamic_cast<T *>(node); texture && texture->GetName() == name)
            return texture;
    return nullptr;
}

// Returns a world file's bytes as the chunk file layer delivers them, so that two files can be
// compared by content rather than by their raw bytes on disk.
std::vector<uint8_t> LogicalStream(const std::string &path)
{
    CChunkFile file(path, "rb", 8);
    std::vector<uint8_t> bytes;
    uint8_t piece[256];
    // A count of zero or below ends the loop, so a read error looks like the end of the file and
    // gives a shorter result. The caller checks for a minimum size before it compares.
    for (int32_t got; (got = file.Read(piece, 1, sizeof piece)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    return bytes;
}

// Measures how close two pictures of four bytes per pixel are, in decibels over the first three
// channels; the fourth is ignored. If every channel is off by one, the mean square error is 1 and
// the result about 48.1.
double Psnr(const uint8_t *a, const uint8_t *b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k) {
            const double d = static_cast<double>(a[i * 4 + k]) - b[i * 4 + k];
            sum += d * d;
        }
    // Equal pictures would divide by zero, so they get the fixed value 99. For 16 by 12 pixels the
    // smallest possible difference, one channel off by one, gives about 75.7, so 99 there means
    // identical colours.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(pixels * 3)));
}

} // namespace

// Saves the built world, loads it into a second one and compares the two part by part. The source
// stays alive throughout, because the lossy forms are compared with the source's own nodes and not
// with the input picture.
TEST(World, RoundTripThroughTheChunkRoot)
{
    SMTempFolder folder;
    const std::string path = folder.File("world.zo");
    CWorldContainer source;
    BuildWorld(source);
    auto *sourceMesh = dynamic_cast<CMeshObject *>(source.GetFirstNode());
    ASSERT_NE(sourceMesh, nullptr);
    ASSERT_TRUE(source.SaveWorld(path));

    CWorldContainer copy;
    ASSERT_TRUE(copy.LoadWorld(path));
    ASSERT_NE(copy.GetHeader(), nullptr);
    EXPECT_EQ(copy.GetHeader()->GetName(), "Head");
    EXPECT_EQ(copy.GetHeader()->GetAuthor(), "Ann");
    EXPECT_EQ(copy.GetHeader()->GetOrganization(), "Org");
    EXPECT_EQ(copy.GetHeader()->GetTriangleTotal(), 4u);

    // Materials, by index, with their texture resolved by name.
    CMaterialNode *skin = copy.GetMaterialByIndex(0);
    CMaterialNode *eyes = copy.GetMaterialByIndex(1);
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(eyes, nullptr);
    EXPECT_EQ(skin->GetName(), "skin");
    EXPECT_EQ(eyes->GetName(), "eyes");
    // The second material was given 0.25f * 1 here; the first has 0, so the value also confirms
    // that index 1 is the right material.
    EXPECT_FLOAT_EQ(eyes->GetColorB()[2], 0.25f);
    // The read world's tables by name know what it read.
    EXPECT_EQ(copy.FindMaterial("skin"), skin);
    EXPECT_EQ(copy.FindMaterial("eyes"), eyes);
    // The lookup by name must give the very node in the tree, so pointers are compared and not
    // just names.
    EXPECT_EQ(copy.FindNode("face"), copy.GetFirstNode());
    ASSERT_NE(skin->GetTexture(), nullptr);
    EXPECT_EQ(skin->GetTexture()->GetName(), "rgb");
    ASSERT_NE(eyes->GetTexture(), nullptr);

    // Lossless forms give the same pixels; the palette the same indices.
    CChunkNode *textures = copy.GetTextureContainer();
    auto *rgb = Find<CRgbImageNode>(textures, "rgb");
    auto *rgba = Find<CRgbaImageNode>(textures, "rgba");
    auto *palette = Find<CPaletteImageNode>(textures, "palette");
    auto *wavelet = Find<CWaveletImageNode>(textures, "wavelet");
    // Stops the test before the pixel checks, which would dereference a null pointer if a texture
    // were absent or had come back as another type.
    ASSERT_TRUE(rgb && rgba && palette && wavelet);
    ASSERT_TRUE(rgb->GetPixels() && rgba->GetPixels() && palette->GetPixels() && wavelet->GetPixels());
    const size_t bytes = 16 * 12 * 4;
    EXPECT_EQ(std::vector<uint8_t>(rgb->GetPixels(), rgb->GetPixels() + bytes), Picture(false));
    EXPECT_EQ(std::vector<uint8_t>(rgba->GetPixels(), rgba->GetPixels() + bytes), Picture(true));
    // The palette image is held against the source's palette image because reducing a picture to a
    // palette can already change its colours; only the file round trip is to be exact.
    auto *sourcePalette = Find<CPaletteImageNode>(source.GetTextureContainer(), "palette");
    EXPECT_EQ(palette->GetIndices(), sourcePalette->GetIndices());
    EXPECT_EQ(std::vector<uint8_t>(palette->GetPixels(), palette->GetPixels() + bytes),
              std::vector<uint8_t>(sourcePalette->GetPixels(), sourcePalette->GetPixels() + bytes));
    // Against the original picture the wavelet form only has to be close: 30 dB allows a mean
    // square error of about 65, or roughly 8 steps per channel.
    EXPECT_GT(Psnr(wavelet->GetPixels(), Picture(false).data(), 16 * 12), 30.0);
    auto *sourceWavelet = Find<CWaveletImageNode>(source.GetTextureContainer(), "wavelet");
    // Against the source's own node the colours must be identical, which the helper reports as
    // exactly 99. So the source node has to show the pixels as its coded data decodes, not the
    // picture it was given.
    EXPECT_EQ(Psnr(wavelet->GetPixels(), sourceWavelet->GetPixels(), 16 * 12), 99.0);

    // The background with its colour, mode and image.
    CBackgroundNode *background = copy.GetBackground();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetColour(), 0x336699u);
    EXPECT_EQ(background->GetImageMode(), 1u);
    ASSERT_NE(background->GetImage(), nullptr);
    EXPECT_EQ(background->GetImage()->GetName(), "sky");

    // The mesh: the same triangles after the material sort, the same materials.
    auto *mesh = dynamic_cast<CMeshObject *>(copy.GetFirstNode());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetName(), "face");
    // This reorders the source mesh in place, so it comes after the save and before the
    // comparison. Without it, triangle t of the copy and triangle t of the source could be
    // different ones.
    sourceMesh->SortPolygonsByMaterial();
    // The counts must agree before the loop, since one index runs through both triangle arrays.
    ASSERT_EQ(mesh->GetPolygonCount(), sourceMesh->GetPolygonCount());
    ASSERT_EQ(mesh->GetVertexCount(), sourceMesh->GetVertexCount());
    for (int32_t t = 0; t < mesh->GetPolygonCount(); ++t) {
        const CMeshTriangle &a = mesh->GetPolygons()[t];
        const CMeshTriangle &b = sourceMesh->GetPolygons()[t];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a.Index[k], b.Index[k]);
            EXPECT_EQ(a.Index[6 + k], b.Index[6 + k]);
        }
        EXPECT_EQ(a.Smooth, b.Smooth);
        ASSERT_NE(a.Material, nullptr);
        // Materials are compared by name because the two worlds hold separate material nodes,
        // whose pointers differ.
        EXPECT_EQ(a.Material->GetName(), b.Material->GetName());
    }
    // Six points of three floats make 18 values. They are compared exactly, which works because
    // the mesh was set to be stored raw.
    EXPECT_EQ(std::vector<float>(mesh->GetVertices(), mesh->GetVertices() + 18),
              std::vector<float>(sourceMesh->GetVertices(), sourceMesh->GetVertices() + 18));
    // The largest x in the mesh is 2, from points 4 and 5.
    EXPECT_FLOAT_EQ(mesh->GetBoundingBox()->xMax, 2.0f);
}

// Saves one world twice and an equal, separately built one once. The first pair shows that saving
// does not change what a later save writes; the second shows that the content does not depend on
// the particular objects, such as their addresses.
TEST(World, SameWorldTwiceGivesTheSameFileApartFromTheSeed)
{
    SMTempFolder folder;
    CWorldContainer world;
    BuildWorld(world);
    ASSERT_TRUE(world.SaveWorld(folder.File("a.zo")));
    ASSERT_TRUE(world.SaveWorld(folder.File("b.zo")));
    CWorldContainer other;
    BuildWorld(other);
    ASSERT_TRUE(other.SaveWorld(folder.File("c.zo")));
    const std::vector<uint8_t> a = LogicalStream(folder.File("a.zo"));
    // Without a minimum size, three files that failed to read would compare equal as empty
    // streams.
    ASSERT_GT(a.size(), 1000u);
    EXPECT_EQ(a, LogicalStream(folder.File("b.zo")));
    EXPECT_EQ(a, LogicalStream(folder.File("c.zo")));
    const std::vector<unsigned char> fileA = SMReadWholeFile(folder.File("a.zo"));
    const std::vector<unsigned char> fileC = SMReadWholeFile(folder.File("c.zo"));
    ASSERT_EQ(fileA.size(), fileC.size());
    // Only the first 20 raw bytes are compared, without bytes 8 to 11, which may differ from save
    // to save. What follows byte 20 is scrambled and is compared through the logical streams
    // above.
    EXPECT_TRUE(std::equal(fileA.begin(), fileA.begin() + 8, fileC.begin()));
    EXPECT_TRUE(std::equal(fileA.begin() + 12, fileA.begin() + 20, fileC.begin() + 12));
}

TEST(World, DamagedFilesAreRefusedWithoutHarm)
{
    SMTempFolder folder;
    const std::string path = folder.File("world.zo");
    CWorldContainer world;
    BuildWorld(world);
    ASSERT_TRUE(world.SaveWorld(path));
    const std::vector<unsigned char> original = SMReadWholeFile(path);
    const std::string damaged = folder.File("damaged.zo");
    // Truncations, in steps; each load must end, whatever it answers.
    for (size_t size = 0; size < original.size(); size += 97) {
        SMWriteWholeFile(damaged, std::vector<unsigned char>(original.begin(), original.begin() + size));
        CWorldContainer copy;
        EXPECT_FALSE(copy.LoadWorld(damaged)) << size;
        // The world is used once more after the refused load, so that anything left half built
        // would show here or when the world is destroyed.
        copy.Tick();
    }
    // Byte flips in the scrambled part change payload bytes one at a time.
    for (size_t at = 20; at < original.size(); at += 13) {
        // Starting at 20 leaves the plain bytes at the front intact, so the load gets as far as
        // the scrambled content instead of stopping at the start of the file.
        std::vector<unsigned char> flipped = original;
        flipped[at] ^= 0x5A;
        SMWriteWholeFile(damaged, flipped);
        CWorldContainer copy;
        // The answer is not checked, because a changed byte may land in plain data such as a pixel
        // and leave a readable world. The load only has to come to an end and leave a world that
        // can be ticked and destroyed.
        copy.LoadWorld(damaged);
        copy.Tick();
    }
}

// Takes the payload of each sample node, damages it, and reads it into a fresh node that the
// registry makes for the same tag. This reaches the node readers directly, without the file layer
// in front that could refuse the damage first.
TEST(World, EveryNodeReaderSurvivesTruncationsAndFlips)
{
    CWorldContainer source;
    BuildWorld(source);
    std::vector<CChunkNode *> samples;
    // The walk ends before the extra nodes below are added, so those are not met here and each is
    // pushed by hand.
    for (CChunkNode *node = source.GetFirstChild(); node; node = node->GetNextInTree(source.GetFirstChild()))
        if (node->GetPersistent())
            samples.push_back(node);
    auto *group = new COverlayGroup;
    group->AddChild(new COverlayItem);
    auto *layer = new CRenderLayer;
    layer->AddChild(group);
    source.AddChild(layer);
    samples.push_back(layer);
    samples.push_back(group);
    auto *magn = new CMagnNode;
    source.AddChild(magn);
    samples.push_back(magn);
    auto *plain = new CSceneNode;
    plain->SetName("plain");
    plain->AddChild(new CRgbImageNode("a", 3, 3, TestPixels(3, 3, false).data()));
    plain->AddChild(new CMaterialNode);
    source.AddNode(plain);
    samples.push_back(plain);
    // The master is given the first child of the plain node, so that node needs its children
    // beforehand. It lives on the stack outside the tree and, being declared after the source
    // world, is destroyed before the nodes it refers to.
    CMasterNode master(plain->GetFirstChild(), 1);
    samples.push_back(&master);
    std::map<uint32_t, int> tags;
    for (CChunkNode *sample : samples) {
        const std::vector<uint8_t> payload = PayloadOf(*sample);
        ++tags[sample->GetTag()];
        // The step grows with the payload so that large ones get about 64 cuts: 768 bytes give a
        // step of 13 and 60 cuts. Below 64 bytes each length is tried, from empty to whole. An
        // empty payload still gets one read.
        for (size_t size = 0; size <= payload.size(); size += 1 + payload.size() / 64) {
            CWorldContainer world;
            CChunkNode *node = CChunkRegistry::Create(sample->GetTag());
            ASSERT_NE(node, nullptr);
            // The node joins a world before it reads, so readers that look for their world or for
            // other nodes in it run that code too.
            world.AddChild(node);
            ReadPayload(*node, std::vector<uint8_t>(payload.begin(), payload.begin() + size));
            world.Tick();
        }
        for (size_t at = 0; at < payload.size(); at += 1 + payload.size() / 48)
            for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> flipped = payload;
                flipped[at] ^= mask;
                CWorldContainer world;
                CChunkNode *node = CChunkRegistry::Create(sample->GetTag());
                world.AddChild(node);
                ReadPayload(*node, flipped);
                world.Tick();
            }
    }
    // Guards the test's own reach: if the sample world no longer held one of these node kinds, its
    // reader would silently go untested. The map holds one entry per tag, so the count is 1
    // however many samples shared it.
    for (const char *tag : {"HEAD", "MATN", "MAT ", "TXTR", "CI24", "CI32", "CIMG", "WAVL", "BGND", "BGDI",
                            "OBJ ", "MESH", "RLYR", "STRG", "MAGN"})
        EXPECT_EQ(tags.count(TagOf(tag)), 1u) << tag;
}

// Feeds payloads whose size fields promise far more than the bytes that follow. A reader must find
// this out before it allocates or copies by those sizes.
TEST(World, CraftedSizesAreRefused)
{
    struct Case
    {
        const char *Tag;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases;
    // Builds the start of an image payload: a name, a width and a height, with no pixel data
    // behind them.
    auto header = [](uint32_t width, uint32_t height) {
        std::vector<uint8_t> bytes;
        PutString(bytes, "x");
        PutU32(bytes, width);
        PutU32(bytes, height);
        return bytes;
    };
    // 131071 squared is about 17 billion pixels, several times more than 32 bits can count.
    cases.push_back({"CI24", header(131071, 131071)});
    cases.push_back({"CI32", header(131071, 131071)});
    // 65536 * 65536 is exactly 2^32, which becomes 0 in 32-bit arithmetic; a size computed that
    // way would look like an empty image.
    cases.push_back({"CIMG", header(65536, 65536)});
    std::vector<uint8_t> wavelet = header(4, 4);
    // The picture size itself is modest here; the field after it holds the largest signed 32-bit
    // value, with nothing behind it.
    PutU32(wavelet, 0x7FFFFFFFu);
    cases.push_back({"WAVL", wavelet});
    std::vector<uint8_t> longName;
    // The length of the name is the largest 32-bit value and no characters follow. Adding the four
    // bytes of the length field to it would wrap round to 3.
    PutU32(longName, 0xFFFFFFFFu);
    cases.push_back({"CI32", longName});
    cases.push_back({"HEAD", std::vector<uint8_t>(16, 0xFF)});
    std::vector<uint8_t> master;
    // The fields of a master: a slot count of 2^32 - 1, then a packet for slot 7 that claims 2^32
    // - 1 bytes. Setting up memory per announced slot would fail on this.
    PutU32(master, 0xFFFFFFFFu);
    PutU32(master, 7);
    PutU32(master, 0xFFFFFFFFu);
    cases.push_back({"MSTR", master});
    for (const Case &c : cases) {
        CWorldContainer world;
        CChunkNode *node = CChunkRegistry::Create(TagOf(c.Tag));
        ASSERT_NE(node, nullptr) << c.Tag;
        world.AddChild(node);
        // A texture may refuse the payload or end up without pixels; only a successful read that
        // also yields pixels fails the check. For a node that is no texture the condition cannot
        // hold, and the case asks only that reading ends.
        EXPECT_FALSE(ReadPayload(*node, c.Bytes) && dynamic_cast<CTextureNode *>(node) &&
                     dynamic_cast<CTextureNode *>(node)->GetPixels())
            << c.Tag;
    }
}

TEST(MasterNode, InterleavedPayload)
{
    // Two carried subtrees with room for one stream at a time.
    CWorldContainer world;
    auto *owner = new CSceneNode;
    auto *first = new CRgbImageNode("a", 30, 30, TestPixels(30, 30, false).data());
    auto *second = new CRgbImageNode("b", 1, 1, TestPixels(1, 1, false).data());
    owner->AddChild(first);
    owner->AddChild(second);
    world.AddChild(owner);
    CMasterNode master(owner->GetFirstChild(), 1);
    const std::vector<uint8_t> bytes = PayloadOf(master);
    // The slot count takes 4 bytes; then each of the two slots opens with an 8-byte packet head,
    // slot and length, and a 13-byte record header. That makes 46 bytes before any payload.
    ASSERT_GE(bytes.size(), 4u + 2 * (8 + 13));
    EXPECT_EQ(GetU32LE(&bytes[0]), 2u);
    EXPECT_EQ(GetU32LE(&bytes[4]), 0u);
    EXPECT_EQ(GetU32LE(&bytes[8]), 13u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "CI24");
    // The first packet is 8 + 13 = 21 bytes long and starts at 4, so the second starts at 25 and
    // its record header at 33. Both headers come before any payload, though only one stream may
    // run at a time.
    EXPECT_EQ(GetU32LE(&bytes[25]), 1u);
    EXPECT_EQ(GetU32LE(&bytes[29]), 13u);
    // Then slot 0 in packets of at most 2048 bytes up to its end packet.
    size_t at = 46;
    uint32_t slot = 0, length = 0;
    do {
        slot = GetU32LE(&bytes[at]);
        length = GetU32LE(&bytes[at + 4]);
        EXPECT_EQ(slot, 0u);
        EXPECT_LE(length, 2048u);
        // Steps over the packet head and its data. After the empty packet that ends the slot, the
        // position is at the next slot's first packet.
        at += 8 + length;
    } while (length != 0);
    // Slot 1 begins only once slot 0 has ended, which is what a limit of one stream means.
    EXPECT_EQ(GetU32LE(&bytes[at]), 1u);

    CMasterNode empty(nullptr, 1);
    // A master that carries nothing writes just a slot count of zero.
    EXPECT_EQ(PayloadOf(empty), (std::vector<uint8_t>{0, 0, 0, 0}));

    // Read back into a world: the carried nodes come back below the owner.
    CWorldContainer copy;
    CSceneNode *ownerCopy = AddOwnerAsIdOne(copy);
    std::vector<uint8_t> relinked = bytes;
    // Parent ids name the owner: id 1 in the copy.
    PutU32LE(&relinked[12 + 8], 1);
    PutU32LE(&relinked[33 + 8], 1);
    EXPECT_TRUE(ReadMasterPayload(copy, relinked));
    auto *firstCopy = dynamic_cast<CRgbImageNode *>(ownerCopy->GetFirstChild());
    ASSERT_NE(firstCopy, nullptr);
    EXPECT_EQ(firstCopy->GetName(), "a");
    ASSERT_NE(firstCopy->GetPixels(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(firstCopy->GetPixels(), firstCopy->GetPixels() + 30 * 30 * 4),
              TestPixels(30, 30, false));
    ASSERT_NE(firstCopy->GetNextSibling(), nullptr);

    // A packet for a slot beyond the count ends the reading.
    std::vector<uint8_t> stray;
    // One slot is announced, so only slot 0 is valid, but the packet names slot 1 and promises 13
    // bytes that are absent. The read still counts as successful.
    PutU32(stray, 1);
    PutU32(stray, 1);
    PutU32(stray, 13);
    CMasterNode strayReader;
    EXPECT_TRUE(ReadPayload(strayReader, stray));
}

// A node that is offered its payload while it comes, takes none of it and
// asks for more until the last offer, then reads it whole at the master's end.
constexpr uint32_t WORLD_TEST_TAG_WAITING = ChunkTag("WAIT");

class CWaitingNode : public CChunkNode
{
  public:
    CWaitingNode()
    {
        AddTag(WORLD_TEST_TAG_WAITING);
        SetPersistent(true);
    }
    // Leaves the stream untouched and counts the call. True asks for more; false on the last offer
    // declines, so the payload has to be read through Read instead.
    bool ReadProgressive(CChunkStream &, int32_t, int32_t, bool last) override
    {
        ++Offers;
        return !last;
    }
    // Reads to the payload's end as the base reader does: a slot's stream,
    // as a block buffer's, has no limit that tells it.
    bool Read(CChunkStream &stream) override
    {
        uint8_t piece[4];
        // With pieces of four bytes, an 11-byte payload arrives as 4, 4 and 3 before a count of
        // zero ends the loop.
        for (int32_t got; (got = stream.ReadBytes(piece, sizeof piece)) > 0;)
            Payload.insert(Payload.end(), piece, piece + got);
        return true;
    }
    int Offers = 0;
    std::vector<uint8_t> Payload;
};

TEST(MasterNode, ANodeThatWaitsForItsWholePayloadReadsItAtTheEnd)
{
    // A static, so the tag is registered once per process even if the test is repeated in the same
    // run.
    static const bool registered = CChunkRegistry::Register(
        WORLD_TEST_TAG_WAITING, [] { return static_cast<CChunkNode *>(new CWaitingNode); });
    ASSERT_TRUE(registered);
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // One slot: the record whole in one packet, then its end packet.
    std::vector<uint8_t> bytes;
    PutU32(bytes, 1);
    PutU32(bytes, 0);
    // The packet carries the 13-byte record header and the 11 payload bytes, 24 in all.
    PutU32(bytes, static_cast<uint32_t>(13 + payload.size()));
    PutTag(bytes, "WAIT");
    // A record's length also counts the parent id and the one byte after it, hence 5 more than the
    // payload: 16 here.
    PutU32(bytes, static_cast<uint32_t>(payload.size() + 5));
    PutU32(bytes, 1);
    bytes.push_back(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    PutU32(bytes, 0);
    PutU32(bytes, 0);

    CWorldContainer world;
    CSceneNode *owner = AddOwnerAsIdOne(world);
    EXPECT_TRUE(ReadMasterPayload(world, bytes));
    auto *node = dynamic_cast<CWaitingNode *>(owner->GetFirstChild());
    ASSERT_NE(node, nullptr);
    // Had an offer used up bytes, the payload compared below would lack its start; had Read run
    // twice, it would hold the bytes double.
    EXPECT_EQ(node->Offers, 2);
    EXPECT_EQ(node->Payload, payload);
}

TEST(MasterNode, ChildrenWrittenAsStreamsReadBack)
{
    SMTempFolder folder;
    const std::string path = folder.File("streams.zo");
    CWorldContainer world;
    auto *holder = new CSceneNode;
    holder->SetName("holder");
    // Two streams for three images, so one image has to wait until a stream is free.
    holder->SetStreamCount(2);
    for (int i = 0; i < 3; ++i)
        holder->AddChild(
            new CRgbImageNode(std::to_string(i).c_str(), 20, 20, TestPixels(20, 20, false).data()));
    world.AddNode(holder);
    ASSERT_TRUE(world.SaveWorld(path));
    CWorldContainer copy;
    ASSERT_TRUE(copy.LoadWorld(path));
    CSceneNode *read = copy.FindNode("holder");
    ASSERT_NE(read, nullptr);
    int children = 0;
    for (CChunkNode *node = read->GetFirstChild(); node; node = node->GetNextSibling()) {
        // The master that carried them stays as a child of its own.
        if (node->GetTag() == ZWORLD_TAG_MASTER)
            continue;
        auto *image = dynamic_cast<CRgbImageNode *>(node);
        ASSERT_NE(image, nullptr);
        // The names are the numbers 0 to 2, so this checks the order of the children as well as
        // their presence.
        EXPECT_EQ(image->GetName(), std::to_string(children));
        ASSERT_NE(image->GetPixels(), nullptr);
        ++children;
    }
    EXPECT_EQ(children, 3);
}

TEST(MasterNode, SmallAndLargeNodesReadBackAsFromRecords)
{
    // Scene nodes whose payloads come whole in one packet, wait for the end
    // of the master beside many others, exceed what waits together, or come
    // in several packets: the master reads them as records read them.
    const size_t nameLengths[] = {0, 3, 1000, 1100, 5000};
    auto fill = [&](CWorldContainer &world, int32_t streams) {
        auto *holder = new CSceneNode;
        holder->SetName("holder");
        holder->SetStreamCount(streams);
        for (int i = 0; i < 400; ++i) {
            auto *node = new CSceneNode;
            // The five lengths repeat through the 400 nodes, so each occurs 80 times and small and
            // large payloads are mixed within one master.
            const size_t length = nameLengths[i % std::size(nameLengths)];
            if (length > 0)
                node->SetName((std::to_string(i) + std::string(length, 'a' + i % 26)).c_str());
            float matrix[16];
            for (int k = 0; k < 16; ++k)
                matrix[k] = static_cast<float>(i * 16 + k) * 0.25f;
            node->SetMatrix(matrix);
            holder->AddChild(node);
        }
        world.AddNode(holder);
    };
    // Lists the name and matrix of each scene node below the holder. Other nodes are passed over,
    // because a master stays among the children when streams were used and would make the two
    // lists differ.
    auto children = [](CWorldContainer &world) {
        std::vector<std::pair<std::string, std::vector<float>>> read;
        CSceneNode *holder = world.FindNode("holder");
        for (CChunkNode *node = holder ? holder->GetFirstChild() : nullptr; node;
             node = node->GetNextSibling()) {
            auto *scene = dynamic_cast<CSceneNode *>(node);
            if (!scene)
                continue;
            float matrix[16];
            scene->GetMatrix(matrix);
            read.emplace_back(scene->GetName(), std::vector<float>(matrix, matrix + 16));
        }
        return read;
    };
    SMTempFolder folder;
    std::vector<std::pair<std::string, std::vector<float>>> read[2];
    // Zero streams writes the children as plain records and serves as the reference; three streams
    // sends them through a master.
    for (const int32_t streams : {0, 3}) {
        const std::string path = folder.File(std::to_string(streams) + ".zo");
        {
            CWorldContainer world;
            fill(world, streams);
            ASSERT_TRUE(world.SaveWorld(path));
        }
        CWorldContainer copy;
        ASSERT_TRUE(copy.LoadWorld(path));
        // The index is 0 for records and 1 for streams.
        read[streams != 0] = children(copy);
    }
    // The count is checked first, since two empty lists would compare equal if the holder had been
    // lost in both files.
    ASSERT_EQ(read[0].size(), 400u);
    EXPECT_EQ(read[1], read[0]);
}

// Runs the same save and load for three image classes that take their payload in different ways,
// and requires the pixels that the written nodes themselves showed.
TEST(MasterNode, ImagesOfEveryKindCarriedAsStreamsReadBackAsWritten)
{
    // Wavelet and 24-bit images take their payload piece by piece as the
    // packets arrive; palette images take none and are read whole at the end.
    struct Kind
    {
        const char *Name;
        std::function<CTextureNode *(const char *, uint32_t, uint32_t, const uint8_t *)> Make;
    };
    const Kind kinds[] = {
        {"wavelet",
         [](const char *name, uint32_t w, uint32_t h, const uint8_t *p) -> CTextureNode * {
             return new CWaveletImageNode(name, w, h, p, 80);
         }},
        {"24-bit",
         [](const char *name, uint32_t w, uint32_t h, const uint8_t *p) -> CTextureNode * {
             return new CRgbImageNode(name, w, h, p);
         }},
        {"palette",
         [](const char *name, uint32_t w, uint32_t h, const uint8_t *p) -> CTextureNode * {
             return new CPaletteImageNode(name, w, h, p);
         }},
    };
    const uint32_t sizes[][2] = {{90, 70}, {33, 17}, {64, 64}};
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.Name);
        SMTempFolder folder;
        const std::string path = folder.File("carried.zo");
        std::map<std::string, std::vector<uint8_t>> written;
        {
            CWorldContainer world;
            for (int i = 0; i < 3; ++i) {
                const std::vector<uint8_t> pixels = TestPixels(sizes[i][0], sizes[i][1], false);
                CTextureNode *image =
                    kind.Make(std::to_string(i).c_str(), sizes[i][0], sizes[i][1], pixels.data());
                world.AddTexture(image);
                // The reference is taken from the node and not from the input picture, because the
                // wavelet and palette forms may change the pixels when they are built.
                written[image->GetName()].assign(image->GetPixels(), image->GetPixels() + pixels.size());
            }
            world.GetTextureContainer()->SetStreamCount(2);
            ASSERT_TRUE(world.SaveWorld(path));
        }
        CWorldContainer copy;
        ASSERT_TRUE(copy.LoadWorld(path));
        ASSERT_NE(copy.GetTextureContainer(), nullptr);
        std::map<std::string, std::vector<uint8_t>> read;
        for (CChunkNode *node = copy.GetTextureContainer()->GetFirstChild(); node;
             node = node->GetNextSibling())
            if (auto *image = dynamic_cast<CTextureNode *>(node)) {
                ASSERT_NE(image->GetPixels(), nullptr) << image->GetName();
                read[image->GetName()].assign(image->GetPixels(),
                                              image->GetPixels() +
                                                  size_t(image->GetWidth()) * image->GetHeight() * 4);
            }
        // Comparing whole maps also catches an image that is absent, extra or renamed, not only
        // one with wrong pixels.
        EXPECT_EQ(read, written);
    }
}

namespace {

// Gives the tags of the direct children as text, in tree order, so that an expected list can be
// written as plain strings. A null node gives an empty list.
std::vector<std::string> ChildTags(const CChunkNode *node)
{
    std::vector<std::string> tags;
    for (const CChunkNode *child = node ? node->GetFirstChild() : nullptr; child;
         child = child->GetNextSibling()) {
        uint8_t tag[4];
        PutU32LE(tag, child->GetTag());
        tags.emplace_back(tag, tag + 4);
    }
    return tags;
}

} // namespace

TEST(MasterNode, DamagedMastersReadToTheEndAndLeaveTheTreeWhole)
{
    // Records: 1 the object container, 2 the master below it; the carried
    // nodes take the ids from 3 in the order their headers arrive and join
    // the tree before the master itself. An object container with an empty
    // payload cannot be read; a marker reads from anything.
    constexpr uint32_t scene = 1, firstCarried = 3;
    // The array parameter accepts just four letters and their terminator, so a tag of the wrong
    // length does not compile. The result is a bare record header without payload.
    auto header = [](const char(&tag)[5], uint32_t parent) {
        return std::vector<uint8_t>(NodeRecord(tag, parent));
    };
    std::vector<uint8_t> sceneName;
    PutString(sceneName, "scene");
    struct Case
    {
        const char *Name;
        // A function rather than finished bytes, so that the large cases are built only when their
        // turn comes.
        std::function<std::vector<std::vector<uint8_t>>()> Records;
        std::vector<std::string> SceneChildren;
    };
    const Case cases[] = {
        {"a failed parent slot with a child in a later slot",
         [&] {
             CMasterPackets master(2);
             // Slot 0 becomes id 3 and slot 1, placed below it, id 4. Slot 0 ends first and fails,
             // so its child has to go while slot 1 is still open.
             master.Packet(0, header("OBJ ", scene));
             master.Packet(1, header("MAGN", firstCarried));
             master.End(0);
             master.End(1);
             // A record below the child of the failed slot, then one that reads.
             return std::vector<std::vector<uint8_t>>{
                 NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", scene, master.Bytes),
                 NodeRecord("MAGN", firstCarried + 1), NodeRecord("MAGN", scene)};
         },
         {"MSTR", "MAGN"}},
        {"a chain of failed slots, each the parent of the next",
         [&] {
             constexpr uint32_t links = 1000;
             CMasterPackets master(links);
             for (uint32_t i = 0; i < links; ++i)
                 master.Packet(i, header("OBJ ", i == 0 ? scene : firstCarried + i - 1));
             for (uint32_t i = 0; i < links; ++i)
                 master.End(i);
             return std::vector<std::vector<uint8_t>>{
                 NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", scene, master.Bytes),
                 NodeRecord("MAGN", firstCarried + links - 1), NodeRecord("MAGN", scene)};
         },
         {"MSTR", "MAGN"}},
        {"a failed slot read after its children",
         [&] {
             // Slot 1's header comes first: its node is the parent of the
             // nodes of slots 0 and 2, which read before it fails.
             CMasterPackets master(3);
             // Ids follow arrival and not slot numbers: slot 1 gets 3, slot 0 gets 4 and slot 2
             // gets 5. The later record for id 5 therefore aims at the deepest node.
             master.Packet(1, header("OBJ ", scene));
             master.Packet(0, header("MAGN", firstCarried));
             master.Packet(2, header("MAGN", firstCarried + 1));
             for (uint32_t i = 0; i < 3; ++i)
                 master.End(i);
             return std::vector<std::vector<uint8_t>>{
                 NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", scene, master.Bytes),
                 NodeRecord("MAGN", firstCarried + 2), NodeRecord("MAGN", scene)};
         },
         {"MSTR", "MAGN"}},
        {"a chain of slots deeper than records may nest",
         [&] {
             constexpr uint32_t links = 1000;
             CMasterPackets master(links);
             // No slot gets an end packet; the master's payload simply stops. The first marker
             // still joins the scene, ahead of the master, and the depth check below confirms that
             // the chain was not kept at full length.
             for (uint32_t i = 0; i < links; ++i)
                 master.Packet(i, header("MAGN", i == 0 ? scene : firstCarried + i - 1));
             return std::vector<std::vector<uint8_t>>{NodeRecord("OBJ ", 0, sceneName),
                                                      NodeRecord("MSTR", scene, master.Bytes)};
         },
         {"MAGN", "MSTR"}},
        {"a carried object container that takes the place of another",
         [&] {
             // The master stands at the top (id 1); the container of slot 1
             // joins the world after that of slot 0, which the world then
             // deletes, while slot 0's payload is still to come.
             std::vector<uint8_t> named = NodeRecord("OBJ ", 0, sceneName);
             CMasterPackets master(2);
             // The first 14 bytes are the 13-byte header and a single payload byte, so slot 0 is
             // open and unfinished when slot 1's container arrives.
             master.Packet(0, std::vector<uint8_t>(named.begin(), named.begin() + 14));
             master.Packet(1, named);
             master.Packet(0, std::vector<uint8_t>(named.begin() + 14, named.end()));
             master.End(0);
             master.End(1);
             return std::vector<std::vector<uint8_t>>{NodeRecord("MSTR", 0, master.Bytes),
                                                      NodeRecord("MAGN", 2), NodeRecord("MAGN", 3)};
         },
         {"MAGN"}},
        {"a carried texture container that numbers itself anew and fails",
         [&] {
             // The container reads its list, which numbers it anew, then
             // fails on the rest: it must not stay the world's container nor
             // keep its id.
             std::vector<uint8_t> list;
             PutTag(list, "MAGN");
             PutU32(list, 100);
             CMasterPackets master(1);
             master.Packet(0, NodeRecord("TXTR", 0, list));
             master.End(0);
             return std::vector<std::vector<uint8_t>>{
                 NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", scene, master.Bytes),
                 NodeRecord("MAGN", firstCarried), NodeRecord("MAGN", scene)};
         },
         {"MSTR", "MAGN"}},
        {"a million empty packets",
         [&] {
             constexpr uint32_t slots = 1000000;
             CMasterPackets master(slots);
             for (uint32_t i = 0; i < slots; ++i)
                 master.End(i);
             // This header comes after the last slot's own empty packet and is still expected to
             // be taken. An empty packet before the header must therefore not close the slot.
             master.Packet(slots - 1, header("MAGN", scene));
             return std::vector<std::vector<uint8_t>>{NodeRecord("OBJ ", 0, sceneName),
                                                      NodeRecord("MSTR", scene, master.Bytes)};
         },
         {"MAGN", "MSTR"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMTempFolder folder;
        const std::string path = folder.File("damaged.zo");
        WriteWorldFile(path, c.Records());
        CWorldContainer world;
        // A carried node that cannot be read costs only itself and what hangs below it; the load
        // as a whole succeeds.
        ASSERT_TRUE(world.LoadWorld(path));
        EXPECT_LE(ExpectWholeTree(world), ZMODEL_MAX_NESTING_DEPTH);
        // The exact list shows both that the failed nodes are gone and that records after the
        // master still find their parent.
        EXPECT_EQ(ChildTags(world.GetObjectContainer()), c.SceneChildren);
        for (CChunkNode *container : {world.GetObjectContainer(), world.GetTextureContainer()}) {
            if (container) {
                // A container the world still points to must be its own child, not one that was
                // taken out of the tree.
                EXPECT_EQ(container->GetParent(), &world);
            }
        }
        world.Tick();
    }
}

TEST(MasterNode, RefusedSlotHeadersTakeTheirIds)
{
    // Records: 1 the object container, 2 the master below it; slot 0 is
    // refused and slot 1 carries a marker, so they are ids 3 and 4, and the
    // records after the master are 5 on. A record below the refused slot
    // finds no parent; one below the marker joins it.
    constexpr uint32_t scene = 1, refused = 3, carried = 4;
    auto withLength = [](uint32_t length) {
        std::vector<uint8_t> header = NodeRecord("MAGN", scene);
        // The length follows the four tag bytes of the record header.
        PutU32LE(&header[4], length);
        return header;
    };
    std::vector<uint8_t> packed = NodeRecord("MAGN", scene);
    // Byte 12, the last of the header, holds the pack method.
    packed[12] = 4;
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Header;
    };
    const Case cases[] = {
        {"a nested master", NodeRecord("MSTR", scene)},
        {"a pack method above 3", packed},
        {"a length below 5", withLength(4)},
        {"a length past what a payload may hold", withLength(0xFFFFFFFFu)},
    };
    std::vector<uint8_t> sceneName;
    PutString(sceneName, "scene");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        CMasterPackets master(2);
        master.Packet(0, c.Header);
        // Slot 1 is sound and shows that the reader carries on after refusing slot 0.
        master.Packet(1, NodeRecord("MAGN", scene));
        master.End(0);
        master.End(1);
        SMTempFolder folder;
        const std::string path = folder.File("refused.zo");
        WriteWorldFile(path,
                       {NodeRecord("OBJ ", 0, sceneName), NodeRecord("MSTR", scene, master.Bytes),
                        NodeRecord("MAGN", refused), NodeRecord("MAGN", carried), NodeRecord("MAGN", scene)});
        CWorldContainer world;
        ASSERT_TRUE(world.LoadWorld(path));
        ExpectWholeTree(world);
        // The id is used up but belongs to no node, so the record that names it as parent is
        // dropped.
        EXPECT_EQ(world.GetById(refused), nullptr);
        const CChunkNode *objects = world.GetObjectContainer();
        ASSERT_NE(objects, nullptr);
        // In order: the marker carried by slot 1, the master itself, and the record written
        // directly below the container.
        EXPECT_EQ(ChildTags(objects), (std::vector<std::string>{"MAGN", "MSTR", "MAGN"}));
        // The marker is id 4 and not 3, which proves that the refused header took a number.
        // Otherwise all later ids would shift and records would join the wrong parents.
        EXPECT_EQ(world.GetById(carried), objects->GetFirstChild());
        EXPECT_EQ(ChildTags(objects->GetFirstChild()), std::vector<std::string>{"MAGN"});
    }
}

TEST(World, NoRecordJoinsANodeTheWorldDeletedWhileReading)
{
    // A second object container takes the place of the first, which the
    // world deletes with its attachment; a record below that attachment
    // comes later and must find no node of that id.
    std::vector<uint8_t> name;
    PutString(name, "scene");
    std::vector<uint8_t> attachment = NodeRecord("MAGN", 1);
    // Marks the record as an attachment of its parent, in the same byte that holds the pack
    // method.
    attachment[12] = ZMODEL_RECORD_ATTACHMENT;
    SMTempFolder folder;
    const std::string path = folder.File("two containers.zo");
    // The ids are 1 for the first container, 2 for its attachment and 3 for the second container.
    // The record below 2 has to be dropped and the one below 3 joins, so a single marker remains.
    WriteWorldFile(path, {NodeRecord("OBJ ", 0, name), attachment, NodeRecord("OBJ ", 0, name),
                          NodeRecord("MAGN", 2), NodeRecord("MAGN", 3)});
    CWorldContainer world;
    ASSERT_TRUE(world.LoadWorld(path));
    ExpectWholeTree(world);
    EXPECT_EQ(ChildTags(world.GetObjectContainer()), std::vector<std::string>{"MAGN"});
}

TEST(ContainerNodes, HeaderAndObjectContainerBytes)
{
    CHeaderNode header;
    header.SetName("A");
    // A null text is refused, and the expected bytes below have nothing in the author's place.
    EXPECT_FALSE(header.SetAuthor(nullptr));
    // The payload starts with 16 bytes of fixed fields, all zero as nothing was set. The name "A"
    // adds 5 bytes and the six zero fields 24, for 45 in all.
    std::vector<uint8_t> expected(16, 0);
    PutString(expected, "A");
    for (int i = 0; i < 3; ++i)
        PutU32(expected, 0);
    PutU32(expected, 0);
    PutU32(expected, 0);
    PutU32(expected, 0);
    EXPECT_EQ(PayloadOf(header), expected);
    CHeaderNode copy;
    EXPECT_TRUE(ReadPayload(copy, expected));
    EXPECT_EQ(copy.GetName(), "A");
    // Without the node count and the last text the header still reads.
    EXPECT_TRUE(ReadPayload(copy, std::vector<uint8_t>(expected.begin(), expected.end() - 8)));
    // One byte less, 36 of 45, cuts into a field that the reader requires, so this is where
    // acceptance ends.
    EXPECT_FALSE(ReadPayload(copy, std::vector<uint8_t>(expected.begin(), expected.end() - 9)));

    CObjectContainer objects;
    objects.SetName("Scene");
    // A text is stored as a 32-bit length, lowest byte first, followed by its characters without a
    // terminator.
    EXPECT_EQ(PayloadOf(objects), (std::vector<uint8_t>{5, 0, 0, 0, 'S', 'c', 'e', 'n', 'e'}));
    EXPECT_EQ(CMagnNode().GetWritePriority(), 250);
    // This container belongs to no world, so the smart pointer frees it. Without children it
    // writes no bytes at all, not even a count.
    EXPECT_EQ(PayloadOf(*std::unique_ptr<CChunkNode>(CreateTextureContainer())), std::vector<uint8_t>{});
}
