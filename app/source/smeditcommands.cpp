/*
 * Carries out the edit, view, tool and help commands by passing them to the host, the active
 * document's generator, the model player or the shared options. Commands that need a document look
 * it up afresh on each call and do nothing without one. Changes to the modelling step and to point
 * detail go through RecordGeometry and can be undone; mesh level, geometry source and camera
 * settings are set directly. Most commands end with FHost->UpdateUI, after the change, so that the
 * interface is refreshed from the new state.
 */
#include "smeditcommands.h"

#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smbox.h"
#include "smcamera.h"
#include "smdocumentlayout.h"
#include "smfilename.h"
#include "smgeometryundo.h"
#include "smplayer.h"
#include "smscene.h"
#include "smshell.h"
#include "smtoolmanager.h"
#include "smundo.h"

SMBodyGenerator *SMEditCommands::Generator()
{
    SMDocumentWindow *document = FHost->GetDocument();
    return document ? document->GetBodyGenerator() : nullptr;
}

std::string SMEditCommands::ReadMeFileName()
{
    // The returned string copies the characters while the temporary file name still exists.
    return SMGetProgramFileName("readme.txt").c_str();
}

std::string SMEditCommands::BugReportFileName()
{
    return SMGetProgramRelativeFileName("bugreport/", "bugreport.htm").c_str();
}

// Runs a change between two captures and files both as one undo step. The document is not tested
// for null here, so callers must have checked it, as GoToStep and SetPointVisibility do through
// Generator.
template <typename Change> void SMEditCommands::RecordGeometry(const char *description, Change change)
{
    SMDocumentWindow *document = FHost->GetDocument();
    SMBodyGenerator *generator = document->GetBodyGenerator();
    // The record must be built before change runs, since it is given the document in its old
    // state; Capture then stores the new state in FAfter.
    auto *record = new SMGeometryUndo(document);
    record->SetDescription(description);
    change(*generator);
    SMGeometryUndo::Capture(document, record->FAfter);
    // The record is handed to the history and not touched or deleted here afterwards.
    generator->GetUndoHistory()->Add(record);
}

void SMEditCommands::dxEditUndoClick()
{
    SMBodyGenerator *generator = Generator();
    if (!generator)
        return;
    generator->GetUndoHistory()->Undo();
    FHost->UpdateUI();
}

void SMEditCommands::dxEditRedoClick()
{
    SMBodyGenerator *generator = Generator();
    if (!generator)
        return;
    generator->GetUndoHistory()->Redo();
    FHost->UpdateUI();
}

void SMEditCommands::GoToStep(int step)
{
    SMBodyGenerator *generator = Generator();
    if (!generator)
        return;
    // The step flag is tested first, so step 1 is reported whatever the freehand flag says. With
    // the flag off, freehand modelling means step 3 and otherwise step 2.
    int current = generator->GetStepFlag() ? 1 : generator->GetFreehandModelling() ? 3 : 2;
    // Choosing the current step again stops here and adds no empty entry to the undo history.
    if (current == step)
        return;
    // Both targets clear the step flag, so this leads to step 2 or 3 but not back to step 1. Going
    // from 1 to 3 sets the flag to false and freehand modelling to true within one undo step.
    RecordGeometry(step == 2 ? SMEDIT_STEP2_DESCRIPTION : SMEDIT_STEP3_DESCRIPTION,
                   [step](SMBodyGenerator &g) {
                       g.SetStepFlag(false);
                       g.SetFreehandModelling(step == 3);
                   });
    FHost->InvalidateViews(false);
    FHost->UpdateUI();
}

void SMEditCommands::dxEditStep2Click()
{
    GoToStep(2);
}

void SMEditCommands::dxEditStep3Click()
{
    GoToStep(3);
}

void SMEditCommands::dxViewStatusBarClick()
{
    FHost->SetStatusBarVisible(!FHost->IsStatusBarVisible());
    FHost->UpdateUI();
}

void SMEditCommands::ShowPanes(bool front, bool side, bool preview)
{
    if (!FHost->GetDocument())
        return;
    FHost->SetPaneVisibility(front, side, preview);
    FHost->UpdateUI();
}

void SMEditCommands::SetPointVisibility(int level)
{
    if (!Generator())
        return;
    // Both photographs, 0 and 1, change inside one record, so a single undo restores the two
    // together.
    RecordGeometry(SMEDIT_POINTS_DESCRIPTION, [level](SMBodyGenerator &g) {
        g.SetPointVisibility(0, level);
        g.SetPointVisibility(1, level);
    });
    FHost->InvalidateViews(true);
    FHost->UpdateUI();
}

void SMEditCommands::SetCameraTool(int tool)
{
    if (FHost->GetDocument()) {
        FHost->SetMouseMode(tool);
        FHost->UpdateUI();
    }
    // Not an alternative to the document branch: when both exist, both receive the tool.
    if (SMPlayer *player = FHost->GetModelPlayer()) {
        player->GetToolManager()->SetTool(tool);
        FHost->UpdateUI();
    }
}

void SMEditCommands::SetMeshLevel(int level)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    document->GetBodyGenerator()->SetMeshLevel(level);
    document->InvalidatePreview();
    FHost->UpdateUI();
}

