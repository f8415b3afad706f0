/*
 * Converts between Caligari files and a scene. Import copies the file into memory, parses all of
 * it with SMCOBFile, then makes materials before meshes, because faces find their material through
 * the FObject that ImportMaterial sets. Export numbers the materials first, then writes meshes,
 * materials and the end chunk, with ids and parent ids linking them. Both directions exchange the
 * second and third axes and negate v, so these steps must change in pairs. New scene objects are
 * recorded in an SMCreatedChunks, whose Keep is called only once everything has succeeded.
 */
#include "smcobhandler.h"

#include "smcobfile.h"
#include "smcreatedchunks.h"
#include "smfile.h"
#include "smfilename.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include <cmath>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Texture pairs closer than this are written once.
constexpr float SMCOB_UV_TOLERANCE = 0.00048828125f;
// Material numbers are the low 16 bits of their chunk ids; 0 means none.
constexpr int SMCOB_MAX_MATERIALS = 65535;

// Materials that name the same file share one texture, including one that was in the scene before
// the import. Only a texture made here is added to created; one that was found is not this
// import's to undo.
SMTexture *FindOrCreateTexture(SMScene *scene, const SMString &path, SMCreatedChunks &created)
{
    for (int i = 0; i < scene->GetTextureCount(); i++)
        if (scene->GetTexture(i)->GetFileName() == path)
            return scene->GetTexture(i);
    SMTexture *texture = new SMTexture(scene);
    created.Add(texture);
    texture->SetName(SMString("Texture_", SMString(scene->GetTextureCount()).c_str()));
    texture->SetFileName(path);
    return texture;
}

void ImportMaterial(SMCOBMaterialChunk &chunk, SMScene *scene, const char *fileName, SMCreatedChunks &created)
{
    SMMaterial *material = new SMMaterial(scene);
    created.Add(material);
    const float *c = chunk.FColour;
    material->SetName(SMString(int(chunk.FNumber)));
    material->SetDiffuse(c[0], c[1], c[2]);
    // Ambient and specular are the file's colour scaled by a factor: a red of 0.8 with FKa 0.5
    // gives an ambient red of 0.4. They keep that colour even when a texture turns the diffuse
    // white below.
    material->SetAmbient(c[0] * chunk.FKa, c[1] * chunk.FKa, c[2] * chunk.FKa);
    material->SetSpecular(c[0] * chunk.FKs, c[1] * chunk.FKs, c[2] * chunk.FKs);
    material->SetOpacity(chunk.FAlpha);
    if (chunk.FTexture.Present) {
        material->SetDiffuse(1, 1, 1);
        // Only the map's file name counts: it is looked for beside the file.
        SMFileName path(SMString(fileName), SMString(chunk.FTexture.FileName.c_str()));
        material->SetTexture(FindOrCreateTexture(scene, path.ToString(), created));
    }
    // The link that ImportMesh follows from a face to its scene material. It must be set before
    // any mesh is imported.
    chunk.FObject = material;
}

// The material chunks that belong to a mesh chunk by material number; a
// later chunk with the same number wins.
std::unordered_map<int16_t, SMCOBMaterialChunk *> MeshMaterials(const SMCOBFile &file, int32_t meshID)
{
    // Keyed by the 16-bit number as the faces store it, so numbers above 32767 are negative on
    // both sides and still match.
    std::unordered_map<int16_t, SMCOBMaterialChunk *> materials;
    for (int i = 0; i < file.GetChunkCount(); i++) {
        SMCOBChunk *chunk = file.GetChunk(i);
        // Numbers count only within one mesh: two meshes may each have a material 1, and the
        // parent id tells them apart.
        if (chunk->FHeader.IsType("Mat1") && chunk->FHeader.ParentID == meshID) {
            auto *material = static_cast<SMCOBMaterialChunk *>(chunk);
            materials[material->FNumber] = material;
        }
    }
    return materials;
}

