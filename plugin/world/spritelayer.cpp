/*
 * Keeps sprites, each a textured parallelogram, in a doubly linked list behind a head sprite that
 * belongs to the layer, draws them as two triangles each and finds the one under a point. Drawing
 * and picking both place sprites through Corners, but picking uses a mirrored x axis. Positions
 * are scaled either by the viewport's pixels or by a fixed factor, as FPixelUnits says. List order
 * matters to both: sprites are queued from the head onwards, and the last one that contains the
 * point is the one picked.
 */
#include "spritelayer.h"

#include "byteorder.h"
#include "checkedpointer.h"
#include "renderinterface.h"
#include "texturenodes.h"

#include <algorithm>

namespace {
constexpr float ZWORLD_SPRITE_DEPTH = -0.5f;

// Sets one bit for each side of the -1 to 1 square the point lies beyond; a point on the border
// sets none. For example, x 1.5 and y -2 add 1 and 8 to the base code.
uint32_t SpriteOutcode(float x, float y)
{
    uint32_t code = ZWORLD_OUTCODE_SPRITE;
    if (x > 1)
        code |= 1;
    if (x < -1)
        code |= 2;
    if (y > 1)
        code |= 4;
    if (y < -1)
        code |= 8;
    return code;
}

// Whole pixel index of a coordinate in 0..1 of a side, kept on the image.
uint32_t PixelIndex(float fraction, uint32_t side)
{
    const float at = fraction * static_cast<float>(side);
    // Written as a negated test so that a NaN also gives 0. With a side of 64, 0.5 gives 32, 1.0
    // gives 63 and -0.2 gives 0.
    if (!(at > 0))
        return 0;
    if (at >= static_cast<float>(side))
        return side - 1;
    return static_cast<uint32_t>(at);
}
} // namespace

// ---------------------------------------------------------------------------
// Sprite

void CSprite::SetSourceRect(int32_t width, int32_t height, int32_t left, int32_t top)
{
    // The image size is the divisor below, so without a usable image the edges and texture
    // coordinates stay as they were.
    if (!FImage || FImage->GetWidth() < 1 || FImage->GetHeight() < 1)
        return;
    const auto W = static_cast<float>(FImage->GetWidth());
    const auto H = static_cast<float>(FImage->GetHeight());
    const auto l = static_cast<float>(left), t = static_cast<float>(top);
    const auto r = static_cast<float>(left) + static_cast<float>(width);
    const auto b = static_cast<float>(top) + static_cast<float>(height);
    // The rectangle also sets the sprite's size: both edges are replaced, including any slant they
    // had.
    FEdge1[0] = static_cast<float>(width);
    FEdge1[1] = 0;
    FEdge2[0] = 0;
    FEdge2[1] = static_cast<float>(height);
    // The corner order matches Corners. On a 64 by 32 image, width 16, height 16, left 32 and top
    // 0 give U from 0.5 to 0.75 and V from 0 to 0.5.
    const float coords[4][2] = {{l / W, t / H}, {r / W, t / H}, {r / W, b / H}, {l / W, b / H}};
    std::copy(&coords[0][0], &coords[0][0] + 8, &FTexCoords[0][0]);
}

// Moves other to directly behind this sprite, taking it out of its present place first. In a list
// A, B, C, inserting C after A gives A, C, B.
bool CSprite::InsertAfter(CSprite *other)
{
    if (!other || other == this)
        return false;
    if (other == FNext)
        return true;
    // Out of the list that holds it; a listed sprite always has one before
    // it, a layer's head at least.
    if (CSprite *previous = other->FPrevious) {
        CheckList(previous->FNext == other && (!other->FNext || other->FNext->FPrevious == other),
                  "CSprite::FNext and FPrevious", other, "its neighbours do not lead to it");
        previous->FNext = other->FNext;
        if (other->FNext)
            other->FNext->FPrevious = previous;
    }
    CheckList(!FNext || FNext->FPrevious == this, "CSprite::FNext and FPrevious", this,
              "its next sprite names another before it");
    other->FNext = FNext;
    other->FPrevious = this;
    // FNext must still name the old follower here; if it were set first, other would become its
    // own previous sprite.
    if (FNext)
        FNext->FPrevious = other;
    FNext = other;
    return true;
}

// Joins the neighbours, then frees the sprite, so it must have been created with new and no
// pointer to it may be used afterwards. The layer's head is a member and must not be removed this
// way.
void CSprite::Remove()
{
    if (FPrevious)
        FPrevious->FNext = FNext;
    if (FNext)
        FNext->FPrevious = FPrevious;
    delete this;
}

// ---------------------------------------------------------------------------
// Layer

CSpriteLayer::CSpriteLayer()
{
    AddTag(ZWORLD_TAG_SPRITE_LAYER);
}

CSpriteLayer::~CSpriteLayer()
{
    // Each Remove moves the head's FNext on to the following sprite, which is what ends the loop.
    while (FHead.FNext)
        FHead.FNext->Remove();
}

