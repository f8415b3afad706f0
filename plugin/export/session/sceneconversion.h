#pragma once
// Turning the model's objects into world nodes: object converters (a mesh
// or a bone of the scene object list into a node), the material conversion
// and texture records made on the way, and the extractors that turn a
// texture record into an image node. Converters and extractors run on the
// extractor thread and never touch the world: lookups and material creation
// go to the dialog through the extract host, and what they learn about the
// export (the skeleton) goes into the export's context.

#include "chunknode.h"
#include "chunkregistry.h"
#include "exportnodes.h"
#include "resample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBackgroundNode;
class CExportContext;
class CMaterialNode;
class CPropertyFile;
class CPropertySection;
class CTextureNode;
class SMBone;
class SMMaterial;
class SMPolygonMesh;
class SMScene;
class SMTexture;

// A mesh or a bone of the model under its name.
class CSceneObjectRef
{
  public:
    CSceneObjectRef(std::string name, SMPolygonMesh *mesh, SMBone *bone)
        : FName(std::move(name)), FMesh(mesh), FBone(bone)
    {
    }
    std::string FName;
    SMPolygonMesh *FMesh;
    SMBone *FBone;
};

// The model's meshes and bones that the export converts, in the model's
// order; built before the dialog opens.
class CSceneObjectList
{
  public:
    void Append(std::unique_ptr<CSceneObjectRef> entry) { FEntries.push_back(std::move(entry)); }
    CSceneObjectRef *FindByName(const std::string &name) const;
    int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
    CSceneObjectRef *Get(int32_t index) const { return FEntries[static_cast<size_t>(index)].get(); }

  private:
    std::vector<std::unique_ptr<CSceneObjectRef>> FEntries;
};

// A model texture to export; made only for a texture with pixels.
class CTextureInfo : public CResourceInfo
{
  public:
    CTextureInfo(const char *name, int32_t width, int32_t height, SMTexture *texture) : FTexture(texture)
    {
        SetType(ZEXPORT_RECORD_TEXTURE);
        SetName(name);
        SetSourceWidth(width);
        SetSourceHeight(height);
    }
    SMTexture *FTexture;
};

// Sound records have the texture records' list.
using CSoundList = CTextureInfoList;

// What the extractor asks of the dialog's thread. Find and Add answer
// synchronously; the rest are notifications.
class CExtractHost
{
  public:
    virtual ~CExtractHost() = default;
    virtual CMaterialNode *FindMaterial(const std::string &name) = 0;
    // Copies the temporary material into the world (or answers the one of
    // that name) and returns the world's material.
    virtual CMaterialNode *AddMaterial(const CMaterialNode &material) = 0;
    // Takes the record.
    virtual void PostTextureInfo(CTextureInfo *record) = 0;
    // A status text for the user; from any thread. A host may drop it.
    virtual void ShowStatus(const std::string &) {}
};

class CExtractContext
{
  public:
    virtual ~CExtractContext() = default;
    // A white background.
    virtual CBackgroundNode *CreateBackground();
    CExtractHost *FHost = nullptr;
    SMScene *FScene = nullptr;
    // The export's own state; the dialog sets it for its export. Null when
    // objects are converted outside an export: nothing is then noted.
    CExportContext *FExport = nullptr;
};

// Base of the converters: each answers for one node tag.
class CObjectConverter
{
  public:
    virtual ~CObjectConverter() = default;
    virtual uint32_t GetTag() const { return 0; }
    virtual CChunkNode *CreateNode() { return nullptr; }
    // A score: the highest wins, 0 or less never.
    virtual int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &) { return 0; }
    virtual bool Convert(CExtractContext &, CSceneObjectList &, CSceneObjectRef &, CChunkNode *,
                         CPropertySection *)
    {
        return false;
    }
    virtual bool ConvertObject(CExtractContext &, CSceneObjectList &, CSceneObjectRef &, CChunkNode *,
                               CPropertySection *)
    {
        return false;
    }
};

class CMeshConverterBase : public CObjectConverter
{
  public:
    bool Convert(CExtractContext &context, CSceneObjectList &list, CSceneObjectRef &entry, CChunkNode *node,
                 CPropertySection *section) override;
};

class CMeshConverter : public CMeshConverterBase
{
  public:
    uint32_t GetTag() const override;
    CChunkNode *CreateNode() override;
    int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry) override;
    bool ConvertObject(CExtractContext &context, CSceneObjectList &list, CSceneObjectRef &entry,
                       CChunkNode *node, CPropertySection *section) override;
};

class CNodeConverter : public CObjectConverter
{
  public:
    uint32_t GetTag() const override;
    CChunkNode *CreateNode() override;
    int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry) override;
    bool Convert(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry, CChunkNode *node,
                 CPropertySection *) override;
};

class CDummyConverterBase : public CObjectConverter
{
  public:
    bool Convert(CExtractContext &context, CSceneObjectList &list, CSceneObjectRef &entry, CChunkNode *node,
                 CPropertySection *section) override;
};

class CBoneConverter : public CDummyConverterBase
{
  public:
    uint32_t GetTag() const override;
    CChunkNode *CreateNode() override;
    int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry) override;
    bool ConvertObject(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry, CChunkNode *,
                       CPropertySection *) override;
};

class CTextureExtractor : public CTextureExtractorBase
{
  public:
    bool Accept(CExtractContext *, CResourceInfo *record) override;
    bool Extract(CExtractContext *context, CResourceInfo *record, CChunkNode **out) override;
};

class CSoundExtractor : public CSoundExtractorBase
{
  public:
    bool Accept(CExtractContext *, CResourceInfo *record) override;
};

// Converts one scene object with the converter that accepts it best (the
// first of equal scores; none below 1), walking the new node's class tags
// from the base down. The object's property section (kind 3) is made when
// missing and kept only when it then holds sets; on failure a section
// made here is dropped and one that was there stays. The node, or null.
CChunkNode *ConvertSceneObject(const std::vector<CObjectConverter *> &converters, CExtractContext &context,
                               CSceneObjectList &list, CSceneObjectRef &entry, CPropertyFile &properties);

// The world's material for a model material: found by name, else made and
// handed to the dialog.
CMaterialNode *ConvertMaterial(CExtractContext &context, SMMaterial *material);
// Posts a texture record to the dialog and returns the texture's name; empty
// when the texture has no pixels (no record is made).
std::string MakeTextureInfo(CExtractContext &context, SMTexture *texture);
// The image node for a texture record, or null.
CChunkNode *CreateImageNode(const CTextureInfo &record);

// The texture size the dialog chooses from a source size: method 0 lower,
// 1 nearest, 2 higher power of two, 3 the maximum; then within 1..maximum.
int32_t ChooseTextureSide(int32_t size, int32_t method, int32_t maximum);
// Reads "Size selection" and "Image compression" of the texture's set
// "Texture" (defaults: method 0, 2048 × 2048, wavelet at quality 50) into
// the record's target size, image kind and quality. Values out of range are
// clamped.
void ApplyTextureSettings(CResourceInfo &record, CPropertySection *section);
