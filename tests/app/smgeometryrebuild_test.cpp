/*
 * Rebuilds the built-in geometry from a full set of development files that the fixture writes
 * itself: a scene with morph channels, Caligari models, images and perimeter texts. The inputs are
 * small boxes and copies of the synthetic head, shaped so that each merging, renaming or dropping
 * step leaves a result that can be counted. The tests then follow the rebuilt data through its
 * parts, through saving and loading, and through the start-up path that stores it for the next
 * run. The last test spoils one input at a time and expects the error to name it.
 */
#include "smgeometry.h"

#include "smbody.h"
#include "smcobhandler.h"
#include "smfilehandler.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

SMMorphFrame *Frame(const char *name, std::initializer_list<std::pair<int, SMVector3>> records)
{
    SMMorphFrame *frame = new SMMorphFrame;
    frame->SetName(name);
    for (const auto &record : records)
        frame->AddVertex(record.first, record.second);
    return frame;
}

// Makes an axis-aligned box of 8 vertices and 6 quads. The bits of the vertex number choose the
// corner: bit 0 for x, bit 1 for y, bit 2 for z, so vertex 5 (binary 101) is at max.x, min.y,
// max.z. All six quads wind the same way round as seen from outside, so keep the index order when
// changing them.
SMPolygonMesh *Box(SMScene *scene, const char *name, const SMVector3 &min, const SMVector3 &max)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    mesh->SetName(name);
    for (int i = 0; i < 8; i++)
        mesh->AddVertex(SMVector3(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z));
    mesh->AddQuad(0, 1, 3, 2);
    mesh->AddQuad(4, 6, 7, 5);
    mesh->AddQuad(0, 4, 5, 1);
    mesh->AddQuad(2, 3, 7, 6);
    mesh->AddQuad(0, 2, 6, 4);
    mesh->AddQuad(1, 5, 7, 3);
    return mesh;
}

