/*
 * Lays out, draws and hit-tests flat rectangles over the scene, and reads and writes them as
 * chunks. A layer gives its child items the full -1 to 1 square; a group divides its rectangle
 * among its child items in a row or a column, and nested groups divide theirs in turn. Layout
 * stores the rectangle and texture scales that drawing and hit testing use later, so it has to run
 * before either. Items find their texture by name in the world they belong to and follow texture
 * messages to bind it when it turns up later.
 */
#include "overlay.h"

#include "chunkroot.h"
#include "chunkstream.h"
#include "containers.h"
#include "renderinterface.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <cmath>
#include <vector>

namespace {
// Overlay quadrilaterals lie at this depth, in front of the scene.
constexpr float ZWORLD_OVERLAY_DEPTH = -0.5f;

// Collects the direct children that are items, in list order, and skips other nodes. The pointers
// are borrowed: the tree still owns the nodes, so the list must not outlive a change to it.
std::vector<COverlayItem *> ChildItems(CChunkNode *node)
{
    std::vector<COverlayItem *> items;
    for (CChunkNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (auto *item = dynamic_cast<COverlayItem *>(child))
            items.push_back(item);
    return items;
}
} // namespace

CChunkNode *CreateOverlayItem()
{
    return new COverlayItem;
}
CChunkNode *CreateOverlayGroup()
{
    return new COverlayGroup;
}
CChunkNode *CreateRenderLayer()
{
    return new CRenderLayer;
}

COverlayItem::COverlayItem()
{
    AddTag(ZWORLD_TAG_ITEM);
    SetPersistent(true);
}

// Replaces the flags as a whole; the unit takes the two lowest bits, which group layout masks out
// again with 3. The texture name is only stored here, and binding waits for a message or a rebind.
COverlayItem::COverlayItem(bool visible, float weight, float size, uint32_t unit, uint32_t colour,
                           uint32_t textureColour, const char *textureName)
    : COverlayItem()
{
    FFlags = ZWORLD_ITEM_BASE | (unit & 3u) | (visible ? ZWORLD_ITEM_VISIBLE : 0u);
    FWeight = weight;
    FSize = size;
    FColour = colour;
    FTextureColour = textureColour;
    if (textureName)
        FTextureName = textureName;
}

// The order of the fields is the stored format and has to match ReadItemPayload exactly, including
// the fourth text being written before the third.
void COverlayItem::WriteItemPayload(CChunkStream &stream)
{
    stream.WriteULong(FFlags);
    stream.WriteULong(FColour);
    stream.WriteFloat(FSize);
    stream.WriteFloat(FWeight);
    stream.WriteString(FTexts[0]);
    stream.WriteString(FTexts[1]);
    stream.WriteString(FTexts[3]);
    stream.WriteString(FTexts[2]);
    stream.WriteFloat(FVStart);
    stream.WriteFloat(FVEnd);
    stream.WriteFloat(FUStart);
    stream.WriteFloat(FUEnd);
    stream.WriteString(FTextureName);
    stream.WriteULong(FTextureColour);
}

// Reads straight into the members and checks the stream only at the end, so a failed read can
// leave the item partly changed.
bool COverlayItem::ReadItemPayload(CChunkStream &stream)
{
    stream.ReadULong(FFlags);
    stream.ReadULong(FColour);
    stream.ReadFloat(FSize);
    stream.ReadFloat(FWeight);
    stream.ReadString(FTexts[0]);
    stream.ReadString(FTexts[1]);
    stream.ReadString(FTexts[3]);
    stream.ReadString(FTexts[2]);
    stream.ReadFloat(FVStart);
    stream.ReadFloat(FVEnd);
    stream.ReadFloat(FUStart);
    stream.ReadFloat(FUEnd);
    stream.ReadString(FTextureName);
    stream.ReadULong(FTextureColour);
    return StreamOk(stream);
}

bool COverlayItem::Write(CChunkStream &stream)
{
    WriteItemPayload(stream);
    return StreamOk(stream);
}

bool COverlayItem::Read(CChunkStream &stream)
{
    return ReadItemPayload(stream);
}

// Null counts as an empty name. Sending itself the node-read message makes binding and subscribing
// take the same path as after loading.
void COverlayItem::SetTextureName(const char *text)
{
    FTextureName = text ? text : "";
    OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, this);
}

