/*
 * Arranges a front view, a side view and a preview with draggable bars between them, and drives
 * the preview from the mouse and a timer. Resizing, dragging a bar and showing or closing a pane
 * all end in LayoutPanes, which works out the places from FFlags and FShares. Preview drawing runs
 * through the host widget's paint handler into PreviewPaint and on to the body generator.
 * FInitialised marks the time in which views and preview may be used: it is set once they exist
 * and cleared at closing. The callbacks to the main window are optional and tested before use.
 */
#include "docfrm.h"

#include "smbodygenerator.h"
#include "smbodyview.h"
#include "smbodyviewwidget.h"
#include "smfunmorphbar.h"
#include "smfunmorphs.h"
#include "smimagehost.h"
#include "smpolygonmesh.h"
#include "smrenderhost.h"
#include "smshell.h"
#include "smspeechplayer.h"
#include "smtoolmanager.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

namespace {

// PlacePaneContent also uses sums of these two as plain numbers: 4 is two borders, and 30 is the
// caption with two borders. A change here has to be carried over there.
constexpr int DOC_CAPTION_HEIGHT = 26;
constexpr int DOC_BORDER = 2;

// A bar between panes; dragging it hands the proposed size to the window.
class SMDocSplitter : public QWidget
{
  public:
    // An upright bar is dragged sideways, hence the horizontal cursor for vertical. The callback
    // gets the mouse position in the parent's coordinates.
    SMDocSplitter(QWidget *parent, bool vertical, std::function<void(QPoint)> moved)
        : QWidget(parent), FMoved(std::move(moved))
    {
        setCursor(vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent *event) override { FDragging = event->button() == Qt::LeftButton; }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The bar moves while it is dragged, so positions relative to it would shift; those in the
        // parent stay put. With the bar at x 200 and the mouse at 5 inside it, the callback gets
        // 205.
        if (FDragging)
            FMoved(mapToParent(event->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent *) override { FDragging = false; }

  private:
    std::function<void(QPoint)> FMoved;
    bool FDragging = false;
};

} // namespace

// Takes over the generator and frees it in the destructor. Panes come first, then the preview host
// and the tools, then the views, because each step uses what the earlier ones made.
TDocForm::TDocForm(QWidget *parent, SMBodyGenerator *generator) : QWidget(parent), FBodyGenerator(generator)
{
    setObjectName("DocForm");
    setAutoFillBackground(true);
    FWindowPanel = new QWidget(this);
    FWindowPanel->setObjectName("WindowPanel");
    FWindowPanel->installEventFilter(this);

    MakePane(SMDOC_FRONT, "FrontPanel", "Front");
    MakePane(SMDOC_SIDE, "RightPanel", "Right Profile");
    MakePane(SMDOC_PREVIEW, "PreviewPanel", "Preview");
    const char *splitNames[3] = {"WindowSplit", "DummyHorizSplit", "DummyVertSplit"};
    // Bars 0 and 1 are upright and report x, bar 2 lies flat and reports y. They stay hidden until
    // LayoutPanes finds a use for them.
    for (int i = 0; i < 3; i++) {
        FSplitters[i] = new SMDocSplitter(FWindowPanel, i < 2,
                                          [this, i](QPoint at) { DragSplitter(i, i < 2 ? at.x() : at.y()); });
        FSplitters[i]->setObjectName(splitNames[i]);
        FSplitters[i]->hide();
    }

    // The preview: a GL surface for the OpenGL renderer, a plain window that
    // shows finished frames for the others. It never erases itself.
    QFrame *previewPane = FPanes[SMDOC_PREVIEW];
    // Either way both pointers lead to the same object: FPreview for geometry and events,
    // FPreviewWindow as the surface that the generator draws to.
    if (SMGetAppOptions().RendererType == 1) {
        FGLHost = new SMRenderHostWidget(previewPane);
        FGLHost->SetPaintHandler([this] { PreviewPaint(); });
        FPreview = FGLHost;
        FPreviewWindow = FGLHost;
    } else {
        auto *host = new SMImageHostWidget(previewPane);
        host->SetPaintHandler([this] { PreviewPaint(); });
        FPreview = host;
        FPreviewWindow = host;
    }
    FPreview->setObjectName("Preview1");
    FPreview->installEventFilter(this);
    // Without tracking, moves would come only while a button is held, and the tool's hint could
    // not follow a hovering mouse.
    FPreview->setMouseTracking(true);

    FSpeechPlayer = std::make_unique<SMSpeechPlayer>();
    FSpeechPlayer->SetSoundOn(SMGetAppOptions().SoundOn);
    FSpeechPlayer->SetVolume(SMGetAppOptions().Volume);

    FToolManager = std::make_unique<SMToolManager>(FBodyGenerator->GetScene(), FBodyGenerator->GetCamera());
    // Dragging turns the camera about the head, as spin and zoom do.
    FToolManager->SetTarget(FBodyGenerator->GetHeadMesh());
    // Comes after the tool manager is made, since it also sets the tool there.
    SetMouseMode(1);

    // The views call back into this window as their host.
    FFrontView = new SMBodyViewWidget(this, 0, FPanes[SMDOC_FRONT]);
    FFrontView->setObjectName("FrontView");
    FSideView = new SMBodyViewWidget(this, 1, FPanes[SMDOC_SIDE]);
    FSideView->setObjectName("SideView");

    SetActiveView(SMDOC_FRONT);
    // From here on PlacePaneContent may go beyond the captions, as the preview and both views now
    // exist.
    FInitialised = true;
    FSidePanes = new SMDocSidePanes(this, FBodyGenerator.get());
    FSidePanes->OnLayout = [this] {
        LayoutPanes();
        UpdateUI();
    };
    FSidePanes->OnFunMorph = [this](const char *frame) {
        SMStartFunMorph(FFunMorph, FBodyGenerator->GetTemplateHeadMorphs(), frame);
    };
    FSidePanes->OnWeightChanged = [this] { InvalidatePreview(); };
    // Looks at the window's own callback at the time of the call, so that one may be set after
    // construction.
    FSidePanes->OnMorphPopup = [this](QPoint at) {
        if (OnMorphPopup)
            OnMorphPopup(at);
    };

    FBodyGenerator->SetWindow(FPreviewWindow);

    FTimer = new QTimer(this);
    FTimer->setInterval(SMDOC_TICK_MS);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer->start();

    if (parent)
        setGeometry(parent->rect());
    // The tips have to exist before the layout, which keeps room for them at the bottom edge.
    CreateTips();
    UpdateTips(false);
    LayoutPanes();
}

TDocForm::~TDocForm()
{
    // Cleared first so that a paint or layout arriving during the teardown does not reach the
    // generator or the views.
    FInitialised = false;
    FTimer->stop();
    if (FSpeechPlayer)
        FSpeechPlayer->Stop();
    FSpeechPlayer.reset();
    // The views call back into this window, so they go while its members still exist; left to Qt,
    // they would be deleted only after those. The pointers are nulled because other methods test
    // them.
    delete FFrontView;
    FFrontView = nullptr;
    delete FSideView;
    FSideView = nullptr;
    // OpenGL objects can be freed only while their context is current, so it is made current
    // around the generator's end.
    if (FGLHost)
        FGLHost->makeCurrent();
    FBodyGenerator.reset();
    if (FGLHost)
        FGLHost->doneCurrent();
    FToolManager.reset();
}

QWidget *TDocForm::GetPane(int pane) const
{
    return FPanes[pane];
}

// Makes the frame, caption, title and close button of one pane and enters them at its index. They
// have no layout; PlacePaneContent places them by hand. The caption and title are both watched, as
// the title covers most of the caption and gets the clicks there.
QFrame *TDocForm::MakePane(int pane, const char *name, const char *title)
{
    QFrame *frame = new QFrame(FWindowPanel);
    frame->setObjectName(name);
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->installEventFilter(this);
    QWidget *caption = new QWidget(frame);
    // The caption paints the darker colour set below only because it fills its own background.
    caption->setAutoFillBackground(true);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
    caption->setPalette(palette);
    caption->installEventFilter(this);
    QLabel *label = new QLabel(title, caption);
    QFont font("Verdana");
    font.setPixelSize(12);
    label->setFont(font);
    label->installEventFilter(this);
    QToolButton *close = new QToolButton(caption);
    close->setText(QString::fromUtf8("\u00d7"));
    close->setToolTip("Close");
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this, pane] { CloseClicked(pane); });
    FPanes[pane] = frame;
    FCaptions[pane] = caption;
    FTitles[pane] = label;
    FCloseButtons[pane] = close;
    return frame;
}

