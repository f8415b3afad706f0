/*
 * Moves materials and triangle meshes between a scene and 3D Studio files. Loading reads the whole
 * file into memory and parses it into records before the scene is touched, then creates materials,
 * and after them meshes whose faces look those materials up by name. Saving builds a lib3ds file
 * record from the scene and writes it through the stdio callbacks below, under the name that
 * SMSaveThroughTemporaryFile passes in. Both directions swap the y and z axes and reverse the
 * corner order, so the import and export code must change together.
 */
#include "sm3dshandler.h"

#include "sm3dsfile.h"
#include "smcreatedchunks.h"
#include "smfile.h"
#include "smfilename.h"
#include "smmaterial.h"
#include "smopenfile.h"
#include "smpolygonmesh.h"
#include "smscene.h"

#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The library writes through these callbacks on a file of ours, so that
// creating and writing failures can be told apart.
struct IoFile
{
    FILE *File = nullptr;
};

Lib3dsBool IoError(void *self)
{
    return std::ferror(static_cast<IoFile *>(self)->File) != 0;
}

long IoSeek(void *self, long offset, Lib3dsIoSeek origin)
{
    // The library has its own origin constants, which are translated rather than passed on to
    // fseek.
    int whence = origin == LIB3DS_SEEK_SET ? SEEK_SET : origin == LIB3DS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return std::fseek(static_cast<IoFile *>(self)->File, offset, whence);
}

long IoTell(void *self)
{
    return std::ftell(static_cast<IoFile *>(self)->File);
}

size_t IoRead(void *self, void *buffer, size_t size)
{
    return std::fread(buffer, 1, size, static_cast<IoFile *>(self)->File);
}

size_t IoWrite(void *self, const void *buffer, size_t size)
{
    return std::fwrite(buffer, 1, size, static_cast<IoFile *>(self)->File);
}

// Frees the file record together with the materials, meshes and nodes inserted into it, so an
// inserted record must not be freed separately.
struct FileFreer
{
    void operator()(Lib3dsFile *file) const { lib3ds_file_free(file); }
};
using FileRecord = std::unique_ptr<Lib3dsFile, FileFreer>;

struct IoFreer
{
    void operator()(Lib3dsIo *io) const { lib3ds_io_free(io); }
};
using IoRecord = std::unique_ptr<Lib3dsIo, IoFreer>;

// Copies a name into one of the library's fixed fields.
void PutName(char *field, size_t size, const SMString &name)
{
    // snprintf cuts a name that is too long to size - 1 characters and still ends it with a zero,
    // and the "%s" keeps a percent sign in a name from being taken as a format.
    std::snprintf(field, size, "%s", name.c_str());
}

int SMReadRestOfFile(SMFile *file, std::vector<uint8_t> &bytes)
{
    int32_t size = file->GetSize();
    // An empty file has no main chunk and so is not recognised, while a negative size is reported
    // as a read failure. Both return before the size is converted to size_t, where a negative one
    // would become huge.
    if (size <= 0)
        return size == 0 ? SM_ERROR_NOT_RECOGNISED : SM_ERROR_READ;
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    return ReadBytes(file, bytes.data(), size) ? SM_OK : SM_ERROR_READ;
}

} // namespace

int32_t SM3DSHandler::GetExtensionCount()
{
    return 1;
}

const char *SM3DSHandler::GetExtension(int32_t)
{
    return ".3ds";
}

const char *SM3DSHandler::GetDescription()
{
    return "3DStudio";
}

uint32_t SM3DSHandler::GetCapabilities()
{
    return SMCAP_LOAD | SMCAP_SAVE;
}

// Cuts to at most length characters; a shorter name stays whole. With the mesh limit of 10,
// "LongMeshName1" becomes "LongMeshNa".
SMString SM3DSHandler::CutName(int length, const SMString &name)
{
    return SMString(name.c_str(), name.Length() < length ? name.Length() : length);
}

// Returns the scene's texture for the map, creating it if no texture has the same path yet. The
// path is formed from the scene file's name and the map's name, so fileName must be the file being
// loaded.
SMTexture *SM3DSHandler::ImportTexture(const std::string &mapName, SMScene *scene, const char *fileName)
{
    SMString path = SMFileName(SMString(fileName), SMString(mapName.c_str())).ToString();
    // Materials that name the same map share its texture.
    for (int i = 0; i < scene->GetTextureCount(); i++)
        if (scene->GetTexture(i)->GetFileName() == path)
            return scene->GetTexture(i);
    SMTexture *texture = new SMTexture(scene);
    texture->SetName(SMString(mapName.c_str()));
    texture->SetFileName(path);
    return texture;
}

