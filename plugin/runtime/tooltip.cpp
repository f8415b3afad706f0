/*
 * Shows, fades and saves image tooltips as sprites on a world's sprite layer. Prepare resolves
 * node names and makes the image sprite, plus a fader image of equal size for a tooltip that fades
 * in. Show and Hide then choose the current sprite and start the stopwatch, while repeated Update
 * calls step running fades through StepFade, whose level SetLevel turns into fader pixels. Both
 * fade directions share that level, so a reversed fade goes on from where it stood. The layer link
 * drops the sprite pointers when the layer goes.
 */
#include "tooltip.h"

#include "namednode.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "world.h"
#include "worldstream.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

void WriteF64(CChunkStream &stream, double value)
{
    // The low half goes first: 1.0 has the bits 0x3FF0000000000000 and is written as 0x00000000,
    // then 0x3FF00000.
    const auto bits = std::bit_cast<uint64_t>(value);
    stream.WriteULong(static_cast<uint32_t>(bits));
    stream.WriteULong(static_cast<uint32_t>(bits >> 32));
}

CSprite *AddTooltipSprite(CSpriteLayer *layer, CRgbaImageNode *image, uint32_t width, uint32_t height)
{
    if (!layer || !image)
        return nullptr;
    CSprite *sprite = layer->AddSprite(0.0f, 0.0f, image);
    sprite->SetSourceRect(static_cast<int32_t>(width), static_cast<int32_t>(height), 0, 0);
    sprite->SetVisible(true);
    return sprite;
}

} // namespace

CSprite *CTooltip::AddSprite(CSpriteLayer *layer, CRgbaImageNode *image)
{
    CSprite *sprite = AddTooltipSprite(layer, image, FWidth, FHeight);
    // The link is set once a sprite exists, so that the layer's deletion reaches LinkedNodeGone.
    if (sprite)
        FLayer = layer;
    return sprite;
}

void CTooltip::LinkedNodeGone(CNodeLink &)
{
    // The sprites are already gone with their layer; pointers kept here would make the destructor
    // call Remove on dead objects.
    FImageSprite = nullptr;
    FFaderSprite = nullptr;
    FCurrentSprite = nullptr;
}

CTooltip::~CTooltip()
{
    // The sprites go before the images they show, which are destroyed as members after this body.
    // The current sprite needs no removal, being an alias of one of these two.
    if (FImageSprite)
        FImageSprite->Remove();
    if (FFaderSprite)
        FFaderSprite->Remove();
}

void CTooltip::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
}

void CTooltip::SetPosition(float x, float y)
{
    FPosition[0] = x;
    FPosition[1] = y;
    if (!FCurrentSprite)
        FCurrentSprite = FImageSprite;
    // Just the current sprite moves. When Show later switches to the other sprite, the position
    // does not carry over until the next call.
    if (FCurrentSprite)
        FCurrentSprite->SetSource(x, y);
}

void CTooltip::SetImage(CRgbaImageNode *image)
{
    FImage.reset(image);
}

CTooltipNodeRef *CTooltip::FindNodeRef(const CNamedNode *node) const
{
    // A null node matches the first reference that has no node, which is why AddNode searches for
    // non-null nodes alone.
    for (CTooltipNodeRef *ref = GetFirstNodeRef(); ref; ref = ref->Next())
        if (ref->Node == node)
            return ref;
    return nullptr;
}

CTooltipNodeRef *CTooltip::AddNode(CNamedNode *node)
{
    if (CTooltipNodeRef *ref = node ? FindNodeRef(node) : nullptr)
        return ref;
    auto *ref = new CTooltipNodeRef;
    ref->Node = node;
    if (node && node->GetName())
        ref->Name = std::string(node->GetName());
    FNodes.Append(ref);
    return ref;
}

CTooltipNodeRef *CTooltip::AddNodeName(const char *name)
{
    auto *ref = new CTooltipNodeRef;
    if (name)
        ref->Name = std::string(name);
    FNodes.Append(ref);
    return ref;
}

void CTooltip::RemoveNode(const CNamedNode *node)
{
    if (CTooltipNodeRef *ref = FindNodeRef(node))
        FNodes.Remove(ref);
}

