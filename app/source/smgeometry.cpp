/*
 * Holds the built-in head data and gets it from the program's data file, the user's own copy, or a
 * rebuild from the development files, which is then saved for later starts. SaveToFile writes the
 * layout that Load reads, so the two must change together. The default scene and the body sets are
 * owned here; the named mesh, texture and morph pointers lead into the scene and are no longer
 * valid once it is deleted.
 */
#include "smgeometry.h"

#include "smbody.h"
#include "smerror.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smpaths.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <filesystem>
#include <new>

namespace {

// The index is the base level, shared with FBaseMesh, FBaseVertexMap and FBaseVertexCount, so the
// order matters.
const char *const SMGEOMETRY_BASE_NAMES[SMGEOMETRY_BASE_LEVELS] = {"Geo_Base", "Geo_Base1", "Geo_Base2"};
const char *const SMGEOMETRY_DATA_FILE = "0.dat";

bool FileExists(const std::string &path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

// HasDevelopmentFiles demands every name listed here, so adding one makes a folder without that
// file count as incomplete.
const char *const SMGEOMETRY_DEVELOPMENT_FILES[] = {
    "default.sol",
    "logo_centre.bmp",
    "standarduv.cob",
    "ett_quad.cob",
    "ett.jpg",
    "sockets_quad.cob",
    "neck_basepoly_tri.cob",
    "neck_basepoly_tri_1.cob",
    "neck_basepoly_tri_2.cob",
    "specs_base.cob",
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
    "specs_square_small_thick.cob",
    "perimeters_min.txt",
    "perimeters_lo.txt",
    "perimeters_med.txt",
    "perimeters_hi.txt",
};
const int SMGEOMETRY_DEVELOPMENT_FILE_COUNT =
    static_cast<int>(sizeof SMGEOMETRY_DEVELOPMENT_FILES / sizeof SMGEOMETRY_DEVELOPMENT_FILES[0]);

SMGeometry &SMGetGeometry()
{
    static SMGeometry geometry;
    return geometry;
}

SMGeometry::SMGeometry() = default;

SMGeometry::~SMGeometry()
{
    Clear();
}

// The bodies go before the scene, since Load builds them on its default mesh. The named pointers
// are only reset, because deleting the scene already frees what they point to. A second call finds
// nothing left to delete.
void SMGeometry::Clear()
{
    for (int i = 0; i < FBodies.FCount; i++)
        delete GetBody(i);
    FBodies.Clear();
    delete FDefaultScene;
    FDefaultScene = nullptr;
    FDefaultMesh = nullptr;
    FLogoTexture = nullptr;
    FDefaultMeshMorphs = nullptr;
    FETTMesh = nullptr;
    FETTMeshMorphs = nullptr;
    FETTTexture = nullptr;
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        FBaseVertexCount[n] = 0;
        FBaseVertexMap[n].clear();
        FBaseMesh[n] = nullptr;
    }
    FGlassesLensPolygonCount = 0;
}

SMString SMGeometry::GetDevelopmentFileName(const SMString &name)
{
    return SMGetProgramRelativeFileName("Development Files/", name).ToString();
}

SMString SMGeometry::GetDataFileName(const SMString &name)
{
    return SMGetProgramRelativeFileName("Data/", name).ToString();
}

bool SMGeometry::HasDevelopmentFiles(const std::string &developmentFolder)
{
    for (int i = 0; i < SMGEOMETRY_DEVELOPMENT_FILE_COUNT; i++) {
        if (!FileExists(developmentFolder + SMGEOMETRY_DEVELOPMENT_FILES[i]))
            return false;
    }
    return true;
}

bool SMGeometry::Initialise()
{
    std::string programFolder = SMProgramFolder();
    return Initialise(programFolder + "Data/", programFolder + "Development Files/",
                      SMUserFolder(SMUserFolderKind::Data));
}

// Stops at the first data file that loads, the program's before the user's. A file that cannot be
// opened counts as absent, not damaged, and damage is reported only when neither loads: with a
// damaged program file and a good user file, the start is silent.
bool SMGeometry::Initialise(const std::string &dataFolder, const std::string &developmentFolder,
                            const std::string &userFolder)
{
    std::string programPath = dataFolder + SMGEOMETRY_DATA_FILE;
    std::string userPath = userFolder.empty() ? std::string() : userFolder + SMGEOMETRY_DATA_FILE;
    std::vector<std::string> damaged;
    for (const std::string &path : {programPath, userPath}) {
        if (path.empty())
            continue;
        int result = LoadFromFile(path.c_str());
        if (result == SM_OK)
            return true;
        if (result != SM_ERROR_OPEN)
            damaged.push_back(path);
    }
    for (const std::string &path : damaged)
        SMShowError("The built-in head data file %s is damaged and is not used.", path.c_str());

    if (!HasDevelopmentFiles(developmentFolder)) {
        SMShowError("The built-in head data cannot be rebuilt: the development files in %s are incomplete.",
                    developmentFolder.c_str());
        return false;
    }
    std::string error;
    if (!Rebuild(developmentFolder, userFolder, error)) {
        Clear();
        SMShowError("The built-in head data cannot be rebuilt: %s", error.c_str());
        return false;
    }
    // A read-only installation keeps the rebuilt data per user.
    if (SaveToFile(programPath.c_str()) != SM_OK && !userPath.empty())
        SaveToFile(userPath.c_str());
    return true;
}

// Load can return with the scene and bodies half filled, and the Clear after it is what frees
// them. The Clear before it keeps Load from overwriting pointers to objects that are still owned.
int SMGeometry::LoadFromFile(const char *fileName)
{
    Clear();
    int result = Load(fileName);
    if (result != SM_OK)
        Clear();
    return result;
}

// FDefaultScene must be set. FETTMeshMorphs is left out of the test, so it may be null even on
// success. Everything else must be there, and Load relies on that when it uses FDefaultMesh and
// FBaseMesh without checking them.
bool SMGeometry::FindNamedObjects()
{
    FDefaultMesh = FDefaultScene->FindMesh("Geo_Human");
    FLogoTexture = FDefaultScene->FindTexture("Sol_Logo");
    FDefaultMeshMorphs = FDefaultMesh ? FDefaultScene->FindMorphChannel(FDefaultMesh) : nullptr;
    FETTMesh = FDefaultScene->FindMesh("Ett_Reset");
    FETTMeshMorphs = FETTMesh ? FDefaultScene->FindMorphChannel(FETTMesh) : nullptr;
    FETTTexture = FDefaultScene->FindTexture("Ett_Texture");
    bool found = FDefaultMesh && FLogoTexture && FDefaultMeshMorphs && FETTMesh && FETTTexture;
    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        FBaseMesh[n] = FDefaultScene->FindMesh(SMGEOMETRY_BASE_NAMES[n]);
        found = found && FBaseMesh[n] != nullptr;
    }
    return found;
}