SMMaterial *SM3DSHandler::ImportMaterial(const SM3DSMaterialRecord &record, SMScene *scene,
                                         const char *fileName)
{
    SMMaterial *material = new SMMaterial(scene);
    material->SetName(SMString(record.Name.c_str()));
    const float *a = record.Ambient, *d = record.Diffuse, *s = record.Specular;
    const float strength = record.ShininessStrength;
    material->SetAmbient(a[0], a[1], a[2]);
    material->SetDiffuse(d[0], d[1], d[2]);
    // The format keeps the highlight's strength apart from its colour, so the two are multiplied:
    // a strength of 0.5 turns a specular 0.8 into 0.4.
    material->SetSpecular(s[0] * strength, s[1] * strength, s[2] * strength);
    if (record.SelfIlluminated) {
        const float amount = record.SelfIllumination;
        // Self-illumination is a share of the diffuse colour. It uses the record's colour, so the
        // white set below for textured materials does not change it.
        material->SetEmissive(d[0] * amount, d[1] * amount, d[2] * amount);
    }
    float transparency = record.Transparency;
    // A transparency outside 0 up to but not including 1 is replaced by one half, so a fully
    // transparent material also gets opacity 0.5. A value of 0.25 gives opacity 0.75.
    if (transparency < 0 || transparency >= 1)
        transparency = 0.5f;
    material->SetOpacity(1 - transparency);
    // Both sides keep shininess between 0 and 1, so it travels unscaled.
    material->SetShininess(record.Shininess);
    if (!record.TextureMap.empty()) {
        material->SetTexture(ImportTexture(record.TextureMap, scene, fileName));
        // With a texture, white replaces the record's diffuse colour.
        material->SetDiffuse(1, 1, 1);
    }
    return material;
}

// Builds a mesh that belongs to no scene yet, so a failure here can simply delete it. Returns null
// when the vertices or polygons cannot be allocated; LoadFromFile attaches the finished mesh to
// the scene.
SMPolygonMesh *SM3DSHandler::ImportMesh(const SM3DSMeshRecord &record)
{
    SMPolygonMesh *mesh = new SMPolygonMesh(nullptr);
    mesh->SetName(SMString(record.Name.c_str()));
    const size_t points = record.GetPointCount(), texels = record.GetTexelCount();
    if (!mesh->SetVertexCapacity(int(points)) || !mesh->SetPolygonCapacity(int(record.Faces.size()))) {
        delete mesh;
        return nullptr;
    }
    for (size_t i = 0; i < points; i++) {
        const float *p = &record.Points[i * 3];
        // Swapping y and z turns the file's axes into the scene's. This mirrors the shape, which
        // is why the triangle below takes its corners from last to first.
        mesh->AddVertex(SMVector3(p[0], p[2], p[1]));
    }
    for (const SM3DSFaceRecord &face : record.Faces) {
        const uint16_t *v = face.Points;
        SMPolygon *polygon = mesh->AddTriangle(v[2], v[1], v[0]);
        if (polygon == nullptr) {
            delete mesh;
            return nullptr;
        }
        for (int c = 0; texels > 0 && c < 3; c++) {
            // The file has one texel per vertex, not per corner. The index is asked from the
            // polygon, whose corners are reversed against the record, so each corner gets its own
            // vertex's texel.
            size_t vertex = size_t(polygon->GetVertexIndex(c));
            SMUV uv;
            // There may be fewer texels than points; a vertex without one gets a default UV
            // instead of reading past the array.
            if (vertex < texels) {
                uv.u = record.Texels[vertex * 2];
                // The v axis is negated here, so a file value of 0.25 is stored as -0.25.
                uv.v = -record.Texels[vertex * 2 + 1];
            }
            polygon->SetUV(c, 0, uv);
        }
    }
    return mesh;
}

// Polygon i belongs to face i, because ImportMesh adds exactly one triangle per face in the same
// order. The materials must already be in the scene; a name that finds none leaves the polygon's
// material unset.
void SM3DSHandler::AssignMaterials(SMScene *scene, SMPolygonMesh *mesh, const SM3DSMeshRecord &record)
{
    for (size_t i = 0; i < record.Faces.size() && int(i) < mesh->GetPolygonCount(); i++) {
        if (record.Faces[i].Material.empty())
            continue;
        SMMaterial *material = scene->FindMaterial(SMString(record.Faces[i].Material.c_str()));
        if (material)
            mesh->GetPolygon(int(i))->SetMaterial(0, material);
    }
}

