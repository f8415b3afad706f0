/*
 * Turns pointer, scroll and zoom events for one photograph into changes of the generator's blend
 * band, head box or perimeters, and paints the result into a pixel frame. Moves without a pressed
 * button decide what lies under the pointer and store it in FBlendHit, FHandle, FPart and FPoint;
 * a press does no hit test of its own but relies on that stored choice. While the button is down,
 * moves edit the chosen thing, and the release files one undo record and clears the choice. Origin
 * and zoom change only in SetView, which limits them and drops the cached picture, so that
 * painting can reuse the scaled photograph for as long as the view stands still.
 */
#include "smbodyview.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbox.h"
#include "smcanvas.h"
#include "smgeometryundo.h"
#include "smmatrix.h"
#include "smphotoviewhost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace {

// How near the pointer must come to what it grabs, in client pixels.
constexpr float SMBODYVIEW_POINT_REACH = 5.0f;
constexpr float SMBODYVIEW_HANDLE_REACH = 8.0f;
// Height of the strips along the top and bottom of the client area in which the blend band can be
// grabbed.
constexpr int SMBODYVIEW_BLEND_BAND = 16;
// Pixels FitBox leaves free on each side of the box.
constexpr float SMBODYVIEW_FIT_MARGIN = 8.0f;
// Smallest blend band and the end edge's limit, as fractions of the width.
constexpr float SMBODYVIEW_BLEND_GAP = 0.01f;
// Only a drag of the end edge is held to this; the start edge is limited by the end edge instead.
constexpr float SMBODYVIEW_BLEND_END_MAXIMUM = 0.99f;
// Fraction bits of the photograph's nearest-neighbour stepping.
constexpr int SMBODYVIEW_STEP_BITS = 18;

// SetView stores no zoom that has not passed through here, so the divisions by FZoom never meet
// zero.
float ClampZoom(float zoom)
{
    return std::clamp(zoom, SMBodyView::SMBODYVIEW_ZOOM_MINIMUM, SMBodyView::SMBODYVIEW_ZOOM_MAXIMUM);
}

// Nearest integer for values of 0 or more (halves up), towards zero below.
int RoundPositive(float value)
{
    // 2.5 gives 3, while -2.7 gives -2.
    return value >= 0 ? int(std::floor(value + 0.5f)) : int(value);
}

// Replaces the top byte with full alpha, as the frame's 0xAARRGGBB pixels need: 0x00123456 becomes
// 0xFF123456.
uint32_t OpaqueColour(uint32_t rgb)
{
    return 0xFF000000u | (rgb & 0xFFFFFFu);
}

struct HintEntry
{
    int Cursor;
    const char *Hint;
};

// Step 1, by head box handle 0..7.
constexpr HintEntry SMBODYVIEW_HANDLE_HINTS[8] = {
    {SMCURSOR_SIZENESW, "Drag the mouse to adjust the bottom-left head position"},
    {SMCURSOR_SIZENS, "Drag the mouse to adjust the bottom head position"},
    {SMCURSOR_SIZENWSE, "Drag the mouse to adjust the bottom-right head position"},
    {SMCURSOR_SIZEWE, "Drag the mouse to adjust the left head position"},
    {SMCURSOR_SIZEWE, "Drag the mouse to adjust the right head position"},
    {SMCURSOR_SIZENWSE, "Drag the mouse to adjust the top-left head position"},
    {SMCURSOR_SIZENS, "Drag the mouse to adjust the top head position"},
    {SMCURSOR_SIZENESW, "Drag the mouse to adjust the top-right head position"},
};

// By blend hit 1..3.
constexpr HintEntry SMBODYVIEW_BLEND_HINTS[3] = {
    {SMCURSOR_SIZEWE, "Drag the mouse to move the blending start position"},
    {SMCURSOR_SIZEALL, "Drag the mouse to move the blending region"},
    {SMCURSOR_SIZEWE, "Drag the mouse to move the blending end position"},
};

} // namespace

int SMScrollInfo::Limit(int position) const
{
    // With Min 0, Max 1000 and Page 400 the last position is 1000 - 399 = 601. The outer max keeps
    // the upper limit from falling below Min, which std::clamp requires; a disabled bar therefore
    // yields Min.
    int top = std::max(Min, Max - std::max(Page - 1, 0));
    return std::clamp(position, Min, top);
}

// The window must already be able to answer calls, because fitting asks for its size, reports the
// scroll bars and requests a paint. With no host or no photograph the view keeps origin 0 and zoom
// 1.
SMBodyView::SMBodyView(SMPhotoViewHost *host, SMBodyViewWindow *window, int view)
    : FHost(host), FWindow(window), FView(view)
{
    FitImage();
}

// A record is still held here only if the view goes away in the middle of a drag; MouseUp hands it
// on otherwise.
SMBodyView::~SMBodyView()
{
    ReleaseImageCache();
    delete FPendingUndo;
}

SMBodyGenerator *SMBodyView::GetGenerator() const
{
    return FHost ? FHost->GetBodyGenerator() : nullptr;
}

SMBitmap *SMBodyView::GetImage() const
{
    SMBodyGenerator *generator = GetGenerator();
    return generator ? generator->GetImage(FView) : nullptr;
}

// A missing photograph counts as 0 by 0, which FitBox then refuses to fit.
void SMBodyView::ImageSize(int &width, int &height) const
{
    SMBitmap *image = GetImage();
    width = image ? image->GetWidth() : 0;
    height = image ? image->GetHeight() : 0;
}

