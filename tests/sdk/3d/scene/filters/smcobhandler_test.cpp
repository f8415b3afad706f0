/*
 * Checks the Caligari handler on files built byte by byte, on its own exports and with assimp.
 * CobBytes writes the header, chunks and closing chunk, and Frame, Mesh and Material produce chunk
 * contents on top of it; Import and Export pass the bytes through a memory stream, so most tests
 * need no disk. The rest use a temporary folder, and the assimp test needs its command line tool.
 * Chunks refer to each other by number: a material names its mesh as parent, and a face names a
 * material by the number inside that material's chunk. A failed import must leave the scene as it
 * was.
 */
#include "smcobhandler.h"

#include "smassimpjudge.h"
#include "smcobfile.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace smassimpjudge;

namespace {

// Little-endian bytes of a hand-built Caligari file.
struct CobBytes
{
    std::vector<uint8_t> Data;

    // Appends one byte. Each method returns the object itself, so a whole file can be written as
    // one chain of calls in the order of its bytes.
    CobBytes &U8(uint8_t v)
    {
        Data.push_back(v);
        return *this;
    }
    // Goes through the unsigned type, so negative values split cleanly: -5 becomes FB FF.
    CobBytes &I16(int16_t v) { return U8(uint8_t(uint16_t(v))).U8(uint8_t(uint16_t(v) >> 8)); }
    CobBytes &I32(int32_t v)
    {
        uint32_t u = uint32_t(v);
        return U8(uint8_t(u)).U8(uint8_t(u >> 8)).U8(uint8_t(u >> 16)).U8(uint8_t(u >> 24));
    }
    CobBytes &F32(float f)
    {
        uint32_t u;
        // Copies the float's bits, which then go out like any 32-bit integer.
        std::memcpy(&u, &f, 4);
        return I32(int32_t(u));
    }
    CobBytes &Text(const std::string &text)
    {
        Data.insert(Data.end(), text.begin(), text.end());
        return *this;
    }
    // A 16-bit length followed by the characters, without a terminating zero.
    CobBytes &String(const std::string &text) { return I16(int16_t(text.size())).Text(text); }
    // Adds up to 32 bytes: 9 for the word and its space, 6 for the version, 1 for the format, 2
    // for the byte order, 13 spaces and a line end. The parameters let a test spoil one field
    // while the length stays right.
    CobBytes &Header(const std::string &version = "V00.01", char format = 'B',
                     const std::string &order = "LH")
    {
        return Text("Caligari " + version).U8(uint8_t(format)).Text(order + std::string(13, ' ') + "\n");
    }
    CobBytes &Chunk(const std::string &type, int32_t id, int32_t parent, const CobBytes &data)
    {
        // The chunk header has 20 bytes: type 4, two 16-bit numbers, then id, parent and size with
        // 4 each. The size counts the data alone.
        Text(type).I16(0).I16(2).I32(id).I32(parent).I32(int32_t(data.Data.size()));
        Data.insert(Data.end(), data.Data.begin(), data.Data.end());
        return *this;
    }
    // The closing chunk has the same 20-byte header and no data. A file without it is refused as
    // incomplete.
    CobBytes &End() { return Text("END ").I16(1).I16(0).I32(100).I32(0).I32(0); }
};

// Name, local axes and a position matrix that moves points by (10, 20, 30).
CobBytes Frame(const std::string &name, int16_t duplicate)
{
    CobBytes b;
    // The duplicate number stands before the name; the import appends it, so "Cube" with 0 becomes
    // "Cube0".
    b.I16(duplicate).String(name);
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f})
        b.F32(f);
    // Three rows of four, the last number of each row being the shift along that axis.
    for (float f : {1.f, 0.f, 0.f, 10.f, 0.f, 1.f, 0.f, 20.f, 0.f, 0.f, 1.f, 30.f})
        b.F32(f);
    return b;
}

// One face record. The flag 0x08 marks a hole, which is written without a material number, so
// Material has no effect there. Each corner pairs a vertex index with a texture pair index.
struct Face
{
    uint8_t Flags;
    int16_t Material;
    std::vector<std::pair<int32_t, int32_t>> Corners;
};