int SM3DSHandler::LoadFromFile(const char *fileName, void *object)
{
    SMScene *scene = static_cast<SMScene *>(object);
    SMFile file;
    if (!file.Open(fileName, "rb"))
        return SM_ERROR_OPEN;
    std::vector<uint8_t> bytes;
    SM3DSContents contents;
    int result = SMReadRestOfFile(&file, bytes);
    // The file is parsed to its end before the scene changes, so a damaged one returns without
    // anything to undo.
    if (result == SM_OK)
        result = SM3DSReadFile(bytes.data(), bytes.size(), contents);
    if (result != SM_OK)
        return result;

    // Tracks what this load adds to the scene. Only Keep at the end makes the additions final, so
    // each early return below must leave it uncalled.
    SMCreatedChunks created;
    try {
        for (const SM3DSMaterialRecord &record : contents.Materials) {
            int textures = scene->GetTextureCount();
            SMMaterial *material = ImportMaterial(record, scene, fileName);
            // A higher texture count shows that ImportMaterial created the texture. A shared one
            // was there before or has been added for an earlier material, and must not be added
            // again.
            if (scene->GetTextureCount() > textures)
                created.Add(material->GetTexture());
            created.Add(material);
        }
        for (const SM3DSMeshRecord &record : contents.Meshes) {
            SMPolygonMesh *mesh = ImportMesh(record);
            if (mesh == nullptr)
                return SM_ERROR_OUT_OF_MEMORY;
            mesh->SetScene(scene);
            created.Add(mesh);
            AssignMaterials(scene, mesh, record);
        }
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    created.Keep();
    return SM_OK;
}

// Returns a record that the caller owns until it is inserted into a file, or null when memory runs
// out.
Lib3dsMaterial *SM3DSHandler::ExportMaterial(SMMaterial *material)
{
    Lib3dsMaterial *record = lib3ds_material_new();
    if (record == nullptr)
        return nullptr;
    // Cut to the same length as the names ExportMesh gives to faces; if the two differed, the
    // faces would name a material the file does not have.
    PutName(record->name, sizeof(record->name), CutName(SM3DS_MATERIAL_NAME_LENGTH, material->GetName()));
    for (int i = 0; i < 3; i++) {
        record->ambient[i] = material->GetAmbient()[i];
        record->diffuse[i] = material->GetDiffuse()[i];
        record->specular[i] = material->GetSpecular()[i];
    }
    record->shininess = material->GetShininess();
    record->transparency = material->GetTransparency();
    return record;
}

Lib3dsMesh *SM3DSHandler::ExportMesh(SMPolygonMesh *mesh)
{
    SMString name = CutName(SM3DS_MESH_NAME_LENGTH, mesh->GetName());
    Lib3dsMesh *record = lib3ds_mesh_new(name.c_str());
    if (record == nullptr)
        return nullptr;
    int triangles = 0;
    for (int p = 0; p < mesh->GetPolygonCount(); p++)
        if (mesh->IsPolygonValid(mesh->GetPolygon(p)) && mesh->GetPolygon(p)->GetCornerCount() >= 3)
            triangles += mesh->GetPolygon(p)->GetCornerCount() - 2;
    if (!lib3ds_mesh_new_point_list(record, Lib3dsDword(mesh->GetVertexCount())) ||
        !lib3ds_mesh_new_face_list(record, Lib3dsDword(triangles))) {
        lib3ds_mesh_free(record);
        return nullptr;
    }
    // The current shape, as shown.
    for (int i = 0; i < mesh->GetVertexCount(); i++) {
        const SMVector3 &p = mesh->GetVertex(i);
        // The swap of ImportMesh in the other direction: (1, 2, 3) in the scene is written as (1,
        // 3, 2).
        record->pointL[i].pos[0] = p.x;
        record->pointL[i].pos[1] = p.z;
        record->pointL[i].pos[2] = p.y;
    }
    Lib3dsDword face = 0;
    for (int p = 0; p < mesh->GetPolygonCount(); p++) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        if (!mesh->IsPolygonValid(polygon))
            continue;
        // Faces name their material, so that other readers (and ours)
        // assign it again.
        SMMaterial *material = polygon->GetMaterial(0);
        SMString materialName =
            material ? CutName(SM3DS_MATERIAL_NAME_LENGTH, material->GetName()) : SMString();
        // Splits the polygon into a fan around corner 0, each triangle reversed to make up for the
        // mirrored axes. A quad with corners 0 1 2 3 gives (2, 1, 0) and (3, 2, 0). With fewer
        // than 3 corners the loop does not run, which agrees with the count above.
        for (int k = 1; k + 1 < polygon->GetCornerCount(); k++, face++) {
            Lib3dsFace &f = record->faceL[face];
            PutName(f.material, sizeof(f.material), materialName);
            // The indices fit 16 bits because Save has already refused meshes with more than 65535
            // vertices.
            f.points[0] = Lib3dsWord(polygon->GetVertexIndex(k + 1));
            f.points[1] = Lib3dsWord(polygon->GetVertexIndex(k));
            f.points[2] = Lib3dsWord(polygon->GetVertexIndex(0));
            f.flags = LIB3DS_FACE_FLAG_VIS_AC | LIB3DS_FACE_FLAG_VIS_BC | LIB3DS_FACE_FLAG_VIS_AB;
        }
    }
    // An identity matrix, so the mesh carries no transformation besides its points.
    std::memset(record->matrix, 0, sizeof(record->matrix));
    for (int i = 0; i < 4; i++)
        record->matrix[i][i] = 1;
    return record;
}