// Development files made from the synthetic head with the project's own
// model-file and Caligari writers.
class GeometryRebuild : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        Development = Folder.Path().string() + "/Development Files/";
        User = Folder.Path().string() + "/user/";
        std::filesystem::create_directories(Development);
        std::filesystem::create_directories(User);
        // The synthetic geometry has to exist before the two writers below run, because they copy
        // its head mesh, its morphs and its first base mesh.
        ASSERT_TRUE(SMBuildSyntheticGeometry(Synthetic, User, {}));
        WriteDefaultScene();
        WriteCaligariFiles();
        std::filesystem::copy_file(std::string(SM_TEST_FIXTURES) + "/graphics/baseline.jpg",
                                   Development + "ett.jpg");
        // Two bytes are enough for these tests: the rebuild is expected to succeed with them and
        // still provide a logo texture.
        std::ofstream(Development + "logo_centre.bmp", std::ios::binary) << "BM";
        for (const char *name :
             {"perimeters_min.txt", "perimeters_lo.txt", "perimeters_med.txt", "perimeters_hi.txt"})
            std::ofstream(Development + name, std::ios::binary) << SMSyntheticPerimeterText(true);
    }

    void WriteDefaultScene()
    {
        SMScene scene;
        SMPolygonMesh *head = new SMPolygonMesh(&scene, *Synthetic.FDefaultMesh);
        head->SetName("Sol_Geo_Human");
        // The head's targets come in two channels to be merged.
        SMMorphChannel *first = new SMMorphChannel(&scene, *Synthetic.FDefaultMeshMorphs);
        first->SetTarget(head);
        // Removing this frame leaves the second channel as the only source of the left blink, so
        // finding Viseme_Blink_L after the rebuild shows that the channels were merged and the
        // longer name was shortened.
        first->DeleteFrame(first->FindFrameIndex("Viseme_Blink_L"));
        SMMorphChannel *second = new SMMorphChannel(&scene);
        second->SetTarget(head);
        // Vertex 100 is an ordinary head vertex, while 470 lies on the neck ring. Its position of
        // 50, 50, 50 is far from the neck on purpose, so a record that is not pinned is easily
        // seen.
        second->AddFrame(Frame("Viseme_Blink_Left", {{100, {1, 2, 3}}, {470, {50, 50, 50}}}));
        // This target must not survive: the rebuilt channel is expected to have no Body_Fat frame.
        second->AddFrame(Frame("Body_Fat", {{5, {0, 0, 0}}}));
        SMPolygonMesh *ett = Box(&scene, "Sol_Geo_Ett", {-1, 10, 4}, {1, 12, 6});
        SMMorphChannel *ettMorphs = new SMMorphChannel(&scene);
        ettMorphs->SetTarget(ett);
        // The Ett_ prefix is expected to go, leaving Phoneme_Ox in the rebuilt ett channel.
        ettMorphs->AddFrame(Frame("Ett_Phoneme_Ox", {{1, {0, 0, 9}}}));
        ettMorphs->AddFrame(Frame("Viseme_Blink_L", {{2, {1, 1, 1}}}));
        SMPolygonMesh *sockets = Box(&scene, "Sol_Geo_Sockets", {-2, 13, 5}, {2, 14, 6});
        SMMorphChannel *socketMorphs = new SMMorphChannel(&scene);
        socketMorphs->SetTarget(sockets);
        // Once its prefix is gone this name equals that of an ett frame, so it has a partner to
        // merge with; the squint target below has none in the ett channel.
        socketMorphs->AddFrame(Frame("Sockets_Phoneme_Ox", {{0, {7, 7, 7}}}));
        socketMorphs->AddFrame(Frame("Sockets_Viseme_Squint", {{3, {8, 8, 8}}}));
        SMSOLHandler handler;
        ASSERT_EQ(handler.SaveToFile((Development + "default.sol").c_str(), &scene), SM_OK);
    }

    // The whole scene is written, so callers give each file a scene of its own that holds just the
    // meshes meant for it.
    void SaveCaligari(SMScene &scene, const char *name)
    {
        SMCOBHandler handler;
        ASSERT_EQ(handler.SaveToFile((Development + name).c_str(), &scene), SM_OK) << name;
    }

    void WriteCaligariFiles()
    {
        {
            // The layout: the head's polygons and twelve more, 468 in all.
            SMScene scene;
            SMPolygonMesh *layout = new SMPolygonMesh(&scene, *Synthetic.FDefaultMesh);
            // The first corner cycles through 456 to 460 while the last stays at 456. For i = 7
            // the corners are 458, ring vertices 7 and 8, and 456. When i is 0, 5 or 10 the first
            // and last corners coincide, yet the quad still counts towards the 468.
            for (int i = 0; i < 12; i++)
                layout->AddQuad(456 + i % 5, SMSynthVertex(0, i), SMSynthVertex(0, i + 1), 456);
            SaveCaligari(scene, "standarduv.cob");
        }
        {
            SMScene scene;
            Box(&scene, "ett", {0, 0, 0}, {1, 1, 1});
            SaveCaligari(scene, "ett_quad.cob");
        }
        {
            SMScene scene;
            Box(&scene, "sockets", {0, 0, 0}, {1, 1, 1});
            SaveCaligari(scene, "sockets_quad.cob");
        }
        // All three levels are written from the same base mesh, which is why the test can expect
        // SMSYNTH_SEGMENTS base vertices at each level.
        for (const char *name :
             {"neck_basepoly_tri.cob", "neck_basepoly_tri_1.cob", "neck_basepoly_tri_2.cob"}) {
            SMScene scene;
            // The mesh is attached through the scene passed to its constructor, so no pointer is
            // kept; saving the scene is what writes it.
            new SMPolygonMesh(&scene, *Synthetic.FBaseMesh[0]);
            SaveCaligari(scene, name);
        }
        // The order matters to the test: the first file is the base shape and the twelve after it
        // become the morph frames, starting with specs_easyrider.cob as frame 0.
        const char *styles[] = {"specs_base.cob",
                                "specs_easyrider.cob",
                                "specs_easyrider_thick.cob",
                                "specs_varns.cob",
                                "specs_varns_thick.cob",
                                "specs_round_large.cob",
                                "specs_round_large_thick.cob",
                                "specs_round_small.cob",
                                "specs_round_small_thick.cob",
                                "specs_square_large.cob",
                                "specs_square_large_thick.cob",
                                "specs_square_small.cob",
                                "specs_square_small_thick.cob"};
        // Style 0 leaves the frame box as it is, and style 3 raises vertices 0, 1 and 2 by 0.5.
        // The box has only 8 vertices, so styles 8 to 12 all raise the whole frame and are alike.
        for (int s = 0; s < 13; s++) {
            SMScene scene;
            Box(&scene, "lens", {-3, 14, 9}, {3, 15, 10});
            SMPolygonMesh *frame = Box(&scene, "frame", {-4, 14, 9}, {4, 16, 10});
            // Each style moves one more vertex of the frame.
            for (int v = 0; v < s && v < 8; v++)
                frame->SetVertex(v, frame->GetVertex(v) + SMVector3(0, 0.5f, 0));
            SaveCaligari(scene, styles[s]);
        }
    }

    SMTempFolder Folder;
    SMGeometry Synthetic;
    std::string Development;
    std::string User;
};