// Accepts a node only if it is a texture of exactly the wanted name that already has pixels. A
// rejected node leaves the current texture in place, so callers can offer every candidate.
bool COverlayItem::TakeTexture(CChunkNode *node)
{
    auto *texture = dynamic_cast<CTextureNode *>(node);
    if (!texture || FTextureName.empty() || texture->GetName() != FTextureName || !texture->GetPixels())
        return false;
    FTexture = texture;
    return true;
}

// Handles two cases. A message from the item itself rebinds it and subscribes to texture events;
// one from a texture node offers that texture, which covers textures that arrive or get their
// pixels after the item.
uint32_t COverlayItem::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_ATTACHED) && sender == this) {
        // An item moved to another world draws with that world's textures.
        if (FTexture && IsOfAnotherWorld(FTexture, this))
            FTexture = nullptr;
        CChunkRoot *root = GetRoot();
        // Without a name, a root or a textures node there is nothing to bind to yet, so no
        // subscription is made; a later message from the item itself tries again.
        if (!FTextureName.empty() && root && root->FindChild(ZWORLD_TAG_TEXTURES)) {
            BindFromWorld();
            Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_ITEM);
            Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
            Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_TEXTURE);
            Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_TEXTURE);
        }
    }
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_ATTACHED || msg == ZMODEL_MSG_CONTENT_CHANGED) &&
        sender && sender != this && sender->HasTag(ZWORLD_TAG_TEXTURE))
        TakeTexture(sender);
    return 0;
}

// Offers each texture the walk visits to TakeTexture. The walk gets no result back, so if several
// match, the last one visited stays bound.
void COverlayItem::BindFromWorld()
{
    FBindAgain = 0;
    if (!FTextureName.empty())
        ForEachWorldTexture(GetRoot(), [this](CTextureNode *texture) { TakeTexture(texture); });
}

void COverlayItem::GetRect(float &left, float &right, float &bottom, float &top) const
{
    left = FLeft;
    right = FRight;
    bottom = FBottom;
    top = FTop;
}

// Coordinates run from -1 to 1, so one pixel is 2 / width. The right and top edges are pulled in
// by a sixteenth of a pixel: at width 800 that is 0.00015625. Without a target, or for an empty
// extent, the edges stay as given.
void COverlayItem::Layout(CRenderTarget *target, float left, float right, float bottom, float top,
                          float uScale, float vScale)
{
    const float width = target ? static_cast<float>(target->GetWidth()) : 0.0f;
    const float height = target ? static_cast<float>(target->GetHeight()) : 0.0f;
    FLeft = left;
    FBottom = bottom;
    FRight = right > left && width > 0 ? right - 2.0f / width / 16.0f : right;
    FTop = top > bottom && height > 0 ? top - 2.0f / height / 16.0f : top;
    FUScale = uScale;
    FVScale = vScale;
}

void COverlayItem::DrawSelf(CRenderTarget *target)
{
    // A pending rebind is done before the target check, so it happens even when there is nothing
    // to draw on.
    if (FBindAgain)
        BindFromWorld();
    if (!target)
        return;
    const float width = static_cast<float>(target->GetWidth());
    const float height = static_cast<float>(target->GetHeight());
    CRenderPrimitive quad;
    quad.Corners = 4;
    const float xs[4] = {FLeft, FRight, FRight, FLeft};
    const float ys[4] = {FBottom, FBottom, FTop, FTop};
    const float us[4] = {FUStart, FUEnd, FUEnd, FUStart};
    const float vs[4] = {FVStart, FVStart, FVEnd, FVEnd};
    for (int k = 0; k < 4; ++k) {
        // Maps -1 to 1 onto pixels and flips the vertical axis, as rows count from the top. On an
        // 800 by 600 target, x 0 becomes 400 and y 0.5 becomes 150.
        quad.X[k] = (xs[k] + 1.0f) * width * 0.5f;
        quad.Y[k] = (1.0f - ys[k]) * height * 0.5f;
        quad.Z[k] = ZWORLD_OVERLAY_DEPTH;
        quad.U[k] = us[k] * FUScale;
        quad.V[k] = vs[k] * FVScale;
    }
    const uint32_t colour = FTexture ? FTextureColour : FColour;
    quad.Colour = colour;
    quad.Texture = FTexture;
    quad.TextureAlpha = FTexture && (FFlags & ZWORLD_ITEM_TEXTURE_ALPHA);
    // The top byte of the colour is its alpha; anything below 255 needs blending, as does a
    // texture whose own alpha is used.
    quad.Blend = (colour >> 24) < 255 || quad.TextureAlpha;
    target->Emit(quad);
}

