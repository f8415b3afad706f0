/*
 * Checks the 3D Studio handler from three sides: against files that lib3ds writes and reads,
 * against assimp, and against damaged input. WriteLibraryFile makes the known good file that the
 * import, failure and damage tests start from, while BuildScene supplies the scene that assimp has
 * to read. Files live in a temporary folder that each test creates for itself. The assimp tests
 * run its command line tool, so they need it installed. Throughout, the second and third axes
 * trade places between file and scene, and triangle corners are stored in reverse.
 */
#include "sm3dshandler.h"

#include "smassimpjudge.h"

#include "smmaterial.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smtestsupport.h"

#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace smassimpjudge;

namespace {

// Lets a unique_ptr own a lib3ds file, so it is freed on every way out of a test, including a
// failed ASSERT. Materials and meshes inserted into the file are freed along with it and need no
// owner of their own.
struct FileFreer
{
    void operator()(Lib3dsFile *file) const { lib3ds_file_free(file); }
};
using FileRecord = std::unique_ptr<Lib3dsFile, FileFreer>;

// A 3D Studio file written with the library itself: two materials (one
// mapped, one self-illuminated without its flag), one mesh with texture
// vertices and faces naming the materials.
void WriteLibraryFile(const std::string &path, int badVertex = -1)
{
    // An ASSERT failing in here ends this helper but not the test that called it; the test would
    // go on and fail when it opens the file.
    FileRecord file(lib3ds_file_new());
    Lib3dsMaterial *skin = lib3ds_material_new();
    std::strcpy(skin->name, "Skin");
    // The values are chosen so that the import's arithmetic shows: the specular 0.8 is to be
    // scaled by the strength 0.5, and this diffuse 0.5 gives way to 1 on a material with a map.
    skin->diffuse[0] = 0.5f;
    skin->specular[1] = 0.8f;
    skin->shin_strength = 0.5f;
    skin->shininess = 0.25f;
    skin->transparency = 1.0f;
    std::strcpy(skin->texture1_map.name, "skin.jpg");
    lib3ds_file_insert_material(file.get(), skin);
    Lib3dsMaterial *glow = lib3ds_material_new();
    std::strcpy(glow->name, "Glow");
    glow->diffuse[2] = 1;
    // The percentage is set but not the flag that switches self-illumination on, so the import
    // should leave the emissive colour black.
    glow->self_ilpct = 0.5f;
    glow->transparency = 0.2f;
    lib3ds_file_insert_material(file.get(), glow);

    Lib3dsMesh *mesh = lib3ds_mesh_new("Box");
    lib3ds_mesh_new_point_list(mesh, 4);
    lib3ds_mesh_new_texel_list(mesh, 4);
    const float points[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}, {0, 1, 1}};
    for (int i = 0; i < 4; i++) {
        std::memcpy(mesh->pointL[i].pos, points[i], sizeof(points[i]));
        // Texture vertex i has u = i / 4, so a corner's u tells which vertex it came from.
        mesh->texelL[i][0] = 0.25f * float(i);
        mesh->texelL[i][1] = 0.75f;
    }
    lib3ds_mesh_new_face_list(mesh, 2);
    const Lib3dsWord faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; f++) {
        std::memcpy(mesh->faceL[f].points, faces[f], sizeof(faces[f]));
        mesh->faceL[f].flags = 7;
    }
    // A value of zero or more replaces the last corner of the second face. With four points, 9
    // names no vertex and makes the file corrupt; the default -1 leaves the faces intact.
    if (badVertex >= 0)
        mesh->faceL[1].points[2] = Lib3dsWord(badVertex);
    std::strcpy(mesh->faceL[0].material, "Skin");
    // No material of this name is in the file, so the second polygon must load without one.
    std::strcpy(mesh->faceL[1].material, "Missing");
    lib3ds_file_insert_mesh(file.get(), mesh);
    ASSERT_TRUE(lib3ds_file_save(file.get(), path.c_str()));
}

TEST(ThreeDSHandler, DescribesItself)
{
    SM3DSHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 1);
    EXPECT_STREQ(handler.GetExtension(0), ".3ds");
    EXPECT_STREQ(handler.GetDescription(), "3DStudio");
    EXPECT_EQ(handler.GetCapabilities(), 6u);
    // No file of this name is created. The answer is an identification error and not an open
    // error, so it does not depend on the file.
    EXPECT_EQ(handler.IdentifyFile("any.3ds"), SM_ERROR_IDENTIFICATION);
    // Keeps at most the given number of characters, here 10; a shorter name passes unchanged.
    EXPECT_EQ(SM3DSHandler::CutName(10, "HeadMeshNumberOne"), "HeadMeshNu");
    EXPECT_EQ(SM3DSHandler::CutName(10, "Head"), "Head");
}

