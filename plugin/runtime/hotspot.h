#pragma once
// Hotspot nodes: named nodes that mark a rectangle of a texture (in texture
// coordinates) as a clickable region, and may carry an alter-ego image that
// is pasted over that rectangle and taken away again.
//
// Ownership: the node owns its alter ego and the backup of the pixels the
// alter ego covers; the texture belongs to the world's container.

#include "chunknode.h"
#include "chunkstream.h"
#include "namednode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CRgbImageNode;
class CTextureNode;

class CHotspotNode : public CNamedNode, private CNodeLinkListener
{
  public:
    CHotspotNode();
    ~CHotspotNode() override;

    void SetTextureName(const char *text);
    const char *GetTextureName() const { return FTextureName ? FTextureName->c_str() : nullptr; }
    // Takes the texture's name too.
    void SetTexture(CTextureNode *texture);
    // The texture, looked up by name among the world's resources once a
    // name is set; null when there is none.
    CTextureNode *GetTexture();
    // The first following sibling that is a hotspot (on the texture, when
    // one is given).
    CHotspotNode *FindNextHotspot(CTextureNode *texture) const;
    // Whether (u, v) lies strictly inside the rectangle; a negative
    // coordinate is taken one to the right (or down) first.
    bool HitTest(float u, float v) const;

    // Takes the image (null: none); the covered region shrinks to fit it.
    void SetAlterEgo(CRgbImageNode *image);
    CRgbImageNode *GetAlterEgo() const { return FAlterEgo.get(); }
    bool IsAlterEgoShown() const { return FShown != 0; }
    // Pastes the alter ego over the region (keeping what it covers) or puts
    // the region back; true when the texture changed. The region is clipped
    // to the texture and to the alter ego.
    bool ShowAlterEgo(bool show);

    void SetPosition(float u, float v)
    {
        PositionU = u;
        PositionV = v;
    }
    void SetExtent(float width, float height)
    {
        ExtentWidth = width;
        ExtentHeight = height;
    }
    void SetRegion(uint32_t width, uint32_t height)
    {
        RegionWidth = width;
        RegionHeight = height;
    }
    // "TXHS" holding "TXHB", and "CI24" with the alter ego when there is one.
    bool Write(CChunkStream &stream);

    float PositionU = 0.0f;
    float PositionV = 0.0f;
    float ExtentWidth = 0.1f;
    float ExtentHeight = 0.1f;
    uint32_t RegionWidth = 0;
    uint32_t RegionHeight = 0;

  private:
    // The texture went, and what was pasted on it with it: nothing is left
    // to put back.
    void LinkedNodeGone(CNodeLink &link) override;

    std::optional<std::string> FTextureName;
    // Bound again by name after the texture goes.
    TNodeLink<CTextureNode> FTexture{static_cast<CNodeLinkListener *>(this)};
    std::unique_ptr<CRgbImageNode> FAlterEgo;
    // The pixels the pasted alter ego covers, and where they came from.
    std::vector<uint8_t> FBackup;
    int64_t FBackupX = 0;
    int64_t FBackupY = 0;
    int64_t FBackupWidth = 0;
    int64_t FBackupHeight = 0;
    uint8_t FShown = 0;
};