void CTooltip::Show(bool immediate)
{
    if (FShown)
        return;
    FShown = 1;
    if (!immediate && FFaderSprite) {
        if (FadeInTime > 0.0) {
            // Starting the clock part-way keeps the level continuous: at level 0.25 with a fade-in
            // of 2.0 the offset is 0.5, and the first step gives 0.5 / 2.0 = 0.25 again.
            FFadeOffset = FLevel * FadeInTime;
            FFading = 1;
            FFadingIn = 1;
            FStopwatch.Start();
            FCurrentSprite = FFaderSprite;
            FFaderSprite->SetActive(true);
            return;
        }
        // Without a fade-in the fader still becomes the current sprite, at full level, because a
        // later fade-out works on the fader's pixels.
        if (FadeOutTime > 0.0) {
            SetLevel(1.0f);
            FCurrentSprite = FFaderSprite;
            FFaderSprite->SetActive(true);
            return;
        }
    }
    FCurrentSprite = FImageSprite;
    if (FCurrentSprite)
        FCurrentSprite->SetActive(true);
}

void CTooltip::Hide(bool immediate)
{
    // A fade-out already running is not restarted by a second call, but an immediate hide passes
    // through to cut it short.
    if (!FShown && !immediate)
        return;
    FShown = 0;
    FFadingIn = 0;
    if (FFaderSprite && !immediate && FadeOutTime > 0.0) {
        FFading = 1;
        FStopwatch.Start();
        // Mirrors the offset in Show: at level 0.25 with a fade-out of 4.0 it is 3.0, and 1 - 3.0
        // / 4.0 gives 0.25 at the start.
        FFadeOffset = (1.0 - FLevel) * FadeOutTime;
        return;
    }
    if (FFaderSprite && immediate)
        FFaderSprite->SetActive(false);
    if (!FCurrentSprite)
        FCurrentSprite = FImageSprite;
    if (FCurrentSprite)
        FCurrentSprite->SetActive(false);
    FFading = 0;
    // Gone at once: the next fade-in starts from nothing, not from the
    // level the tooltip had when it was hidden.
    FLevel = 0.0f;
}

void CTooltip::StepFade()
{
    if (!FFading)
        return;
    const double t = FStopwatch.Elapsed() + FFadeOffset;
    float level;
    if (FFadingIn) {
        // A fade time of zero fails this test and ends the fade at once, so the division is not
        // reached with a zero divisor.
        if (t < FadeInTime) {
            level = static_cast<float>(t / FadeInTime);
        } else {
            // The fader stays the current sprite at level 1 after the fade-in, ready for a
            // fade-out.
            FFading = 0;
            FFadingIn = 0;
            level = 1.0f;
        }
    } else if (t < FadeOutTime) {
        level = static_cast<float>(1.0 - t / FadeOutTime);
    } else {
        FFading = 0;
        level = 0.0f;
        // A faded-out sprite shows nothing but would still catch the
        // pointer, showing the tooltip again where nothing is drawn.
        if (FFaderSprite)
            FFaderSprite->SetActive(false);
    }
    SetLevel(level);
}

void CTooltip::SetLevel(float level)
{
    // The level is kept even when there is no fader to draw into, since Show and Hide compute
    // their offsets from it.
    FLevel = level;
    if (!FImageSprite || !FFaderSprite || !FImage || !FFader)
        return;
    const uint8_t *source = FImage->GetPixels();
    uint8_t *target = FFader->EditPixels();
    // The loop below takes its pixel count from the image, so a fader of another size could be
    // written past its end.
    if (!source || !target || FFader->GetWidth() != FImage->GetWidth() ||
        FFader->GetHeight() != FImage->GetHeight())
        return;
    const size_t pixels = static_cast<size_t>(FImage->GetWidth()) * FImage->GetHeight();
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *s = source + 4 * i;
        uint8_t *d = target + 4 * i;
        if (s[3] == 0) {
            std::memset(d, 0, 4);
            continue;
        }
        // The colours are multiplied by the new alpha too: a source alpha of 200 at level 0.5
        // gives 100, and a colour of 255 becomes 255 * 100 / 255 = 100. The level must lie in 0 to
        // 1, or the alpha may not fit its byte.
        const auto alpha = static_cast<uint32_t>(static_cast<float>(s[3]) * level);
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<uint8_t>(s[c] * alpha / 255);
        d[3] = static_cast<uint8_t>(alpha);
    }
    FFader->Touch();
}