int SMBodyView::GetClientWidth() const
{
    int width = 0, height = 0;
    FWindow->GetClientSize(width, height);
    return width;
}

int SMBodyView::GetClientHeight() const
{
    int width = 0, height = 0;
    FWindow->GetClientSize(width, height);
    return height;
}

// ---------------------------------------------------------------- coordinates

void SMBodyView::ClientToImage(SMVector2 &p) const
{
    float ch = float(GetClientHeight());
    p.x = (p.x - FOriginX) / FZoom;
    // Client y is first turned to count from the bottom. With client height 400, origin (10, 20)
    // and zoom 2, client (30, 360) becomes ((30 - 10) / 2, (40 - 20) / 2) = image (10, 10).
    p.y = ((ch - p.y) - FOriginY) / FZoom;
}

// Inverse of ClientToImage. Because y is flipped, the upper edge of an image box gets the smaller
// client y, so a box's FMin lands at its bottom left on screen.
void SMBodyView::ImageToClient(SMVector2 &p) const
{
    float ch = float(GetClientHeight());
    p.x = p.x * FZoom + FOriginX;
    p.y = ch - (p.y * FZoom + FOriginY);
}

// Where a perimeter position is drawn, in whole client pixels.
void SMBodyView::ClientPoint(const SMVector3 &position, int &x, int &y)
{
    // Perimeter positions are stored without the view's transform, so it is applied before the
    // projection to the photograph. There is no check for a missing generator: callers must have
    // made sure of one.
    SMBodyGenerator *generator = GetGenerator();
    SMVector2 p = generator->ProjectPoint(FView, generator->GetTransform(FView)->TransformPoint(position));
    ImageToClient(p);
    x = int(p.x);
    y = int(p.y);
}

// ---------------------------------------------------------------- hit tests

int SMBodyView::HitBlend(int x, int y) const
{
    SMBodyGenerator *generator = GetGenerator();
    if (FView == 0 || !generator)
        return 0;
    int ch = GetClientHeight();
    // In a client area 400 pixels high this admits rows 0 to 15 and 384 to 399; elsewhere the
    // pointer is left to the head box or the perimeters.
    if (!(y < SMBODYVIEW_BLEND_BAND || y > ch - SMBODYVIEW_BLEND_BAND - 1))
        return 0;
    int32_t l = 0, c = 0, r = 0;
    generator->GetBlendColumns(l, c, r);
    // Only x matters for the comparison, so any y would do.
    SMVector2 left(float(l), 0), right(float(r), 0);
    ImageToClient(left);
    ImageToClient(right);
    float fx = float(x);
    // The edges are tested before the band so that they can still be grabbed from its inner side.
    // When the band is so narrow that both edges are in reach, the start edge wins.
    if (std::fabs(fx - left.x) <= 2.0f)
        return 1;
    if (std::fabs(fx - right.x) <= 2.0f)
        return 3;
    if (left.x <= fx && fx <= right.x)
        return 2;
    return 0;
}

int SMBodyView::HitHeadBoxHandle(int x, int y) const
{
    SMBodyGenerator *generator = GetGenerator();
    if (!generator)
        return -2;
    const SMBox2 &box = *generator->GetHeadBox(FView);
    // Distances are taken in client pixels, which keeps the reach the same at any zoom. Handles
    // come before the inside test, so a corner can be grabbed from within the box; where handles
    // of a small box crowd together, the lowest number wins.
    for (int i = 0; i < 8; ++i) {
        SMVector2 h = box.GetHandle(i);
        ImageToClient(h);
        float dx = h.x - float(x), dy = h.y - float(y);
        if (std::sqrt(dx * dx + dy * dy) <= SMBODYVIEW_HANDLE_REACH)
            return i;
    }
    SMVector2 p{float(x), float(y)};
    ClientToImage(p);
    return box.Contains(p) ? -1 : -2;
}

void SMBodyView::SetHint(const char *text)
{
    if (FHost)
        FHost->SetHint(SMString(text ? text : ""));
}

// Ignores the coordinates and reads the stored hit results, so MouseMove must have updated those
// first. The blend band goes before the head box or perimeters, in the same order as the drags.
void SMBodyView::UpdateCursorAndHint(int, int)
{
    SMBodyGenerator *generator = GetGenerator();
    bool step = generator && generator->GetStepFlag();
    int cursor = SMCURSOR_ARROW;
    SMString hint;
    if (FBlendHit >= 1 && FBlendHit <= 3) {
        cursor = SMBODYVIEW_BLEND_HINTS[FBlendHit - 1].Cursor;
        hint = SMBODYVIEW_BLEND_HINTS[FBlendHit - 1].Hint;
    } else if (step) {
        // A handle of -2 means outside the box and leaves the arrow and an empty hint.
        if (FHandle == -1) {
            cursor = SMCURSOR_SIZEALL;
            hint = "Drag the mouse to move the head";
        } else if (FHandle >= 0 && FHandle < 8) {
            cursor = SMBODYVIEW_HANDLE_HINTS[FHandle].Cursor;
            hint = SMBODYVIEW_HANDLE_HINTS[FHandle].Hint;
        }
    } else if (FPart && !FPoint) {
        cursor = SMCURSOR_SIZEALL;
        hint = SMString("Drag the mouse to move the ") + FPart->GetName().ToLower();
    } else if (FPoint) {
        hint = "Drag the mouse to move this point";
    }
    FCursor = cursor;
    FWindow->SetCursor(cursor);
    // Sent even when empty, so that the hint of whatever the pointer has just left disappears.
    if (FHost)
        FHost->SetHint(hint);
}

