/*
 * Connects the main window's command names to the work on files, exports, backgrounds and panes,
 * and gathers the state by which commands are judged. The handlers look up the open document when
 * they run, so one registration serves whichever document is open at the time. Most of the work is
 * passed on to other modules; what stays here is the test for a document and the repaint or
 * refresh that follows. The welcome dialog feeds its choice back into the same handler table.
 */
#include "smmaincommands.h"

#include "docfrm.h"
#include "propertiesfrm.h"
#include "smbackgroundcommands.h"
#include "smbitmap.h"
#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smbodyviewwidget.h"
#include "smexportcommands.h"
#include "smfilecommands.h"
#include "smfunmorphbar.h"
#include "smfunmorphs.h"
#include "smmainhost.h"
#include "smplacement.h"
#include "smplayer.h"
#include "smscene.h"
#include "smsettings.h"
#include "smshell.h"
#include "smspeechcommands.h"
#include "smspeechplayer.h"
#include "smtoolmanager.h"
#include "welcomefrm.h"

#include <QMainWindow>

namespace {

// The file commands act only when the program gave the window some.
void WithFiles(SMMainHost *form, void (*run)(SMFileCommands &))
{
    if (SMFileCommands *files = form->GetFileCommands()) {
        // A recording ends before the document it writes into can go away.
        form->GetSpeechCommands()->StopRecording();
        run(*files);
    }
}

// Repaints only when SMSetTextureDisplay returns true, and does nothing without an open document.
void SetTextureDisplay(SMMainHost *form, bool composite)
{
    TDocForm *doc = form->GetDocForm();
    if (doc && SMSetTextureDisplay(doc, composite))
        doc->InvalidateViews(false);
}

} // namespace

bool SMRunPropertiesDialog(QWidget *owner, SMBodyGenerator *generator)
{
    return SMEditDocumentProperties(owner, generator);
}

// The handlers keep the form pointer, so the form has to outlive its handler table.
void SMRegisterMainCommands(SMMainHost *form)
{
    form->SetHandler("dxFileNewClick", [form] { WithFiles(form, [](SMFileCommands &f) { f.New(); }); });
    form->SetHandler("dxFileOpenClick", [form] { WithFiles(form, [](SMFileCommands &f) { f.Open(); }); });
    // Save and Save As skip WithFiles and so leave a running recording alone, whereas New, Open
    // and Close end it first.
    form->SetHandler("dxFileSaveClick", [form] {
        if (SMFileCommands *files = form->GetFileCommands())
            files->SaveProject();
    });
    form->SetHandler("dxFileSaveAsClick", [form] {
        if (SMFileCommands *files = form->GetFileCommands())
            files->SaveProjectAs();
    });
    form->SetHandler("dxFileCloseClick",
                     [form] { WithFiles(form, [](SMFileCommands &f) { f.CloseDocument(); }); });
    form->SetHandler("dxPropertiesClick", [form] {
        if (TDocForm *doc = form->GetDocForm())
            SMRunPropertiesDialog(form->GetWindow(), doc->GetBodyGenerator());
    });
    form->SetHandler("dxHelpWelcomeClick", [form] { SMRunWelcome(form); });

    form->SetHandler("dxZentExportClick", [form] { SMZentraExport(form->GetExportHost()); });
    form->SetHandler("dxHTMLSaveAsClick", [form] { SMWebPageSaveAs(form->GetExportHost()); });
    form->SetHandler("dxHTMLPreviewClick", [form] { SMWebPagePreview(form->GetExportHost()); });
    form->SetHandler("dxMailRecipientClick", [form] { SMParlomail(form->GetExportHost()); });
    form->SetHandler("dxSolExportClick", [form] { SMSolExport(form->GetExportHost()); });
    form->SetHandler("dxQMVExportClick", [form] { SMQmvExport(form->GetExportHost()); });

    form->SetHandler("dxBackgroundSelectClick", [form] { form->dxBackgroundSelectClick(); });
    form->SetHandler("dxBackgroundShowClick", [form] {
        TDocForm *doc = form->GetDocForm();
        if (doc && SMToggleBackground(doc->GetBodyGenerator()))
            doc->InvalidatePreview();
    });
    form->SetHandler("dxMapMultiClick", [form] { SetTextureDisplay(form, false); });
    form->SetHandler("dxMapCompositeClick", [form] { SetTextureDisplay(form, true); });
}

void SMRegisterMorphCommands(SMMainHost *form)
{
    form->SetHandler("dxExplorerClick", [form] {
        TDocForm *doc = form->GetDocForm();
        // The option flips only when there are panes to show it, so without a document the command
        // leaves the setting as it was. The command state is refreshed either way.
        if (doc && doc->GetSidePanes()) {
            SMGetAppOptions().Explorer = !SMGetAppOptions().Explorer;
            doc->GetSidePanes()->SetFunMorphsVisible(SMGetAppOptions().Explorer);
            // SetFunMorphsVisible changes the pane but not the geometry, so the layout must come
            // after it.
            doc->LayoutPanes();
        }
        form->UpdateUI();
    });
}

