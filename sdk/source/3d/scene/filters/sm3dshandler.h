#pragma once
// 3D Studio files (".3ds"): materials and triangle meshes travel, nothing
// else (cameras, lights and keyframes are neither read nor
// written, except one keyframer object node per mesh, which other readers
// take the mesh names from). A 3D Studio point (x, y, z) is our (x, z, y)
// and back; the exchange mirrors the geometry, so every face's corner
// order is reversed as well, keeping its front side. Faces name their
// material; texture coordinates are not written.
//
// Files are written through lib3ds. They are read by a reader of our own
// (sm3dsfile.h): lib3ds crashes or loops for ever on damaged files.

#include "smfilehandler.h"

#include <cstdint>
#include <string>

struct Lib3dsMaterial;
struct Lib3dsMesh;
struct SM3DSMaterialRecord;
struct SM3DSMeshRecord;
class SMMaterial;
class SMPolygonMesh;
class SMScene;
class SMTexture;

// The format counts vertices and faces in 16 bits and keeps names short.
inline constexpr int SM3DS_MAX_COUNT = 65535;
inline constexpr int SM3DS_MESH_NAME_LENGTH = 10;
inline constexpr int SM3DS_MATERIAL_NAME_LENGTH = 16;

class SM3DSHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // SM_ERROR_OPEN, SM_ERROR_NOT_RECOGNISED, SM_ERROR_READ for a cut
    // file, or SM_ERROR_CORRUPT for damaged chunks and faces naming
    // vertices the mesh lacks; on failure the scene holds what it held
    // before.
    int LoadFromFile(const char *fileName, void *object) override;
    // Through a temporary file. SM_ERROR_WRITE when a mesh has more than
    // 65535 vertices or triangles, or the file cannot be written whole.
    int SaveToFile(const char *fileName, void *object) override;

    // The first length characters of the name.
    static SMString CutName(int length, const SMString &name);

  private:
    int Save(const char *fileName, SMScene *scene);
    static SMMaterial *ImportMaterial(const SM3DSMaterialRecord &record, SMScene *scene,
                                      const char *fileName);
    static SMTexture *ImportTexture(const std::string &mapName, SMScene *scene, const char *fileName);
    static SMPolygonMesh *ImportMesh(const SM3DSMeshRecord &record);
    static void AssignMaterials(SMScene *scene, SMPolygonMesh *mesh, const SM3DSMeshRecord &record);
    static Lib3dsMaterial *ExportMaterial(SMMaterial *material);
    static Lib3dsMesh *ExportMesh(SMPolygonMesh *mesh);
};
