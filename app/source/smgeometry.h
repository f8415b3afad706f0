#pragma once
// The built-in head geometry that every project starts from: the default
// scene with the template head and its morph targets, the eyes, teeth and
// tongue mesh with its texture and morph targets, the logo texture, the
// three neck base meshes with the head vertices they are welded to, the
// glasses and the four perimeter sets. The program has one instance
// (SMGetGeometry); documents read it and change nothing in it except the
// frame weights of the glasses channel.
//
// It is kept in the data file "0.dat" (little-endian): u32 version 4; a
// compressed memory-stream block holding the default scene as a model
// file; a compressed memory-stream block holding u32 body count and the
// perimeter sets; for each of the three base meshes u32 count and that many
// u32 head vertex indices; u32 lens polygon count. Without a usable data
// file it is rebuilt from the development files beside the program.

#include "smlist.h"
#include "smstring.h"

#include <cstdint>
#include <string>
#include <vector>

class SMBody;
class SMMorphChannel;
class SMPolygonMesh;
class SMScene;
class SMTexture;

inline constexpr uint32_t SMGEOMETRY_FILE_VERSION = 4;
// Vertices from this index on form the neck ring of the template head.
inline constexpr int SMGEOMETRY_NECK_START = 461;
inline constexpr int SMGEOMETRY_BASE_LEVELS = 3;
inline constexpr int SMGEOMETRY_BODY_COUNT = 4;

class SMGeometry
{
  public:
    SMGeometry();
    SMGeometry(const SMGeometry &) = delete;
    SMGeometry &operator=(const SMGeometry &) = delete;
    virtual ~SMGeometry();

    // Loads "0.dat" from the data folder beside the program, else from the
    // per-user data folder; when neither holds a usable file, rebuilds from
    // the development files and saves "0.dat" beside the program, or in the
    // per-user data folder when the program's folder is not writable.
    // Damage and a failed rebuild are reported; false when no built-in
    // geometry could be had.
    bool Initialise();
    // The same with the three folders given (each ending with '/'; an empty
    // user folder is not used).
    bool Initialise(const std::string &dataFolder, const std::string &developmentFolder,
                    const std::string &userFolder);

    // SM_OK; SM_ERROR_OPEN when the file cannot be opened (nothing is then
    // created); SM_ERROR_READ or SM_ERROR_CORRUPT for a short or damaged
    // file, after which the geometry is empty again.
    int LoadFromFile(const char *fileName);
    // SM_OK, or the result code of the failed creation or write; a failed
    // save leaves an older file as it was.
    int SaveToFile(const char *fileName);
    // Builds everything from the development files in the folder; false,
    // with the reason in error, when one is missing or not as expected.
    bool Rebuild(const std::string &developmentFolder, const std::string &userFolder, std::string &error);
    // Whether the folder holds every development file a rebuild reads.
    static bool HasDevelopmentFiles(const std::string &developmentFolder);

    // Deletes everything; the geometry is as constructed.
    void Clear();
    bool IsLoaded() const { return FDefaultScene != nullptr; }

    static SMString GetDevelopmentFileName(const SMString &name);
    static SMString GetDataFileName(const SMString &name);

    SMScene *FDefaultScene = nullptr;
    // "Geo_Human": vertices below SMGEOMETRY_NECK_START form the head.
    SMPolygonMesh *FDefaultMesh = nullptr;
    SMTexture *FLogoTexture = nullptr;
    SMMorphChannel *FDefaultMeshMorphs = nullptr;
    SMPolygonMesh *FETTMesh = nullptr;
    // May be null: a head without eye, teeth or tongue targets.
    SMMorphChannel *FETTMeshMorphs = nullptr;
    SMTexture *FETTTexture = nullptr;
    int32_t FBaseVertexCount[SMGEOMETRY_BASE_LEVELS] = {0, 0, 0};
    // Entry i of map n: the vertex of the head subdivided n times that
    // vertex i of base mesh n is welded to.
    std::vector<int32_t> FBaseVertexMap[SMGEOMETRY_BASE_LEVELS];
    SMPolygonMesh *FBaseMesh[SMGEOMETRY_BASE_LEVELS] = {nullptr, nullptr, nullptr};
    // SMBody pointers, owned: minimum, low, medium and high detail.
    SMList FBodies;
    int32_t FGlassesLensPolygonCount = 0;

    SMBody *GetBody(int i) const { return static_cast<SMBody *>(FBodies.FItems[i]); }

  private:
    int Load(const char *fileName);
    bool FindNamedObjects();
};

// The program's one built-in geometry.
SMGeometry &SMGetGeometry();

// The development files a rebuild reads, in the order it reads them.
extern const char *const SMGEOMETRY_DEVELOPMENT_FILES[];
extern const int SMGEOMETRY_DEVELOPMENT_FILE_COUNT;
