/*
 * Binds a rectangle of a texture to a scene node, tests points against it and swaps an image in
 * and out of its pixels. The texture is found by name through the node's top ancestor, and the
 * sibling search and the paste share that lookup. Pasting saves the covered pixels and restoring
 * copies them back, so the two calls alternate: the shown flag refuses a second paste, or a
 * restore with nothing pasted.
 */
#include "hotspot.h"

#include "movable.h"
#include "texturenodes.h"
#include "world.h"
#include "worldstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CHotspotNode::CHotspotNode()
{
    SetFlags(ZWORLD_NODE_HOTSPOT);
}

CHotspotNode::~CHotspotNode() = default;

void CHotspotNode::SetTextureName(const char *text)
{
    FTextureName = text ? std::optional<std::string>(text) : std::nullopt;
}

// A null texture drops the link but keeps the name, so the next GetTexture looks that name up
// again.
void CHotspotNode::SetTexture(CTextureNode *texture)
{
    FTexture = texture;
    if (texture)
        SetTextureName(texture->GetName().c_str());
}

// Clearing the flag lets ShowAlterEgo(true) paste again once GetTexture binds another texture of
// that name.
void CHotspotNode::LinkedNodeGone(CNodeLink &)
{
    FShown = 0;
    FBackup.clear();
    FBackupWidth = FBackupHeight = 0;
}

CTextureNode *CHotspotNode::GetTexture()
{
    // Only a hit is kept: while the node hangs under no world root, or the name finds nothing,
    // each call climbs and looks again.
    if (!FTexture && FTextureName) {
        const CNamedNode *top = this;
        while (top->GetParent())
            top = top->GetParent();
        const auto *root = dynamic_cast<const CMotionRootNode *>(top);
        const auto *world = root ? dynamic_cast<const CWorld *>(root->GetMotionWorld()) : nullptr;
        if (world)
            FTexture = world->Resources().FindResourceNode(FTextureName->c_str());
    }
    return FTexture;
}

CHotspotNode *CHotspotNode::FindNextHotspot(CTextureNode *texture) const
{
    for (CNamedNode *node = GetNextSibling(); node; node = node->GetNextSibling()) {
        auto *hotspot = dynamic_cast<CHotspotNode *>(node);
        if (hotspot && (node->GetFlags() & ZWORLD_NODE_HOTSPOT) &&
            (!texture || hotspot->GetTexture() == texture))
            return hotspot;
    }
    return nullptr;
}

bool CHotspotNode::HitTest(float u, float v) const
{
    // A u of -0.25 becomes 0.75, inside a rectangle from 0.5 with width 0.5; u = 0.5 itself is
    // outside, since both edges are excluded.
    if (u < 0.0f)
        u += 1.0f;
    if (v < 0.0f)
        v += 1.0f;
    return PositionU < u && u < PositionU + ExtentWidth && PositionV < v && v < PositionV + ExtentHeight;
}

void CHotspotNode::SetAlterEgo(CRgbImageNode *image)
{
    FAlterEgo.reset(image);
    if (image) {
        // A 64 by 64 region with a 32 by 128 image becomes 32 by 64. It never grows here, so a
        // region still at 0 stays empty until SetRegion.
        RegionWidth = std::min(RegionWidth, image->GetWidth());
        RegionHeight = std::min(RegionHeight, image->GetHeight());
    } else {
        RegionWidth = RegionHeight = 0;
    }
}

bool CHotspotNode::ShowAlterEgo(bool show)
{
    if (show) {
        CTextureNode *texture = FShown || !FAlterEgo ? nullptr : GetTexture();
        uint8_t *pixels = texture ? texture->EditPixels() : nullptr;
        const uint8_t *source = FAlterEgo ? FAlterEgo->GetPixels() : nullptr;
        if (!pixels || !source)
            return false;
        // The region starts where the position falls; only the part that
        // lies inside both the texture and the alter ego is pasted.
        const int64_t x0 = static_cast<int64_t>(std::trunc(double(texture->GetWidth()) * PositionU));
        const int64_t y0 = static_cast<int64_t>(std::trunc(double(texture->GetHeight()) * PositionV));
        const int64_t width = std::min<int64_t>(RegionWidth, FAlterEgo->GetWidth());
        const int64_t height = std::min<int64_t>(RegionHeight, FAlterEgo->GetHeight());
        // With a 256-wide texture, PositionU -0.125 and a region and image 64 wide, x0 is -32, so
        // left is 0, right is 32 and the copy starts at the image's column 32.
        const int64_t left = std::max<int64_t>(x0, 0);
        const int64_t top = std::max<int64_t>(y0, 0);
        const int64_t right = std::min<int64_t>(x0 + width, texture->GetWidth());
        const int64_t bottom = std::min<int64_t>(y0 + height, texture->GetHeight());
        FBackupX = left;
        FBackupY = top;
        FBackupWidth = std::max<int64_t>(right - left, 0);
        // A region wholly outside the texture gives a zero size: no pixel is copied, yet the alter
        // ego counts as shown and the call returns true.
        FBackupHeight = FBackupWidth ? std::max<int64_t>(bottom - top, 0) : 0;
        FBackup.assign(static_cast<size_t>(FBackupWidth * FBackupHeight * 4), 0);
        const size_t rowBytes = static_cast<size_t>(FBackupWidth) * 4;
        for (int64_t y = 0; y < FBackupHeight; ++y) {
            uint8_t *row = pixels + ((top + y) * texture->GetWidth() + left) * 4;
            const uint8_t *ego = source + ((top + y - y0) * FAlterEgo->GetWidth() + (left - x0)) * 4;
            // The covered row must be saved before the paste overwrites it.
            std::memcpy(FBackup.data() + static_cast<size_t>(y) * rowBytes, row, rowBytes);
            std::memcpy(row, ego, rowBytes);
        }
        texture->Touch();
        FShown = 1;
        return true;
    }
    // Uses the bound link, not GetTexture: the backup fits only the texture it was taken from.
    uint8_t *pixels = FShown && FTexture ? FTexture->EditPixels() : nullptr;
    if (!pixels)
        return false;
    const size_t rowBytes = static_cast<size_t>(FBackupWidth) * 4;
    for (int64_t y = 0; y < FBackupHeight; ++y)
        std::memcpy(pixels + ((FBackupY + y) * FTexture->GetWidth() + FBackupX) * 4,
                    FBackup.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    FTexture->Touch();
    FShown = 0;
    return true;
}

bool CHotspotNode::Write(CChunkStream &stream)
{
    return WriteSubChunk(stream, ChunkTag("TXHS"), [&](CChunkStream &out) {
        WriteSubChunk(out, ChunkTag("TXHB"), [&](CChunkStream &b) {
            b.WriteString(GetTextureName());
            b.WriteString(GetName());
            b.WriteULong(GetId());
            b.WriteFloat(PositionU);
            b.WriteFloat(PositionV);
            b.WriteFloat(ExtentWidth);
            b.WriteFloat(ExtentHeight);
            b.WriteULong(RegionWidth);
            b.WriteULong(RegionHeight);
        });
        if (FAlterEgo)
            WriteSubChunk(out, ChunkTag("CI24"), [&](CChunkStream &image) { FAlterEgo->Write(image); });
    });
}