void SMEditCommands::SetRendererType(int type)
{
    SMAppOptions &options = SMGetAppOptions();
    // The renderer is rebuilt only for a different type; choosing the current one again merely
    // refreshes the interface.
    if (options.RendererType != type) {
        // Stored before the renderers are touched, because CreateRenderer is called without a
        // type, while the player is passed it.
        options.RendererType = type;
        if (SMDocumentWindow *document = FHost->GetDocument()) {
            document->GetBodyGenerator()->CreateRenderer();
            document->InvalidatePreview();
        }
        if (SMPlayer *player = FHost->GetModelPlayer())
            player->SetRendererType(type);
    }
    FHost->UpdateUI();
}

void SMEditCommands::SetViewDirection(int direction)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    document->GetBodyGenerator()->SetViewDirection(direction);
    document->InvalidatePreview();
}

void SMEditCommands::SetGeometrySource(int source)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    document->GetBodyGenerator()->SetGeometrySource(source);
    document->InvalidatePreview();
    FHost->UpdateUI();
}

void SMEditCommands::Zoom(float factor, float distance)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    // The active pane decides which argument counts: a photograph is scaled by factor, the preview
    // camera moves by distance, and the other value is ignored. The preview uses the same pivot as
    // the spin in SMDocumentTick, so zooming and spinning share one centre.
    int pane = FHost->GetActiveView();
    if (pane == 0 || pane == 1) {
        if (SMBodyView *view = FHost->GetPhotoView(pane))
            view->ZoomAboutCentre(factor);
    } else if (pane == 2) {
        SMBodyGenerator *generator = document->GetBodyGenerator();
        generator->GetCamera()->Dolly(SMPreviewPivot(generator), distance);
        document->InvalidatePreview();
    }
    FHost->UpdateUI();
}

void SMEditCommands::SetSpinSpeed(int speed)
{
    SMGetAppOptions().SpinSpeed = speed;
    FHost->UpdateUI();
}

void SMEditCommands::dxHelpContentsClick()
{
    FHost->ShowHelpContents();
}

void SMEditCommands::dxHelpWelcomeClick()
{
    SMAppOptions &options = SMGetAppOptions();
    // Read once before the dialog, so the list that tells it whether a recent project exists is
    // also the one opened from afterwards.
    std::vector<std::string> recent = FHost->GetRecentProjects();
    if (!FHost->RunWelcome(options.WelcomeSelectedOption, options.WelcomeDisplayAtStartup, !recent.empty()))
        return;
    // Reads the option again after the dialog has returned true; a false result has already left
    // without acting.
    switch (options.WelcomeSelectedOption) {
    case 0:
        FHost->NewProject();
        break;
    case 1:
        // The selected option can be 1 while the list is empty, and front() on an empty vector is
        // undefined, so nothing is opened then.
        if (!recent.empty())
            FHost->OpenFile(recent.front());
        break;
    case 2:
        FHost->OpenProject();
        break;
    default:
        break;
    }
}

void SMEditCommands::dxHelpReadMeClick()
{
    FHost->OpenDocument(ReadMeFileName());
}

void SMEditCommands::dxHelpBugReportClick()
{
    FHost->OpenDocument(BugReportFileName());
}

void SMEditCommands::dxHelpAboutClick()
{
    FHost->RunAbout();
}

void SMEditCommands::dxHelpKeyboardClick()
{
    FHost->ShowHelpKeyword("Keyboard Reference");
}

void SMEditCommands::dxExplorerClick()
{
    // Without a document the option keeps its value and only the interface is refreshed.
    if (FHost->GetDocument()) {
        SMAppOptions &options = SMGetAppOptions();
        options.Explorer = !options.Explorer;
        FHost->ShowExplorer(options.Explorer);
    }
    FHost->UpdateUI();
}

void SMEditCommands::QuickZoom(float zoom)
{
    if (!FHost->GetDocument())
        return;
    int pane = FHost->GetActiveView();
    // Zoom levels apply to the photographs alone; with the preview active only the refresh below
    // runs.
    if (pane == 0 || pane == 1) {
        if (SMBodyView *view = FHost->GetPhotoView(pane))
            view->SetZoom(zoom);
    }
    FHost->UpdateUI();
}

void SMEditCommands::dxViewFitImageClick()
{
    if (!FHost->GetDocument())
        return;
    int pane = FHost->GetActiveView();
    if (pane == 0 || pane == 1) {
        if (SMBodyView *view = FHost->GetPhotoView(pane))
            view->FitImage();
    }
    FHost->UpdateUI();
}

void SMEditCommands::FitHead1Click()
{
    if (!FHost->GetDocument())
        return;
    // Fits both photographs whichever pane is active, unlike dxViewFitImageClick, and skips one
    // that has no view.
    for (int pane = 0; pane < 2; pane++)
        if (SMBodyView *view = FHost->GetPhotoView(pane))
            view->FitHeadBox();
}

void SMEditCommands::SetProjection(int type)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    // Set on the camera directly, without an undo record, so the preview has to be invalidated
    // here to show it.
    document->GetBodyGenerator()->GetCamera()->SetProjectionType(type);
    document->InvalidatePreview();
    FHost->UpdateUI();
}

void SMEditCommands::SetFieldOfView(float angle)
{
    SMDocumentWindow *document = FHost->GetDocument();
    if (!document)
        return;
    document->GetBodyGenerator()->GetCamera()->SetFieldOfView(angle);
    document->InvalidatePreview();
    FHost->UpdateUI();
}

void SMEditCommands::dxOptionsClick()
{
    FHost->RunOptions();
}

void SMEditCommands::dxCustomiseClick()
{
    FHost->RunCustomise();
}

void SMEditCommands::ApplicationActivate()
{
    // Reloading the photographs is a command that does nothing, so the
    // option changes nothing here but the refresh.
    FHost->UpdateUI();
}