// Returns false when the mesh can't take the vertices or polygons, which the caller reports as
// lack of memory. Relies on CheckCorners having passed the indices and on the material chunks
// having been imported.
bool ImportMesh(SMCOBPolygonalChunk &chunk, const SMCOBFile &file, SMScene *scene, SMCreatedChunks &created)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(scene);
    created.Add(mesh);
    mesh->SetName(SMString(chunk.FName.Text.c_str(), SMString(int(chunk.FName.DuplicateCount)).c_str()));
    chunk.FObject = mesh;

    int32_t vertexCount = chunk.GetVertexCount();
    if (!mesh->SetVertexCapacity(vertexCount) || !mesh->SetPolygonCapacity(int(chunk.FFaces.size())))
        return false;
    for (int32_t i = 0; i < vertexCount; i++) {
        float p[3];
        // The matrix is applied in the file's axes, before the exchange: with an identity matrix
        // the point (1, 2, 3) becomes (1, 3, 2).
        chunk.FMatrix.Apply(&chunk.FVertices[size_t(i) * 3], p);
        if (mesh->AddVertex(SMVector3(p[0], p[2], p[1])) < 0)
            return false;
    }

    std::unordered_map<int16_t, SMCOBMaterialChunk *> materials = MeshMaterials(file, chunk.FHeader.ID);
    std::vector<int32_t> indices;
    for (const SMCOBFace &face : chunk.FFaces) {
        // Holes make no polygon and are not cut out of their neighbours.
        if (face.IsHole())
            continue;
        // One list serves all faces, so it has to be emptied for each.
        indices.clear();
        for (const SMCOBCorner &corner : face.Corners)
            indices.push_back(corner.Vertex);
        SMPolygon *polygon = mesh->AddPolygon(int(indices.size()), indices.data());
        if (polygon == nullptr)
            return false;
        SMCOBMaterialChunk *matched = nullptr;
        auto found = materials.find(face.Material);
        if (found != materials.end())
            matched = found->second;
        // Stays null when the mesh has no material chunk of that number; the polygon then gets a
        // null material.
        SMMaterial *material = matched ? static_cast<SMMaterial *>(matched->FObject) : nullptr;
        polygon->SetMaterial(0, material);
        // A material that isn't null implies that matched isn't either, so the last test can use
        // it.
        bool mapped = material && material->GetTexture() && matched->FTexture.Present;
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            SMUV uv;
            int32_t index = face.Corners[size_t(c)].UV;
            if (chunk.GetUVCount() > 0) {
                uv.u = chunk.FUVs[size_t(index) * 2];
                // The sign of v is turned here and turned back in ExportMesh.
                uv.v = -chunk.FUVs[size_t(index) * 2 + 1];
            }
            if (mapped) {
                const SMCOBMap &map = matched->FTexture;
                // Repeat and offset are worked into the coordinates themselves. With repeats of 2
                // and offsets of 0.1 the file's pair (0.25, 0.5) is (0.25, -0.5) at this point and
                // ends as (0.4, -0.9).
                uv.u = uv.u * map.URepeat - map.UOffset;
                uv.v = uv.v * map.VRepeat + map.VOffset;
            }
            polygon->SetUV(c, 0, uv);
        }
    }
    return true;
}

