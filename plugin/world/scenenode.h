#pragma once
// Everything with a place in the 3D scene: a name, a local and a world
// matrix, hidden and visible flags, and the operations for updating,
// bounding, drawing and picking that meshes and bounded nodes replace.

#include "boundingbox.h"
#include "checkedpointer.h"
#include "chunknode.h"
#include "matrix4.h"

#include <cstdint>
#include <string>

class CRenderTarget;

constexpr uint32_t ZWORLD_TAG_NODE = ChunkTag("NODE");

// Eight words: hit flag, depth, then what the picking class fills in.
struct CPickResult
{
    uint8_t Hit = 0;
    float Depth = -3.4028235e38f;
    float U = 0;
    float V = 0;
    uint32_t Triangle = 0;
    const void *TriangleRecord = nullptr;
    TCheckedPtr<CChunkNode, "CPickResult::Node"> Node;
    const void *Material = nullptr;
};

class CSceneNode : public CChunkNode
{
  public:
    CSceneNode();
    ~CSceneNode() override = default;

    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

    virtual void Update() {}
    virtual CBoundingBox *GetBoundingBox() { return nullptr; }
    virtual bool CopyBoundingBox(CBoundingBox &) { return false; }
    virtual void RecomputeBoundingBox() {}
    // Called after the world matrix changed.
    virtual void TransformBoundingBox() {}
    virtual bool Draw(CRenderTarget *, uintptr_t, uintptr_t, uintptr_t) { return false; }
    virtual void Pick(CPickResult &result, const CMatrix4 &, float, float, float) { result = CPickResult(); }
    virtual CSceneNode *IsNamed(const char *text);
    virtual void SetHidden(bool hidden, bool alsoVisible);
    virtual bool IsHidden() const { return FHidden != 0; }
    virtual void SetVisible(bool visible) { FVisible = visible ? 1 : 0; }
    virtual bool IsVisible() const { return FVisible != 0; }

    // Copies text; none leaves the name unchanged.
    void SetName(const char *text);
    const std::string &GetName() const { return FName; }
    bool HasName() const { return FHasName; }
    void SetMatrix(const float values[16]);
    void GetMatrix(float values[16]) const;
    void GetWorldMatrix(float values[16]) const;
    const CMatrix4 &LocalMatrix() const { return FLocal; }
    const CMatrix4 &WorldMatrix() const { return FWorld; }

    // Walks over first, its child list and its following siblings.
    static void UpdateWorldMatrices(CChunkNode *first, const CMatrix4 &parent);
    static void RecomputeBoundingBoxes(CChunkNode *first);
    static CSceneNode *FindByName(CChunkNode *first, const char *text);
    static void DrawNodes(CChunkNode *first, CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c);
    static void PickNodes(CChunkNode *first, CPickResult &result, const CMatrix4 &view, float x, float y,
                          float depth);
    static bool GetChainBounds(CChunkNode *first, CBoundingBox &box, const CMatrix4 &matrix);

  protected:
    CMatrix4 FLocal;
    CMatrix4 FWorld;

  private:
    std::string FName;
    bool FHasName = false;
    uint8_t FHidden = 0;
    uint8_t FVisible = 1;
};

CChunkNode *CreateSceneNode();
