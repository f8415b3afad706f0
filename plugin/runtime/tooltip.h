#pragma once
// Tooltips: an image shown as a sprite of the world's sprite layer while
// the pointer is over one of a set of nodes, optionally following the mouse
// and fading in and out. A fade shows a second image ("fader") that holds
// the tooltip's pixels with their alpha scaled by the fade level.
//
// Ownership: a tooltip owns its images, its sprites (through their layer's
// list) and its node references; the list owns its tooltips; nodes and the
// world are references, the nodes by link. Sprites go with their layer when
// it is deleted.

#include "checkedpointer.h"
#include "chunknode.h"
#include "chunkstream.h"
#include "eventqueue.h"
#include "itemlist.h"
#include "namednode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CRgbaImageNode;
class CSprite;
class CSpriteLayer;
class CWorld;
class CWorldHost;

class CTooltipNodeRef : public CListItem
{
  public:
    CTooltipNodeRef *Next() const { return static_cast<CTooltipNodeRef *>(GetNext()); }
    std::optional<std::string> Name;
    // Cleared when the node is deleted; the name stays for the file.
    TNodeLink<CNamedNode> Node;
};

class CTooltip : public CListItem, private CNodeLinkListener
{
  public:
    CTooltip() = default;
    ~CTooltip() override;
    CTooltip *Next() const { return static_cast<CTooltip *>(GetNext()); }

    // Null leaves the name as it is.
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    virtual bool SetWidth(uint32_t width)
    {
        FWidth = width;
        return true;
    }
    virtual bool SetHeight(uint32_t height)
    {
        FHeight = height;
        return true;
    }
    uint32_t GetWidth() const { return FWidth; }
    uint32_t GetHeight() const { return FHeight; }
    void SetPoint(float x, float y)
    {
        FPoint[0] = x;
        FPoint[1] = y;
    }
    const float *GetPoint() const { return FPoint; }
    // Moves the current sprite (the image's when none is current yet).
    void SetPosition(float x, float y);
    const float *GetPosition() const { return FPosition; }
    // Takes the image (the tooltip's picture).
    void SetImage(CRgbaImageNode *image);
    CRgbaImageNode *GetImage() const { return FImage.get(); }
    CRgbaImageNode *GetFaderImage() const { return FFader.get(); }
    CSprite *GetImageSprite() const { return FImageSprite; }
    CSprite *GetFaderSprite() const { return FFaderSprite; }
    CSprite *GetCurrentSprite() const { return FCurrentSprite; }

    CTooltipNodeRef *FindNodeRef(const CNamedNode *node) const;
    CTooltipNodeRef *AddNode(CNamedNode *node);
    // A reference by name, resolved when the tooltip is prepared.
    CTooltipNodeRef *AddNodeName(const char *name);
    void RemoveNode(const CNamedNode *node);
    CTooltipNodeRef *GetFirstNodeRef() const { return static_cast<CTooltipNodeRef *>(FNodes.GetFirst()); }

    void Show(bool immediate);
    void Hide(bool immediate);
    // The fader's pixels: the image's with their alpha scaled by the level.
    void SetLevel(float level);
    float GetLevel() const { return FLevel; }
    void StepFade();
    bool IsShown() const { return FShown != 0; }
    bool IsFading() const { return FFading != 0; }
    bool IsFadingIn() const { return FFadingIn != 0; }
    // "TTIP": "TTI1" and, with an image, "CI32".
    bool Write(CChunkStream &stream) const;

    double FadeInTime = 0.0;
    double FadeOutTime = 0.0;
    uint8_t FollowMouse = 1;
    uint8_t Reserved[8] = {};

  private:
    friend class CTooltipList;
    // A sprite of the image in the layer, which the tooltip then follows.
    CSprite *AddSprite(CSpriteLayer *layer, CRgbaImageNode *image);
    // The layer went and its sprites with it.
    void LinkedNodeGone(CNodeLink &link) override;

    std::optional<std::string> FName;
    CStopwatch FStopwatch;
    uint8_t FFading = 0;
    float FLevel = 0.0f;
    uint8_t FFadingIn = 0;
    double FFadeOffset = 0.0;
    uint32_t FWidth = 0;
    uint32_t FHeight = 0;
    std::unique_ptr<CRgbaImageNode> FImage;
    CSprite *FImageSprite = nullptr;
    std::unique_ptr<CRgbaImageNode> FFader;
    CSprite *FFaderSprite = nullptr;
    CSprite *FCurrentSprite = nullptr;
    // The layer that holds the sprites.
    TNodeLink<CSpriteLayer> FLayer{this};
    float FPoint[2] = {0, 0};
    float FPosition[2] = {0, 0};
    CItemList FNodes;
    uint8_t FShown = 0;
};

class CTooltipList : public CItemList
{
  public:
    explicit CTooltipList(CWorld *world);
    CTooltip *GetFirstTooltip() const { return static_cast<CTooltip *>(GetFirst()); }
    // Names an unnamed tooltip "Tooltip<n>" with the first free n from 1.
    void Add(CTooltip *tooltip);
    // False when another tooltip has the name.
    bool Rename(CTooltip *tooltip, const char *name);
    void Remove(CTooltip *tooltip);
    CTooltip *FindByName(const char *name) const;
    // The tooltip that shows the sprite (its image's or its fader's), or null.
    CTooltip *FindBySprite(const CSprite *sprite) const;
    void HideAll(bool immediate);
    // Resolves the node names and makes the sprites and the fader image.
    void Prepare(CTooltip *tooltip);
    void PrepareAll();
    // Steps every fade, moving fading-out tooltips that follow the mouse to
    // the mouse position; true when any tooltip was fading.
    bool Update(float mouseX, float mouseY);
    // A hidden copy of the source with its own image and image sprite in
    // the world's sprite layer and the references that have a node; the
    // caller owns it (it belongs to no list).
    CTooltip *Clone(const CTooltip *source) const;

  private:
    CSpriteLayer *GetLayer() const;
    // By link: a list the host made may outlive the world.
    TNodeLink<CWorldHost> FWorld;
};