// The texture pairs of the export: each pair is written once, and a pair
// within the tolerance of one already listed reuses the first such one. A
// grid of tolerance-sized cells keeps the search local.
class UVList
{
  public:
    int32_t Add(float u, float v)
    {
        // Infinite or NaN values have no cell and no useful distance, so each such pair gets an
        // entry of its own and stays out of the grid.
        if (!std::isfinite(u) || !std::isfinite(v))
            return Append(u, v);
        int64_t cu = Cell(u), cv = Cell(v);
        int32_t best = -1;
        // A cell is as wide as the tolerance, so a match lies at most one cell away in each
        // direction. For example, u = 0.25 is in cell 512 and 0.2499 in cell 511, though they are
        // only 0.0001 apart.
        for (int64_t du = -1; du <= 1; du++)
            for (int64_t dv = -1; dv <= 1; dv++) {
                auto found = FGrid.find(Key(cu + du, cv + dv));
                if (found == FGrid.end())
                    continue;
                for (int32_t index : found->second) {
                    // Indices within a cell ascend, so once one reaches the best so far the rest
                    // can't improve on it. This makes the lowest matching index win, whatever the
                    // order of the cells.
                    if (best >= 0 && index >= best)
                        break;
                    float eu = FValues[size_t(index) * 2] - u, ev = FValues[size_t(index) * 2 + 1] - v;
                    if (std::sqrt(eu * eu + ev * ev) < SMCOB_UV_TOLERANCE)
                        best = index;
                }
            }
        if (best >= 0)
            return best;
        int32_t index = Append(u, v);
        // Filed under its own cell only; the search over the neighbours makes up for that.
        FGrid[Key(cu, cv)].push_back(index);
        return index;
    }

    std::vector<float> FValues;

  private:
    int32_t Append(float u, float v)
    {
        FValues.push_back(u);
        FValues.push_back(v);
        return int32_t(FValues.size() / 2 - 1);
    }
    static int64_t Cell(float value)
    {
        // Limited before the cast, since a large float divided by the tolerance can exceed 64
        // bits, and converting that is undefined. The limit also leaves room for the step of one
        // cell either way.
        double cell = std::floor(double(value) / double(SMCOB_UV_TOLERANCE));
        constexpr double LIMIT = 1e15;
        return int64_t(cell < -LIMIT ? -LIMIT : cell > LIMIT ? LIMIT : cell);
    }
    static uint64_t Key(int64_t cu, int64_t cv)
    {
        // Different cells may share a key. That only adds candidates, as Add still measures the
        // distance to each; the unsigned product may wrap.
        return uint64_t(cu) * 0x9E3779B97F4A7C15ull ^ uint64_t(cv);
    }

    std::unordered_map<uint64_t, std::vector<int32_t>> FGrid;
};

int ExportMesh(SMStream *stream, SMPolygonMesh *mesh, int32_t id,
               const std::unordered_map<SMMaterial *, int16_t> &numbers)
{
    // The axes and matrix keep their identity defaults, so vertices are written in the mesh's own
    // coordinates and the import's Apply leaves them as they are.
    SMCOBPolygonalChunk chunk{SMCOBChunkHeader()};
    chunk.FHeader.SetType("PolH");
    chunk.FHeader.Major = 0;
    chunk.FHeader.Minor = 2;
    chunk.FHeader.ID = id;
    chunk.FHeader.ParentID = 0;
    chunk.FName.Text = mesh->GetName().c_str();

    int32_t vertexCount = mesh->GetVertexCount();
    chunk.FVertices.resize(size_t(vertexCount) * 3);
    for (int32_t i = 0; i < vertexCount; i++) {
        // The inverse of the import's exchange of the second and third axes.
        const SMVector3 &p = mesh->GetVertex(i);
        chunk.FVertices[size_t(i) * 3] = p.x;
        chunk.FVertices[size_t(i) * 3 + 1] = p.z;
        chunk.FVertices[size_t(i) * 3 + 2] = p.y;
    }

    UVList uvs;
    chunk.FFaces.resize(size_t(mesh->GetPolygonCount()));
    for (int i = 0; i < mesh->GetPolygonCount(); i++) {
        SMPolygon *polygon = mesh->GetPolygon(i);
        SMCOBFace &face = chunk.FFaces[size_t(i)];
        // Polygons without a material, or with one that the scene doesn't list, get number 0,
        // which no exported material has.
        auto found = numbers.find(polygon->GetMaterial(0));
        face.Material = found != numbers.end() ? found->second : int16_t(0);
        // Flags stay 0, so no face is written as a hole and each carries its material number.
        face.Corners.resize(size_t(polygon->GetCornerCount()));
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            const SMUV *uv = polygon->GetUV(c, 0);
            face.Corners[size_t(c)].Vertex = polygon->GetVertexIndex(c);
            face.Corners[size_t(c)].UV = uvs.Add(uv->u, -uv->v);
        }
    }
    // Moved only after the last Add, as the list is empty or unspecified from here on.
    chunk.FUVs = std::move(uvs.FValues);
    return chunk.WriteChunk(stream);
}