// A mesh of five vertices and two texture pairs.
CobBytes Mesh(const std::string &name, int16_t duplicate, const std::vector<Face> &faces)
{
    CobBytes b = Frame(name, duplicate);
    b.I32(5);
    // Vertex i is (i, 2i, 3i), so all three coordinates differ and an exchange of axes shows:
    // vertex 1 is (1, 2, 3).
    for (int i = 0; i < 5; i++)
        b.F32(float(i)).F32(float(2 * i)).F32(float(3 * i));
    // Two texture pairs, so 0 and 1 are the valid indices, as 0 to 4 are for vertices.
    b.I32(2).F32(0.25f).F32(0.75f).F32(0.5f).F32(0.125f);
    b.I32(int32_t(faces.size()));
    for (const Face &face : faces) {
        b.U8(face.Flags).I16(int16_t(face.Corners.size()));
        // Leaving the number out for holes matters: a reader that expects it would take every
        // later field two bytes off.
        if ((face.Flags & 0x08) == 0)
            b.I16(face.Material);
        for (auto [vertex, uv] : face.Corners)
            b.I32(vertex).I32(uv);
    }
    return b;
}

// Without a texture the content is 2 + 3 + 8 * 4 = 37 bytes. The floats start with red, green and
// blue, then opacity 0.75, ambient 0.5 and specular 0.25. A texture adds a marked block with its
// name, two offsets and two repeats; the v values are fixed at 0 and 1.
CobBytes Material(int16_t number, const std::string &texture = "", float urepeat = 1, float uoffset = 0)
{
    CobBytes b;
    b.I16(number).U8('p').U8('f').U8(30);
    b.F32(0.5f).F32(0.25f).F32(1.0f).F32(0.75f).F32(0.5f).F32(0.25f).F32(20).F32(1);
    if (!texture.empty()) {
        b.Text("t:").U8(1).String(texture).F32(uoffset).F32(0).F32(urepeat).F32(1);
    }
    return b;
}

SMMemoryStream *StreamOf(const std::vector<uint8_t> &bytes, SMMemoryStream &stream)
{
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
    // Writing leaves the position at the end; the reader has to start at the first byte.
    stream.FPosition = 0;
    return &stream;
}

// The file name is not opened. It supplies the folder in which the import places texture files.
int Import(const std::vector<uint8_t> &bytes, SMScene &scene, const char *fileName = "/models/in.cob")
{
    SMMemoryStream stream;
    return SMCOBHandler::ImportFromStream(StreamOf(bytes, stream), fileName, &scene);
}

std::vector<uint8_t> Export(SMScene &scene)
{
    SMMemoryStream stream;
    EXPECT_EQ(SMCOBHandler::ExportToStream(&stream, &scene), SM_OK);
    // Copies the bytes out, because the stream and its memory end with this function.
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// A valid file with every feature the import uses.
CobBytes RichFile()
{
    // One face for each rule: a plain triangle, a face with too many corners, a hole, and a
    // triangle whose material 9 belongs to another mesh.
    std::vector<Face> faces = {
        {0, 7, {{0, 0}, {1, 1}, {2, 0}}},
        {0, 3, {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}}},
        {0x08, 0, {{0, 0}, {1, 1}, {2, 1}}},
        {0, 9, {{4, 1}, {3, 0}, {2, 1}}},
    };
    CobBytes file;
    // The mesh has id 50 and stands between its materials, so the import cannot settle materials
    // before it has seen the whole file. Number 7 occurs twice under this mesh, and number 9 only
    // under parent 60.
    file.Header()
        .Chunk("Mat1", 1, 50, Material(7))
        .Chunk("Mat1", 2, 50, Material(3, "C:\\maps\\skin.jpg", 2, 0.5f))
        .Chunk("Mat1", 3, 60, Material(9))
        .Chunk("Chan", 4, 50, CobBytes().I32(1).I32(2))
        .Chunk("PolH", 50, 0, Mesh("Cube", 0, faces))
        .Chunk("Mat1", 5, 50, Material(7))
        .End();
    return file;
}

TEST(COBHandler, DescribesItself)
{
    SMCOBHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 2);
    EXPECT_STREQ(handler.GetExtension(0), ".cob");
    EXPECT_STREQ(handler.GetExtension(1), ".scn");
    EXPECT_STREQ(handler.GetDescription(), "Caligari Object/Scene");
    EXPECT_EQ(handler.GetCapabilities(), 7u);
    EXPECT_EQ(SMString(handler.GetFilterEntry()), "Caligari Object/Scene (*.cob;*.scn)");
}