CSprite *CSpriteLayer::AddSprite(float x, float y, CTextureNode *image)
{
    auto *sprite = new CSprite;
    sprite->SetImage(image);
    sprite->SetSource(x, y);
    // The new sprite goes directly behind the head, in front of the older ones. It is therefore
    // queued first, and where sprites overlap Pick prefers the older one. The layer frees it
    // unless Remove does so earlier.
    FHead.InsertAfter(sprite);
    // The image must already be set, because SetSourceRect divides by its size.
    if (image)
        sprite->SetSourceRect(static_cast<int32_t>(image->GetWidth()),
                              static_cast<int32_t>(image->GetHeight()), 0, 0);
    return sprite;
}

void CSpriteLayer::Corners(const CSprite &sprite, float sx, float sy, bool picking, float out[4][2]) const
{
    // Picking mirrors x against drawing. In pixel units on a viewport 640 wide, a position of 160
    // gives 0.5 when drawing and -0.5 when picking; y is the same in both.
    const float ox = sprite.FPosition[0] * sx + (picking ? -1.0f : 1.0f);
    const float oy = sprite.FPosition[1] * sy - 1.0f;
    const float e1[2] = {sprite.FEdge1[0] * sx, sprite.FEdge1[1] * sy};
    const float e2[2] = {sprite.FEdge2[0] * sx, sprite.FEdge2[1] * sy};
    const float corners[4][2] = {{ox, oy},
                                 {ox + e1[0], oy + e1[1]},
                                 {ox + e1[0] + e2[0], oy + e1[1] + e2[1]},
                                 {ox + e2[0], oy + e2[1]}};
    std::copy(&corners[0][0], &corners[0][0] + 8, &out[0][0]);
}

bool CSpriteLayer::Draw(CSpriteDevice &device)
{
    float sx = 2.0f, sy = 2.0f;
    if (FPixelUnits) {
        // Without a viewport there is nothing to scale pixels to.
        if (device.GetWidth() < 1 || device.GetHeight() < 1)
            return true;
        sx = -2.0f / static_cast<float>(device.GetWidth());
        sy = 2.0f / static_cast<float>(device.GetHeight());
    }
    const uint32_t layerFlag = (FFlags & ZWORLD_ITEM_HIT_TEST) ? 1u : 0u;
    for (CSprite *sprite = FHead.FNext; sprite; sprite = sprite->FNext) {
        if (!sprite->IsShown())
            continue;
        float xy[4][2];
        Corners(*sprite, sx, sy, false, xy);
        CSpriteCorner corners[4];
        for (int k = 0; k < 4; ++k) {
            corners[k].X = xy[k][0];
            corners[k].Y = xy[k][1];
            corners[k].Z = ZWORLD_SPRITE_DEPTH;
            corners[k].Colour = sprite->FColour;
            corners[k].U = sprite->FTexCoords[k][0];
            corners[k].V = sprite->FTexCoords[k][1];
            corners[k].Outcode = SpriteOutcode(xy[k][0], xy[k][1]);
        }
        CSpriteTriangle triangle;
        uint32_t flags = ZWORLD_PRIMITIVE_BASE | ZWORLD_PRIMITIVE_TEXTURED;
        // FVisible chooses blending here; whether the sprite is drawn at all was settled by
        // IsShown.
        if (sprite->FVisible)
            flags |= ZWORLD_PRIMITIVE_BLEND;
        const uint32_t alpha = sprite->FColour >> 24;
        int32_t n = 0;
        // An unblended sprite that is not fully opaque needs a second word for its alpha. Colour
        // 0x80FFFFFF puts 0x80000000 there, and the layer flag moves from the second word to the
        // third.
        if (!sprite->FVisible && alpha < 255) {
            triangle.Words[n++] = flags | ZWORLD_PRIMITIVE_ALPHA;
            triangle.Words[n++] = alpha << 24;
        } else {
            triangle.Words[n++] = flags;
        }
        triangle.Words[n++] = layerFlag;
        triangle.WordCount = n + 1;
        triangle.Image = sprite->FImage;
        // Both triangles share the diagonal from corner 0 to corner 2 and turn the same way.
        static const int ZWORLD_SPRITE_TRIANGLES[2][3] = {{0, 1, 2}, {2, 3, 0}};
        for (const auto &order : ZWORLD_SPRITE_TRIANGLES) {
            for (int k = 0; k < 3; ++k)
                triangle.Corners[k] = corners[order[k]];
            device.ClipAndQueue(triangle);
        }
    }
    return true;
}