void COverlayItem::Draw(CRenderTarget *target)
{
    if (IsVisible())
        DrawSelf(target);
}

// Tests against the rectangle of the last Layout, edges included. Visibility is not looked at
// here; COverlayGroup::HitTest checks it for plain items before asking them.
bool COverlayItem::HitTest(CRenderTarget *, float x, float y, COverlayHit &result)
{
    if (x < FLeft || x > FRight || y < FBottom || y > FTop)
        return false;
    if (FBindAgain)
        BindFromWorld();
    result = COverlayHit();
    result.Item = this;
    result.Colour = FColour;
    if (FTexture) {
        // Position within the rectangle as a fraction from 0 to 1, measured from the left and
        // bottom; an empty extent gives 0 instead of dividing by zero.
        const float u = FRight > FLeft ? (x - FLeft) / (FRight - FLeft) : 0.0f;
        const float v = FTop > FBottom ? (y - FBottom) / (FTop - FBottom) : 0.0f;
        result.Colour = FTexture->GetPixelAt(u, v);
        result.Texel = true;
    }
    return true;
}

COverlayGroup::COverlayGroup()
{
    AddTag(ZWORLD_TAG_GROUP);
}

// The margins are written four times over because Read expects four sets. The group's own item
// fields follow in a sub-chunk of their own.
bool COverlayGroup::Write(CChunkStream &stream)
{
    stream.WriteULong(FVertical ? 1u : 0u);
    for (int repeat = 0; repeat < 4; ++repeat)
        for (float margin : FMargins)
            stream.WriteFloat(margin);
    WriteSubChunk(stream, ZWORLD_TAG_ITEM, [this](CChunkStream &out) { WriteItemPayload(out); });
    return StreamOk(stream);
}

bool COverlayGroup::Read(CChunkStream &stream)
{
    uint32_t vertical = 0;
    stream.ReadULong(vertical);
    FVertical = vertical ? 1 : 0;
    // Each set overwrites the one before, so the last of the four is kept.
    for (int repeat = 0; repeat < 4; ++repeat)
        for (float &margin : FMargins)
            stream.ReadFloat(margin);
    if (!StreamOk(stream))
        return false;
    // The item sub-chunk is optional: without it the group keeps the item values it already has.
    if (stream.PeekTag() == ZWORLD_TAG_ITEM) {
        stream.TakeTag();
        CChunkStream item(&stream);
        if (!ReadItemPayload(item))
            return false;
    }
    return stream.GetError() >= 0;
}

// A group with child items draws only those; its own colour or texture shows only when it has
// none. Hiding the group hides everything below it.
void COverlayGroup::Draw(CRenderTarget *target)
{
    if (!IsVisible())
        return;
    std::vector<COverlayItem *> items = ChildItems(this);
    if (items.empty()) {
        DrawSelf(target);
        return;
    }
    for (COverlayItem *item : items)
        item->Draw(target);
}

bool COverlayGroup::HitTest(CRenderTarget *target, float x, float y, COverlayHit &result)
{
    if (x < FLeft || x > FRight || y < FBottom || y > FTop)
        return false;
    std::vector<COverlayItem *> items = ChildItems(this);
    if (items.empty())
        return IsVisible() && AnswersHitTest() && COverlayItem::HitTest(target, x, y, result);
    // The first child in list order that reports a hit wins. Nested groups are asked regardless of
    // their flags, since they decide for their own children.
    for (COverlayItem *item : items) {
        const bool isGroup = dynamic_cast<COverlayGroup *>(item) != nullptr;
        if (!isGroup && !(item->IsVisible() && item->AnswersHitTest()))
            continue;
        if (item->HitTest(target, x, y, result))
            return true;
    }
    return false;
}

