/*
 * Turns pane flags and splitter shares into rectangles, turns splitter drags and title clicks back
 * into shares and flags, and advances the preview on each timer tick. Layout and dragging use the
 * same base, the area less one splitter, which is how a dragged size carries over to the next
 * layout. Nothing is stored here: the caller owns the flags, shares and fade record and passes
 * them in again. The tick changes the generator and the fade, then reports by bits which repaint
 * is due.
 */
#include "smdocumentlayout.h"

#include "smbodygenerator.h"
#include "smbox.h"
#include "smcamera.h"
#include "smlist.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smspeechplayer.h"

#include <algorithm>
#include <cmath>

namespace {

// Negative sizes become 0, so an area smaller than its splitter gives an empty pane. Visible is
// set only here; a pane or splitter that gets no rectangle stays hidden by its default.
SMPaneRect Rect(int x, int y, int width, int height)
{
    SMPaneRect r;
    r.X = x;
    r.Y = y;
    r.Width = std::max(width, 0);
    r.Height = std::max(height, 0);
    r.Visible = true;
    return r;
}

// The splitter's pixels come off before the share is taken and the fraction is dropped: 804 wide
// at 0.5 gives (804 - 4) * 0.5 = 400.
int Share(int size, float share)
{
    return static_cast<int>(static_cast<float>(size - SMDOC_SPLITTER) * share);
}

} // namespace

SMPaneLayout SMLayoutPanes(int width, int height, SMPaneFlags &flags, const SMPaneShares &shares)
{
    if (flags.Count() == 0)
        flags = SMPaneFlags();
    SMPaneLayout l;
    const bool front = flags.Show[SMDOC_FRONT], side = flags.Show[SMDOC_SIDE],
               preview = flags.Show[SMDOC_PREVIEW];
    if (front && (side || preview)) {
        int w = Share(width, side && preview ? shares.ThreePane : shares.TwoPane);
        l.Pane[SMDOC_FRONT] = Rect(0, 0, w, height);
        l.WindowSplit = Rect(w, 0, SMDOC_SPLITTER, height);
        // With 804 wide and a front pane of 400, the splitter covers 400 to 403, x is 404 and rest
        // is 400.
        int x = w + SMDOC_SPLITTER, rest = width - x;
        if (side && preview) {
            int h = Share(height, shares.Side);
            l.Pane[SMDOC_SIDE] = Rect(x, 0, rest, h);
            l.VertSplit = Rect(x, h, rest, SMDOC_SPLITTER);
            l.Pane[SMDOC_PREVIEW] = Rect(x, h + SMDOC_SPLITTER, rest, height - h - SMDOC_SPLITTER);
        } else {
            l.Pane[side ? SMDOC_SIDE : SMDOC_PREVIEW] = Rect(x, 0, rest, height);
        }
    } else if (side && preview) {
        int w = Share(width, shares.TwoPane);
        l.Pane[SMDOC_SIDE] = Rect(0, 0, w, height);
        l.HorizSplit = Rect(w, 0, SMDOC_SPLITTER, height);
        l.Pane[SMDOC_PREVIEW] = Rect(w + SMDOC_SPLITTER, 0, width - w - SMDOC_SPLITTER, height);
    } else {
        // Exactly one flag is set by now, so that pane fills the area and all three splitters stay
        // hidden.
        for (int i = 0; i < 3; i++)
            if (flags.Show[i])
                l.Pane[i] = Rect(0, 0, width, height);
    }
    return l;
}

// The upper bound is applied last and wins in a narrow area: 10 proposed with minimum 20 and total
// 30 is raised to 20, then cut to 10.
int SMClampSplitter(int proposed, int minimum, int total)
{
    return std::min(std::max(proposed, minimum), total - minimum);
}

void SMSplitterWidthMoved(int size, int width, const SMPaneFlags &flags, SMPaneShares &shares)
{
    // An area no wider than the splitter keeps the old share, which also avoids dividing by zero.
    if (width - SMDOC_SPLITTER <= 0)
        return;
    // The inverse of Share: a size of 400 in 804 gives 400 / 800 = 0.5. It goes to the share that
    // SMLayoutPanes will read for the same number of panes.
    float share = static_cast<float>(size) / static_cast<float>(width - SMDOC_SPLITTER);
    if (flags.Count() == 3)
        shares.ThreePane = share;
    else
        shares.TwoPane = share;
}

void SMSplitterHeightMoved(int size, int height, SMPaneShares &shares)
{
    if (height - SMDOC_SPLITTER > 0)
        shares.Side = static_cast<float>(size) / static_cast<float>(height - SMDOC_SPLITTER);
}

int SMResolveActiveView(int requested, const SMPaneFlags &flags)
{
    int fallback = flags.Show[SMDOC_FRONT]  ? SMDOC_FRONT
                   : flags.Show[SMDOC_SIDE] ? SMDOC_SIDE
                                            : SMDOC_PREVIEW;
    // A request outside 0 to 2 is returned unchanged, and the range test comes first so that it
    // never indexes Show.
    if (requested >= 0 && requested <= 2 && !flags.Show[requested])
        return fallback;
    return requested;
}