TEST(ThreeDSHandler, ImportsMaterialsMeshesAndTextures)
{
    SMTempFolder folder;
    std::string path = folder.File("box.3ds");
    WriteLibraryFile(path);
    SMScene scene;
    SM3DSHandler handler;
    ASSERT_EQ(handler.LoadFromFile(path.c_str(), &scene), SM_OK);

    ASSERT_EQ(scene.GetMaterialCount(), 2);
    SMMaterial *skin = scene.FindMaterial("Skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetName(), "Skin");
    // The file holds 0.5, but a material with a texture map comes in with diffuse 1.
    EXPECT_FLOAT_EQ(skin->GetDiffuse()[0], 1);
    // Specular times strength: 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(skin->GetSpecular()[1], 0.4f);
    EXPECT_FLOAT_EQ(skin->GetShininess(), 0.25f);
    // This material is stored with a transparency of 1, yet it comes in half opaque rather than
    // invisible. Glow below follows the plain rule, 1 - 0.2 = 0.8.
    EXPECT_FLOAT_EQ(skin->GetOpacity(), 0.5f);
    ASSERT_NE(skin->GetTexture(), nullptr);
    // The file stores a bare name; the import puts the folder of the 3D Studio file in front of
    // it.
    EXPECT_EQ(skin->GetTexture()->GetFileName(), SMString(folder.File("skin.jpg").c_str()));
    SMMaterial *glow = scene.FindMaterial("Glow");
    ASSERT_NE(glow, nullptr);
    EXPECT_FLOAT_EQ(glow->GetOpacity(), 0.8f);
    EXPECT_FLOAT_EQ(glow->GetEmissive()[2], 0);

    ASSERT_EQ(scene.GetMeshCount(), 1);
    SMPolygonMesh *mesh = scene.GetMesh(0);
    EXPECT_EQ(mesh->GetName(), "Box");
    ASSERT_EQ(mesh->GetVertexCount(), 4);
    // The file's point (1, 2, 3) becomes (1, 3, 2): second and third coordinates trade places.
    EXPECT_FLOAT_EQ(mesh->GetVertex(0).x, 1);
    EXPECT_FLOAT_EQ(mesh->GetVertex(0).y, 3);
    EXPECT_FLOAT_EQ(mesh->GetVertex(0).z, 2);
    ASSERT_EQ(mesh->GetPolygonCount(), 2);
    SMPolygon *first = mesh->GetPolygon(0);
    // The file lists the corners as 0, 1, 2. Swapping two axes mirrors the mesh, so the corner
    // order is reversed to keep the face looking the same way.
    EXPECT_EQ(first->GetVertexIndex(0), 2);
    EXPECT_EQ(first->GetVertexIndex(1), 1);
    EXPECT_EQ(first->GetVertexIndex(2), 0);
    // Corner 1 is vertex 1 in either order. Its pair (0.25, 0.75) keeps u and has v negated.
    EXPECT_FLOAT_EQ(first->GetUV(1, 0)->u, 0.25f);
    EXPECT_FLOAT_EQ(first->GetUV(1, 0)->v, -0.75f);
    EXPECT_EQ(first->GetMaterial(0), skin);
    EXPECT_EQ(mesh->GetPolygon(1)->GetMaterial(0), nullptr);
}

TEST(ThreeDSHandler, SavesTheFormsOtherReadersExpect)
{
    SMTempFolder folder;
    SMScene scene;
    // Constructing an object with the scene registers it there, which is why nothing here deletes
    // the material or the mesh.
    SMMaterial *material = new SMMaterial(&scene);
    material->SetName("AMaterialWithALongName");
    material->SetDiffuse(0.2f, 0.4f, 0.6f);
    material->SetShininess(0.3f);
    material->SetOpacity(0.75f);
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    mesh->SetName("HeadMeshNumberOne");
    for (SMVector3 p : {SMVector3(1, 2, 3), SMVector3(4, 5, 6), SMVector3(7, 8, 10), SMVector3(0, 1, 1)})
        mesh->AddVertex(p);
    // The quadrilateral comes first on purpose: it becomes two triangles in the file, which moves
    // the triangle after it from index 1 to index 2.
    mesh->AddQuad(0, 1, 2, 3)->SetMaterial(0, material);
    mesh->AddTriangle(0, 1, 2);
    std::string path = folder.File("saved.3ds");
    SM3DSHandler handler;
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_OK);

    // Loading with the library itself judges the file apart from our own reader; a mistake made
    // alike in saving and loading would cancel out in the round trip below.
    FileRecord file(lib3ds_file_load(path.c_str()));
    ASSERT_TRUE(file);
    ASSERT_NE(file->meshes, nullptr);
    Lib3dsMesh *record = file->meshes;
    // Mesh names are cut to 10 characters and material names, checked below, to 16.
    EXPECT_STREQ(record->name, "HeadMeshNu");
    ASSERT_EQ(record->points, 4u);
    EXPECT_FLOAT_EQ(record->pointL[0].pos[1], 3);
    EXPECT_FLOAT_EQ(record->pointL[0].pos[2], 2);
    ASSERT_EQ(record->faces, 3u);
    // The quadrilateral 0, 1, 2, 3 is cut along its diagonal from 0 to 2 into (0, 1, 2) and (0, 2,
    // 3). Each is written reversed, as (2, 1, 0) and (3, 2, 0), and the separate triangle follows.
    const Lib3dsWord expected[3][3] = {{2, 1, 0}, {3, 2, 0}, {2, 1, 0}};
    for (int f = 0; f < 3; f++) {
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(record->faceL[f].points[c], expected[f][c]) << f;
        EXPECT_EQ(record->faceL[f].flags, 7);
    }
    // The mesh needs a node as well, under the same shortened name; the two must match because the
    // format ties a node to its mesh by name.
    ASSERT_NE(file->nodes, nullptr);
    EXPECT_STREQ(file->nodes->name, "HeadMeshNu");
    ASSERT_NE(file->materials, nullptr);
    EXPECT_STREQ(file->materials->name, "AMaterialWithALo");

    SMScene again;
    ASSERT_EQ(handler.LoadFromFile(path.c_str(), &again), SM_OK);
    ASSERT_EQ(again.GetMaterialCount(), 1);
    // The tolerance allows for the rounding of percentages in the file.
    EXPECT_NEAR(again.GetMaterial(0)->GetShininess(), 0.3f, 0.01f);
    EXPECT_NEAR(again.GetMaterial(0)->GetOpacity(), 0.75f, 0.01f);
    ASSERT_EQ(again.GetMeshCount(), 1);
    // A triangle saved and loaded again has its corners back in order.
    SMPolygon *triangle = again.GetMesh(0)->GetPolygon(2);
    // Reversed once on saving and once on loading, the corners must read 0, 1, 2 again.
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(triangle->GetVertexIndex(c), c);
    // The axis exchange also cancels out: vertex 2 was (7, 8, 10) and has its z of 10 back.
    EXPECT_FLOAT_EQ(again.GetMesh(0)->GetVertex(2).z, 10);
}