void SMBodyView::MouseLeave()
{
    if (!FDragging && FHost)
        FHost->SetHint(SMString());
}

// ---------------------------------------------------------------- editing

void SMBodyView::SnapshotPerimeters()
{
    // The outer index is the part number and the inner one the vertex number; RestoreSnapshot
    // finds positions by these alone. Without a body the snapshot stays empty.
    FSnapshot.clear();
    SMBody *body = GetGenerator()->GetBody();
    for (int i = 0; body && i < body->GetPartCount(); ++i) {
        SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(FView);
        std::vector<SMVector3> positions;
        for (int j = 0; j < perimeter->GetCount(); ++j)
            positions.push_back(perimeter->GetVertex(j)->FPosition);
        FSnapshot.push_back(std::move(positions));
    }
}

void SMBodyView::RestoreSnapshot(int part)
{
    SMBody *body = GetGenerator()->GetBody();
    // A part with no entry is left as it is, and the smaller of the two vertex counts bounds the
    // copy, so a perimeter that changed its size is not overrun.
    if (part >= int(FSnapshot.size()))
        return;
    SMBodyPerimeter *perimeter = body->GetPart(part)->GetPerimeter(FView);
    const std::vector<SMVector3> &positions = FSnapshot[size_t(part)];
    int count = std::min(perimeter->GetCount(), int(positions.size()));
    for (int j = 0; j < count; ++j)
        perimeter->GetVertex(j)->FPosition = positions[size_t(j)];
}

void SMBodyView::BeginRecord(const SMString &description)
{
    // The first edit of a drag creates the record and fixes its description; later moves find it
    // and return. A press without movement creates none. Callers run this before they change
    // anything, while the geometry still is as it was at the press.
    if (FPendingUndo)
        return;
    FPendingUndo = new SMGeometryUndo(FHost);
    FPendingUndo->SetDescription(description);
}

void SMBodyView::UpdatePreview()
{
    // With the option off, a drag only notes that the preview is out of date, and MouseUp asks for
    // a single refresh.
    if (FDragging && !SMGetAppOptions().UpdatePreviewDuringEdit)
        FPreviewPending = true;
    else if (FHost)
        FHost->InvalidatePreview();
}

void SMBodyView::MouseDown(int button, int x, int y)
{
    if (FHost)
        FHost->SetActiveView(FView);
    SMBodyGenerator *generator = GetGenerator();
    if (button == SMBUTTON_LEFT && generator) {
        FDragging = true;
        FLastImagePosition = SMVector2(float(x), float(y));
        ClientToImage(FLastImagePosition);
        SnapshotPerimeters();
        // Projected without the view's transform, which puts it in the template coordinates that
        // EditPoint gets from ImageToTemplate, so the two can be subtracted.
        if (FPoint && !generator->GetStepFlag())
            FPressPosition = generator->ProjectPoint(FView, FPoint->FPosition);
        // Paint draws the band's full-height edge lines only during a blend drag, so they must
        // appear at the press and not at the first move.
        if (FBlendHit != 0)
            Invalidate(true);
    }
    UpdateCursorAndHint(x, y);
}

void SMBodyView::EditBlend(const SMVector2 &p)
{
    static const char *const descriptions[3] = {"Adjust blend start position", "Adjust blend position",
                                                "Adjust blend end position"};
    SMBodyGenerator *generator = GetGenerator();
    BeginRecord(descriptions[FBlendHit - 1]);
    // All blend values are fractions of the photograph's width. The position is the middle of the
    // band and the width is half its extent, so the edges lie at position - w and position + w.
    float w = generator->GetBlendWidth();
    float position = generator->GetBlendPosition();
    int width = 0, height = 0;
    ImageSize(width, height);
    float u = width > 0 ? p.x / float(width) : 0.0f;
    if (FBlendHit == 2) {
        // Clamped by hand: the band may be wider than the photograph.
        float v = u < w ? w : u;
        // The upper limit has the last word. With w 0.6 and the pointer at 0.5, v is first raised
        // to 0.6 and then lowered to 0.4; std::clamp has no defined result for such crossed
        // limits.
        v = v > 1 - w ? 1 - w : v;
        // The middle of the band goes to the pointer itself, wherever in the band the press was.
        generator->SetBlendPosition(v);
    } else if (FBlendHit == 1) {
        // The end edge stays put while middle and half width are worked out anew. From position
        // 0.5 and w 0.1 the end is 0.6; the pointer at 0.3 gives position 0.45 and half width
        // 0.15, so the edges are 0.3 and 0.6.
        float e = position + w;
        float s = u < SMBODYVIEW_BLEND_GAP ? SMBODYVIEW_BLEND_GAP : u;
        s = s > e - SMBODYVIEW_BLEND_GAP ? e - SMBODYVIEW_BLEND_GAP : s;
        generator->SetBlend((s + e) * 0.5f, (e - s) * 0.5f);
    } else {
        // The mirror case, with the start edge fixed. From position 0.5 and w 0.1 the start is
        // 0.4; a pointer beyond the right side is held at 0.99, giving position 0.695 and half
        // width 0.295.
        float s = position - w;
        float e = u < s + SMBODYVIEW_BLEND_GAP ? s + SMBODYVIEW_BLEND_GAP : u;
        e = e > SMBODYVIEW_BLEND_END_MAXIMUM ? SMBODYVIEW_BLEND_END_MAXIMUM : e;
        generator->SetBlend((s + e) * 0.5f, (e - s) * 0.5f);
    }
    Invalidate(true);
    UpdatePreview();
}