SMPaneFlags SMPaneDoubleClicked(int pane, const SMPaneFlags &flags)
{
    bool others = false;
    for (int i = 0; i < 3; i++)
        others = others || (i != pane && flags.Show[i]);
    // Starts with all three shown, which is the answer when the pane was already alone.
    SMPaneFlags result;
    if (others)
        for (int i = 0; i < 3; i++)
            result.Show[i] = i == pane;
    return result;
}

SMPaneFlags SMPaneClosed(int pane, const SMPaneFlags &flags)
{
    SMPaneFlags result = flags;
    result.Show[pane] = false;
    if (result.Count() == 0)
        result = SMPaneFlags();
    return result;
}

const char *SMCameraToolHint(int tool)
{
    switch (tool) {
    case 1:
        return "Drag the mouse to rotate the camera around the model";
    case 2:
        return "Drag the mouse to pan the camera position";
    case 3:
        return "Drag the mouse to zoom the camera in/out";
    default:
        return "";
    }
}

SMVector3 SMPreviewPivot(SMBodyGenerator *generator)
{
    return generator->GetHeadMesh()->GetBoundingBox().GetCentre();
}

int SMDocumentTick(bool active, int32_t spinSpeed, SMFunMorphFade &fade, SMBodyGenerator *g,
                   SMSpeechPlayer *player)
{
    // An inactive window freezes everything, so a fade resumes later from the weight it had
    // reached.
    if (!active || !g)
        return SMDOC_TICK_NOTHING;
    int result = SMDOC_TICK_NOTHING;
    if (spinSpeed != 0) {
        // Each unit of speed turns the camera by pi / 300 per tick; speed 10 gives about 0.105,
        // and a negative speed turns the other way.
        const float angle = static_cast<float>(spinSpeed) * 3.14159265358979f * (1.0f / 300.0f);
        g->GetCamera()->Orbit(SMPreviewPivot(g), angle, 0);
        result |= SMDOC_TICK_INVALIDATE;
    }
    // -1 marks that no fade is running. From 0, steps of 0.13 reach 0.91 after seven ticks and are
    // capped at 1 on the eighth.
    if (fade.Weight != -1.0f) {
        fade.Weight = std::min(fade.Weight + SMDOC_FADE_STEP, 1.0f);
        SMMorphChannel *head = g->GetTemplateHeadMorphs();
        SMMorphChannel *ett = g->GetTemplateEttMorphs();
        if (fade.Target) {
            fade.Target->FWeight = fade.Weight;
            if (SMMorphFrame *partner = ett ? ett->FindFrame(fade.Target->GetName()) : nullptr)
                partner->FWeight = fade.Weight;
        } else {
            // Without a target every frame of both channels sinks towards 0, and the fade's weight
            // only counts the ticks. Eight steps take off 1.04, enough to clear a frame that stood
            // at 1.
            for (SMMorphChannel *channel : {head, ett})
                for (int i = 0; channel && i < channel->GetFrameCount(); i++) {
                    SMMorphFrame *frame = channel->GetFrame(i);
                    frame->FWeight = std::max(frame->FWeight - SMDOC_FADE_STEP, 0.0f);
                }
        }
        g->Invalidate();
        result |= SMDOC_TICK_INVALIDATE;
        if (fade.Weight >= 1.0f) {
            fade.Weight = -1.0f;
            fade.Target = nullptr;
        }
    }
    if (player && player->IsPlaying()) {
        SMList extras;
        if (g->GetGlassesVisible())
            extras.Add(g->GetGlassesMesh());
        // Order matters: the morph targets are applied first, the player then updates the meshes,
        // and the displacements are added to the positions it leaves.
        g->ApplyMorphTargets(true);
        SMPolygonMesh *display = g->GetDisplayMesh();
        SMPolygonMesh *ett = g->GetEttMesh();
        player->Update(display, g->GetHeadMorphTargets(), ett, g->GetEttMorphTargets(), &extras);
        // The display mesh may be the composite head, whose vertex count
        // need not be the head's: the offsets go as far as both reach.
        auto addOffsets = [](SMPolygonMesh *mesh, const std::vector<SMVector3> &offsets) {
            if (!mesh)
                return;
            int count = std::min<int>(mesh->GetVertexCount(), static_cast<int>(offsets.size()));
            for (int i = 0; i < count; i++)
                mesh->MoveVertex(i, mesh->GetVertex(i) + offsets[static_cast<size_t>(i)]);
        };
        addOffsets(display, g->GetHeadMorphDisplacement());
        addOffsets(ett, g->GetEttMorphDisplacement());
        g->FreeGeneratedObjects();
        result |= SMDOC_TICK_PAINT_NOW;
    }
    return result;
}