TEST(ThreeDSHandler, ReportsFailures)
{
    SMTempFolder folder;
    SM3DSHandler handler;
    SMScene scene;
    // Stands for a scene already in use. The four failing loads below must neither remove it nor
    // leave anything beside it.
    SMMaterial *kept = new SMMaterial(&scene);
    EXPECT_EQ(handler.LoadFromFile(folder.File("missing.3ds").c_str(), &scene), SM_ERROR_OPEN);

    std::string garbage = folder.File("garbage.3ds");
    ASSERT_TRUE(SMWriteWholeFile(garbage, std::vector<uint8_t>(100, 0x41)));
    // A hundred equal bytes open well enough, but do not start like a 3D Studio file, so the
    // result differs from a missing or a cut one.
    EXPECT_EQ(handler.LoadFromFile(garbage.c_str(), &scene), SM_ERROR_NOT_RECOGNISED);
    std::string cut = folder.File("cut.3ds");
    WriteLibraryFile(cut);
    std::vector<uint8_t> whole = SMReadWholeFile(cut);
    // Dropping the last five bytes keeps the start recognisable but lets the chunk lengths run
    // past the end, which is a read error.
    ASSERT_TRUE(SMWriteWholeFile(cut, std::vector<uint8_t>(whole.begin(), whole.end() - 5)));
    EXPECT_EQ(handler.LoadFromFile(cut.c_str(), &scene), SM_ERROR_READ);

    std::string bad = folder.File("bad.3ds");
    // The mesh has four points, so index 9 lies outside it. The file is complete and well formed
    // otherwise, which separates this case from the cut file.
    WriteLibraryFile(bad, 9);
    EXPECT_EQ(handler.LoadFromFile(bad.c_str(), &scene), SM_ERROR_CORRUPT);
    ASSERT_EQ(scene.GetChunkCount(), 1);
    EXPECT_EQ(scene.GetChunk(0), kept);

    // More vertices than the format counts.
    SMPolygonMesh *big = new SMPolygonMesh(&scene);
    // The format counts vertices in 16 bits, so 65535 is the largest number it can hold; this is
    // one more.
    for (int i = 0; i < 65536; i++)
        big->AddVertex(SMVector3(float(i), 0, 0));
    std::string path = folder.File("big.3ds");
    // Old content at the target shows that a refused save does not touch the file.
    ASSERT_TRUE(SMWriteWholeFile(path, {1, 2, 3}));
    EXPECT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_ERROR_WRITE);
    EXPECT_EQ(SMReadWholeFile(path), std::vector<uint8_t>({1, 2, 3}));
    // Taken away so that the saves below fail for their own reasons and not for this mesh's size.
    delete big;

    SMPolygonMesh *small = new SMPolygonMesh(&scene);
    // Three hundred points of twelve bytes make 3600 bytes, far over the limit of 200 set below.
    for (int i = 0; i < 300; i++)
        small->AddVertex(SMVector3(float(i), 0, 0));
    {
        // The limit holds for this block; the save after it must run without it, so that the
        // missing folder is what stops it.
        SMFileSizeLimit limit(200);
        EXPECT_EQ(handler.SaveToFile(folder.File("full.3ds").c_str(), &scene), SM_ERROR_WRITE);
    }
    EXPECT_EQ(handler.SaveToFile(folder.File("no/such/folder.3ds").c_str(), &scene), SM_ERROR_CREATE);
}

