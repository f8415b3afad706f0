/*
 * Ties the edit, view, camera and help commands to the main window. SMRegisterEditCommands creates
 * one host object, which owns the SMEditCommands and answers its questions about the window, the
 * document and the settings. A command name leads through the handler table to a method of
 * SMEditCommands, which comes back to the host for whatever it needs from the program. The host is
 * a child of the window and is found again by its object name, so no global pointer is kept.
 * Registration must come before SMGetEditCommands can return anything but null.
 */
#include "smmaineditcommands.h"

#include "aboutfrm.h"
#include "customisefrm.h"
#include "docfrm.h"
#include "optionsfrm.h"
#include "smbodygenerator.h"
#include "smbodyviewwidget.h"
#include "smdesktop.h"
#include "smeditcommands.h"
#include "smhelp.h"
#include "smmainhost.h"
#include "smmodal.h"
#include "smplayer.h"
#include "smsettings.h"
#include "smstatusbar.h"
#include "welcomefrm.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>

#include <cmath>

namespace {

// The main window as the commands see it; a child of the window, so it
// goes with it.
class SMMainEditHost : public QObject, public SMEditHost
{
  public:
    // The commands receive this object as their SMEditHost. The QObject parent makes the window
    // delete the host, and the commands inside it go at the same time.
    explicit SMMainEditHost(SMMainHost *form) : QObject(form->GetWindow()), FForm(form), FCommands(this)
    {
        // FindHost searches for exactly this name, so the two must change together.
        setObjectName("SMMainEditHost");
    }

    SMEditCommands *GetCommands() { return &FCommands; }

    // Null when no document window is open. The overrides below that use the document window do
    // not test for it, so a command has to ask here before it calls them.
    SMDocumentWindow *GetDocument() override { return FForm->GetDocForm(); }
    void SetPaneVisibility(bool front, bool side, bool preview) override
    {
        FForm->GetDocForm()->SetPaneVisibility(front, side, preview);
    }
    void SetMouseMode(int mode) override { FForm->GetDocForm()->SetMouseMode(mode); }
    void InvalidateViews(bool immediately) override { FForm->GetDocForm()->InvalidateViews(immediately); }
    int GetActiveView() override { return FForm->GetDocForm()->GetActiveView(); }
    SMBodyView *GetPhotoView(int view) override
    {
        // A view without a widget gives null, which the caller has to expect.
        SMBodyViewWidget *widget = FForm->GetDocForm()->GetPhotoView(view);
        return widget ? widget->GetView() : nullptr;
    }
    // The fun-morphs pane joins the layout with the morph panel; until then
    // the panes are laid out again all the same.
    void ShowExplorer(bool) override { FForm->GetDocForm()->LayoutPanes(); }
    SMPlayer *GetModelPlayer() override
    {
        // Unwraps the panel's player; null covers both a missing panel player and one that holds
        // no player.
        SMPanelPlayer *player = FForm->GetModelPlayer();
        return player ? player->GetPlayer() : nullptr;
    }
    void UpdateUI() override { FForm->UpdateUI(); }
    bool IsStatusBarVisible() override { return FForm->GetShellSettings().StatusBarVisible; }
    void SetStatusBarVisible(bool visible) override
    {
        // The setting and the widget change together, because IsStatusBarVisible answers from the
        // setting and not from the widget.
        FForm->GetShellSettings().StatusBarVisible = visible;
        FForm->GetStatusBar()->setVisible(visible);
    }
    bool RunWelcome(int32_t &option, bool &displayAtStartup, bool lastModelExists) override
    {
        // The option and the start-up flag are references, so what the dialog changes reaches the
        // caller directly.
        TWelcomeForm form(FForm->GetWindow());
        return form.Execute(option, displayAtStartup, lastModelExists);
    }
    void RunAbout() override
    {
        TAboutForm form(FForm->GetWindow());
        SMExecuteModal(&form);
    }
    void RunOptions() override
    {
        SMShellSettings &shell = FForm->GetShellSettings();
        // The target gives the options dialog pointers to the live history lists and callbacks
        // into the program. The two renderer callbacks stay empty when there is no document or no
        // model player, so the dialog can tell by testing them whether there is anything to act
        // on.
        SMOptionsTarget target;
        target.FileHistory = &shell.FileHistory;
        target.AudioHistory = &shell.AudioHistory;
        if (FForm->GetDocForm())
            target.RecreateDocumentRenderer = [this] {
                // The document is looked up again at the time of the call instead of being
                // captured, so the callback holds no pointer to a window that may have closed.
                if (TDocForm *doc = FForm->GetDocForm()) {
                    // The new renderer has to exist before the preview is asked to repaint.
                    doc->GetBodyGenerator()->CreateRenderer();
                    doc->InvalidatePreview();
                }
            };
        if (GetModelPlayer())
            target.SetPlayerRenderer = [this](int type) {
                if (SMPlayer *player = GetModelPlayer())
                    player->SetRendererType(type);
            };
        target.UpdateUI = [this] { FForm->UpdateUI(); };
        TOptionsForm form(FForm->GetWindow(), target);
        form.Execute();
    }
    void RunCustomise() override
    {
        TCustomiseForm form(FForm);
        form.Execute();
    }
    // New and Open go through the window's actions, so they run whatever is connected there, just
    // as a click on the menu item does. The action's name has no Click ending, unlike the name of
    // its handler.
    void NewProject() override { Trigger("dxFileNew"); }
    void OpenProject() override { Trigger("dxFileOpen"); }
    bool OpenFile(const std::string &path) override
    {
        bool opened = FForm->OpenFile(path);
        // The command state is refreshed whether or not the file opened, and the result is still
        // returned to the caller.
        FForm->UpdateUI();
        return opened;
    }
    std::vector<std::string> GetRecentProjects() override { return FForm->GetShellSettings().FileHistory; }
    void OpenDocument(const std::string &path) override { SMOpenUrl(SMFileUrl(path)); }
    void ShowHelpContents() override { HelpShowContents(); }
    void ShowHelpKeyword(const char *keyword) override { HelpShowKeyword(keyword); }

