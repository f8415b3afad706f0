#pragma once
// Turning the model's objects into world nodes: object converters (a mesh
// or a bone of the scene object list into a node), the material conversion
// and texture records made on the way, and the extractors that turn a
// texture record into an image node. Converters and extractors run on the
// extractor thread and never touch the world: lookups and material creation
// go to the dialog through the extract host.

#include "chunknode.h"
#include "chunkregistry.h"
#include "resample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBackgroundNode;
class CMaterialNode;
class CPropertySection;
class CSceneObjectList;
class CSceneObjectRef;
class CTextureNode;
class SMMaterial;
class SMPolygonMesh;
class SMScene;
class SMTexture;

constexpr uint32_t ZSESSION_TAG_TEXTURE_INFO = ChunkTag("SMT ");
constexpr uint32_t ZSESSION_TAG_SOUND_INFO = ChunkTag("SMS ");
constexpr uint32_t ZSESSION_TAG_DUMMY = ChunkTag("DMMY");
constexpr uint32_t ZSESSION_TAG_CAMERA = ChunkTag("CMRA");

// Image kinds of a texture record.
enum : int32_t
{
    ZSESSION_IMAGE_RGB = 0,
    ZSESSION_IMAGE_PALETTE = 1,
    ZSESSION_IMAGE_WAVELET = 2
};

// A resource the dialog queues for extraction: its kind tag, name, source
// and target size, image kind and quality.
class CResourceInfo
{
  public:
    CResourceInfo(uint32_t tag, std::string name, uint32_t width, uint32_t height)
        : FTag(tag), FName(std::move(name)), FWidth(width), FHeight(height)
    {
    }
    virtual ~CResourceInfo() = default;
    uint32_t FTag;
    std::string FName;
    uint32_t FWidth;
    uint32_t FHeight;
    uint32_t FTargetWidth = 0;
    uint32_t FTargetHeight = 0;
    int32_t FImageKind = ZSESSION_IMAGE_WAVELET;
    int32_t FQuality = 50;
};

// A model texture to export; made only for a texture with pixels.
class CTextureInfo : public CResourceInfo
{
  public:
    CTextureInfo(std::string name, uint32_t width, uint32_t height, SMTexture *texture)
        : CResourceInfo(ZSESSION_TAG_TEXTURE_INFO, std::move(name), width, height), FTexture(texture)
    {
    }
    SMTexture *FTexture;
};

// Records handed to the dialog, looked up by exact name.
template <class T> class CResourceList
{
  public:
    T *FindByName(const std::string &name) const
    {
        for (const auto &record : FRecords) {
            if (record->FName == name)
                return record.get();
        }
        return nullptr;
    }
    void Append(std::unique_ptr<T> record) { FRecords.push_back(std::move(record)); }
    int32_t GetCount() const { return static_cast<int32_t>(FRecords.size()); }
    T *Get(int32_t index) const { return FRecords[static_cast<size_t>(index)].get(); }

  private:
    std::vector<std::unique_ptr<T>> FRecords;
};
using CTextureInfoList = CResourceList<CTextureInfo>;
using CSoundList = CResourceList<CResourceInfo>;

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
    virtual void PostProgress(int32_t amount) = 0;
};

class CExtractContext
{
  public:
    virtual ~CExtractContext() = default;
    // A white background.
    virtual CBackgroundNode *CreateBackground();
    CExtractHost *FHost = nullptr;
    SMScene *FScene = nullptr;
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
    uint32_t GetTag() const override { return ZSESSION_TAG_DUMMY; }
    CChunkNode *CreateNode() override;
    int32_t Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry) override;
    bool ConvertObject(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry, CChunkNode *,
                       CPropertySection *) override;
};

class CTextureExtractorBase
{
  public:
    virtual ~CTextureExtractorBase() = default;
    virtual bool Accept(CExtractContext &, CResourceInfo &) { return false; }
    virtual bool Extract(CExtractContext &, CResourceInfo &, CChunkNode *&node)
    {
        node = nullptr;
        return false;
    }
};

class CTextureExtractor : public CTextureExtractorBase
{
  public:
    bool Accept(CExtractContext &, CResourceInfo &record) override;
    bool Extract(CExtractContext &context, CResourceInfo &record, CChunkNode *&node) override;
};

class CSoundExtractorBase
{
  public:
    virtual ~CSoundExtractorBase() = default;
    virtual bool Accept(CExtractContext &, CResourceInfo &) { return false; }
    virtual bool Extract(CExtractContext &, CResourceInfo &, CChunkNode *&node)
    {
        node = nullptr;
        return false;
    }
};

class CSoundExtractor : public CSoundExtractorBase
{
  public:
    bool Accept(CExtractContext &, CResourceInfo &record) override;
};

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
uint32_t ChooseTextureSide(uint32_t size, int32_t method, uint32_t maximum);
// Reads "Size selection" and "Image compression" of the texture's set
// "Texture" (defaults: method 0, 2048 × 2048, wavelet at quality 50) into
// the record's target size, image kind and quality. Values out of range are
// clamped.
void ApplyTextureSettings(CResourceInfo &record, const CPropertySection *section);