// Parts that move are shifted by the step since the last mouse event, so their movement adds up.
// Parts that stay are rebuilt from the snapshot each time and then pulled towards the dragged part
// by the whole displacement since the press.
void SMBodyView::EditPart(const SMVector2 &p)
{
    SMBodyGenerator *generator = GetGenerator();
    SMBody *body = generator->GetBody();
    BeginRecord(SMString("Move ") + FPart->GetName());
    int count = body->GetPartCount();
    std::vector<bool> moving(size_t(count), false);
    for (int i = 0; i < count; ++i) {
        SMBodyPart *part = body->GetPart(i);
        // Descendants of the dragged part go with it.
        moving[size_t(i)] = part == FPart || part->HasAncestor(FPart);
        // Without this, each mouse event would add its pull to the deformation left by the one
        // before.
        if (!moving[size_t(i)])
            RestoreSnapshot(i);
    }
    SMVector2 ta, tb;
    // Both ends of the step are mapped and then subtracted, which yields a translation in the
    // perimeters' own space and lets a constant offset in the mapping cancel out.
    generator->ImageToTemplate(FView, FLastImagePosition, ta);
    generator->ImageToTemplate(FView, p, tb);
    SMVector3 a = generator->UnprojectPoint(FView, ta, 0);
    SMVector3 b = generator->UnprojectPoint(FView, tb, 0);
    SMMatrix3 translation;
    translation.Translate(b - a);
    for (int i = 0; i < count; ++i) {
        if (moving[size_t(i)])
            body->GetPart(i)->GetPerimeter(FView)->Transform(translation);
    }
    // A point the dragged part shares with a part that stays takes the
    // dragged position there too, and pulls its neighbours along; each
    // shared index is stitched in one part only.
    SMBodyPerimeter *dragged = FPart->GetPerimeter(FView);
    std::set<int32_t> stitched;
    // Counting down lets the highest-numbered staying part claim a shared index first.
    for (int i = count - 1; i >= 0; --i) {
        if (moving[size_t(i)])
            continue;
        SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(FView);
        for (int j = 0; j < perimeter->GetCount(); ++j) {
            SMBodyPerimeterVertex *e = perimeter->GetVertex(j);
            if (stitched.count(e->FIndex))
                continue;
            SMBodyPerimeterVertex *k = nullptr;
            for (int m = 0; m < dragged->GetCount() && !k; ++m) {
                if (dragged->GetVertex(m)->FIndex == e->FIndex)
                    k = dragged->GetVertex(m);
            }
            if (!k)
                continue;
            const std::vector<SMVector3> &snapshot = FSnapshot[size_t(i)];
            SMVector3 before = j < int(snapshot.size()) ? snapshot[size_t(j)] : e->FPosition;
            // Measured from the position at the press and not from the last event: a shared point
            // pressed at 10 and now at 16 gives 6, even if the latest step was only 1. This
            // matches the perimeter having just been restored.
            SMVector2 d =
                generator->ProjectPoint(FView, k->FPosition) - generator->ProjectPoint(FView, before);
            generator->MovePerimeterVertex(FView, perimeter, e, d, false);
            // The projected displacement has only two components, so the position is copied as
            // well to make both copies of the point coincide exactly.
            e->FPosition = k->FPosition;
            stitched.insert(e->FIndex);
        }
    }
}

// Starts from the snapshot on each event and applies the full displacement since the press, so
// nothing accumulates and returning the pointer undoes the pull.
void SMBodyView::EditPoint(const SMVector2 &p)
{
    SMBodyGenerator *generator = GetGenerator();
    SMBody *body = generator->GetBody();
    BeginRecord(SMString("Adjust ") + FPart->GetName() + " perimeter");
    SMVector2 t;
    generator->ImageToTemplate(FView, p, t);
    // Taken from the point's own place at the press, not the pointer's, so the point is moved to
    // the pointer even if it was grabbed a few pixels off.
    SMVector2 d = t - FPressPosition;
    int32_t index = FPoint->FIndex;
    for (int i = 0; i < body->GetPartCount(); ++i) {
        RestoreSnapshot(i);
        SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(FView);
        for (int j = 0; j < perimeter->GetCount(); ++j) {
            // A point shared by several parts has the same index in each, and moving all its
            // copies keeps their outlines joined.
            if (perimeter->GetVertex(j)->FIndex == index)
                generator->MovePerimeterVertex(FView, perimeter, perimeter->GetVertex(j), d, true);
        }
    }
}

