/*
 * Keeps two snapshots of a body generator's editable state, the perimeter points and the modelling
 * settings, and puts one of them back on undo or redo. The constructor takes the snapshot for
 * undo, so the object has to be created before the edit. Undo and Redo work on the window that is
 * active when they are called, restore their snapshot into its generator and then have the views
 * redrawn. A snapshot that was not captured restores nothing.
 */
#include "smgeometryundo.h"

#include "smbody.h"
#include "smbodygenerator.h"
#include "smshell.h"

#include <cstddef>

SMGeometryUndo::SMGeometryUndo(SMDocumentWindow *window)
{
    Capture(window, FBefore);
}

// Fills a state once. A second call on a captured state returns at once, so the first snapshot is
// not overwritten or its point lists doubled.
void SMGeometryUndo::Capture(SMDocumentWindow *window, SMGeometryState &state)
{
    SMBodyGenerator *generator = window ? window->GetBodyGenerator() : nullptr;
    if (generator == nullptr || state.Captured)
        return;
    SMBody *body = generator->GetBody();
    // Lists are stored part by part with both views of a part side by side, so part 3, view 1 is
    // entry 7. Restore counts through them in the same order.
    for (int i = 0; i < body->GetPartCount(); i++) {
        for (int view = 0; view < 2; view++) {
            const SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(view);
            std::vector<SMVector3> positions(perimeter->GetCount());
            for (int j = 0; j < perimeter->GetCount(); j++)
                positions[j] = perimeter->GetVertex(j)->FPosition;
            state.PerimeterPositions.push_back(std::move(positions));
        }
    }
    state.FrontHeadBox = *generator->GetHeadBox(0);
    state.SideHeadBox = *generator->GetHeadBox(1);
    state.BlendPosition = generator->GetBlendPosition();
    state.BlendWidth = generator->GetBlendWidth();
    state.BlendImages = generator->GetBlendImages();
    state.PointVisibility[0] = generator->GetPointVisibility(0);
    state.PointVisibility[1] = generator->GetPointVisibility(1);
    state.UseSideImage = generator->GetUseSideImage();
    state.MeshLevel = generator->GetMeshLevel();
    state.StepFlag = generator->GetStepFlag();
    state.Title = generator->GetTitle();
    state.FreehandModelling = generator->GetFreehandModelling();
    state.CompositeTexture = generator->GetCompositeTexture();
    // Set last, and only when there was a generator to read, as Restore relies on it.
    state.Captured = true;
}

void SMGeometryUndo::Restore(SMDocumentWindow *window, const SMGeometryState &state)
{
    SMBodyGenerator *generator = window ? window->GetBodyGenerator() : nullptr;
    if (generator == nullptr || !state.Captured)
        return;
    SMBody *body = generator->GetBody();
    std::size_t next = 0;
    for (int i = 0; i < body->GetPartCount(); i++) {
        // The list counter advances in the loop header, so a perimeter skipped by continue still
        // uses up its entry and later ones stay matched.
        for (int view = 0; view < 2; view++, next++) {
            if (next >= state.PerimeterPositions.size())
                break;
            SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(view);
            const std::vector<SMVector3> &positions = state.PerimeterPositions[next];
            // A perimeter whose number of points has changed since the snapshot keeps its present
            // points, because the saved positions no longer pair with them one to one.
            if (static_cast<std::size_t>(perimeter->GetCount()) != positions.size())
                continue;
            for (int j = 0; j < perimeter->GetCount(); j++)
                perimeter->GetVertex(j)->FPosition = positions[j];
        }
    }
    generator->SetHeadBox(0, state.FrontHeadBox);
    generator->SetHeadBox(1, state.SideHeadBox);
    generator->SetBlend(state.BlendPosition, state.BlendWidth);
    // Several switches are kept as numbers in the state, and any value other than zero turns them
    // on.
    generator->SetBlendImages(state.BlendImages != 0);
    generator->SetPointVisibility(0, state.PointVisibility[0]);
    generator->SetPointVisibility(1, state.PointVisibility[1]);
    generator->SetUseSideImage(state.UseSideImage != 0);
    generator->SetMeshLevel(state.MeshLevel);
    generator->SetFreehandModelling(state.FreehandModelling != 0);
    generator->SetStepFlag(state.StepFlag != 0);
    generator->SetTitle(state.Title);
    generator->SetCompositeTexture(state.CompositeTexture != 0);
}

// Called after Restore, since the generator must hold the restored state before anything is
// redrawn from it.
void SMGeometryUndo::Refresh(SMDocumentWindow *window)
{
    if (window == nullptr || window->GetBodyGenerator() == nullptr)
        return;
    // The perimeter positions changed without a setter.
    window->GetBodyGenerator()->Invalidate();
    window->RepaintPhotoViews();
    window->InvalidatePreview();
}

void SMGeometryUndo::Undo()
{
    SMDocumentWindow *window = SMGetActiveDocumentWindow();
    Restore(window, FBefore);
    Refresh(window);
}

// Mirrors Undo with the other snapshot, and leaves the generator's values alone while FAfter is
// not captured.
void SMGeometryUndo::Redo()
{
    SMDocumentWindow *window = SMGetActiveDocumentWindow();
    Restore(window, FAfter);
    Refresh(window);
}