int ExportMaterial(SMStream *stream, SMMaterial *material, int32_t id, int32_t parentID)
{
    SMCOBMaterialChunk chunk{SMCOBChunkHeader()};
    chunk.FHeader.SetType("Mat1");
    chunk.FHeader.Major = 0;
    chunk.FHeader.Minor = 5;
    chunk.FHeader.ID = id;
    chunk.FHeader.ParentID = parentID;
    // Wraps in the same way as the numbers given to the faces: id 40000 becomes -25536 in both
    // places, and the import compares those 16 bits.
    chunk.FNumber = int16_t(id & 0xFFFF);
    const float *diffuse = material->GetDiffuse();
    for (int i = 0; i < 3; i++)
        chunk.FColour[i] = diffuse[i];
    // The import reads alpha as the opacity; writing it keeps see-through
    // materials see-through.
    chunk.FAlpha = material->GetOpacity();
    SMTexture *texture = material->GetTexture();
    // A texture held in memory has no file to name, so its material goes out without a map. For
    // the others the default offsets of 0 and repeats of 1 make the import leave the coordinates
    // unscaled.
    if (texture && !texture->IsInMemory()) {
        chunk.FTexture.Present = true;
        chunk.FTexture.Flags = 1;
        chunk.FTexture.FileName = texture->GetFileName().c_str();
    }
    return chunk.WriteChunk(stream);
}

} // namespace

int32_t SMCOBHandler::GetExtensionCount()
{
    return 2;
}

const char *SMCOBHandler::GetExtension(int32_t index)
{
    // Any index other than 1 gives ".cob".
    return index == 1 ? ".scn" : ".cob";
}

const char *SMCOBHandler::GetDescription()
{
    return "Caligari Object/Scene";
}

uint32_t SMCOBHandler::GetCapabilities()
{
    return SMCAP_IDENTIFY | SMCAP_LOAD | SMCAP_SAVE;
}

int SMCOBHandler::IdentifyFile(const char *fileName)
{
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    uint8_t header[SMCOB_HEADER_SIZE];
    // Only the header is read, so success here doesn't promise that the chunks will load.
    return SMCOBFile::CheckHeader(&file, header);
}

int SMCOBHandler::LoadFromFile(const char *fileName, void *object)
{
    return ImportScene(fileName, static_cast<SMScene *>(object));
}

int SMCOBHandler::SaveToFile(const char *fileName, void *object)
{
    SMScene *scene = static_cast<SMScene *>(object);
    // ExportScene writes to the name that the helper passes in, not directly to fileName.
    return SMSaveThroughTemporaryFile(fileName,
                                      [this, scene](const char *name) { return ExportScene(name, scene); });
}

int SMCOBHandler::ImportScene(const char *fileName, SMScene *scene)
{
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    // The file is read field by field: from memory that costs far less.
    SMMemoryStream memory;
    int result = memory.AppendFrom(&file, file.GetSize());
    if (result != SM_OK)
        return result;
    // Parsing starts at the current position, which must therefore be the first byte of the copy.
    memory.FPosition = 0;
    return ImportFromStream(&memory, fileName, scene);
}

int SMCOBHandler::ExportScene(const char *fileName, SMScene *scene)
{
    SMFile file;
    if (!file.Open(fileName, "wb"))
        return SM_ERROR_CREATE;
    int result = ExportToStream(&file, scene);
    // Closing can fail even after every write succeeded, so its result counts too, but it doesn't
    // replace an earlier error.
    if (!file.Close() && result == SM_OK)
        result = SM_ERROR_WRITE;
    return result;
}

