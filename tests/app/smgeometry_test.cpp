/*
 * Checks how the built-in geometry is written to and read from its data file, and where it is
 * looked for at start-up. Each fixture test starts from a synthetic geometry saved as 0.dat in a
 * temporary folder, then reloads it whole, cut short, altered or moved. A load must end either in
 * SM_OK with a loaded geometry or in an error with nothing loaded. The start-up tests add the
 * search order of the folders and the messages a failure produces.
 */
#include "smgeometry.h"

#include "smbody.h"
#include "smfilehandler.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<char> ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const std::vector<char> &bytes)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be loaded on the next line. Existing content is replaced, not appended to.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class GeometryFile : public ::testing::Test
{
  protected:
    // A fatal failure here makes the test framework skip the test body, so the tests can rely on
    // Built being complete and on Path naming a saved file.
    void SetUp() override
    {
        ASSERT_TRUE(SMBuildSyntheticGeometry(Built, Folder.Path().string() + "/", {}));
        Path = Folder.File("0.dat");
        ASSERT_EQ(Built.SaveToFile(Path.c_str()), SM_OK);
    }

    SMTempFolder Folder;
    SMGeometry Built;
    std::string Path;
};

TEST_F(GeometryFile, LoadsWhatWasSavedAndSavesItAgainIdentically)
{
    SMGeometry loaded;
    ASSERT_EQ(loaded.LoadFromFile(Path.c_str()), SM_OK);
    ASSERT_NE(loaded.FDefaultMesh, nullptr);
    EXPECT_EQ(loaded.FDefaultMesh->GetVertexCount(), SMSYNTH_VERTEX_COUNT);
    EXPECT_EQ(loaded.FDefaultMesh->GetPolygonCount(), SMSYNTH_POLYGON_COUNT);
    EXPECT_EQ(loaded.FDefaultMeshMorphs->GetFrameCount(), 9);
    ASSERT_NE(loaded.FETTMeshMorphs, nullptr);
    EXPECT_EQ(loaded.FETTMeshMorphs->GetFrameCount(), 2);
    EXPECT_STREQ(loaded.FLogoTexture->GetName().c_str(), "Sol_Logo");
    EXPECT_STREQ(loaded.FBaseMesh[2]->GetName().c_str(), "Geo_Base2");
    ASSERT_EQ(loaded.FBodies.FCount, SMGEOMETRY_BODY_COUNT);
    // Compares pointers, not contents: after loading, the body must use the geometry's own default
    // mesh and not a copy of it.
    EXPECT_EQ(loaded.GetBody(3)->GetMesh(), loaded.FDefaultMesh);
    EXPECT_EQ(loaded.GetBody(3)->GetPartCount(), 5);
    EXPECT_EQ(loaded.FBaseVertexMap[1], Built.FBaseVertexMap[1]);
    EXPECT_EQ(loaded.FGlassesLensPolygonCount, 2);

    std::string again = Folder.File("again.dat");
    ASSERT_EQ(loaded.SaveToFile(again.c_str()), SM_OK);
    // Saving must be repeatable to the byte, so anything the loader dropped or reordered would
    // show up here even if the checks above missed it.
    EXPECT_EQ(ReadAll(again), ReadAll(Path));
}

TEST_F(GeometryFile, AnyVersionWordIsRead)
{
    std::vector<char> bytes = ReadAll(Path);
    // Only the first byte of the file changes, so the load must succeed whatever number the
    // version word holds.
    bytes[0] = 7;
    WriteAll(Path, bytes);
    SMGeometry loaded;
    EXPECT_EQ(loaded.LoadFromFile(Path.c_str()), SM_OK);
}

TEST_F(GeometryFile, MissingFileCreatesNothing)
{
    SMGeometry loaded;
    EXPECT_EQ(loaded.LoadFromFile(Folder.File("none.dat").c_str()), SM_ERROR_OPEN);
    EXPECT_FALSE(loaded.IsLoaded());
}

TEST_F(GeometryFile, ShortAndDamagedFilesAreRefused)
{
    std::vector<char> bytes = ReadAll(Path);
    std::string damagedPath = Folder.File("damaged.dat");
    // Every cut in the directly stored tail and a spread of cuts elsewhere.
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < bytes.size(); cut += 61)
        cuts.push_back(cut);
    // Together the two loops give lengths 0, 61, 122 and so on, plus each length from 1 to 320
    // bytes short. The full length is never among them, so each cut must fail.
    for (size_t back = 1; back <= 320 && back <= bytes.size(); back++)
        cuts.push_back(bytes.size() - back);
    for (size_t cut : cuts) {
        WriteAll(damagedPath, std::vector<char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        SMGeometry loaded;
        int result = loaded.LoadFromFile(damagedPath.c_str());
        EXPECT_NE(result, SM_OK) << "cut at " << cut;
        EXPECT_FALSE(loaded.IsLoaded()) << "cut at " << cut;
    }
    // Changed bytes give a clear result and a usable or empty geometry.
    for (size_t i = 0; i < bytes.size(); i += 13) {
        std::vector<char> damaged = bytes;
        // XOR with a non-zero value changes the byte whatever it was; 0x00 becomes 0x5A and 0x5A
        // becomes 0x00. Some changes still leave a loadable file, so the test asks only that the
        // result and IsLoaded agree.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        WriteAll(damagedPath, damaged);
        SMGeometry loaded;
        int result = loaded.LoadFromFile(damagedPath.c_str());
        EXPECT_EQ(loaded.IsLoaded(), result == SM_OK);
    }
}