void SMBodyView::MouseMove(int x, int y)
{
    SMBodyGenerator *generator = GetGenerator();
    if (!generator)
        return;
    SMVector2 p{float(x), float(y)};
    ClientToImage(p);
    bool step = generator->GetStepFlag();
    // Hit tests run only while no drag is under way; during one the target stays the same even if
    // the pointer slips off it.
    if (!FDragging) {
        FBlendHit = HitBlend(x, y);
        if (FBlendHit == 0) {
            if (step) {
                FHandle = HitHeadBoxHandle(x, y);
            } else {
                SMVector2 t;
                generator->ImageToTemplate(FView, p, t);
                FPart = nullptr;
                FPoint = nullptr;
                // The search works in template coordinates; the reach is then checked in client
                // pixels against the place where the point is drawn, so it does not vary with the
                // zoom.
                generator->FindNearestVertex(FView, t, FPart, FPoint);
                if (FPoint) {
                    SMVector2 drawn = generator->ProjectPoint(
                        FView, generator->GetTransform(FView)->TransformPoint(FPoint->FPosition));
                    ImageToClient(drawn);
                    float dx = drawn.x - float(x), dy = drawn.y - float(y);
                    if (std::sqrt(dx * dx + dy * dy) > SMBODYVIEW_POINT_REACH)
                        FPoint = nullptr;
                }
                // Replaces the part the vertex search reported, since that one need not lie under
                // the pointer.
                if (!FPoint)
                    FPart = generator->FindPartAt(FView, t);
            }
        }
        // A hover can wait for the next paint, whereas the edits below repaint at once to follow
        // the pointer.
        Invalidate(false);
    } else {
        if (FBlendHit != 0) {
            // EditBlend does its own repaint and preview update.
            EditBlend(p);
        } else {
            if (step && FHandle != -2) {
                BeginRecord("Move Box Position");
                // Works on a copy, which SetHeadBox then puts in place. Moving the box adds the
                // pointer's step and so keeps the grip where it was; a handle goes to the pointer
                // itself.
                SMBox2 box = *generator->GetHeadBox(FView);
                if (FHandle == -1)
                    box.Offset(p - FLastImagePosition);
                else
                    box.SetHandle(FHandle, p);
                generator->SetHeadBox(FView, box);
            } else if (!step && FPart && !FPoint) {
                EditPart(p);
            } else if (!step && FPart && FPoint) {
                EditPoint(p);
            }
            Invalidate(true);
            generator->Invalidate();
            UpdatePreview();
        }
        // Must follow the edits: moving a part or the box uses the step from this value to p,
        // which would be zero if it were updated earlier.
        FLastImagePosition = p;
    }
    UpdateCursorAndHint(x, y);
}

void SMBodyView::MouseUp(int button, int, int)
{
    // Releasing another button does not end the drag.
    if (button != SMBUTTON_LEFT)
        return;
    FDragging = false;
    FSnapshot.clear();
    FHandle = -1;
    FPart = nullptr;
    FPoint = nullptr;
    FBlendHit = 0;
    if (FPreviewPending) {
        if (FHost)
            FHost->InvalidatePreview();
        FPreviewPending = false;
    }
    if (FPendingUndo) {
        // The state after the edit is taken once, at the release, so all moves of the drag are
        // undone together.
        SMGeometryUndo::Capture(FHost, FPendingUndo->FAfter);
        SMBodyGenerator *generator = GetGenerator();
        SMGeometryUndo *record = FPendingUndo;
        // Cleared before the record changes hands, so that the destructor cannot delete it too and
        // the next drag starts a new one.
        FPendingUndo = nullptr;
        if (generator)
            generator->GetUndoHistory()->Add(record);
        else
            delete record;
        if (FHost)
            FHost->UpdateUI();
    }
}

// ---------------------------------------------------------------- zoom and scrolling

void SMBodyView::SetView(bool updateScrollBars, float originX, float originY, float zoom)
{
    int width = 0, height = 0;
    ImageSize(width, height);
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    zoom = ClampZoom(zoom);
    float sw = float(width) * zoom, sh = float(height) * zoom;
    // A photograph that fits is centred, whatever origin was asked for; a larger one may not leave
    // a gap at either side. In a window 400 wide, a scaled width of 300 gives origin 50, and one
    // of 1000 allows -600 to 0.
    if (sw <= float(cw))
        originX = (float(cw) - sw) * 0.5f;
    else
        originX = std::clamp(originX, float(cw) - sw, 0.0f);
    if (sh <= float(ch))
        originY = (float(ch) - sh) * 0.5f;
    else
        originY = std::clamp(originY, float(ch) - sh, 0.0f);
    // DrawPhoto checks the cache for size and picture but not for origin or zoom, so a change of
    // those has to drop it here.
    if (originX != FOriginX || originY != FOriginY || zoom != FZoom)
        ReleaseImageCache();
    FOriginX = originX;
    FOriginY = originY;
    FZoom = zoom;
    // Scroll passes false because it has already set the bar's position itself.
    if (updateScrollBars)
        UpdateScrollBars();
}

void SMBodyView::FitBox(const SMBox2 &box, bool updateScrollBars)
{
    // An empty box has no zoom that fits it.
    if (!(box.GetWidth() > 0) || !(box.GetHeight() > 0))
        return;
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    const float m = SMBODYVIEW_FIT_MARGIN;
    // The tighter direction decides. A box of 800 by 400 from (0, 0) in a client area of 416 by
    // 316 allows 0.5 and 0.75, so the zoom is 0.5 and the origin (8, 58). A client area smaller
    // than the margins gives a negative ratio, which ends as the minimum zoom.
    float zoom =
        ClampZoom(std::min((float(cw) - 2 * m) / box.GetWidth(), (float(ch) - 2 * m) / box.GetHeight()));
    float x = (float(cw) - 2 * m - box.GetWidth() * zoom) * 0.5f + m - box.FMin.x * zoom;
    float y = (float(ch) - 2 * m - box.GetHeight() * zoom) * 0.5f + m - box.FMin.y * zoom;
    SetView(updateScrollBars, x, y, zoom);
}

void SMBodyView::FitImage()
{
    int width = 0, height = 0;
    ImageSize(width, height);
    FitBox(SMBox2(SMVector2(0, 0), SMVector2(float(width), float(height))), true);
    Invalidate(false);
}