TEST(ThreeDSHandler, ReaderSurvivesTruncationsAndByteFlips)
{
    SMTempFolder folder;
    std::string path = folder.File("good.3ds");
    WriteLibraryFile(path);
    const std::vector<uint8_t> good = SMReadWholeFile(path);
    SM3DSHandler handler;
    std::string damaged = folder.File("damaged.3ds");
    // The index serves twice: the file is cut to its first i bytes, and then byte i of the whole
    // file is damaged in three ways. Together these reach each length short of the full one and
    // each byte.
    for (size_t i = 0; i < good.size(); i++) {
        ASSERT_TRUE(SMWriteWholeFile(damaged, std::vector<uint8_t>(good.begin(), good.begin() + long(i))));
        SMScene cut;
        // The result is left open, since what counts is that the call returns. A fresh scene for
        // each attempt keeps the attempts apart.
        handler.LoadFromFile(damaged.c_str(), &cut);
        // The lowest bit, the highest bit and all eight bits: small changes, sign or size changes,
        // and a full inversion.
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> bytes = good;
            bytes[i] ^= flip;
            ASSERT_TRUE(SMWriteWholeFile(damaged, bytes));
            SMScene scene;
            // A changed byte may leave the file loadable, for example in a coordinate. Whatever
            // loads must then have polygons that name existing vertices.
            if (handler.LoadFromFile(damaged.c_str(), &scene) == SM_OK) {
                for (int m = 0; m < scene.GetMeshCount(); m++)
                    for (int p = 0; p < scene.GetMesh(m)->GetPolygonCount(); p++)
                        EXPECT_TRUE(scene.GetMesh(m)->IsPolygonValid(scene.GetMesh(m)->GetPolygon(p)));
            }
        }
    }
}

// Two meshes, one with a quadrilateral, and two materials.
void BuildScene(SMScene &scene)
{
    SMMaterial *red = new SMMaterial(&scene);
    red->SetName("Red");
    red->SetDiffuse(1, 0, 0);
    SMMaterial *blue = new SMMaterial(&scene);
    blue->SetName("Blue");
    blue->SetDiffuse(0, 0, 1);
    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Head");
    // The fifth point is off the plane of the other four, so the triangle using it faces another
    // way than the quadrilateral.
    const float points[][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 2}};
    for (const auto &p : points)
        head->AddVertex(SMVector3(p[0], p[1], p[2]));
    head->AddQuad(0, 1, 2, 3)->SetMaterial(0, red);
    head->AddTriangle(0, 4, 1)->SetMaterial(0, blue);
    SMPolygonMesh *hat = new SMPolygonMesh(&scene);
    hat->SetName("Hat");
    // The shift by 5 keeps the two meshes from sharing a point, so a face found in the export can
    // match one mesh only.
    for (const auto &p : points)
        hat->AddVertex(SMVector3(p[0] + 5, p[1], p[2]));
    // No material is set, so that assimp's default material comes into play.
    hat->AddTriangle(2, 3, 4);
}