// The order in the file is a version number, the scene block, the body block, a vertex map for
// each base level and the lens count. The scene has to come first, because the bodies are built on
// its mesh and the maps are checked against its meshes.
int SMGeometry::Load(const char *fileName)
{
    SMFile file;
    if (fileName == nullptr || !file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    uint32_t version = 0;
    if (!ReadU32(&file, version))
        return SM_ERROR_READ;

    SMMemoryStream sceneBlock;
    int result = sceneBlock.LoadFromStream(&file);
    if (result != SM_OK)
        return result;
    if (sceneBlock.IsCompressed() && !sceneBlock.Decompress())
        return SM_ERROR_CORRUPT;
    sceneBlock.SetPosition(0);
    FDefaultScene = new (std::nothrow) SMScene;
    if (FDefaultScene == nullptr)
        return SM_ERROR_OUT_OF_MEMORY;
    SMSOLHandler handler;
    result = handler.LoadFromStream(&sceneBlock, FDefaultScene);
    if (result != SM_OK)
        return result;
    if (!FindNamedObjects())
        return SM_ERROR_CORRUPT;

    SMMemoryStream bodyBlock;
    result = bodyBlock.LoadFromStream(&file);
    if (result != SM_OK)
        return result;
    if (bodyBlock.IsCompressed() && !bodyBlock.Decompress())
        return SM_ERROR_CORRUPT;
    bodyBlock.SetPosition(0);
    // The count is held against the bytes left before any body is allocated: with 60 bytes left,
    // 10 sets pass and 11 are refused. Widening to 64 bits keeps the product from wrapping.
    uint32_t bodyCount = 0;
    if (!ReadU32(&bodyBlock, bodyCount))
        return SM_ERROR_READ;
    // Every stored set takes at least its block length and version.
    if (static_cast<int64_t>(bodyCount) * 6 > SMRemainingBytes(&bodyBlock))
        return SM_ERROR_CORRUPT;
    for (uint32_t i = 0; i < bodyCount; i++) {
        SMBody *body = new (std::nothrow) SMBody(FDefaultMesh);
        if (body == nullptr)
            return SM_ERROR_OUT_OF_MEMORY;
        FBodies.Add(body);
        // A count that has not grown means the list did not take the body, which is then still
        // ours to delete. Once in the list it is freed by Clear, even when its own load fails.
        if (FBodies.FCount != static_cast<int32_t>(i) + 1) {
            delete body;
            return SM_ERROR_OUT_OF_MEMORY;
        }
        if (!body->LoadFromStream(&bodyBlock))
            return SM_ERROR_CORRUPT;
    }

    for (int n = 0; n < SMGEOMETRY_BASE_LEVELS; n++) {
        uint32_t count = 0;
        if (!ReadU32(&file, count))
            return SM_ERROR_READ;
        // Limits the resize below to what the file can hold at four bytes an index: with 400 bytes
        // left, 100 indices pass and 101 do not. The count must then also equal the vertex count
        // of that level's mesh.
        if (static_cast<int64_t>(count) * 4 > SMRemainingBytes(&file))
            return SM_ERROR_READ;
        if (static_cast<int64_t>(count) != FBaseMesh[n]->GetVertexCount())
            return SM_ERROR_CORRUPT;
        FBaseVertexCount[n] = static_cast<int32_t>(count);
        FBaseVertexMap[n].resize(count);
        for (uint32_t i = 0; i < count; i++) {
            uint32_t index = 0;
            if (!ReadU32(&file, index))
                return SM_ERROR_READ;
            // Level 0 names template vertices; the finer levels are checked
            // where the subdivided head is at hand.
            if (index > static_cast<uint32_t>(INT32_MAX) ||
                (n == 0 && static_cast<int64_t>(index) >= FDefaultMesh->GetVertexCount()))
                return SM_ERROR_CORRUPT;
            FBaseVertexMap[n][i] = static_cast<int32_t>(index);
        }
    }
    uint32_t lensCount = 0;
    if (!ReadU32(&file, lensCount))
        return SM_ERROR_READ;
    // A scene without this mesh counts as having no polygons, so only a lens count of zero is
    // accepted then.
    SMPolygonMesh *glasses = FDefaultScene->FindMesh("Geo_Glasses");
    int64_t glassesPolygons = glasses ? glasses->GetPolygonCount() : 0;
    if (static_cast<int64_t>(lensCount) > glassesPolygons)
        return SM_ERROR_CORRUPT;
    FGlassesLensPolygonCount = static_cast<int32_t>(lensCount);
    return SM_OK;
}

// Both blocks are built and compressed in memory first, so a failure there returns before any file
// is opened.
int SMGeometry::SaveToFile(const char *fileName)
{
    if (FDefaultScene == nullptr || fileName == nullptr)
        return SM_ERROR_INTERNAL;
    SMMemoryStream sceneBlock;
    SMSOLHandler handler;
    int result = handler.SaveToStream(&sceneBlock, FDefaultScene);
    if (result != SM_OK)
        return result;
    if (!sceneBlock.Compress())
        return SM_ERROR_OUT_OF_MEMORY;
    SMMemoryStream bodyBlock;
    bool written = WriteU32(&bodyBlock, static_cast<uint32_t>(FBodies.FCount));
    for (int i = 0; i < FBodies.FCount; i++)
        GetBody(i)->SaveToStream(&bodyBlock);
    if (!written || !bodyBlock.Compress())
        return SM_ERROR_OUT_OF_MEMORY;

    return SMSaveThroughTemporaryFile(fileName, [&](const char *temporary) {
        SMFile file;
        if (!file.Open(temporary, "wb"))
            return SM_ERROR_CREATE;
        bool ok = WriteU32(&file, SMGEOMETRY_FILE_VERSION);
        ok = ok && sceneBlock.SaveToStream(&file) == SM_OK;
        ok = ok && bodyBlock.SaveToStream(&file) == SM_OK;
        for (int n = 0; n < SMGEOMETRY_BASE_LEVELS && ok; n++) {
            ok = WriteU32(&file, static_cast<uint32_t>(FBaseVertexMap[n].size()));
            for (size_t i = 0; i < FBaseVertexMap[n].size() && ok; i++)
                ok = WriteU32(&file, static_cast<uint32_t>(FBaseVertexMap[n][i]));
        }
        ok = ok && WriteU32(&file, static_cast<uint32_t>(FGlassesLensPolygonCount));
        // Close stands first so that it runs even after a failed write, and its result counts
        // because buffered data may fail to reach the disk only then.
        ok = file.Close() && ok;
        return ok ? SM_OK : SM_ERROR_WRITE;
    });
}