void SMBodyView::FitHeadBox()
{
    SMBodyGenerator *generator = GetGenerator();
    if (!generator || !generator->GetBody())
        return;
    SMBox3 bounds = generator->GetBody()->GetBounds(FView);
    SMBox3 transformed;
    // The body's bounds go through the same transform and projection as the drawn perimeters,
    // which gives a box in photograph pixels for FitBox.
    generator->GetTransform(FView)->TransformBox(bounds, transformed);
    FitBox(generator->ProjectBox(FView, transformed), true);
    Invalidate(true);
}

void SMBodyView::SetZoom(float zoom)
{
    int width = 0, height = 0;
    ImageSize(width, height);
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    float x = (float(cw) - 16 - float(width) * zoom) * 0.5f + 8;
    float y = (float(ch) - 16 - float(height) * zoom) * 0.5f + 8;
    SetView(true, x, y, zoom);
    Invalidate(true);
}

void SMBodyView::ZoomAbout(const SMVector2 &centre, float factor)
{
    float zoom = ClampZoom(FZoom * factor);
    // The ratio uses the limited zoom, so at the end of the range it is 1 and the picture does not
    // drift. For zoom 1 to 2 about 110 with origin 10, the new origin is 2 * (10 - 110) + 110 =
    // -90, and image column 100 stays at 110. SetView may still shift the result to avoid a gap.
    float f = zoom / FZoom;
    float x = f * (FOriginX - centre.x) + centre.x;
    float y = f * (FOriginY - centre.y) + centre.y;
    SetView(true, x, y, zoom);
    Invalidate(true);
}

void SMBodyView::ZoomAboutCentre(float factor)
{
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    ZoomAbout(SMVector2(float(cw / 2), float(ch / 2)), factor);
}

void SMBodyView::SetBounds(int x, int y, int width, int height)
{
    // Origin and zoom are kept; only the bars are worked out again, as their pages follow the
    // client size.
    ReleaseImageCache();
    FWindow->MoveWindow(x, y, width, height);
    UpdateScrollBars();
}

void SMBodyView::UpdateScrollBars()
{
    int width = 0, height = 0;
    ImageSize(width, height);
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    int scaledHeight = int(float(height) * FZoom);
    SMScrollInfo &vertical = FScroll[1];
    vertical.Min = 0;
    vertical.Max = scaledHeight;
    vertical.Page = ch;
    // The bar counts from the top but the origin from the bottom. With a scaled height of 1000 and
    // a client height of 400, origin 0 shows the bottom and gives 600, while origin -600 shows the
    // top and gives 0.
    int position = int(float(scaledHeight - ch) + FOriginY);
    // When the whole photograph fits, zero for both disables the bar, and Limit then returns
    // position 0.
    if (vertical.Page >= vertical.Max)
        vertical.Max = vertical.Page = 0;
    vertical.Pos = vertical.Limit(position);
    SMScrollInfo &horizontal = FScroll[0];
    horizontal.Min = 0;
    horizontal.Max = int(float(width) * FZoom) + 1;
    horizontal.Page = cw;
    position = int(-FOriginX);
    if (horizontal.Page >= horizontal.Max)
        horizontal.Max = horizontal.Page = 0;
    horizontal.Pos = horizontal.Limit(position);
    FWindow->ScrollBarChanged(SMSCROLL_VERTICAL);
    FWindow->ScrollBarChanged(SMSCROLL_HORIZONTAL);
}

void SMBodyView::Scroll(int bar, int request, int position)
{
    SMScrollInfo &info = FScroll[bar == SMSCROLL_VERTICAL ? 1 : 0];
    int step = 0;
    switch (request) {
    case SMSCROLL_THUMBTRACK:
    case SMSCROLL_THUMBPOSITION:
        info.Pos = info.Limit(position);
        break;
    // A line is one pixel and a page ten, whatever the size of the window.
    case SMSCROLL_LINEUP:
        step = -1;
        break;
    case SMSCROLL_LINEDOWN:
        step = 1;
        break;
    case SMSCROLL_PAGEUP:
        step = -10;
        break;
    case SMSCROLL_PAGEDOWN:
        step = 10;
        break;
    default:
        return;
    }
    if (step != 0) {
        info.Pos = info.Limit(info.Pos + step);
        // The limited position replaces the caller's, which carries no meaning for line and page
        // requests.
        position = info.Pos;
    }
    FWindow->ScrollBarChanged(bar);
    if (bar == SMSCROLL_HORIZONTAL) {
        SetView(false, -float(position), FOriginY, FZoom);
    } else {
        int width = 0, height = 0;
        ImageSize(width, height);
        int scaledHeight = int(float(height) * FZoom);
        // Reverses the vertical formula of UpdateScrollBars: position 600 with heights 1000 and
        // 400 gives origin 0. A thumb position out of range is limited by SetView.
        SetView(false, FOriginX, float(position - (scaledHeight - GetClientHeight())), FZoom);
    }
    Invalidate(true);
}

// ---------------------------------------------------------------- painting

void SMBodyView::Invalidate(bool immediately)
{
    if (immediately)
        FWindow->PaintNow();
    else
        FWindow->InvalidateLater();
}

void SMBodyView::ReleaseImageCache()
{
    // An empty vector is the sign that there is no cache. Clearing alone would keep the memory, so
    // shrink_to_fit asks for its return.
    FCache.clear();
    FCache.shrink_to_fit();
    FCacheWidth = FCacheHeight = 0;
    FCacheSerial = FCacheChangeCount = 0;
}