TEST(COBHandler, ImportsMeshesMaterialsAndTextures)
{
    SMScene scene;
    ASSERT_EQ(Import(RichFile().Data, scene), SM_OK);

    // Each material chunk gives a material, in file order, even one that is repeated or that no
    // face uses. The second number 7 is therefore index 3.
    ASSERT_EQ(scene.GetMaterialCount(), 4);
    SMMaterial *seven = scene.GetMaterial(0);
    EXPECT_EQ(seven->GetName(), "7");
    EXPECT_FLOAT_EQ(seven->GetDiffuse()[1], 0.25f);
    // Ambient and specular are the colour times their factor: blue 1.0 * 0.5, and below red 0.5 *
    // 0.25.
    EXPECT_FLOAT_EQ(seven->GetAmbient()[2], 1.0f * 0.5f);
    EXPECT_FLOAT_EQ(seven->GetSpecular()[0], 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(seven->GetOpacity(), 0.75f);
    SMMaterial *three = scene.GetMaterial(1);
    // The chunk's red is 0.5, but a textured material comes in with diffuse 1.
    EXPECT_FLOAT_EQ(three->GetDiffuse()[0], 1.0f);
    ASSERT_NE(three->GetTexture(), nullptr);
    EXPECT_EQ(three->GetTexture()->GetName(), "Texture_1");
    // The stored path has a drive and backslashes. Only its last part is kept and joined to the
    // folder of the imported file.
    EXPECT_EQ(three->GetTexture()->GetFileName(), "/models/skin.jpg");
    EXPECT_EQ(scene.GetTextureCount(), 1);

    ASSERT_EQ(scene.GetMeshCount(), 1);
    SMPolygonMesh *mesh = scene.GetMesh(0);
    EXPECT_EQ(mesh->GetName(), "Cube0");
    ASSERT_EQ(mesh->GetVertexCount(), 5);
    // File (1, 2, 3) moved by (10, 20, 30) is (11, 22, 33): second and third exchange.
    EXPECT_FLOAT_EQ(mesh->GetVertex(1).x, 11);
    EXPECT_FLOAT_EQ(mesh->GetVertex(1).y, 33);
    EXPECT_FLOAT_EQ(mesh->GetVertex(1).z, 22);

    // The hole is skipped; the five-corner face keeps its first four.
    ASSERT_EQ(mesh->GetPolygonCount(), 3);
    SMPolygon *quad = mesh->GetPolygon(1);
    ASSERT_EQ(quad->GetCornerCount(), 4);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(quad->GetVertexIndex(c), c);
    // The last chunk of the mesh with the number wins; the chunk of another
    // mesh is not taken.
    EXPECT_EQ(mesh->GetPolygon(0)->GetMaterial(0), scene.GetMaterial(3));
    EXPECT_EQ(quad->GetMaterial(0), three);
    EXPECT_EQ(mesh->GetPolygon(2)->GetMaterial(0), nullptr);

    // Plain pairs give (u, -v); mapped ones U = u * urepeat - uoffset, V = -v * vrepeat + voffset.
    EXPECT_FLOAT_EQ(mesh->GetPolygon(0)->GetUV(1, 0)->u, 0.5f);
    EXPECT_FLOAT_EQ(mesh->GetPolygon(0)->GetUV(1, 0)->v, -0.125f);
    // The material repeats u twice and shifts it by 0.5, so 0.25 * 2 - 0.5 = 0. The v factors are
    // 1 and 0, which leaves the plain negation.
    EXPECT_FLOAT_EQ(quad->GetUV(0, 0)->u, 0.25f * 2 - 0.5f);
    EXPECT_FLOAT_EQ(quad->GetUV(0, 0)->v, -0.75f);
}

TEST(COBHandler, SharesTexturesWithTheSameFile)
{
    CobBytes file;
    // The folder in a stored name is dropped, so the first two materials end up with the same file
    // and must share one texture object.
    file.Header()
        .Chunk("Mat1", 1, 0, Material(1, "skin.jpg"))
        .Chunk("Mat1", 2, 0, Material(2, "other/skin.jpg"))
        .Chunk("Mat1", 3, 0, Material(3, "eyes.jpg"))
        .End();
    SMScene scene;
    ASSERT_EQ(Import(file.Data, scene), SM_OK);
    EXPECT_EQ(scene.GetTextureCount(), 2);
    EXPECT_EQ(scene.GetMaterial(0)->GetTexture(), scene.GetMaterial(1)->GetTexture());
    // The number counts textures, not materials: the third material brings the second texture.
    EXPECT_EQ(scene.GetTexture(1)->GetName(), "Texture_2");
}

TEST(COBHandler, SkipsUnknownChunksAndTrailingData)
{
    CobBytes mesh = Mesh("Box", 2, {{0, 0, {{0, 0}, {1, 0}, {2, 0}}}});
    // Eight bytes after the faces, counted in the chunk's size. The reader has to find the next
    // chunk by that size and not by where its parsing stopped.
    mesh.I32(12345).I32(678);
    CobBytes file;
    file.Header()
        .Chunk("Chan", 1, 0, CobBytes().Text("anything at all"))
        .Chunk("Grou", 2, 0, Frame("Group", 0))
        .Chunk("Skin", 3, 0, CobBytes().String("skin").I32(2).I32(4).I32(5))
        .Chunk("PolH", 4, 2, mesh)
        .Chunk("Zzzz", 5, 0, CobBytes())
        .End();
    SMScene scene;
    ASSERT_EQ(Import(file.Data, scene), SM_OK);
    ASSERT_EQ(scene.GetMeshCount(), 1);
    EXPECT_EQ(scene.GetMesh(0)->GetName(), "Box2");
    EXPECT_EQ(scene.GetMesh(0)->GetPolygonCount(), 1);
}

// Damaged and unsupported files: the result and an untouched scene.
TEST(COBHandler, RefusesBadFilesLeavingTheSceneAlone)
{
    // Wraps faces into an otherwise valid file, so the face is the one thing that can be refused.
    auto withFaces = [](const std::vector<Face> &faces) {
        return CobBytes().Header().Chunk("PolH", 1, 0, Mesh("M", 0, faces)).End().Data;
    };
    CobBytes longName = CobBytes().Header();
    // The content ends after the frame, but the name comes first and is refused before the missing
    // geometry matters.
    longName.Chunk("PolH", 1, 0, Frame(std::string(256, 'n'), 0)).End();
    std::vector<std::pair<int32_t, int32_t>> manyCorners(257, {0, 0});
    CobBytes negative = Frame("M", 0);
    negative.I32(-1);
    CobBytes huge = Frame("M", 0);
    // At twelve bytes each, this many vertices need 3221225472 bytes, beyond a signed 32-bit size.
    // The count must be held against the data that is there; the expected result is a read error,
    // not a corrupt file.
    huge.I32(0x10000000);
    CobBytes negativeString = Material(1);
    negativeString.Text("t:").U8(1).I16(-5);

    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Result;
    };
    // The index cases sit right at the border: vertex 5 of five and texture pair 2 of two are the
    // first invalid ones. Damage in the content is reported as corrupt, missing bytes as a read
    // error, and a known header with a variant the import does not handle as unsupported.
    const Case cases[] = {
        {"ascii", CobBytes().Header("V00.01", 'A').End().Data, SM_ERROR_UNSUPPORTED},
        {"other version", CobBytes().Header("V00.02").End().Data, SM_ERROR_NOT_RECOGNISED},
        {"not caligari", CobBytes().Text(std::string(32, 'x')).Data, SM_ERROR_NOT_RECOGNISED},
        {"byte order", CobBytes().Header("V00.01", 'B', "HL").End().Data, SM_ERROR_UNSUPPORTED},
        {"format byte", CobBytes().Header("V00.01", 'X').End().Data, SM_ERROR_UNSUPPORTED},
        {"short header", CobBytes().Text("Caligari V00.01B").Data, SM_ERROR_READ},
        {"empty", {}, SM_ERROR_READ},
        {"no end", CobBytes().Header().Chunk("Mat1", 1, 0, Material(1)).Data, SM_ERROR_READ},
        {"name of 256", longName.Data, SM_ERROR_CORRUPT},
        {"257 corners", withFaces({{0, 0, manyCorners}}), SM_ERROR_CORRUPT},
        {"vertex index", withFaces({{0, 0, {{0, 0}, {5, 0}, {1, 0}}}}), SM_ERROR_CORRUPT},
        {"negative vertex", withFaces({{0, 0, {{0, 0}, {-1, 0}, {1, 0}}}}), SM_ERROR_CORRUPT},
        {"uv index", withFaces({{0, 0, {{0, 0}, {1, 2}, {2, 0}}}}), SM_ERROR_CORRUPT},
        {"negative count", CobBytes().Header().Chunk("PolH", 1, 0, negative).End().Data, SM_ERROR_CORRUPT},
        {"huge count", CobBytes().Header().Chunk("PolH", 1, 0, huge).End().Data, SM_ERROR_READ},
        {"negative string", CobBytes().Header().Chunk("Mat1", 1, 0, negativeString).End().Data,
         SM_ERROR_CORRUPT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMScene scene;
        // An object already in the scene, which must be the only one left after each refusal.
        SMMaterial *kept = new SMMaterial(&scene);
        EXPECT_EQ(Import(c.Bytes, scene), c.Result);
        ASSERT_EQ(scene.GetChunkCount(), 1);
        EXPECT_EQ(scene.GetChunk(0), kept);
    }

    // A chunk claiming a negative size must not send the reader backwards.
    CobBytes backwards = CobBytes().Header();
    // Written by hand because Chunk takes the size from its data and could not state a negative
    // one.
    backwards.Text("Chan").I16(0).I16(0).I32(1).I32(0).I32(-40).End();
    SMScene scene;
    EXPECT_EQ(Import(backwards.Data, scene), SM_ERROR_CORRUPT);
}

TEST(COBHandler, IdentifiesByHeader)
{
    SMTempFolder folder;
    SMCOBHandler handler;
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        int Identify;
        int Load;
    };
    const Case cases[] = {
        {"binary", CobBytes().Header().End().Data, SM_OK, SM_OK},
        {"ascii", CobBytes().Header("V00.01", 'A').End().Data, SM_OK, SM_ERROR_UNSUPPORTED},
        {"other version", CobBytes().Header("V01.00").End().Data, SM_ERROR_NOT_RECOGNISED,
         SM_ERROR_NOT_RECOGNISED},
        {"short", CobBytes().Text("Caligari").Data, SM_ERROR_READ, SM_ERROR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The same path is written anew for each case, so the results come from the content and
        // not from the name.
        std::string path = folder.File("file.cob");
        ASSERT_TRUE(SMWriteWholeFile(path, c.Bytes));
        EXPECT_EQ(handler.IdentifyFile(path.c_str()), c.Identify);
        SMScene scene;
        EXPECT_EQ(handler.LoadFromFile(path.c_str(), &scene), c.Load);
    }
    SMScene scene;
    EXPECT_EQ(handler.IdentifyFile(folder.File("missing.cob").c_str()), SM_ERROR_OPEN);
    EXPECT_EQ(handler.LoadFromFile(folder.File("missing.cob").c_str(), &scene), SM_ERROR_OPEN);
}

// Two meshes: one with a plain and a textured material, one with a third.
void BuildScene(SMScene &scene)
{
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Skin");
    texture->SetFileName("/maps/skin.jpg");
    SMMaterial *red = new SMMaterial(&scene);
    red->SetName("Red");
    red->SetDiffuse(1, 0, 0);
    red->SetOpacity(0.5f);
    // The texture is made first because this constructor takes it.
    SMMaterial *skin = new SMMaterial(&scene, texture);
    skin->SetName("SkinMaterial");
    SMMaterial *blue = new SMMaterial(&scene);
    blue->SetName("Blue");
    blue->SetDiffuse(0, 0, 1);

    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Head");
    const float points[][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 2}};
    for (const auto &p : points)
        head->AddVertex(SMVector3(p[0], p[1], p[2]));
    SMPolygon *quad = head->AddQuad(0, 1, 2, 3);
    SMPolygon *triangle = head->AddTriangle(0, 4, 1);
    quad->SetMaterial(0, red);
    triangle->SetMaterial(0, skin);
    // The corners of the unit square, four distinct pairs for the quadrilateral.
    const SMUV uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 4; c++)
        quad->SetUV(c, 0, uvs[c]);
    // Pairs within the tolerance of the quad's are written once.
    triangle->SetUV(0, 0, {0.0001f, 0.0001f});
    triangle->SetUV(1, 0, {0.5f, 0.5f});
    triangle->SetUV(2, 0, {1, 0});

    SMPolygonMesh *hat = new SMPolygonMesh(&scene);
    hat->SetName("Hat");
    for (const auto &p : points)
        hat->AddVertex(SMVector3(p[0] + 5, p[1], p[2]));
    hat->AddTriangle(2, 3, 4)->SetMaterial(0, blue);
}

