#pragma once
// The window of one open project: the front photograph, the side
// photograph and the 3-D preview in three panes with caption bars and
// splitters, which the user can show, hide, maximise and resize. Owns the
// document's body generator, both photo views, the speech player and the
// camera tool of the preview. Its 33 ms tick spins the preview, fades fun
// morphs and poses the head while speech plays.

#include "smdocumentlayout.h"
#include "smphotoviewhost.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QTimer;
class QToolButton;
class SMBodyGenerator;
class SMBodyViewWidget;
class SMDocSidePanes;
class SMRenderHostWidget;
class SMRenderWindow;
class SMSpeechPlayer;
class SMTipSplitter;
class SMTipStrip;
class SMToolManager;

class TDocForm : public QWidget, public SMPhotoViewHost
{
    Q_OBJECT
  public:
    // Takes the generator over and fills the parent.
    TDocForm(QWidget *parent, SMBodyGenerator *generator);
    ~TDocForm() override;

    // What the main window answers; each may be left unset.
    std::function<void()> OnUpdateUI;
    std::function<void(const std::string &)> OnHint;
    std::function<void(QPoint)> OnPreviewPopup;
    std::function<void(QPoint)> OnViewPopup;
    std::function<void(QPoint)> OnMorphPopup;
    // Runs a command of the main window's table by its handler name.
    std::function<void(const std::string &)> OnRunCommand;
    std::function<bool()> IsMainSizing;
    // Whether the main window is the active window; the tick rests otherwise.
    std::function<bool()> IsMainActive;

    int GetActiveView() const { return FActiveView; }
    void SetPaneVisibility(bool front, bool side, bool preview);
    const SMPaneFlags &GetPaneFlags() const { return FFlags; }
    void LayoutPanes();
    // 1 rotate, 2 pan, 3 zoom; anything else selects no tool.
    void SetMouseMode(int mode);
    int GetMouseMode() const { return FMouseMode; }
    void InvalidateViews(bool immediately);
    // A splitter drag: 0 beside the front pane, 1 between side and preview
    // side by side, 2 between side and preview one above the other.
    void DragSplitter(int splitter, int proposed);

    // Pane handlers, as clicks on the caption bars give them.
    void CaptionClicked(int pane);
    void CaptionDoubleClicked(int pane);
    void CloseClicked(int pane);

    // One run of the 33 ms timer.
    void Tick();
    SMFunMorphFade FFunMorph;

    SMSpeechPlayer *GetSpeechPlayer() const { return FSpeechPlayer.get(); }
    SMToolManager *GetToolManager() const { return FToolManager.get(); }
    SMBodyViewWidget *GetPhotoView(int view) const { return view == 0 ? FFrontView : FSideView; }
    QWidget *GetPane(int pane) const;
    QLabel *GetTitle(int pane) const { return FTitles[pane]; }
    QWidget *GetPreview() const { return FPreview; }
    QWidget *GetWindowPanel() const { return FWindowPanel; }
    // The fun-morph side bar and the explorer pane with the morph panel.
    SMDocSidePanes *GetSidePanes() const { return FSidePanes; }

    // The model wizard's tip strip below the panes: the step, 1 to 3, and
    // the strip shown or hidden by the option and filled for the step.
    int GetWizardStep();
    void UpdateTips(bool relayout);
    void TipCloseButClick();
    void TipLinkClick();
    void TipLink2Click();
    SMTipStrip *GetTipStrip() const { return FTipStrip; }
    QWidget *GetTipSplit() const;
    // A drag of the bar above the strip to the window's y.
    void DragTipSplitter(int y);

    // SMPhotoViewHost
    SMBodyGenerator *GetBodyGenerator() override { return FBodyGenerator.get(); }
    void RepaintPhotoViews() override;
    void InvalidatePreview() override;
    bool IsReady() const override { return FInitialised; }
    void SetActiveView(int view) override;
    void UpdateUI() override;
    void ShowViewPopup(int screenX, int screenY) override;
    bool IsSizing() const override;
    void SetHint(const SMString &text) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    QFrame *MakePane(int pane, const char *name, const char *title);
    void PlacePaneContent(int pane);
    void PreviewPaint();
    bool PreviewMouse(QEvent *event);

    std::unique_ptr<SMBodyGenerator> FBodyGenerator;
    std::unique_ptr<SMSpeechPlayer> FSpeechPlayer;
    std::unique_ptr<SMToolManager> FToolManager;
    QWidget *FWindowPanel = nullptr;
    QFrame *FPanes[3] = {nullptr, nullptr, nullptr};
    QWidget *FCaptions[3] = {nullptr, nullptr, nullptr};
    QLabel *FTitles[3] = {nullptr, nullptr, nullptr};
    QToolButton *FCloseButtons[3] = {nullptr, nullptr, nullptr};
    QWidget *FSplitters[3] = {nullptr, nullptr, nullptr};
    SMBodyViewWidget *FFrontView = nullptr;
    SMBodyViewWidget *FSideView = nullptr;
    QWidget *FPreview = nullptr;
    SMRenderWindow *FPreviewWindow = nullptr;
    SMRenderHostWidget *FGLHost = nullptr;
    QTimer *FTimer = nullptr;
    SMDocSidePanes *FSidePanes = nullptr;
    SMPaneFlags FFlags;
    SMPaneShares FShares;
    int FActiveView = -1;
    int FMouseMode = 1;
    bool FInitialised = false;
    SMTipStrip *FTipStrip = nullptr;
    SMTipSplitter *FTipSplit = nullptr;
    int FTipHeight = 98;
    void CreateTips();
    // Places the tip strip and its bar; the height they take at the bottom.
    int PlaceTips();
};