void SMBodyView::DrawPhoto(std::vector<uint32_t> &frame, int cw, int ch)
{
    SMBitmap *image = GetImage();
    // A cache of another size, of another photograph or of pixels changed
    // since is stale.
    const uint64_t serial = image ? image->GetSerial() : 0;
    const uint64_t changes = image ? image->GetChangeCount() : 0;
    if (!FCache.empty() &&
        (FCacheWidth != cw || FCacheHeight != ch || FCacheSerial != serial || FCacheChangeCount != changes))
        ReleaseImageCache();
    if (!FCache.empty()) {
        // The cache already includes the background, and its size was just found equal to the
        // frame's.
        std::memcpy(frame.data(), FCache.data(), FCache.size() * sizeof(uint32_t));
        return;
    }
    std::fill(frame.begin(), frame.end(), OpaqueColour(SMGetAppOptions().BackgroundColour));
    if (!image || image->GetWidth() <= 0 || image->GetHeight() <= 0 || !image->GetPixels())
        return;
    int width = image->GetWidth(), height = image->GetHeight();
    SMVector2 a{0, 0}, b{float(width), float(height)};
    ImageToClient(a);
    ImageToClient(b);
    // The photograph's upper edge comes from b, because y is flipped. Left and top may be negative
    // when it reaches beyond the window.
    int left = RoundPositive(a.x), top = RoundPositive(b.y);
    int w = int(b.x - a.x), h = int(a.y - b.y);
    int x1 = std::clamp(left, 0, cw), x2 = std::clamp(left + w, 0, cw);
    int y1 = std::clamp(top, 0, ch), y2 = std::clamp(top + h, 0, ch);
    // Nothing of the photograph is visible: no picture and no cache.
    if (x1 >= x2 || y1 >= y2 || w <= 0 || h <= 0)
        return;
    // Source pixels per client pixel in fixed point. A width of 1000 shown 400 wide gives 2.5,
    // stored as 655360, so the pixel 3 from the left reads column 7. The shift needs 64 bits: it
    // would overflow a signed 32-bit integer from width 8192 on.
    int64_t stepX = (int64_t(width) << SMBODYVIEW_STEP_BITS) / w;
    int64_t stepY = (int64_t(height) << SMBODYVIEW_STEP_BITS) / h;
    int pixelSize = image->GetPixelSize();
    for (int y = y1; y < y2; ++y) {
        // Counted from the photograph's own top, not from the first visible row, so that clipping
        // does not shift the picture.
        int row = int((int64_t(y - top) * stepY) >> SMBODYVIEW_STEP_BITS);
        row = std::min(row, height - 1);
        const uint8_t *source = image->GetScanLine(row);
        uint32_t *target = frame.data() + size_t(y) * size_t(cw);
        // Four-byte pixels are copied unchanged, top byte included; other formats go through
        // GetPixel and are made opaque.
        if (pixelSize == 4) {
            for (int x = x1; x < x2; ++x) {
                int column = int((int64_t(x - left) * stepX) >> SMBODYVIEW_STEP_BITS);
                column = std::min(column, width - 1);
                std::memcpy(&target[x], source + size_t(column) * 4, 4);
            }
        } else {
            for (int x = x1; x < x2; ++x) {
                int column = int((int64_t(x - left) * stepX) >> SMBODYVIEW_STEP_BITS);
                column = std::min(column, width - 1);
                target[x] = OpaqueColour(image->GetPixel(column, row));
            }
        }
    }
    // Stored before Paint adds outlines and marks, so these can change without the photograph
    // being scaled again.
    FCache = frame;
    FCacheWidth = cw;
    FCacheHeight = ch;
    FCacheSerial = serial;
    FCacheChangeCount = changes;
}

// State 0 is a plain point and 1 a key point; adding 2 selects either. Odd states get the larger
// mark. The brush is set back to style 1 at the end because later drawing on the same canvas
// shares it.
void SMBodyView::DrawMark(SMCanvas &canvas, int state, int x, int y)
{
    const SMAppOptions &options = SMGetAppOptions();
    bool large = state == 1 || state == 3;
    uint32_t colour = state >= 2 ? options.SelectedPointColour
                                 : (state == 1 ? options.KeyPointColour : options.PointColour);
    int r = large ? 5 : 3;
    int a = large ? 3 : 1;
    x += 1;
    y += 1;
    canvas.SetBrushStyle(0);
    canvas.SetPenColour(colour);
    canvas.DrawEllipse(x - r, y - r, x + r - 1, y + r - 1);
    canvas.DrawLine(x - a - 1, y - a - 1, x + a, y + a);
    canvas.DrawLine(x + a - 1, y - a - 1, x - a - 2, y + a);
    canvas.SetBrushStyle(1);
}