TEST_F(GeometryRebuild, BuildsEveryPartFromTheDevelopmentFiles)
{
    ASSERT_TRUE(SMGeometry::HasDevelopmentFiles(Development));
    SMGeometry geometry;
    std::string error;
    ASSERT_TRUE(geometry.Rebuild(Development, User, error)) << error;

    ASSERT_NE(geometry.FDefaultMesh, nullptr);
    EXPECT_STREQ(geometry.FDefaultMesh->GetName().c_str(), "Geo_Human");
    // The polygon count comes from the layout file, 468, and not from the head mesh in
    // default.sol, which has twelve fewer.
    EXPECT_EQ(geometry.FDefaultMesh->GetPolygonCount(), 468);
    EXPECT_EQ(geometry.FDefaultMesh->GetVertexCount(), SMSYNTH_VERTEX_COUNT);
    SMMorphChannel *morphs = geometry.FDefaultMeshMorphs;
    ASSERT_NE(morphs, nullptr);
    EXPECT_EQ(morphs->FindFrame("Body_Fat"), nullptr);
    SMMorphFrame *blink = morphs->FindFrame("Viseme_Blink_L");
    ASSERT_NE(blink, nullptr);
    // A record on the neck ring is pinned where the neck is.
    for (int r = 0; r < blink->GetVertexCount(); r++) {
        // The record may have been dropped or kept, but if it is kept it must hold the resting
        // position of the head vertex and not the 50, 50, 50 that was written.
        if (blink->GetVertex(r)->Index >= SMGEOMETRY_NECK_START) {
            EXPECT_EQ(blink->GetVertex(r)->Position,
                      geometry.FDefaultMesh->GetVertex(blink->GetVertex(r)->Index));
        }
    }
    // The sockets' unmatched target joins both channels.
    EXPECT_NE(morphs->FindFrame("Viseme_Squint"), nullptr);
    ASSERT_NE(geometry.FETTMeshMorphs, nullptr);
    SMMorphFrame *ox = geometry.FETTMeshMorphs->FindFrame("Phoneme_Ox");
    ASSERT_NE(ox, nullptr);
    EXPECT_GE(ox->GetVertexCount(), 1);
    EXPECT_NE(geometry.FETTMeshMorphs->FindFrame("Viseme_Squint"), nullptr);
    // The sockets are merged into the ett, so no separate mesh of theirs may stay in the scene.
    EXPECT_EQ(geometry.FDefaultScene->FindMesh("Sockets_Reset"), nullptr);
    ASSERT_NE(geometry.FETTTexture, nullptr);
    EXPECT_EQ(geometry.FETTTexture->GetJPEG(), 1);
    EXPECT_NE(geometry.FETTTexture->GetBitmap(), nullptr);
    EXPECT_NE(geometry.FDefaultScene->FindMaterial("Ett_Material"), nullptr);
    ASSERT_NE(geometry.FLogoTexture, nullptr);

    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        ASSERT_NE(geometry.FBaseMesh[n], nullptr);
        EXPECT_EQ(geometry.FBaseVertexCount[n], SMSYNTH_SEGMENTS);
        // At level 0 the map must point into the head's neck ring. For the other levels the test
        // asks only that no entry is negative.
        for (int32_t index : geometry.FBaseVertexMap[n])
            EXPECT_GE(index, n == 0 ? SMGEOMETRY_NECK_START : 0);
    }
    // The base must meet the head without a gap, so a mapped vertex has exactly the same position
    // in both meshes.
    EXPECT_EQ(geometry.FBaseMesh[0]->GetVertex(0),
              geometry.FDefaultMesh->GetVertex(geometry.FBaseVertexMap[0][0]));

    SMPolygonMesh *glasses = geometry.FDefaultScene->FindMesh("Geo_Glasses");
    ASSERT_NE(glasses, nullptr);
    // The lens box gives 6 polygons and the frame box another 6, which makes the 12 polygons of
    // the joined glasses.
    EXPECT_EQ(geometry.FGlassesLensPolygonCount, 6);
    EXPECT_EQ(glasses->GetPolygonCount(), 12);
    SMChannel *glassesChannel = geometry.FDefaultScene->FindChannel("Morpher_Glasses");
    ASSERT_NE(glassesChannel, nullptr);
    // Thirteen style files less the base shape give twelve frames.
    EXPECT_EQ(static_cast<SMMorphChannel *>(glassesChannel)->GetFrameCount(), 12);
    EXPECT_STREQ(static_cast<SMMorphChannel *>(glassesChannel)->GetFrame(0)->GetName().c_str(),
                 "specs_easyrider.cob");

    EXPECT_EQ(geometry.FBodies.FCount, SMGEOMETRY_BODY_COUNT);
    EXPECT_TRUE(std::filesystem::exists(User + "default_output.sol"));

    // What was rebuilt saves and loads as the data file.
    std::string path = User + "0.dat";
    ASSERT_EQ(geometry.SaveToFile(path.c_str()), SM_OK);
    SMGeometry loaded;
    EXPECT_EQ(loaded.LoadFromFile(path.c_str()), SM_OK);
}