void TDocForm::PlacePaneContent(int pane)
{
    QFrame *frame = FPanes[pane];
    const int w = frame->width(), h = frame->height();
    FCaptions[pane]->setGeometry(DOC_BORDER, DOC_BORDER, std::max(w - 2 * DOC_BORDER, 0), DOC_CAPTION_HEIGHT);
    FTitles[pane]->setGeometry(6, 0, std::max(w - 40, 0), DOC_CAPTION_HEIGHT);
    // Positions here are within the caption. For a pane 300 wide the caption is 296 wide, the
    // title runs from 6 to 266 and the button from 272 to 294, so they do not overlap. The max()
    // calls keep a very narrow pane from giving negative sizes.
    FCloseButtons[pane]->setGeometry(std::max(w - 2 * DOC_BORDER - 24, 0), 2, 22, 22);
    if (!FInitialised)
        return;
    // For a pane of 300 by 200 the content starts at 2, 28 and measures 296 by 170, which leaves
    // the border of 2 at the right and bottom.
    QRect content(DOC_BORDER, DOC_CAPTION_HEIGHT + DOC_BORDER, std::max(w - 4, 0), std::max(h - 30, 0));
    if (pane == SMDOC_PREVIEW) {
        FPreview->setGeometry(content);
        return;
    }
    SMBodyViewWidget *view = pane == SMDOC_FRONT ? FFrontView : FSideView;
    if (!view)
        return;
    // The bounds go first, because the photograph is fitted to them.
    view->GetView()->SetBounds(content.x(), content.y(), content.width(), content.height());
    view->GetView()->FitImage();
    UpdateUI();
}