bool CTooltip::Write(CChunkStream &stream) const
{
    return WriteSubChunk(stream, ChunkTag("TTIP"), [&](CChunkStream &out) {
        WriteSubChunk(out, ChunkTag("TTI1"), [&](CChunkStream &t) {
            t.WriteString(GetName());
            t.WriteUChar(FollowMouse);
            t.WriteFloat(FPoint[0]);
            t.WriteFloat(FPoint[1]);
            t.WriteULong(FWidth);
            t.WriteULong(FHeight);
            for (uint8_t byte : Reserved)
                t.WriteUChar(byte);
            WriteF64(t, FadeInTime);
            WriteF64(t, FadeOutTime);
            // The count must equal the number of strings that follow, so a reference without a
            // name still writes a null string.
            t.WriteULong(static_cast<uint32_t>(FNodes.GetCount()));
            // A reference whose node did not resolve keeps its stored name.
            for (CTooltipNodeRef *ref = GetFirstNodeRef(); ref; ref = ref->Next())
                t.WriteString(ref->Node && ref->Node->GetName() ? ref->Node->GetName()
                              : ref->Name                       ? ref->Name->c_str()
                                                                : nullptr);
        });
        if (FImage)
            WriteSubChunk(out, ChunkTag("CI32"), [&](CChunkStream &image) { FImage->Write(image); });
    });
}

// ---------------------------------------------------------------------------
// The list

CTooltipList::CTooltipList(CWorld *world) : FWorld(static_cast<CWorldHost *>(world)) {}

CTooltip *CTooltipList::FindBySprite(const CSprite *sprite) const
{
    // Tooltips not yet prepared have null sprites, and a null argument would match the first of
    // them.
    if (!sprite)
        return nullptr;
    for (CTooltip *tip = GetFirstTooltip(); tip; tip = tip->Next())
        if (tip->FImageSprite == sprite || tip->FFaderSprite == sprite)
            return tip;
    return nullptr;
}

CSpriteLayer *CTooltipList::GetLayer() const
{
    auto *world = static_cast<CWorld *>(FWorld.Get());
    return world ? world->GetSpriteLayer() : nullptr;
}

void CTooltipList::Add(CTooltip *tooltip)
{
    if (!tooltip)
        return;
    // With "Tooltip1" and "Tooltip3" taken, the new one becomes "Tooltip2". A name the tooltip
    // already has is kept without a check for duplicates.
    if (!tooltip->GetName())
        for (int n = 1;; ++n) {
            const std::string name = "Tooltip" + std::to_string(n);
            if (!FindByName(name.c_str())) {
                tooltip->SetName(name.c_str());
                break;
            }
        }
    Append(tooltip);
}

bool CTooltipList::Rename(CTooltip *tooltip, const char *name)
{
    if (!tooltip || !name)
        return false;
    // Giving a tooltip the name it already has succeeds, as the match found is the tooltip itself.
    if (CTooltip *other = FindByName(name); other && other != tooltip)
        return false;
    tooltip->SetName(name);
    return true;
}

void CTooltipList::Remove(CTooltip *tooltip)
{
    if (!tooltip || !Holds(tooltip))
        return;
    tooltip->Hide(true);
    // The qualified call reaches the base list; a plain Remove would call this method again
    // without end.
    CItemList::Remove(tooltip);
}

CTooltip *CTooltipList::FindByName(const char *name) const
{
    for (CTooltip *t = GetFirstTooltip(); name && t; t = t->Next())
        if (t->GetName() && std::strcmp(t->GetName(), name) == 0)
            return t;
    return nullptr;
}

void CTooltipList::HideAll(bool immediate)
{
    for (CTooltip *t = GetFirstTooltip(); t; t = t->Next())
        t->Hide(immediate);
}

