#pragma once
// The preview's two-dimensional overlay: rectangles filled with a colour or a
// texture of the world, groups that lay out their items in a row or a
// column, and the layers of a frame (the 3D scene or an overlay).

#include "checkedpointer.h"
#include "chunknode.h"
#include "texturenodes.h"

#include <cstdint>
#include <string>

class CRenderTarget;

constexpr uint32_t ZWORLD_TAG_ITEM = ChunkTag("STRI");
constexpr uint32_t ZWORLD_TAG_GROUP = ChunkTag("STRG");
constexpr uint32_t ZWORLD_TAG_LAYER = ChunkTag("RLYR");

// Size units of an item along its group's axis.
constexpr uint32_t ZWORLD_UNIT_NORMALISED = 0;
constexpr uint32_t ZWORLD_UNIT_PIXELS_WIDTH = 1;
constexpr uint32_t ZWORLD_UNIT_PIXELS_HEIGHT = 2;

constexpr uint32_t ZWORLD_ITEM_VISIBLE = 0x04;
constexpr uint32_t ZWORLD_ITEM_BASE = 0x10;
constexpr uint32_t ZWORLD_ITEM_TEXTURE_ALPHA = 0x20;
constexpr uint32_t ZWORLD_ITEM_HIT_TEST = 0x40;

class COverlayItem;

struct COverlayHit
{
    TCheckedPtr<COverlayItem, "COverlayHit::Item"> Item;
    bool Texel = false;
    uint32_t Colour = 0;
    // The sprite hit when the item is a sprite layer.
    class CSprite *Sprite = nullptr;
};

// An item binds its texture by name from the world it is in; a texture
// deleted or left in another world is dropped, and one of the name is bound
// again as it arrives or at the next draw.
class COverlayItem : public CChunkNode, private CNodeLinkListener
{
  public:
    COverlayItem();
    COverlayItem(bool visible, float weight, float size, uint32_t unit, uint32_t colour,
                 uint32_t textureColour, const char *textureName);

    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

    virtual void Draw(CRenderTarget *target);
    virtual void Layout(CRenderTarget *target, float left, float right, float bottom, float top, float uScale,
                        float vScale);
    virtual bool HitTest(CRenderTarget *target, float x, float y, COverlayHit &result);

    void SetTextureName(const char *text);
    const std::string &GetTextureName() const { return FTextureName; }
    void SetVisible(bool flag) { SetFlag(ZWORLD_ITEM_VISIBLE, flag); }
    void SetUnit(uint32_t unit) { FFlags = (FFlags & ~3u) | (unit & 3u); }
    void SetTextureAlpha(bool flag) { SetFlag(ZWORLD_ITEM_TEXTURE_ALPHA, flag); }
    void SetHitTest(bool flag) { SetFlag(ZWORLD_ITEM_HIT_TEST, flag); }
    void SetWeight(float weight) { FWeight = weight; }
    void SetTextureColour(uint32_t colour) { FTextureColour = colour; }
    void SetColour(uint32_t colour) { FColour = colour; }
    void SetTextureV(float start, float end)
    {
        FVStart = start;
        FVEnd = end;
    }
    float GetSize() const { return FSize; }
    float GetWeight() const { return FWeight; }
    uint32_t GetFlags() const { return FFlags; }
    uint32_t GetColour() const { return FColour; }
    uint32_t GetTextureColour() const { return FTextureColour; }
    bool IsVisible() const { return (FFlags & ZWORLD_ITEM_VISIBLE) != 0; }
    bool AnswersHitTest() const { return (FFlags & ZWORLD_ITEM_HIT_TEST) != 0; }
    CTextureNode *GetTexture() const { return FTexture; }
    void GetRect(float &left, float &right, float &bottom, float &top) const;

  protected:
    void WriteItemPayload(CChunkStream &stream);
    bool ReadItemPayload(CChunkStream &stream);
    void DrawSelf(CRenderTarget *target);
    void SetFlag(uint32_t bit, bool flag) { FFlags = flag ? (FFlags | bit) : (FFlags & ~bit); }

    float FLeft = 0, FRight = 0, FBottom = 0, FTop = 0;
    float FUScale = 1, FVScale = 1;
    float FSize = 0.2f;
    float FWeight = 1.0f;
    uint32_t FFlags = 21;
    std::string FTexts[4];
    std::string FTextureName;
    float FUStart = 0, FUEnd = 1, FVStart = 0, FVEnd = 1;
    uint32_t FColour = 0xFFFFFFFFu;
    uint32_t FTextureColour = 0xFFFFFFFFu;
    TNodeLink<CTextureNode> FTexture{nullptr, this};
    // Set when the bound texture was deleted: the next draw or hit test
    // looks for another of its name.
    uint8_t FBindAgain = 0;

  private:
    bool TakeTexture(CChunkNode *node);
    void BindFromWorld();
    void LinkedNodeGone(CNodeLink &) override { FBindAgain = 1; }
};

class COverlayGroup : public COverlayItem
{
  public:
    COverlayGroup();
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    void Draw(CRenderTarget *target) override;
    void Layout(CRenderTarget *target, float left, float right, float bottom, float top, float uScale,
                float vScale) override;
    bool HitTest(CRenderTarget *target, float x, float y, COverlayHit &result) override;

    void SetVertical(bool flag) { FVertical = flag ? 1 : 0; }
    bool GetVertical() const { return FVertical != 0; }

  private:
    uint8_t FVertical = 1;
    float FMargins[4] = {0, 0, 0, 0};
};

class CRenderLayer : public CChunkNode
{
  public:
    CRenderLayer();
    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;

    void SetName(const char *text) { FName = text ? text : ""; }
    const std::string &GetName() const { return FName; }
    int32_t GetOrder() const { return FOrder; }
    void SetOrder(int32_t order) { FOrder = order; }
    bool GetVisible() const { return FVisible != 0; }
    void SetVisible(bool flag) { FVisible = flag ? 1 : 0; }
    bool GetInteractive() const { return FInteractive != 0; }
    void SetInteractive(bool flag) { FInteractive = flag ? 1 : 0; }
    uint32_t GetOverlay() const { return FOverlay; }
    void SetOverlay(uint32_t overlay) { FOverlay = overlay; }

    void DrawItems(CRenderTarget *target);
    bool HitTest(CRenderTarget *target, float x, float y, COverlayHit &result);

  private:
    int32_t FOrder = 8234;
    uint8_t FVisible = 1;
    uint8_t FInteractive = 0;
    uint32_t FOverlay = 1;
    std::string FName;
};

CChunkNode *CreateOverlayItem();
CChunkNode *CreateOverlayGroup();
CChunkNode *CreateRenderLayer();