TEST(ThreeDSHandler, AssimpReadsWhatWeWrite)
{
    SMTempFolder folder;
    SMScene scene;
    BuildScene(scene);
    std::string path = folder.File("scene.3ds");
    SM3DSHandler handler;
    ASSERT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_OK);

    // assimp keeps one mesh per material and cuts quadrilaterals in two.
    std::string info;
    ASSERT_EQ(SMRunCommand("assimp info " + SMShellQuote(path) + " 2>&1", &info), 0) << info;
    // Head gives one mesh for Red and one for Blue, Hat gives the third. Vertices are 4 + 3 + 3 =
    // 10, and faces 2 + 1 + 1 = 4 with the quadrilateral cut in two.
    EXPECT_EQ(InfoValue(info, "Meshes"), "3") << info;
    EXPECT_EQ(InfoValue(info, "Vertices"), "10") << info;
    EXPECT_EQ(InfoValue(info, "Faces"), "4") << info;
    EXPECT_NE(info.find("Head"), std::string::npos) << info;
    EXPECT_NE(info.find("Hat"), std::string::npos) << info;
    // Our two materials, and assimp's default for the faces without one.
    EXPECT_EQ(InfoValue(info, "Materials"), "3") << info;

    std::string obj = folder.File("scene.obj");
    std::string output;
    ASSERT_EQ(
        SMRunCommand("assimp export " + SMShellQuote(path) + " " + SMShellQuote(obj) + " 2>&1", &output), 0)
        << output;
    // The counts above would also pass with mirrored or inside-out faces; comparing normals
    // catches those.
    ExpectSameOrientation(scene, ReadObj(obj), ThirdNegated);
}

// A small Wavefront file turned into a 3D Studio file by assimp loads here.
TEST(ThreeDSHandler, LoadsWhatAssimpWrites)
{
    SMTempFolder folder;
    std::string mtl = "newmtl Green\nKd 0 1 0\n";
    std::string obj = "mtllib box.mtl\no Box\nv 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nv 0 0 4\n"
                      "usemtl Green\nf 1 2 3 4\nf 1 5 2\n";
    // The object file names the material file without a folder, so both must lie side by side.
    ASSERT_TRUE(SMWriteWholeFile(folder.File("box.mtl"), std::vector<uint8_t>(mtl.begin(), mtl.end())));
    ASSERT_TRUE(SMWriteWholeFile(folder.File("box.obj"), std::vector<uint8_t>(obj.begin(), obj.end())));
    std::string path = folder.File("box.3ds");
    std::string output;
    ASSERT_EQ(SMRunCommand("assimp export " + SMShellQuote(folder.File("box.obj")) + " " +
                               SMShellQuote(path) + " 2>&1",
                           &output),
              0)
        << output;

    SMScene scene;
    SM3DSHandler handler;
    ASSERT_EQ(handler.LoadFromFile(path.c_str(), &scene), SM_OK);
    ASSERT_EQ(scene.GetMeshCount(), 1);
    SMPolygonMesh *mesh = scene.GetMesh(0);
    // One quadrilateral and one triangle: 2 + 1 = 3. The count holds whether or not the loaded
    // polygons are already cut.
    EXPECT_EQ(mesh->GetTriangleCount(), 3);
    // assimp numbers the material names it writes ("Green_1").
    SMMaterial *green = nullptr;
    // rfind with position 0 matches at the start only, so the test accepts a name that begins with
    // Green, whatever is added behind it.
    for (int i = 0; i < scene.GetMaterialCount(); i++)
        if (std::string(scene.GetMaterial(i)->GetName().c_str()).rfind("Green", 0) == 0)
            green = scene.GetMaterial(i);
    ASSERT_NE(green, nullptr);
    EXPECT_FLOAT_EQ(green->GetDiffuse()[1], 1);
    SMBox3 box = mesh->GetBoundingBox();
    // The file's extent, 2 by 3 by 4 in some order of axes, whatever
    // assimp made of the Wavefront file's up axis.
    std::vector<float> sides = {box.FMax.x - box.FMin.x, box.FMax.y - box.FMin.y, box.FMax.z - box.FMin.z};
    std::sort(sides.begin(), sides.end());
    EXPECT_FLOAT_EQ(sides[0], 2);
    EXPECT_FLOAT_EQ(sides[1], 3);
    EXPECT_FLOAT_EQ(sides[2], 4);
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        EXPECT_TRUE(mesh->IsPolygonValid(mesh->GetPolygon(p)));
        // The Wavefront file selects the material once, before both faces, so it applies to all of
        // them.
        EXPECT_EQ(mesh->GetPolygon(p)->GetMaterial(0), green);
    }
}

} // namespace