// Reads the window first and the generator second, so a window without a generator still reports
// its view, panes, tool, speech and zoom.
void SMFillDocumentState(TDocForm *doc, SMDocumentState &state)
{
    // Clearing first matters because several fields below are written only under a condition;
    // otherwise values of an earlier call would remain.
    state = SMDocumentState();
    SMBodyGenerator *generator = doc->GetBodyGenerator();
    state.ActiveView = doc->GetActiveView();
    const SMPaneFlags &panes = doc->GetPaneFlags();
    state.FrontShown = panes.Show[0];
    state.SideShown = panes.Show[1];
    state.PreviewShown = panes.Show[2];
    state.Tool = doc->GetMouseMode();
    if (SMSpeechPlayer *player = doc->GetSpeechPlayer()) {
        state.SpeechPlaying = player->IsPlaying();
        state.SoundOn = player->GetSoundOn();
    } else {
        state.HasSpeechPlayer = false;
    }
    // The zoom belongs to the photo view and not to the photo, so it is read before the test for a
    // generator.
    for (int view = 0; view < 2; view++) {
        SMBodyViewWidget *widget = doc->GetPhotoView(view);
        if (widget && widget->GetView())
            state.Photos[view].Zoom = widget->GetView()->GetZoom();
    }
    if (!generator)
        return;
    state.FileName = generator->GetTitle().c_str();
    SMUndoHistory *history = generator->GetUndoHistory();
    state.CanUndo = history->CanUndo();
    state.CanRedo = history->CanRedo();
    state.UndoDescription = history->GetUndoDescription().c_str();
    state.RedoDescription = history->GetRedoDescription().c_str();
    state.UndoCount = history->GetUndoCount();
    state.WizardStep1 = generator->GetStepFlag();
    state.FreehandModelling = generator->GetFreehandModelling();
    state.GeometrySource = generator->GetGeometrySource();
    state.CompositeTexture = generator->GetCompositeTexture();
    state.PointVisibility = generator->GetPointVisibility(0);
    state.MeshLevel = generator->GetMeshLevel();
    if (SMScene *scene = generator->GetScene()) {
        state.BackgroundCount = scene->GetBackgroundCount();
        // The count is tested before background 0 is fetched, so an empty scene reports false
        // without touching the list.
        state.FirstBackgroundVisible = state.BackgroundCount > 0 && scene->GetBackground(0)->GetVisible();
    }
    // A side without a photo keeps its default size, though its zoom may already have been filled
    // in above.
    for (int view = 0; view < 2; view++) {
        if (SMBitmap *image = generator->GetImage(view)) {
            state.Photos[view].Width = image->GetWidth();
            state.Photos[view].Height = image->GetHeight();
            state.Photos[view].BytesPerPixel = image->GetPixelSize();
        }
    }
}

bool SMRunWelcome(SMMainHost *form)
{
    SMAppOptions &options = SMGetAppOptions();
    // A reference to the live list of recent files, not a copy.
    const std::vector<std::string> &history = form->GetShellSettings().FileHistory;
    bool accepted;
    {
        // The inner block destroys the dialog before the chosen command runs, so it is gone when
        // that command opens a dialog of its own.
        TWelcomeForm dialog(form->GetWindow());
        accepted =
            dialog.Execute(options.WelcomeSelectedOption, options.WelcomeDisplayAtStartup, !history.empty());
    }
    if (!accepted)
        return false;
    // The dialog works on the options themselves, so the choice is read back from there.
    switch (options.WelcomeSelectedOption) {
    case 0:
        // Going through the handler table gives the choice the same steps as the menu command,
        // including the end of a recording.
        form->RunHandler("dxFileNewClick");
        break;
    case 1:
        if (!history.empty()) {
            // The path is copied because history refers to the live list; the copy stays valid
            // even if opening a file reorders that list.
            std::string last = history.front();
            form->OpenFile(last);
        }
        break;
    case 2:
        form->RunHandler("dxFileOpenClick");
        break;
    }
    // Reached after every accepted dialog, even when choice 1 found no recent file to open.
    form->UpdateUI();
    return true;
}

// The state of the fade lives in the document window, so each window has its own. A null frame is
// passed through unchanged.
bool SMMainStartFunMorph(SMMainHost *form, const char *frame)
{
    TDocForm *doc = form->GetDocForm();
    if (!doc || !doc->GetBodyGenerator())
        return false;
    return SMStartFunMorph(doc->FFunMorph, doc->GetBodyGenerator()->GetTemplateHeadMorphs(), frame);
}