TEST_F(GeometryRebuild, LongerLayoutDropsVerticesItsFirstPolygonsDoNotUse)
{
    // 470 polygons whose first 468 use no vertex above 470.
    SMScene scene;
    SMPolygonMesh *layout = new SMPolygonMesh(&scene);
    for (int v = 0; v < SMSYNTH_VERTEX_COUNT; v++)
        layout->AddVertex(Synthetic.FDefaultMesh->GetVertex(v));
    for (int p = 0; p < 470; p++) {
        // Quad 467 uses vertices 467 to 470, so the first 468 quads need exactly vertices 0 to 470
        // and never wrap. The last two start at 480 and then wrap to 10, 11 and 12; once they are
        // cut off, nothing uses vertex 480 and 471 vertices remain.
        int a = p < 468 ? p % 468 : 480;
        layout->AddQuad(a, (a + 1) % 471, (a + 2) % 471, (a + 3) % 471);
    }
    // Replaces the layout that the fixture wrote under the same name.
    SaveCaligari(scene, "standarduv.cob");
    SMGeometry geometry;
    std::string error;
    ASSERT_TRUE(geometry.Rebuild(Development, "", error)) << error;
    EXPECT_EQ(geometry.FDefaultMesh->GetVertexCount(), 471);
    EXPECT_EQ(geometry.FDefaultMesh->GetPolygonCount(), 468);
    // The neck map is checked against the reduced count, since an index kept from before the
    // vertices were dropped could point past the end.
    for (int32_t index : geometry.FBaseVertexMap[0])
        EXPECT_TRUE(index >= SMGEOMETRY_NECK_START && index < 471);
}

