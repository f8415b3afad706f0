#pragma once
// The document window's rules without its widgets: where its three panes
// (front photograph, side photograph, 3-D preview) and the splitters
// between them go, how splitter drags turn into shares, which pane is
// active when panes are hidden, and the 33 ms tick that spins the preview,
// fades fun morphs and poses the head while speech plays.

#include "smfunmorphs.h"

#include "smvector.h"

#include <cstdint>

class SMBodyGenerator;
class SMMorphFrame;
class SMSpeechPlayer;

inline constexpr int SMDOC_SPLITTER = 4;
inline constexpr int SMDOC_PANE_MINIMUM = 20;
inline constexpr int SMDOC_SIDE_MINIMUM = 40;
inline constexpr int SMDOC_TICK_MS = 33;
inline constexpr float SMDOC_FADE_STEP = 0.13f;

// Panes by number, as the active pane is kept.
inline constexpr int SMDOC_FRONT = 0;
inline constexpr int SMDOC_SIDE = 1;
inline constexpr int SMDOC_PREVIEW = 2;

struct SMPaneRect
{
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool Visible = false;
};

struct SMPaneShares
{
    float TwoPane = 0.5f;
    float ThreePane = 0.66f;
    float Side = 0.5f;
};

struct SMPaneFlags
{
    bool Show[3] = {true, true, true};
    int Count() const { return Show[0] + Show[1] + Show[2]; }
    bool operator==(const SMPaneFlags &o) const
    {
        return Show[0] == o.Show[0] && Show[1] == o.Show[1] && Show[2] == o.Show[2];
    }
};

// Rectangles in the pane area's client coordinates.
struct SMPaneLayout
{
    SMPaneRect Pane[3];
    // Beside the front pane; between side and preview one above the other;
    // between side and preview side by side.
    SMPaneRect WindowSplit;
    SMPaneRect VertSplit;
    SMPaneRect HorizSplit;
};

// Lays the shown panes out in a width x height area; no pane shown shows
// all three (the flags are changed accordingly).
SMPaneLayout SMLayoutPanes(int width, int height, SMPaneFlags &flags, const SMPaneShares &shares);

// A proposed splitter size kept at least minimum, then at most total - minimum.
int SMClampSplitter(int proposed, int minimum, int total);
// A drag of the splitter beside the first pane to size (already clamped),
// in an area this wide: the share it sets.
void SMSplitterWidthMoved(int size, int width, const SMPaneFlags &flags, SMPaneShares &shares);
void SMSplitterHeightMoved(int size, int height, SMPaneShares &shares);

// The pane that becomes active for a request: hidden panes hand over to
// the first shown one in the order front, side, preview.
int SMResolveActiveView(int requested, const SMPaneFlags &flags);
// Double-click on a pane's title: alone, or all three when it was alone.
SMPaneFlags SMPaneDoubleClicked(int pane, const SMPaneFlags &flags);
// Close button: the pane hidden; hiding the last one shows all three.
SMPaneFlags SMPaneClosed(int pane, const SMPaneFlags &flags);

// The hint for the preview's camera tool (1 rotate, 2 pan, 3 zoom).
const char *SMCameraToolHint(int tool);

// What a tick asks of the preview.
inline constexpr int SMDOC_TICK_NOTHING = 0;
inline constexpr int SMDOC_TICK_INVALIDATE = 1;
inline constexpr int SMDOC_TICK_PAINT_NOW = 2;

// The point the 3D preview turns and zooms about: the centre of the head,
// which the camera's views are fitted to. (The scene also holds meshes in the
// built-in head's own coordinates, far from the head, so its box is no pivot.)
SMVector3 SMPreviewPivot(SMBodyGenerator *generator);

// One tick; nothing while the main window is not the active window.
// Returns SMDOC_TICK_* bits.
int SMDocumentTick(bool active, int32_t spinSpeed, SMFunMorphFade &fade, SMBodyGenerator *generator,
                   SMSpeechPlayer *player);
