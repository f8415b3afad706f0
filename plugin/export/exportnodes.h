#pragma once
// Small types the export dialog, its threads and the property pages attach
// to world objects or pass between them: the per-object export parameter
// block, the world lock, and the texture and sound records of a conversion.
// None of the attachment nodes is ever written to a file.
//
// Ownership: a parameter node owns its block; a record list owns its records.
#include "chunknode.h"
#include "lock.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t ZEXPORT_TAG_PARAMS = ChunkTag("CEPP");
constexpr uint32_t ZEXPORT_TAG_SYNC = ChunkTag("SYNC");
constexpr uint32_t ZEXPORT_RECORD_TEXTURE = ChunkTag("SMT ");
constexpr uint32_t ZEXPORT_RECORD_SOUND = ChunkTag("SMS ");

// Image kinds of a texture: 24-bit lossless, 8-bit paletted, wavelet.
constexpr int32_t ZEXPORT_IMAGE_RGB = 0;
constexpr int32_t ZEXPORT_IMAGE_PALETTE = 1;
constexpr int32_t ZEXPORT_IMAGE_WAVELET = 2;

// Layouts of a parameter block, by the object that carries it.
enum class CExportParamsLayout
{
    Background, // wavelet quality 50
    Mesh,       // two fields, 0 and 0
    Texture     // size method 0, width and height exponents 11, kind 2, quality 50
};

class CExportParamsNode : public CChunkNode
{
  public:
    CExportParamsNode();
    std::vector<int32_t> *GetParams() { return FHasBlock ? &FBlock : nullptr; }
    void SetParams(std::vector<int32_t> block)
    {
        FBlock = std::move(block);
        FHasBlock = true;
    }

  private:
    std::vector<int32_t> FBlock;
    bool FHasBlock = false;
};

// The block a new object of the layout starts with.
std::vector<int32_t> DefaultExportParams(CExportParamsLayout layout);

// The object's parameter block, attached with the layout's defaults the
// first time it is asked for.
std::vector<int32_t> &GetExportParams(CChunkNode &object, CExportParamsLayout layout);

// The attachment whose mutex is the world lock.
class CSyncNode : public CChunkNode
{
  public:
    CSyncNode();
    CMutex &GetLock() { return FLock; }

  private:
    CMutex FLock;
};

// The world lock of a container: its "SYNC" attachment's mutex, attached
// by whoever asks first.
CMutex &GetWorldLock(CChunkNode &world);

// Holds the world lock for its lifetime (a thread may take it again).
class CWorldLockScope
{
  public:
    explicit CWorldLockScope(CChunkNode &world) : FLock(GetWorldLock(world)) { FLock.Lock(); }
    ~CWorldLockScope() { FLock.Unlock(); }
    CWorldLockScope(const CWorldLockScope &) = delete;
    CWorldLockScope &operator=(const CWorldLockScope &) = delete;

  private:
    CMutex &FLock;
};

class CResourceInfo
{
  public:
    CResourceInfo() = default;
    virtual ~CResourceInfo() = default;
    CResourceInfo(const CResourceInfo &) = delete;
    CResourceInfo &operator=(const CResourceInfo &) = delete;

    // None or an empty text leaves no name.
    void SetName(const char *text);
    const char *GetName() const { return FHasName ? FName.c_str() : nullptr; }
    void SetType(uint32_t type) { FType = type; }
    uint32_t GetType() const { return FType; }
    void SetSourceWidth(int32_t value) { FSourceWidth = value; }
    void SetSourceHeight(int32_t value) { FSourceHeight = value; }
    void SetTargetWidth(int32_t value) { FTargetWidth = value; }
    void SetTargetHeight(int32_t value) { FTargetHeight = value; }
    void SetImageKind(int32_t value) { FImageKind = value; }
    void SetQuality(int32_t value) { FQuality = value; }
    int32_t GetSourceWidth() const { return FSourceWidth; }
    int32_t GetSourceHeight() const { return FSourceHeight; }
    int32_t GetTargetWidth() const { return FTargetWidth; }
    int32_t GetTargetHeight() const { return FTargetHeight; }
    int32_t GetImageKind() const { return FImageKind; }
    int32_t GetQuality() const { return FQuality; }
    CResourceInfo *GetNext() const { return FNext; }

  private:
    friend class CTextureInfoList;
    CResourceInfo *FNext = nullptr;
    uint32_t FType = 0;
    std::string FName;
    bool FHasName = false;
    int32_t FSourceWidth = 0;
    int32_t FSourceHeight = 0;
    int32_t FTargetWidth = 0;
    int32_t FTargetHeight = 0;
    int32_t FImageKind = 0;
    int32_t FQuality = 0;
};

class CTextureInfoList
{
  public:
    CTextureInfoList() = default;
    // Deletes the records in list order.
    virtual ~CTextureInfoList();
    CTextureInfoList(const CTextureInfoList &) = delete;
    CTextureInfoList &operator=(const CTextureInfoList &) = delete;

    void Append(CResourceInfo *record);
    // The first record appended with exactly this name.
    CResourceInfo *FindByName(const char *text) const;
    CResourceInfo *GetFirst() const { return FFirst; }
    int32_t GetCount() const { return FCount; }

  private:
    CResourceInfo *FFirst = nullptr;
    CResourceInfo *FLast = nullptr;
    int32_t FCount = 0;
};

class CExtractContext;

// Base of the texture and sound extractors: accepts nothing, extracts nothing.
class CTextureExtractorBase
{
  public:
    virtual ~CTextureExtractorBase() = default;
    virtual bool Accept(CExtractContext *, CResourceInfo *) { return false; }
    virtual bool Extract(CExtractContext *, CResourceInfo *, CChunkNode **out)
    {
        if (out)
            *out = nullptr;
        return false;
    }
};

class CSoundExtractorBase : public CTextureExtractorBase
{
};