TEST(COBHandler, ExportImportsAsTheSameScene)
{
    SMScene scene;
    BuildScene(scene);
    std::vector<uint8_t> bytes = Export(scene);

    // The first half looks at the file's own chunks, the second half imports the same bytes into a
    // new scene.
    SMMemoryStream stream;
    SMCOBFile file;
    ASSERT_EQ(file.Read(StreamOf(bytes, stream)), SM_OK);
    // Two meshes first, then three materials; the closing chunk is not counted. The cast below
    // relies on a mesh being chunk 0.
    ASSERT_EQ(file.GetChunkCount(), 5);
    auto *head = static_cast<SMCOBPolygonalChunk *>(file.GetChunk(0));
    // Four pairs from the quadrilateral and (0.5, 0.5) from the triangle. The triangle's (0.0001,
    // 0.0001) falls together with (0, 0), and its (1, 0) is already there.
    EXPECT_EQ(head->GetUVCount(), 5);
    // Materials name a mesh that uses them.
    EXPECT_EQ(file.GetChunk(2)->FHeader.ParentID, head->FHeader.ID);
    EXPECT_EQ(file.GetChunk(3)->FHeader.ParentID, head->FHeader.ID);
    EXPECT_EQ(file.GetChunk(4)->FHeader.ParentID, file.GetChunk(1)->FHeader.ID);
    // The vertex (0, 0, 2) is written with the axes exchanged back.
    EXPECT_FLOAT_EQ(head->FVertices[4 * 3 + 1], 2);

    SMScene again;
    // The folder matters: the import places textures beside the file it reads, so only a name in
    // /maps gives back /maps/skin.jpg.
    ASSERT_EQ(Import(bytes, again, "/maps/copy.cob"), SM_OK);
    ASSERT_EQ(again.GetMeshCount(), 2);
    ASSERT_EQ(again.GetMaterialCount(), 3);
    EXPECT_EQ(again.GetMesh(1)->GetPolygon(0)->GetMaterial(0), again.GetMaterial(2));
    SMPolygonMesh *a = scene.GetMesh(0);
    SMPolygonMesh *b = again.GetMesh(0);
    // The name does not return unchanged: the import adds the duplicate number, 0 here.
    EXPECT_EQ(b->GetName(), "Head0");
    ASSERT_EQ(b->GetVertexCount(), a->GetVertexCount());
    for (int i = 0; i < a->GetVertexCount(); i++) {
        // Exact equality is right here, since the points are small whole numbers that a float
        // holds without rounding.
        EXPECT_EQ(b->GetVertex(i).x, a->GetVertex(i).x);
        EXPECT_EQ(b->GetVertex(i).y, a->GetVertex(i).y);
        EXPECT_EQ(b->GetVertex(i).z, a->GetVertex(i).z);
    }
    ASSERT_EQ(b->GetPolygonCount(), 2);
    for (int p = 0; p < 2; p++)
        for (int c = 0; c < a->GetPolygon(p)->GetCornerCount(); c++) {
            EXPECT_EQ(b->GetPolygon(p)->GetVertexIndex(c), a->GetPolygon(p)->GetVertexIndex(c));
            // Merged pairs come back as the one that was written, up to 0.0001 off in this scene,
            // so the comparison needs some room.
            EXPECT_NEAR(b->GetPolygon(p)->GetUV(c, 0)->u, a->GetPolygon(p)->GetUV(c, 0)->u, 0.001f);
            EXPECT_NEAR(b->GetPolygon(p)->GetUV(c, 0)->v, a->GetPolygon(p)->GetUV(c, 0)->v, 0.001f);
        }
    SMMaterial *red = b->GetPolygon(0)->GetMaterial(0);
    ASSERT_NE(red, nullptr);
    EXPECT_FLOAT_EQ(red->GetDiffuse()[0], 1);
    EXPECT_FLOAT_EQ(red->GetOpacity(), 0.5f);
    SMMaterial *skin = b->GetPolygon(1)->GetMaterial(0);
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(skin->GetTexture(), nullptr);
    EXPECT_EQ(skin->GetTexture()->GetFileName(), "/maps/skin.jpg");
}