int SMCOBHandler::ImportFromStream(SMStream *stream, const char *fileName, SMScene *scene)
{
    if (stream == nullptr || scene == nullptr)
        return SM_ERROR_INTERNAL;
    SMCOBFile file;
    // The whole file is parsed before the first scene object is made, so a damaged one is refused
    // with the scene unchanged.
    int result = file.Read(stream);
    if (result != SM_OK)
        return result;
    SMCreatedChunks created;
    try {
        // All materials first, wherever they stand in the file: ExportToStream, for one, writes
        // them after the meshes.
        for (int i = 0; i < file.GetChunkCount(); i++) {
            SMCOBChunk *chunk = file.GetChunk(i);
            if (chunk->FHeader.IsType("Mat1"))
                ImportMaterial(*static_cast<SMCOBMaterialChunk *>(chunk), scene, fileName ? fileName : "",
                               created);
        }
        for (int i = 0; i < file.GetChunkCount(); i++) {
            SMCOBChunk *chunk = file.GetChunk(i);
            if (chunk->FHeader.IsType("PolH") &&
                !ImportMesh(*static_cast<SMCOBPolygonalChunk *>(chunk), file, scene, created))
                return SM_ERROR_OUT_OF_MEMORY;
        }
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    // The early returns above leave without this call; nothing that can fail may follow it.
    created.Keep();
    return SM_OK;
}

int SMCOBHandler::ExportToStream(SMStream *stream, SMScene *scene)
{
    if (stream == nullptr || scene == nullptr)
        return SM_ERROR_INTERNAL;
    int materialCount = scene->GetMaterialCount();
    // Beyond this limit the 16-bit numbers would repeat, and id 65536 would give 0, the number for
    // no material.
    if (materialCount > SMCOB_MAX_MATERIALS)
        return SM_ERROR_UNSUPPORTED;
    try {
        // Materials take the ids 1 .. n, so that their numbers are their
        // ids and stay distinct; meshes follow.
        std::unordered_map<SMMaterial *, int16_t> numbers;
        // With 3 materials and 2 meshes the materials have the ids 1 to 3 and the meshes 4 and 5.
        // The formula materialCount + 1 + m appears again where the meshes are written and must
        // stay the same.
        std::unordered_map<SMMaterial *, int32_t> parents;
        for (int i = 0; i < materialCount; i++)
            numbers[scene->GetMaterial(i)] = int16_t(i + 1);
        // Each material names the first mesh that uses it as its parent, so
        // that the import assigns it again.
        for (int m = 0; m < scene->GetMeshCount(); m++) {
            SMPolygonMesh *mesh = scene->GetMesh(m);
            for (int p = 0; p < mesh->GetPolygonCount(); p++) {
                SMMaterial *material = mesh->GetPolygon(p)->GetMaterial(0);
                // The count test on parents keeps the first mesh found, and the one on numbers
                // leaves out materials that the scene doesn't list and that won't be written.
                if (material && numbers.count(material) && !parents.count(material))
                    parents[material] = materialCount + 1 + m;
            }
        }

        if (!SMCOBFile::WriteHeader(stream))
            return SM_ERROR_WRITE;
        for (int m = 0; m < scene->GetMeshCount(); m++) {
            int result = ExportMesh(stream, scene->GetMesh(m), materialCount + 1 + m, numbers);
            if (result != SM_OK)
                return result;
        }
        for (int i = 0; i < materialCount; i++) {
            SMMaterial *material = scene->GetMaterial(i);
            auto parent = parents.find(material);
            // A material that no polygon uses is still written, with parent 0, which is no mesh's
            // id.
            int result =
                ExportMaterial(stream, material, i + 1, parent != parents.end() ? parent->second : 0);
            if (result != SM_OK)
                return result;
        }
        // SMCOBFile::Read succeeds only on reaching this chunk, so it has to be the last thing
        // written.
        SMCOBEndChunk end;
        return end.WriteChunk(stream);
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
}