void SMBodyView::DrawPerimeter(SMCanvas &canvas, SMBodyPerimeter *perimeter, bool withPoints)
{
    int count = perimeter->GetCount();
    if (count == 0)
        return;
    SMBodyGenerator *generator = GetGenerator();
    canvas.SetPenColour(SMGetAppOptions().OutlineColour);
    if (perimeter->GetShowOutline()) {
        // A closed outline of 4 points has 4 edges, the last from 3 back to 0 through the modulo;
        // an open one stops after 3.
        int n = perimeter->IsClosed() ? count : count - 1;
        for (int i = 0; i < n; ++i) {
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            ClientPoint(perimeter->GetVertex(i)->FPosition, x1, y1);
            ClientPoint(perimeter->GetVertex((i + 1) % count)->FPosition, x2, y2);
            canvas.DrawLine(x1, y1, x2, y2);
        }
    }
    if (!withPoints)
        return;
    int32_t visibility = generator->GetPointVisibility(FView);
    for (int i = 0; i < count; ++i) {
        SMBodyPerimeterVertex *v = perimeter->GetVertex(i);
        if (v->FLevel > visibility)
            continue;
        int state = v->FLevel == 0 ? 1 : 0;
        // Compared by index and not by pointer, so a shared point is highlighted in each part that
        // holds it.
        if (FPoint && v->FIndex == FPoint->FIndex)
            state += 2;
        int x = 0, y = 0;
        ClientPoint(v->FPosition, x, y);
        DrawMark(canvas, state, x, y);
    }
}

void SMBodyView::Paint()
{
    if (!FHost || !FHost->IsReady())
        return;
    SMBodyGenerator *generator = GetGenerator();
    int cw = 0, ch = 0;
    FWindow->GetClientSize(cw, ch);
    if (!generator || cw <= 0 || ch <= 0)
        return;
    const SMAppOptions &options = SMGetAppOptions();
    // The frame is kept between paints: a hover repaint allocates nothing.
    std::vector<uint32_t> &frame = FFrame;
    frame.resize(size_t(cw) * size_t(ch));
    bool photo = FView == 0 || generator->GetUseSideImage();
    // Writes straight into the pixels and so has to come before the canvas drawing that goes over
    // it.
    if (photo)
        DrawPhoto(frame, cw, ch);
    std::unique_ptr<SMDeviceContext> dc = FWindow->CreateDC(frame.data(), cw, ch);
    // Without a device context the frame is still presented, just without anything drawn over it.
    if (dc) {
        SMCanvas canvas(dc.get());
        SMBody *body = generator->GetBody();
        if (!photo) {
            canvas.SetPen(1, options.BackgroundColour);
            canvas.SetBrush(1, options.BackgroundColour);
            canvas.DrawRectangle(0, 0, cw, ch);
            // With the side photograph switched off, the first part's perimeter is filled as a
            // silhouette on the plain background.
            if (body && body->GetPartCount() > 0) {
                SMBodyPerimeter *perimeter = body->GetPart(0)->GetPerimeter(FView);
                std::vector<SMPoint> points;
                for (int i = 0; i < perimeter->GetCount(); ++i) {
                    SMPoint point{};
                    ClientPoint(perimeter->GetVertex(i)->FPosition, point.x, point.y);
                    points.push_back(point);
                }
                canvas.SetPen(1, options.SilhouetteColour);
                canvas.SetBrush(1, options.SilhouetteColour);
                canvas.DrawPolygon(int(points.size()), points.data());
            }
        }
        if (FView != 0) {
            int32_t l = 0, c = 0, r = 0;
            generator->GetBlendColumns(l, c, r);
            SMVector2 pl(float(l), 0), pc(float(c), 0), pr(float(r), 0);
            ImageToClient(pl);
            ImageToClient(pc);
            ImageToClient(pr);
            int L = int(pl.x), C = int(pc.x), R = int(pr.x);
            canvas.SetPenColour(options.BlendMarkerColour);
            if (FDragging && FBlendHit != 0) {
                canvas.DrawLine(L, ch - 2, L, -1);
                canvas.DrawLine(R, ch - 2, R, -1);
            }
            // The marker is a tag spanning the band, straight for 7 pixels and then pointing at
            // the centre column; the second one mirrors it at the bottom edge.
            const SMPoint top[6] = {{L, 0}, {R, 0}, {R, 7}, {C, 15}, {L, 7}, {L, 0}};
            const SMPoint bottom[6] = {{L, ch - 2},  {R, ch - 2}, {R, ch - 9},
                                       {C, ch - 17}, {L, ch - 9}, {L, ch - 2}};
            canvas.DrawPolyline(6, top);
            canvas.DrawPolyline(6, bottom);
        }
        bool step = generator->GetStepFlag();
        if (body) {
            if (step) {
                // While the head box is being set, only the first part's outline is shown, without
                // points, since these cannot be grabbed then.
                if (body->GetPartCount() > 0)
                    DrawPerimeter(canvas, body->GetPart(0)->GetPerimeter(FView), false);
            } else {
                for (int i = 0; i < body->GetPartCount(); ++i)
                    DrawPerimeter(canvas, body->GetPart(i)->GetPerimeter(FView), true);
            }
        }
        if (step) {
            const SMBox2 &box = *generator->GetHeadBox(FView);
            SMVector2 a = box.FMin, b = box.FMax;
            ImageToClient(a);
            ImageToClient(b);
            canvas.SetPen(3, options.OutlineColour);
            canvas.DrawFrame(int(a.x), int(a.y), int(b.x), int(b.y));
            canvas.SetPenStyle(1);
            for (int i = 0; i < 8; ++i) {
                SMVector2 h = box.GetHandle(i);
                ImageToClient(h);
                // The handle under the pointer is drawn as a selected key point.
                DrawMark(canvas, i == FHandle ? 3 : 1, int(h.x), int(h.y));
            }
        }
    }
    // The canvas has already gone out of scope, as it uses this context; the context is then
    // released before the finished frame is handed over.
    dc.reset();
    FWindow->Present(frame.data(), cw, ch);
}