TEST_F(GeometryFile, MissingNamedObjectsOrBadMapsAreDamage)
{
    // The loader finds this mesh by its name, so a file that is otherwise well formed is refused
    // when the name is absent.
    Built.FETTMesh->SetName("Something_Else");
    ASSERT_EQ(Built.SaveToFile(Path.c_str()), SM_OK);
    SMGeometry loaded;
    EXPECT_EQ(loaded.LoadFromFile(Path.c_str()), SM_ERROR_CORRUPT);
    EXPECT_FALSE(loaded.IsLoaded());

    Built.FETTMesh->SetName("Ett_Reset");
    // Valid vertex indices end at SMSYNTH_VERTEX_COUNT - 1, so this value is the first one out of
    // range.
    Built.FBaseVertexMap[0][3] = SMSYNTH_VERTEX_COUNT;
    ASSERT_EQ(Built.SaveToFile(Path.c_str()), SM_OK);
    EXPECT_EQ(loaded.LoadFromFile(Path.c_str()), SM_ERROR_CORRUPT);

    // The earlier damage is taken back before the next is made, so the lens count of 99 is what
    // this load has to refuse.
    Built.FBaseVertexMap[0][3] = 0;
    Built.FGlassesLensPolygonCount = 99;
    ASSERT_EQ(Built.SaveToFile(Path.c_str()), SM_OK);
    EXPECT_EQ(loaded.LoadFromFile(Path.c_str()), SM_ERROR_CORRUPT);
}

TEST_F(GeometryFile, SaveIntoMissingFolderFailsAndKeepsNothingBehind)
{
    EXPECT_NE(Built.SaveToFile(Folder.File("no/such/folder/0.dat").c_str()), SM_OK);
    // A failed save leaves the old file as it was.
    std::vector<char> before = ReadAll(Path);
    // A geometry with nothing loaded cannot be saved, and the attempt must not truncate the file
    // already at that path.
    SMGeometry empty;
    EXPECT_NE(empty.SaveToFile(Path.c_str()), SM_OK);
    EXPECT_EQ(ReadAll(Path), before);
}

class GeometryInitialise : public GeometryFile
{
  protected:
    // The trailing slash matters because the folder names are joined to file names by plain
    // concatenation, as in data + "0.dat".
    std::string Sub(const char *name)
    {
        std::filesystem::create_directories(Folder.Path() / name);
        return (Folder.Path() / name).string() + "/";
    }
};

TEST_F(GeometryInitialise, LoadsFromTheProgramDataThenThePerUserFolder)
{
    std::string data = Sub("Data");
    std::string development = Sub("Development Files");
    std::string user = Sub("user");
    SMRecordingReportSink sink;

    std::filesystem::copy_file(Path, data + "0.dat");
    SMGeometry geometry;
    EXPECT_TRUE(geometry.Initialise(data, development, user));
    EXPECT_TRUE(geometry.IsLoaded());

    // Moving the file, not copying it, leaves the data folder without one, so the second geometry
    // can succeed only through the per-user folder.
    std::filesystem::rename(data + "0.dat", user + "0.dat");
    SMGeometry fromUser;
    EXPECT_TRUE(fromUser.Initialise(data, development, user));
    EXPECT_TRUE(fromUser.IsLoaded());
    EXPECT_TRUE(sink.Messages.empty());
}

TEST_F(GeometryInitialise, DamageIsReportedAndWithoutDevelopmentFilesNothingLoads)
{
    std::string data = Sub("Data");
    std::string development = Sub("Development Files");
    std::vector<char> bytes = ReadAll(Path);
    bytes.resize(bytes.size() / 2);
    WriteAll(data + "0.dat", bytes);
    SMRecordingReportSink sink;
    SMGeometry geometry;
    EXPECT_FALSE(geometry.Initialise(data, development, ""));
    EXPECT_FALSE(geometry.IsLoaded());
    // Two messages in this order: first the damaged file, then, because the development folder is
    // empty and nothing can be rebuilt, the incomplete installation.
    ASSERT_EQ(sink.Messages.size(), 2u);
    EXPECT_NE(sink.Messages[0].Text.find("damaged"), std::string::npos);
    EXPECT_NE(sink.Messages[1].Text.find("incomplete"), std::string::npos);
    EXPECT_FALSE(SMGeometry::HasDevelopmentFiles(development));
}

TEST(GeometryNames, DataFoldersLieBesideTheProgram)
{
    std::string data = SMGeometry::GetDataFileName("0.dat").c_str();
    std::string development = SMGeometry::GetDevelopmentFileName("default.sol").c_str();
    EXPECT_NE(data.find("/Data/0.dat"), std::string::npos);
    EXPECT_NE(development.find("/Development Files/default.sol"), std::string::npos);
}

} // namespace