void COverlayGroup::Layout(CRenderTarget *target, float left, float right, float bottom, float top,
                           float uScale, float vScale)
{
    COverlayItem::Layout(target, left, right, bottom, top, uScale, vScale);
    const float width = target ? static_cast<float>(target->GetWidth()) : 0.0f;
    const float height = target ? static_cast<float>(target->GetHeight()) : 0.0f;
    const bool column = FVertical != 0;
    const float pixelsAlong = column ? height : width;
    const float extentAlong = column ? top - bottom : right - left;
    const float halfPixels = extentAlong * pixelsAlong / 2.0f;
    std::vector<COverlayItem *> items = ChildItems(this);
    // Without a target the pixel count is zero, so the children keep their earlier rectangles and
    // the divisions below are avoided.
    if (items.empty() || pixelsAlong <= 0)
        return;

    std::vector<float> fixed(items.size());
    float pixelSum = 0;
    float weightSum = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // The two relative units make the size a fraction of the whole target, not of the group:
        // 0.25 of a width of 800 is 200 pixels. Other units take the size as pixels.
        const uint32_t unit = items[i]->GetFlags() & 3u;
        float pixels = items[i]->GetSize();
        if (unit == ZWORLD_UNIT_PIXELS_WIDTH)
            pixels *= width;
        else if (unit == ZWORLD_UNIT_PIXELS_HEIGHT)
            pixels *= height;
        fixed[i] = halfPixels != 0 ? 2.0f * pixels / halfPixels : 0.0f;
        pixelSum += pixels;
        weightSum += items[i]->GetWeight();
    }
    // What the fixed sizes leave over, for sharing by weight. With an extent of 2 over 800 pixels
    // and 200 pixels fixed, 2 - 400 / 800 leaves 1.5; it is held at zero when the sizes overfill
    // the group.
    float freeSpace = std::max(0.0f, extentAlong - 2.0f * pixelSum / pixelsAlong);
    const float low = column ? bottom : left;
    float position = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const float share = weightSum != 0 ? items[i]->GetWeight() / weightSum * freeSpace : 0.0f;
        const float exact = fixed[i] + share;
        // Rounds to the nearest whole pixel: at 100 pixels, an extent of 0.67 is 33.5 pixels,
        // which gives 34 and an extent of 0.68.
        const float pixels = std::trunc((exact * pixelsAlong + 1.0f) / 2.0f);
        float extent = pixels * 2.0f / pixelsAlong;
        // The rounding difference goes back into the free space, so weighted items further on
        // absorb part of it.
        freeSpace = freeSpace + exact - extent;
        // Cuts the item at the group's end; once the space is used up, later items get an extent
        // of zero.
        if (position + extent >= extentAlong)
            extent = extentAlong - position;
        // An item cut below its fixed size shows a matching part of its texture instead of
        // squeezing it: 0.25 left of 0.5 gives scale 0.5. The scale across the group is passed on
        // unchanged.
        const float scale = fixed[i] > 0 && fixed[i] >= extent ? extent / fixed[i] : 1.0f;
        if (column)
            items[i]->Layout(target, left, right, low + position, low + position + extent, uScale, scale);
        else
            items[i]->Layout(target, low + position, low + position + extent, bottom, top, scale, vScale);
        position += extent;
    }
}

CRenderLayer::CRenderLayer()
{
    AddTag(ZWORLD_TAG_LAYER);
    SetPersistent(true);
    SetWritePriority(229);
}

bool CRenderLayer::Write(CChunkStream &stream)
{
    stream.WriteLong(FOrder);
    stream.WriteString(FName);
    stream.WriteULong(FOverlay);
    // Bit 0 is visible and bit 1 interactive, so a layer with both stores 3; Read unpacks the same
    // bits.
    stream.WriteULong((FVisible ? 1u : 0u) | (FInteractive ? 2u : 0u));
    return StreamOk(stream);
}

bool CRenderLayer::Read(CChunkStream &stream)
{
    uint32_t flags = 0;
    stream.ReadLong(FOrder);
    stream.ReadString(FName);
    stream.ReadULong(FOverlay);
    stream.ReadULong(flags);
    FVisible = flags & 1u;
    FInteractive = (flags >> 1) & 1u;
    return StreamOk(stream);
}

// Lays out each item over the whole target just before drawing it, which also refreshes the
// rectangles that HitTest relies on. FVisible is not tested here.
void CRenderLayer::DrawItems(CRenderTarget *target)
{
    for (COverlayItem *item : ChildItems(this)) {
        item->Layout(target, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, 1.0f);
        item->Draw(target);
    }
    if (target)
        target->Flush();
}

// A layer that is not interactive never reports a hit; otherwise the first item hit in list order
// ends the search.
bool CRenderLayer::HitTest(CRenderTarget *target, float x, float y, COverlayHit &result)
{
    if (!FInteractive)
        return false;
    for (COverlayItem *item : ChildItems(this))
        if (item->HitTest(target, x, y, result))
            return true;
    return false;
}
