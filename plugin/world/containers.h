#pragma once
// The top-level structure of a world: the header with its texts and
// statistics, the containers of scene nodes, materials, textures and the
// background, the master node that carries a subtree as interleaved streams,
// an empty marker node, and the base of the renderer's texture surfaces.

#include "checkedpointer.h"
#include "chunknode.h"

#include <cstdint>
#include <string>

class CTextureNode;

constexpr uint32_t ZWORLD_TAG_HEADER = ChunkTag("HEAD");
constexpr uint32_t ZWORLD_TAG_BACKGROUNDS = ChunkTag("BGND");
constexpr uint32_t ZWORLD_TAG_MATERIALS = ChunkTag("MAT ");
constexpr uint32_t ZWORLD_TAG_MARKER = ChunkTag("MAGN");
constexpr uint32_t ZWORLD_TAG_OBJECTS = ChunkTag("OBJ ");
constexpr uint32_t ZWORLD_TAG_TEXTURES = ChunkTag("TXTR");
constexpr uint32_t ZWORLD_TAG_MASTER = ChunkTag("MSTR");

// Bytes of a node record before its payload: tag, length, parent id, flags.
constexpr int32_t ZWORLD_RECORD_HEADER = 13;
// Largest packet of a master payload.
constexpr int32_t ZWORLD_MASTER_PACKET = 2048;

class CHeaderNode : public CChunkNode
{
  public:
    CHeaderNode();
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

    // Store a copy; none clears the field and answers false.
    bool SetName(const char *text) { return SetText(FName, text); }
    bool SetAuthor(const char *text) { return SetText(FAuthor, text); }
    bool SetOrganization(const char *text) { return SetText(FOrganization, text); }
    const std::string &GetName() const { return FName; }
    const std::string &GetAuthor() const { return FAuthor; }
    const std::string &GetOrganization() const { return FOrganization; }
    uint32_t GetOptions() const { return FNodeCount; }
    void SetOptions(uint32_t value) { FNodeCount = value; }
    void SetVertexTotal(uint32_t value) { FVertexTotal = value; }
    void SetTriangleTotal(uint32_t value) { FTriangleTotal = value; }
    void SetMaterialCount(uint32_t value) { FMaterialCount = value; }
    uint32_t GetVertexTotal() const { return FVertexTotal; }
    uint32_t GetTriangleTotal() const { return FTriangleTotal; }
    uint32_t GetMaterialCount() const { return FMaterialCount; }

  private:
    static bool SetText(std::string &field, const char *text);

    uint32_t FVertexTotal = 0;
    uint32_t FTriangleTotal = 0;
    uint32_t FMaterialCount = 0;
    uint32_t FFourthCount = 0;
    std::string FName;
    std::string FAuthor;
    std::string FOrganization;
    std::string FFourthText;
    uint32_t FReserved = 0;
    uint32_t FNodeCount = 0;
    std::string FLastText;
};

// A container with an empty payload that holds its members as children.
class CContainerNode : public CChunkNode
{
  public:
    CContainerNode(uint32_t tag, int32_t priority);
    bool Read(CChunkStream &stream) override;
};

class CObjectContainer : public CContainerNode
{
  public:
    CObjectContainer();
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    void SetName(const char *text) { FName = text ? text : ""; }
    const std::string &GetName() const { return FName; }

  private:
    std::string FName;
};

class CTextureContainer : public CContainerNode
{
  public:
    CTextureContainer();
    bool Read(CChunkStream &stream) override;
};

class CBackgroundContainer : public CContainerNode
{
  public:
    CBackgroundContainer();
    bool Read(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
};

class CMagnNode : public CChunkNode
{
  public:
    CMagnNode();
    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &) override { return true; }
};

// Carries the children of another node as interleaved streams, so that a
// reader can show parts of them while the rest arrives. It never owns them.
class CMasterNode : public CChunkNode
{
  public:
    CMasterNode();
    CMasterNode(CChunkNode *first, int32_t limit);
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

  private:
    TCheckedPtr<CChunkNode, "CMasterNode::FFirst"> FFirst;
    int32_t FLimit = 0;
};

// Base of the renderer's per-texture surfaces; shared by reference count.
// A surface may outlive its source texture (a renderer still holds it): the
// source link is then clear.
class CRenderSurface : public CChunkNode
{
  public:
    explicit CRenderSurface(CTextureNode *source = nullptr);
    // Brings the surface up to date with the source's pixels: clears the
    // valid flag first and sets it only on success.
    virtual bool Rebuild() = 0;
    // Frees the renderer's resources and clears the valid flag.
    virtual void FreeResources() = 0;

    void AddRef() { ++FReferences; }
    // Deletes the surface when the count drops to 0 or below.
    void Release();
    bool UpdateFromSource();
    bool IsValid() const { return FValid != 0; }
    CTextureNode *GetSource() const;

  protected:
    TNodeLink<CTextureNode> FSource;
    int32_t FLastChange = -1;
    uint8_t FValid = 0;
    int32_t FReferences = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint8_t FExactSize = 0;
    uint8_t FSecondFlag = 0;
};

CChunkNode *CreateHeaderNode();
CChunkNode *CreateBackgroundContainer();
CChunkNode *CreateMaterialContainer();
CChunkNode *CreateMagnNode();
CChunkNode *CreateObjectContainer();
CChunkNode *CreateTextureContainer();
CChunkNode *CreateMasterNode();
// The factory the chunk node calls for children written as streams.
CChunkNode *MakeMasterFor(CChunkNode *owner);
