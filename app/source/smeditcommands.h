#pragma once
// The main window's edit, window, camera, mesh and view commands: undo and
// redo, the model wizard's steps, pane layouts, point density, camera tools
// and views, mesh detail, renderer, geometry source, zoom, spin, the help
// launchers and the quick zoom, projection and field-of-view presets. They
// act on the active document through SMEditHost, which the main window
// implements and tests answer, and end with the command-state refresh
// where the command asks for one.

#include <cstdint>
#include <string>
#include <vector>

class SMBodyGenerator;
class SMBodyView;
class SMDocumentWindow;
class SMPlayer;

// Zoom In and Zoom Out: the photo views' factor, the preview's camera move.
inline constexpr float SMEDIT_ZOOM_IN_FACTOR = 1.25f;
inline constexpr float SMEDIT_ZOOM_OUT_FACTOR = 0.75f;
inline constexpr float SMEDIT_DOLLY_DISTANCE = 30.0f;

inline constexpr const char *SMEDIT_STEP2_DESCRIPTION = "Begin Step 2 - Position Features on Images";
inline constexpr const char *SMEDIT_STEP3_DESCRIPTION = "Begin Step 3 - Freehand Modelling";
inline constexpr const char *SMEDIT_POINTS_DESCRIPTION = "Change Point Visibility";

// What the commands need of the main window and its document window.
class SMEditHost
{
  public:
    virtual ~SMEditHost() = default;

    // The active document window; null without a document. The document
    // operations below are only called while there is one.
    virtual SMDocumentWindow *GetDocument() = 0;
    virtual void SetPaneVisibility(bool front, bool side, bool preview) = 0;
    // 1 rotate, 2 pan, 3 zoom.
    virtual void SetMouseMode(int mode) = 0;
    // Both photo views (at once or later) and the preview.
    virtual void InvalidateViews(bool immediately) = 0;
    // 0 front, 1 side, 2 preview.
    virtual int GetActiveView() = 0;
    // 0 front, 1 side; null when the window has none.
    virtual SMBodyView *GetPhotoView(int view) = 0;
    // Shows or hides the fun-morphs pane and lays the panes out again.
    virtual void ShowExplorer(bool visible) = 0;

    // The model player showing a model file alone; null when there is none.
    virtual SMPlayer *GetModelPlayer() = 0;

    virtual void UpdateUI() = 0;
    virtual bool IsStatusBarVisible() = 0;
    virtual void SetStatusBarVisible(bool visible) = 0;

    // Dialogs, run modally; the welcome dialog writes both values back.
    virtual bool RunWelcome(int32_t &option, bool &displayAtStartup, bool lastModelExists) = 0;
    virtual void RunAbout() = 0;
    virtual void RunOptions() = 0;
    virtual void RunCustomise() = 0;

    // The file commands the welcome dialog leads to.
    virtual void NewProject() = 0;
    virtual void OpenProject() = 0;
    virtual bool OpenFile(const std::string &path) = 0;
    // Most recent first.
    virtual std::vector<std::string> GetRecentProjects() = 0;

    // The desktop's "open" for a file; its outcome is the desktop's to report.
    virtual void OpenDocument(const std::string &path) = 0;
    virtual void ShowHelpContents() = 0;
    virtual void ShowHelpKeyword(const char *keyword) = 0;
};

class SMEditCommands
{
  public:
    // The host is not owned.
    explicit SMEditCommands(SMEditHost *host) : FHost(host) {}

    // The file beside the program that each help launcher opens.
    static std::string ReadMeFileName();
    static std::string BugReportFileName();

    // Undo history.
    void dxEditUndoClick();
    void dxEditRedoClick();
    // Model wizard: step 2 from step 1 or 3, step 3 from step 1 or 2.
    void dxEditStep2Click();
    void dxEditStep3Click();

    void dxViewStatusBarClick();
    // Pane layouts of the document window.
    void dxWindowFrontClick() { ShowPanes(true, false, false); }
    void dxWindowFrontRightClick() { ShowPanes(true, true, false); }
    void dxWindowRightClick() { ShowPanes(false, true, false); }
    void dxWindowFrontPreviewClick() { ShowPanes(true, false, true); }
    void dxWindowRightPreviewClick() { ShowPanes(false, true, true); }
    void dxWindowPreviewClick() { ShowPanes(false, false, true); }
    void dxWindowAllClick() { ShowPanes(true, true, true); }

    // 0 low, 1 medium, 2 high, in both photographs, undoably.
    void SetPointVisibility(int level);
    // 1 rotate, 2 pan, 3 zoom: the document's and the model player's tool.
    void SetCameraTool(int tool);
    // 0 low, 1 medium, 2 high.
    void SetMeshLevel(int level);
    // 0 software, 1 OpenGL; the renderers are made anew only on a change.
    void SetRendererType(int type);
    // 0 left, 1 right, 2 front, 3 back, 4 top, 5 bottom; no refresh.
    void SetViewDirection(int direction);
    // 0 front, 1 right, 2 average, 3 blend.
    void SetGeometrySource(int source);
    void dxViewZoomInClick() { Zoom(SMEDIT_ZOOM_IN_FACTOR, SMEDIT_DOLLY_DISTANCE); }
    void dxViewZoomOutClick() { Zoom(SMEDIT_ZOOM_OUT_FACTOR, -SMEDIT_DOLLY_DISTANCE); }
    // 0 none .. 3 fast; needs no document.
    void SetSpinSpeed(int speed);

    void dxHelpContentsClick();
    void dxHelpWelcomeClick();
    void dxHelpReadMeClick();
    void dxHelpBugReportClick();
    void dxHelpAboutClick();
    void dxHelpKeyboardClick();

    // View commands.
    void dxExplorerClick();
    // Sets the active photo view's zoom; the preview pane has none.
    void QuickZoom(float zoom);
    // Fits the active photo view's photograph.
    void dxViewFitImageClick();
    // Fits the head box into both photo views.
    void FitHead1Click();
    // 0 perspective, 1 orthographic.
    void SetProjection(int type);
    // Radians.
    void SetFieldOfView(float angle);
    void dxOptionsClick();
    void dxCustomiseClick();
    // The program became the active application.
    void ApplicationActivate();

  private:
    SMBodyGenerator *Generator();
    void ShowPanes(bool front, bool side, bool preview);
    // Records a change of the editable geometry as one undo step.
    template <typename Change> void RecordGeometry(const char *description, Change change);
    void Zoom(float factor, float distance);
    void GoToStep(int step);

    SMEditHost *FHost;
};