TEST(COBHandler, SceneWithoutMeshesWritesMaterialsAndEnd)
{
    SMScene scene;
    // The scene keeps the material, so the pointer is not needed here.
    new SMMaterial(&scene);
    std::vector<uint8_t> bytes = Export(scene);
    SMMemoryStream stream;
    SMCOBFile file;
    ASSERT_EQ(file.Read(StreamOf(bytes, stream)), SM_OK);
    ASSERT_EQ(file.GetChunkCount(), 1);
    EXPECT_TRUE(file.GetChunk(0)->FHeader.IsType("Mat1"));
    // Header, one material chunk of 20 + 37 bytes, the closing chunk.
    EXPECT_EQ(bytes.size(), size_t(32 + 20 + 37 + 20));
    // With no mesh using the material there is no parent to name, and 0 is written.
    EXPECT_EQ(file.GetChunk(0)->FHeader.ParentID, 0);
    EXPECT_EQ(std::string(bytes.end() - 20, bytes.end() - 16), "END ");
}

TEST(COBHandler, FailedSaveReportsAndKeepsTheOldFile)
{
    SMTempFolder folder;
    SMScene scene;
    BuildScene(scene);
    SMCOBHandler handler;
    std::string path = folder.File("scene.cob");
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_OK);
    // The bytes of a successful save, to compare with after the failed one.
    std::vector<uint8_t> before = SMReadWholeFile(path);
    {
        // Leaves room for the old scene and 100 bytes more. The added mesh needs 12000 bytes for
        // its points alone, so writing starts and then runs out of space.
        SMFileSizeLimit limit(before.size() + 100);
        SMPolygonMesh *big = new SMPolygonMesh(&scene);
        for (int i = 0; i < 1000; i++)
            big->AddVertex(SMVector3(float(i), 0, 0));
        EXPECT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_ERROR_WRITE);
    }
    // The failure comes after data was written, so this holds only if the old file is not
    // overwritten until the new one is complete.
    EXPECT_EQ(SMReadWholeFile(path), before);
    // The limit ended with the block above, so the missing folder is the cause of this failure.
    EXPECT_EQ(handler.SaveToFile(folder.File("no/such/folder/x.cob").c_str(), &scene), SM_ERROR_CREATE);
}