  private:
    // Runs a command of the table as its item would.
    void Trigger(const char *name)
    {
        // A name the window has no action for is ignored.
        if (QAction *action = FForm->GetAction(name))
            action->trigger();
    }

    // Members are initialised in the order they are declared, so FForm is already set when
    // FCommands is given the host.
    SMMainHost *FForm;
    SMEditCommands FCommands;
};

// Accepts a null form and then returns null. The search stays with the window's direct children,
// since the host is created with the window as its parent.
SMMainEditHost *FindHost(SMMainHost *form)
{
    return form ? form->GetWindow()->findChild<SMMainEditHost *>("SMMainEditHost", Qt::FindDirectChildrenOnly)
                : nullptr;
}

} // namespace

// Null for a null form or before SMRegisterEditCommands has run. The pointer belongs to the host
// and is valid only as long as the window lives.
SMEditCommands *SMGetEditCommands(SMMainHost *form)
{
    SMMainEditHost *host = FindHost(form);
    return host ? host->GetCommands() : nullptr;
}

void SMRegisterEditCommands(SMMainHost *form)
{
    // Not deleted here: the window is the parent and owns it. The handlers below capture the plain
    // pointer c, so they must not run once the window has destroyed the host.
    auto *host = new SMMainEditHost(form);
    SMEditCommands *c = host->GetCommands();
    // Each command refreshes the command state itself where it should.
    auto quiet = [form](const char *handler, std::function<void()> run) {
        form->SetQuietHandler(handler, std::move(run));
    };
    quiet("dxEditUndoClick", [c] { c->dxEditUndoClick(); });
    quiet("dxEditRedoClick", [c] { c->dxEditRedoClick(); });
    quiet("dxEditStep2Click", [c] { c->dxEditStep2Click(); });
    quiet("dxEditStep3Click", [c] { c->dxEditStep3Click(); });
    quiet("dxViewStatusBarClick", [c] { c->dxViewStatusBarClick(); });
    quiet("dxWindowFrontClick", [c] { c->dxWindowFrontClick(); });
    quiet("dxWindowFrontRightClick", [c] { c->dxWindowFrontRightClick(); });
    quiet("dxWindowRightClick", [c] { c->dxWindowRightClick(); });
    quiet("dxWindowFrontPreviewClick", [c] { c->dxWindowFrontPreviewClick(); });
    quiet("dxWindowRightPreviewClick", [c] { c->dxWindowRightPreviewClick(); });
    quiet("dxWindowPreviewClick", [c] { c->dxWindowPreviewClick(); });
    quiet("dxWindowAllClick", [c] { c->dxWindowAllClick(); });
    // Commands that differ only by a number share one method, and each row pairs a handler name
    // with that method and its argument. For example, dxMeshHighClick ends up as SetMeshLevel(2).
    // A new command of this kind needs just a row.
    const struct
    {
        const char *Handler;
        void (SMEditCommands::*Run)(int);
        int Value;
    } numbered[] = {
        {"dxPointsHighClick", &SMEditCommands::SetPointVisibility, 2},
        {"dxPointsMediumClick", &SMEditCommands::SetPointVisibility, 1},
        {"dxPointsLowClick", &SMEditCommands::SetPointVisibility, 0},
        {"dxCameraRotateClick", &SMEditCommands::SetCameraTool, 1},
        {"dxCameraPanClick", &SMEditCommands::SetCameraTool, 2},
        {"dxCameraZoomClick", &SMEditCommands::SetCameraTool, 3},
        {"dxMeshHighClick", &SMEditCommands::SetMeshLevel, 2},
        {"dxMeshMediumClick", &SMEditCommands::SetMeshLevel, 1},
        {"dxMeshLowClick", &SMEditCommands::SetMeshLevel, 0},
        {"dxRenderSoftwareClick", &SMEditCommands::SetRendererType, 0},
        {"dxRenderOpenGLClick", &SMEditCommands::SetRendererType, 1},
        {"dxCameraLeftClick", &SMEditCommands::SetViewDirection, 0},
        {"dxCameraRightClick", &SMEditCommands::SetViewDirection, 1},
        {"dxCameraFrontClick", &SMEditCommands::SetViewDirection, 2},
        {"dxCameraBackClick", &SMEditCommands::SetViewDirection, 3},
        {"dxCameraTopClick", &SMEditCommands::SetViewDirection, 4},
        {"dxCameraBottomClick", &SMEditCommands::SetViewDirection, 5},
        {"dxGeometryFrontClick", &SMEditCommands::SetGeometrySource, 0},
        {"dxGeometryRightClick", &SMEditCommands::SetGeometrySource, 1},
        {"dxGeometryAverageClick", &SMEditCommands::SetGeometrySource, 2},
        {"dxGeometryBlendClick", &SMEditCommands::SetGeometrySource, 3},
        {"dxSpinFastClick", &SMEditCommands::SetSpinSpeed, 3},
        {"dxSpinMediumClick", &SMEditCommands::SetSpinSpeed, 2},
        {"dxSpinSlowClick", &SMEditCommands::SetSpinSpeed, 1},
        {"dxSpinNoneClick", &SMEditCommands::SetSpinSpeed, 0},
        {"dxCameraPerspectiveClick", &SMEditCommands::SetProjection, 0},
        {"dxCameraOrthoClick", &SMEditCommands::SetProjection, 1},
    };
    // The method pointer and the value are copied into the handler, because the table is a local
    // array that is gone when this function returns, long before a click arrives.
    for (const auto &n : numbered)
        quiet(n.Handler, [c, run = n.Run, value = n.Value] { (c->*run)(value); });
    // A second table because these methods take a float. Zoom is a factor, so 25 percent is 0.25,
    // and the field of view is in radians: 120 degrees becomes 2 * pi / 3, about 2.094.
    const struct
    {
        const char *Handler;
        void (SMEditCommands::*Run)(float);
        float Value;
    } scaled[] = {
        {"dxViewZoom25Click", &SMEditCommands::QuickZoom, 0.25f},
        {"dxViewZoom50Click", &SMEditCommands::QuickZoom, 0.5f},
        {"dxViewZoom75Click", &SMEditCommands::QuickZoom, 0.75f},
        {"dxViewZoom100Click", &SMEditCommands::QuickZoom, 1.0f},
        {"dxViewZoom150Click", &SMEditCommands::QuickZoom, 1.5f},
        {"dxViewZoom200Click", &SMEditCommands::QuickZoom, 2.0f},
        {"dxViewZoom400Click", &SMEditCommands::QuickZoom, 4.0f},
        {"dxViewZoom800Click", &SMEditCommands::QuickZoom, 8.0f},
        {"dxCamera45Click", &SMEditCommands::SetFieldOfView, static_cast<float>(M_PI / 4)},
        {"dxCamera60Click", &SMEditCommands::SetFieldOfView, static_cast<float>(M_PI / 3)},
        {"dxCamera90Click", &SMEditCommands::SetFieldOfView, static_cast<float>(M_PI / 2)},
        {"dxCamera120Click", &SMEditCommands::SetFieldOfView, static_cast<float>(2 * M_PI / 3)},
    };
    for (const auto &s : scaled)
        quiet(s.Handler, [c, run = s.Run, value = s.Value] { (c->*run)(value); });
    quiet("dxViewZoomInClick", [c] { c->dxViewZoomInClick(); });
    quiet("dxViewZoomOutClick", [c] { c->dxViewZoomOutClick(); });
    quiet("dxViewFitImageClick", [c] { c->dxViewFitImageClick(); });
    // The fun-morphs switch comes with the side bar, Help > Welcome with the
    // main commands (start-up runs the same dialog).
    quiet("dxHelpContentsClick", [c] { c->dxHelpContentsClick(); });
    quiet("dxHelpReadMeClick", [c] { c->dxHelpReadMeClick(); });
    quiet("dxHelpBugReportClick", [c] { c->dxHelpBugReportClick(); });
    quiet("dxHelpAboutClick", [c] { c->dxHelpAboutClick(); });
    quiet("dxHelpKeyboardClick", [c] { c->dxHelpKeyboardClick(); });
    quiet("dxOptionsClick", [c] { c->dxOptionsClick(); });
    quiet("dxCustomiseClick", [c] { c->dxCustomiseClick(); });
    // Composing a compatible texture is offered but does nothing.
    quiet("dxSolCompositeImageClick", [] {});

    // Customise has no item of the table: it closes the Toolbars menu.
    if (QAction *toolbars = form->GetAction("dxViewToolbarList")) {
        // An action without a submenu gives null here, and then the item is left out.
        if (QMenu *menu = toolbars->menu()) {
            menu->addSeparator();
            QAction *customise = menu->addAction(QObject::tr("&Customise..."));
            customise->setObjectName("dxCustomise");
            // The item calls the command directly and does not pass through the handler table.
            // With host as the context object, Qt drops the connection when the host is destroyed.
            QObject::connect(customise, &QAction::triggered, host, [c] { c->dxCustomiseClick(); });
        }
    }
    // The application object outlives the window, so the connection needs host as its context;
    // without it the lambda could run with a dead c after the window has closed.
    QObject::connect(qApp, &QApplication::applicationStateChanged, host, [c](Qt::ApplicationState state) {
        // The signal comes for every change of state, including the loss of focus; the command is
        // wanted only when the program becomes active.
        if (state == Qt::ApplicationActive)
            c->ApplicationActivate();
    });
    SMApplyToolbarItems(form);
}