int SM3DSHandler::SaveToFile(const char *fileName, void *object)
{
    SMScene *scene = static_cast<SMScene *>(object);
    return SMSaveThroughTemporaryFile(fileName,
                                      [this, scene](const char *name) { return Save(name, scene); });
}

int SM3DSHandler::Save(const char *fileName, SMScene *scene)
{
    // Checked before the file is opened, so a scene too large for the format fails without
    // creating anything.
    for (int m = 0; m < scene->GetMeshCount(); m++) {
        SMPolygonMesh *mesh = scene->GetMesh(m);
        if (mesh->GetVertexCount() > SM3DS_MAX_COUNT || mesh->GetTriangleCount() > SM3DS_MAX_COUNT)
            return SM_ERROR_WRITE;
    }
    // Declared before the library's records, so it outlives the stream that keeps a pointer to it.
    IoFile io;
    io.File = SMOpenFile(fileName, "wb");
    if (io.File == nullptr)
        return SM_ERROR_CREATE;
    FileRecord file(lib3ds_file_new());
    IoRecord stream(lib3ds_io_new(&io, IoError, IoSeek, IoTell, IoRead, IoWrite));
    // From here on, failures are stored in result instead of returned, so that every path reaches
    // the fclose below.
    int result = file && stream ? SM_OK : SM_ERROR_OUT_OF_MEMORY;
    for (int i = 0; result == SM_OK && i < scene->GetMaterialCount(); i++) {
        Lib3dsMaterial *record = ExportMaterial(scene->GetMaterial(i));
        if (record == nullptr)
            result = SM_ERROR_OUT_OF_MEMORY;
        else
            lib3ds_file_insert_material(file.get(), record);
    }
    for (int m = 0; result == SM_OK && m < scene->GetMeshCount(); m++) {
        Lib3dsMesh *record = ExportMesh(scene->GetMesh(m));
        Lib3dsNode *node = lib3ds_node_new_object();
        // Neither record is in the file yet, so whichever of the two was created has to be freed
        // by hand.
        if (record == nullptr || node == nullptr) {
            if (record)
                lib3ds_mesh_free(record);
            if (node)
                lib3ds_node_free(node);
            result = SM_ERROR_OUT_OF_MEMORY;
            break;
        }
        lib3ds_file_insert_mesh(file.get(), record);
        // The keyframer's object node carries the mesh's name to readers
        // that build their scene from the nodes.
        PutName(node->name, sizeof(node->name), SMString(record->name));
        // The mesh's position in the scene serves as a node id that is unique within the file.
        node->node_id = Lib3dsWord(m);
        node->parent_id = LIB3DS_NO_PARENT;
        lib3ds_file_insert_node(file.get(), node);
    }
    if (result == SM_OK && !lib3ds_file_write(file.get(), stream.get()))
        result = SM_ERROR_WRITE;
    // Buffered data may reach the disk only on closing, so a failing fclose also means an
    // incomplete file. An earlier error is kept, as it names the first cause.
    if (std::fclose(io.File) != 0 && result == SM_OK)
        result = SM_ERROR_WRITE;
    return result;
}