TEST(COBHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    const std::vector<uint8_t> good = RichFile().Data;
    // Stops short of the full length. Any cut damages the closing chunk at the very end, so no
    // shortened file may be accepted, and none may leave a mesh or material behind.
    for (size_t length = 0; length < good.size(); length++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(length));
        SMScene scene;
        EXPECT_NE(Import(cut, scene), SM_OK) << length;
        EXPECT_EQ(scene.GetChunkCount(), 0);
    }
    for (size_t i = 0; i < good.size(); i++)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> damaged = good;
            damaged[i] ^= flip;
            SMScene scene;
            // A flipped byte may still give a loadable file, so success is allowed; a refusal must
            // leave the scene empty.
            if (Import(damaged, scene) != SM_OK) {
                EXPECT_EQ(scene.GetChunkCount(), 0);
            }
        }
}

TEST(COBHandler, AssimpReadsWhatWeWrite)
{
    SMTempFolder folder;
    SMScene scene;
    BuildScene(scene);
    std::string path = folder.File("scene.cob");
    SMCOBHandler handler;
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_OK);

    // assimp keeps one mesh per material and cuts quadrilaterals in two.
    std::string info;
    ASSERT_EQ(SMRunCommand("assimp info " + SMShellQuote(path) + " 2>&1", &info), 0) << info;
    // One mesh for each of Red, SkinMaterial and Blue. Vertices are 4 + 3 + 3 = 10 and faces 2 + 1
    // + 1 = 4. All faces have a material here, so assimp adds no default one.
    EXPECT_EQ(InfoValue(info, "Meshes"), "3") << info;
    EXPECT_EQ(InfoValue(info, "Vertices"), "10") << info;
    EXPECT_EQ(InfoValue(info, "Faces"), "4") << info;
    EXPECT_EQ(InfoValue(info, "Materials"), "3") << info;

    std::string obj = folder.File("scene.obj");
    std::string output;
    ASSERT_EQ(
        SMRunCommand("assimp export " + SMShellQuote(path) + " " + SMShellQuote(obj) + " 2>&1", &output), 0)
        << output;
    // The exported points keep the file's axes, so ours are compared with the second and third
    // exchanged. The check fails if a face is missing from our scene or looks the other way.
    ExpectSameOrientation(scene, ReadObj(obj), Swapped);
}

} // namespace