void CTooltipList::Prepare(CTooltip *tooltip)
{
    if (!tooltip)
        return;
    auto *world = static_cast<CWorld *>(FWorld.Get());
    CNamedNode *root = world ? world->GetRootNode() : nullptr;
    // Names that find no node stay unresolved, so a later call tries them again; references with a
    // node are left alone.
    for (CTooltipNodeRef *ref = tooltip->GetFirstNodeRef(); ref; ref = ref->Next())
        if (!ref->Node && ref->Name && root)
            ref->Node = root->FindByName(ref->Name->c_str());
    CRgbaImageNode *image = tooltip->FImage.get();
    if (image && !tooltip->FImageSprite) {
        tooltip->FImageSprite = tooltip->AddSprite(GetLayer(), image);
        tooltip->FCurrentSprite = tooltip->FImageSprite;
    }
    if (image && tooltip->FadeInTime > 0.0 && !tooltip->FFader) {
        // Four zero bytes per pixel, 8192 for a 64 by 32 image, give a transparent start that
        // agrees with the initial level of 0. The size equals the image's because SetLevel
        // requires it.
        const std::vector<uint8_t> clear(static_cast<size_t>(image->GetWidth()) * image->GetHeight() * 4, 0);
        auto fader =
            std::make_unique<CRgbaImageNode>("fader", image->GetWidth(), image->GetHeight(), clear.data());
        // Zeroing the fade times also stops later calls from trying to build the fader again.
        if (!fader->GetPixels()) {
            // Without a fader the tooltip never fades.
            tooltip->FadeInTime = tooltip->FadeOutTime = 0.0;
            return;
        }
        tooltip->FFader = std::move(fader);
        tooltip->FFaderSprite = tooltip->AddSprite(GetLayer(), tooltip->FFader.get());
    }
}

void CTooltipList::PrepareAll()
{
    for (CTooltip *t = GetFirstTooltip(); t; t = t->Next())
        Prepare(t);
}

bool CTooltipList::Update(float mouseX, float mouseY)
{
    bool any = false;
    for (CTooltip *t = GetFirstTooltip(); t; t = t->Next()) {
        if (!t->IsFading())
            continue;
        // Set before the step, so the call that finishes a fade still returns true.
        any = true;
        if (!t->IsFadingIn() && t->FollowMouse)
            t->SetPosition(mouseX, mouseY);
        t->StepFade();
    }
    return any;
}

CTooltip *CTooltipList::Clone(const CTooltip *source) const
{
    if (!source)
        return nullptr;
    auto *tip = new CTooltip;
    // An unnamed source leaves the copy unnamed, and Add would then number it. The size must be
    // set before AddSprite below, which cuts the sprite to it.
    tip->SetName(source->GetName());
    tip->FWidth = source->FWidth;
    tip->FHeight = source->FHeight;
    std::memcpy(tip->Reserved, source->Reserved, sizeof tip->Reserved);
    tip->FadeInTime = source->FadeInTime;
    tip->FadeOutTime = source->FadeOutTime;
    tip->FollowMouse = source->FollowMouse;
    tip->SetPoint(source->FPoint[0], source->FPoint[1]);
    if (const CRgbaImageNode *image = source->FImage.get()) {
        tip->FImage = std::make_unique<CRgbaImageNode>(image->GetName().c_str(), image->GetWidth(),
                                                       image->GetHeight(), image->GetPixels());
        tip->FImage->OnMessage(ZMODEL_MSG_FRAME_UPDATE, 0, 0, tip->FImage.get());
        tip->FImage->Touch();
        // Cut to the tooltip's size as a prepared tooltip's sprite is, so
        // that the copy looks like its source.
        tip->FImageSprite = tip->AddSprite(GetLayer(), tip->FImage.get());
        // Made current before SetPosition below, so that the position reaches this sprite. The
        // fader is not copied; Prepare makes one if the copy fades in.
        tip->FCurrentSprite = tip->FImageSprite;
        if (tip->FImageSprite)
            tip->FImageSprite->SetActive(false);
    }
    tip->SetPosition(source->FPosition[0], source->FPosition[1]);
    // References known by name alone are dropped, so the copy does not pick up nodes that appear
    // later.
    for (CTooltipNodeRef *ref = source->GetFirstNodeRef(); ref; ref = ref->Next())
        if (ref->Node)
            tip->AddNode(ref->Node);
    return tip;
}