void TDocForm::SetActiveView(int view)
{
    // The request is checked against the panes now shown, so the result can differ from what was
    // asked for. If it is the pane already active, neither the titles nor the main window are
    // touched.
    int resolved = SMResolveActiveView(view, FFlags);
    if (resolved == FActiveView)
        return;
    FActiveView = resolved;
    for (int i = 0; i < 3; i++) {
        QFont font = FTitles[i]->font();
        font.setBold(i == FActiveView);
        FTitles[i]->setFont(font);
    }
    UpdateUI();
}

void TDocForm::SetPaneVisibility(bool front, bool side, bool preview)
{
    SMPaneFlags flags;
    flags.Show[0] = front;
    flags.Show[1] = side;
    flags.Show[2] = preview;
    if (flags == FFlags)
        return;
    FFlags = flags;
    // A hidden active pane hands over to the first shown one.
    int active = FActiveView;
    // No pane has the index -2, so SetActiveView does not stop early and sets the titles anew even
    // when the same pane stays active. FFlags must already hold the new state, as the choice
    // depends on it.
    FActiveView = -2;
    SetActiveView(active);
    LayoutPanes();
    UpdateUI();
}

// Space is given out from the outside in: the tips at the bottom, then the side panes, and the
// rest to the three panes. With tips 20 high, a window of 800 by 600 leaves 796 by 576 for the
// side panes to take from.
void TDocForm::LayoutPanes()
{
    const int tips = PlaceTips();
    QRect windowArea = rect().adjusted(DOC_BORDER, DOC_BORDER, -DOC_BORDER, -DOC_BORDER - tips);
    if (FSidePanes)
        windowArea = FSidePanes->Place(windowArea);
    // On a visible panel a new size sends a Resize event at once, and eventFilter then calls this
    // method again. Setting an unchanged size sends none, which ends the nesting.
    FWindowPanel->setGeometry(windowArea);
    SMPaneLayout layout = SMLayoutPanes(FWindowPanel->width(), FWindowPanel->height(), FFlags, FShares);
    const SMPaneRect *splits[3] = {&layout.WindowSplit, &layout.HorizSplit, &layout.VertSplit};
    for (int i = 0; i < 3; i++) {
        FSplitters[i]->setVisible(splits[i]->Visible);
        if (splits[i]->Visible)
            FSplitters[i]->setGeometry(splits[i]->X, splits[i]->Y, splits[i]->Width, splits[i]->Height);
    }
    for (int i = 0; i < 3; i++) {
        const SMPaneRect &r = layout.Pane[i];
        if (r.Visible) {
            // The frame gets its size before PlacePaneContent, which reads it from there.
            FPanes[i]->setGeometry(r.X, r.Y, r.Width, r.Height);
            FPanes[i]->show();
            PlacePaneContent(i);
        } else {
            FPanes[i]->hide();
        }
    }
}

