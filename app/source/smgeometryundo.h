#pragma once
// The undo record of the head modelling engine. It describes no change:
// it keeps a complete snapshot of everything the user edits on the
// photographs and in the wizard, taken before the change and after it, and
// undoing or redoing writes one of them back into the active document
// window's body generator.
//
// Every user follows one pattern: a new record (which captures the state
// before), SMUndo::SetDescription, the change, Capture into FAfter, and
// SMUndoHistory::Add, which takes ownership.

#include "smbox.h"
#include "smstring.h"
#include "smundo.h"
#include "smvector.h"

#include <cstdint>
#include <vector>

class SMDocumentWindow;

struct SMGeometryState
{
    // One array per body part and view: part 0 front, part 0 side, part 1
    // front and so on, each with its perimeter's positions in order.
    std::vector<std::vector<SMVector3>> PerimeterPositions;
    SMBox2 FrontHeadBox;
    SMBox2 SideHeadBox;
    float BlendPosition = 0;
    float BlendWidth = 0;
    uint8_t BlendImages = 0;
    int32_t PointVisibility[2] = {0, 0};
    uint8_t UseSideImage = 0;
    int32_t MeshLevel = 0;
    uint8_t StepFlag = 0;
    SMString Title;
    uint8_t FreehandModelling = 0;
    uint8_t CompositeTexture = 0;
    bool Captured = false;
};

class SMGeometryUndo : public SMUndo
{
  public:
    // Captures the window's current state as the state before the change.
    explicit SMGeometryUndo(SMDocumentWindow *window);

    // A state is captured once; a second capture into it does nothing.
    static void Capture(SMDocumentWindow *window, SMGeometryState &state);
    // Writes the state back. Perimeters whose size no longer matches the
    // snapshot are left as they are.
    static void Restore(SMDocumentWindow *window, const SMGeometryState &state);

    void Undo() override;
    void Redo() override;

    SMGeometryState FBefore;
    SMGeometryState FAfter;

  private:
    static void Refresh(SMDocumentWindow *window);
};