TEST_F(GeometryRebuild, InitialiseRebuildsOnceAndFallsBackToThePerUserFolder)
{
    SMRecordingReportSink sink;
    // A data folder that cannot take the file stands for a read-only installation.
    std::string data = Folder.Path().string() + "/missing/Data/";
    SMGeometry geometry;
    // The parent of the data folder does not exist, so the rebuilt file has to end up in the
    // per-user folder, and this fallback must not produce a message.
    ASSERT_TRUE(geometry.Initialise(data, Development, User));
    EXPECT_TRUE(sink.Messages.empty());
    EXPECT_FALSE(std::filesystem::exists(data + "0.dat"));
    ASSERT_TRUE(std::filesystem::exists(User + "0.dat"));

    // The next start loads the saved file without the development files.
    std::filesystem::remove_all(Development);
    SMGeometry next;
    EXPECT_TRUE(next.Initialise(data, Development, User));
    EXPECT_TRUE(next.IsLoaded());
    EXPECT_TRUE(sink.Messages.empty());
}

TEST_F(GeometryRebuild, BadDevelopmentFilesAreReported)
{
    // Each case gives a file, the content that replaces it and a piece of text the error must
    // contain. The perimeter case is readable text, so its reason is the point index and not the
    // file name.
    const struct
    {
        const char *File;
        const char *Content;
        const char *Reason;
    } cases[] = {
        {"default.sol", "not a model file", "default.sol"},
        {"specs_varns.cob", "", "specs_varns.cob"},
        {"perimeters_hi.txt", "*PART\n*FRONT_PERIMETER\n*POINT 9999 0\n", "point index 9999"},
    };
    for (const auto &c : cases) {
        std::string path = Development + c.File;
        std::string saved = path + ".saved";
        // The good file is kept beside the spoiled one and renamed over it at the end of the loop,
        // so each case runs with a single bad input.
        std::filesystem::copy_file(path, saved);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Content;
        SMGeometry geometry;
        std::string error;
        EXPECT_FALSE(geometry.Rebuild(Development, "", error)) << c.File;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
        EXPECT_FALSE(geometry.IsLoaded());
        std::filesystem::rename(saved, path);
    }
    // A perimeter file that leads to an endless device is refused at once.
    {
        // Reading /dev/zero never reaches an end of file, so the time limit turns an endless read
        // into a failure.
        SMTimeLimit limit("rebuilding with a perimeter file on /dev/zero", 120);
        const std::string path = Development + "perimeters_lo.txt";
        std::filesystem::rename(path, path + ".saved");
        std::filesystem::create_symlink("/dev/zero", path);
        SMGeometry geometry;
        std::string error;
        EXPECT_FALSE(geometry.Rebuild(Development, "", error));
        EXPECT_NE(error.find("perimeters_lo.txt: cannot be opened (it is not a plain file)"),
                  std::string::npos)
            << error;
        EXPECT_FALSE(geometry.IsLoaded());
        // Removing a symbolic link deletes the link and not its target, after which the real
        // perimeter file can go back.
        std::filesystem::remove(path);
        std::filesystem::rename(path + ".saved", path);
    }
    SMRecordingReportSink sink;
    std::filesystem::remove(Development + "ett.jpg");
    SMGeometry geometry;
    EXPECT_FALSE(geometry.Initialise(Folder.Path().string() + "/Data/", Development, ""));
    // There is no data file here to be called damaged, so the missing image leads to the one
    // message about an incomplete installation.
    ASSERT_EQ(sink.Messages.size(), 1u);
    EXPECT_NE(sink.Messages[0].Text.find("incomplete"), std::string::npos);
}

} // namespace