// The proposed place is in the panel's coordinates and is clamped to the minimum pane size. It
// goes into FShares and not straight to the bar, so a later resize lays out from the same
// division.
void TDocForm::DragSplitter(int splitter, int proposed)
{
    const int width = FWindowPanel->width(), height = FWindowPanel->height();
    if (splitter == 2) {
        SMSplitterHeightMoved(SMClampSplitter(proposed, SMDOC_PANE_MINIMUM, height), height, FShares);
    } else {
        SMSplitterWidthMoved(SMClampSplitter(proposed, SMDOC_PANE_MINIMUM, width), width, FFlags, FShares);
    }
    LayoutPanes();
}

void TDocForm::CaptionClicked(int pane)
{
    SetActiveView(pane);
}

void TDocForm::CaptionDoubleClicked(int pane)
{
    SMPaneFlags f = SMPaneDoubleClicked(pane, FFlags);
    SetPaneVisibility(f.Show[0], f.Show[1], f.Show[2]);
}

void TDocForm::CloseClicked(int pane)
{
    SMPaneFlags f = SMPaneClosed(pane, FFlags);
    SetPaneVisibility(f.Show[0], f.Show[1], f.Show[2]);
}

void TDocForm::SetMouseMode(int mode)
{
    FMouseMode = mode;
    // Modes 1 to 3 are also the tool numbers; other modes select tool 0. FMouseMode keeps the mode
    // as given, so mode 5 is stored as 5 and PreviewMouse starts no drag for it.
    if (FToolManager)
        FToolManager->SetTool(mode >= 1 && mode <= 3 ? mode : 0);
}

// The flag applies to the two photograph views; the preview is in either case only marked for a
// later paint.
void TDocForm::InvalidateViews(bool immediately)
{
    for (SMBodyViewWidget *view : {FFrontView, FSideView})
        if (view)
            view->GetView()->Invalidate(immediately);
    InvalidatePreview();
}

// Leaves the preview out, so a change to the photographs alone costs no rendering.
void TDocForm::RepaintPhotoViews()
{
    for (SMBodyViewWidget *view : {FFrontView, FSideView})
        if (view)
            view->GetView()->Invalidate(true);
}

void TDocForm::InvalidatePreview()
{
    // update() merges requests, so several calls before the next return to the event loop give one
    // paint.
    if (FPreview)
        FPreview->update();
}

void TDocForm::UpdateUI()
{
    if (OnUpdateUI)
        OnUpdateUI();
}

void TDocForm::ShowViewPopup(int screenX, int screenY)
{
    if (OnViewPopup)
        OnViewPopup(QPoint(screenX, screenY));
}

bool TDocForm::IsSizing() const
{
    return IsMainSizing && IsMainSizing();
}

void TDocForm::SetHint(const SMString &text)
{
    if (OnHint)
        OnHint(text.c_str());
}