bool CSpriteLayer::Pick(CSpriteDevice &device, float x, float y, CSpriteHit &hit)
{
    // Both x scales have the opposite sign to those in Draw, in step with the mirrored offset in
    // Corners.
    float sx = -2.0f, sy = 2.0f;
    if (FPixelUnits) {
        if (device.GetWidth() < 1 || device.GetHeight() < 1)
            return false;
        sx = 2.0f / static_cast<float>(device.GetWidth());
        sy = 2.0f / static_cast<float>(device.GetHeight());
    }
    float hitCorners[4][2] = {};
    bool found = false;
    for (CSprite *sprite = FHead.FNext; sprite; sprite = sprite->FNext) {
        if (!sprite->IsShown())
            continue;
        float c[4][2];
        Corners(*sprite, sx, sy, true, c);
        bool inside = true;
        for (int i = 0; i < 4 && inside; ++i) {
            const float *cur = c[i], *next = c[(i + 1) % 4];
            // The cross product is not negative when the point lies on or to the left of the edge,
            // so the point is inside when this holds for all four. That expects corners running
            // counterclockwise in pick space.
            inside = (next[0] - cur[0]) * (y - cur[1]) - (next[1] - cur[1]) * (x - cur[0]) >= 0;
        }
        if (!inside)
            continue;
        found = true;
        hit.Layer = this;
        hit.Sprite = sprite;
        hit.Hit = true;
        // This U and V are relative to the layer's extent and serve to read the pixel; the pair
        // computed after the loop replaces them.
        const float spanX = FRight - FLeft, spanY = FTop - FBottom;
        hit.U = spanX != 0 ? (x - FLeft) / spanX : 0.0f;
        hit.V = spanY != 0 ? (y - FBottom) / spanY : 0.0f;
        // The layer's extent need not match the sprite's, so the point can
        // fall beyond the image: read the nearest pixel on it.
        CTextureNode *image = sprite->FImage;
        const uint8_t *pixels = image->GetPixels();
        hit.Pixel = 0;
        if (pixels) {
            const uint32_t px = PixelIndex(hit.U, image->GetWidth());
            const uint32_t py = PixelIndex(hit.V, image->GetHeight());
            // Rows are stored one after another with four bytes a pixel: column 3 of row 2 in an
            // image 64 wide starts at byte 524.
            hit.Pixel = GetU32LE(pixels + (static_cast<size_t>(py) * image->GetWidth() + px) * 4);
        }
        // Kept because the loop goes on; a later match overwrites both the hit and these corners.
        std::copy(&c[0][0], &c[0][0] + 8, &hitCorners[0][0]);
    }
    if (!found)
        return false;
    const float dx = x - hitCorners[0][0], dy = y - hitCorners[0][1];
    // Chooses the triangle 0, k-1, k that holds the point. On a unit square, (0.8, 0.2) lies below
    // the diagonal and gives k 2; points on or above it give 3.
    int k = 3;
    for (int candidate : {2, 3})
        if (dy * (hitCorners[candidate][0] - hitCorners[0][0]) -
                dx * (hitCorners[candidate][1] - hitCorners[0][1]) <
            0) {
            k = candidate;
            break;
        }
    const float ax = hitCorners[k - 1][0] - hitCorners[0][0], ay = hitCorners[k - 1][1] - hitCorners[0][1];
    const float bx = hitCorners[k][0] - hitCorners[0][0], by = hitCorners[k][1] - hitCorners[0][1];
    const float det = ax * by - ay * bx;
    // Solves the offset from corner 0 as a times one triangle side plus b times the other. For
    // (0.8, 0.2) that is a 0.6 and b 0.2, and the same weights applied to the texture coordinates
    // give U and V. A triangle without area falls back to corner 0.
    const float a = det != 0 ? (dx * by - dy * bx) / det : 0.0f;
    const float b = det != 0 ? (ax * dy - ay * dx) / det : 0.0f;
    const float(*t)[2] = hit.Sprite->FTexCoords;
    hit.U = t[0][0] + a * (t[k - 1][0] - t[0][0]) + b * (t[k][0] - t[0][0]);
    hit.V = t[0][1] + a * (t[k - 1][1] - t[0][1]) + b * (t[k][1] - t[0][1]);
    return true;
}

namespace {
// Picking needs only the viewport's size.
class CTargetSize : public CSpriteDevice
{
  public:
    // Holds the target by reference, so the target must outlive this object.
    explicit CTargetSize(const CRenderTarget &target) : FTarget(target) {}
    int32_t GetWidth() const override { return FTarget.GetWidth(); }
    int32_t GetHeight() const override { return FTarget.GetHeight(); }
    void ClipAndQueue(const CSpriteTriangle &) override {}

  private:
    const CRenderTarget &FTarget;
};
} // namespace

void CSpriteLayer::Draw(CRenderTarget *target)
{
    CSpriteDevice *device = target ? target->GetSpriteDevice() : nullptr;
    if (device && IsVisible())
        Draw(*device);
}

// On a miss, a hidden layer or a null target, result is left untouched.
bool CSpriteLayer::HitTest(CRenderTarget *target, float x, float y, COverlayHit &result)
{
    if (!target || !IsVisible())
        return false;
    CTargetSize size(*target);
    CSpriteHit hit;
    // The sprites' pick runs with y growing downwards, as window rows do.
    if (!Pick(size, x, -y, hit))
        return false;
    result.Item = this;
    result.Texel = true;
    result.Colour = hit.Pixel;
    result.Sprite = hit.Sprite;
    return true;
}