void TDocForm::Tick()
{
    if (FSpeechPlayer && FSpeechPlayer->HasEnded()) {
        // The speech is over, heard or silent: the head goes back to rest.
        FSpeechPlayer->Stop();
        FBodyGenerator->Invalidate();
        FPreview->update();
        UpdateUI();
        return;
    }
    // The main window's answer is preferred; without that callback the activity of the window
    // holding this one counts.
    bool active = IsMainActive ? IsMainActive() : window()->isActiveWindow();
    int result = SMDocumentTick(active, SMGetAppOptions().SpinSpeed, FFunMorph, FBodyGenerator.get(),
                                FSpeechPlayer.get());
    // The result is a set of bits. Painting now wins: repaint() draws within this tick, while
    // update() waits for the event loop.
    if (result & SMDOC_TICK_PAINT_NOW)
        FPreview->repaint();
    else if (result & SMDOC_TICK_INVALIDATE)
        FPreview->update();
}

void TDocForm::PreviewPaint()
{
    // While the main window is being resized nothing is rendered. An image host gets a plain white
    // frame instead, and a GL host is left as it is.
    if (!IsSizing() && FBodyGenerator && FInitialised) {
        FBodyGenerator->Render();
        return;
    }
    if (!FGLHost) {
        int width = FPreview->width(), height = FPreview->height();
        // Four bytes a pixel, so 400 by 300 makes 480000. The cast makes the product a size_t
        // before it can overflow an int; a width or height of zero gives an empty buffer, which is
        // not shown.
        std::vector<uint8_t> white(static_cast<size_t>(width) * height * 4, 0xFF);
        if (!white.empty())
            FPreviewWindow->ShowImage(white.data(), width, height);
    }
}

bool TDocForm::PreviewMouse(QEvent *event)
{
    // The cast holds because eventFilter passes on only press, move and release events. Returning
    // true for them keeps them from the preview widget itself.
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        SetActiveView(SMDOC_PREVIEW);
        if (mouse->button() == Qt::LeftButton && FMouseMode >= 1 && FMouseMode <= 3 && FToolManager)
            FToolManager->OnButtonDown(at.x(), at.y());
        return true;
    case QEvent::MouseMove:
        if (FToolManager) {
            if (OnHint)
                OnHint(SMCameraToolHint(FToolManager->GetTool()));
            // A true result asks for a repaint, so moves that change nothing do not cause one.
            if (FToolManager->OnMouseMove(at.x(), at.y()))
                InvalidatePreview();
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton && FToolManager) {
            FToolManager->OnButtonUp();
            InvalidatePreview();
        } else if (mouse->button() == Qt::RightButton && OnPreviewPopup) {
            // The menu opens on release and needs screen coordinates, unlike the tools, which work
            // in those of the preview.
            OnPreviewPopup(mouse->globalPosition().toPoint());
        }
        return true;
    default:
        return false;
    }
}

bool TDocForm::eventFilter(QObject *watched, QEvent *event)
{
    // The panel can change size without this window doing so, for instance when the side panes
    // take more room. Returning false lets the panel handle the event as well.
    if (watched == FWindowPanel && event->type() == QEvent::Resize) {
        LayoutPanes();
        UpdateUI();
        return false;
    }
    if (watched == FPreview) {
        QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
            type == QEvent::MouseButtonRelease)
            return PreviewMouse(event);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (watched != FCaptions[i] && watched != FTitles[i])
            continue;
        if (event->type() == QEvent::MouseButtonPress)
            CaptionClicked(i);
        else if (event->type() == QEvent::MouseButtonDblClick)
            CaptionDoubleClicked(i);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void TDocForm::closeEvent(QCloseEvent *event)
{
    // Closing does not stop the timer, so rendering is barred here and a running fade is dropped,
    // leaving later ticks nothing of it to carry on.
    FInitialised = false;
    FFunMorph = SMFunMorphFade();
    event->accept();
}

void TDocForm::resizeEvent(QResizeEvent *)
{
    LayoutPanes();
}

// The delay of zero runs the layout after the events of showing have been handled. Tied to this
// window, it is dropped if the window is destroyed first.
void TDocForm::showEvent(QShowEvent *)
{
    // The views learn their size only once shown; fit the photographs then.
    QTimer::singleShot(0, this, [this] { LayoutPanes(); });
}
