// A window standing in for the shell's document window: the front and side
// photo views beside the 3-D preview, driven with real mouse events as a
// user would, under an X server (Xvfb in CI).

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smbodyviewwidget.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smimagehost.h"
#include "smmain.h"
#include "smmatrix.h"
#include "smphotoviewhost.h"
#include "smprogress.h"
#include "smqtapp.h"
#include "smrenderer.h"
#include "smrenderhost.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <QTest>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace {

class TestDocForm;
// The progress callback is a plain function without a context argument, so the window it reports
// to is kept here. While this is null, messages are dropped.
TestDocForm *ProgressTarget = nullptr;

// Hosts both photo views and owns the generator they edit. An edit comes back through
// InvalidatePreview, which queues a repaint of the preview, whose paint handler renders the
// generator. The widgets are Qt children, freed by the QWidget base after the destructor here has
// released the generator.
class TestDocForm : public QWidget, public SMPhotoViewHost
{
  public:
    // Renderer type 1 draws inside a GL widget, the others hand frames to
    // a plain one.
    explicit TestDocForm(int rendererType)
    {
        resize(960, 420);
        auto *column = new QVBoxLayout(this);
        auto *row = new QHBoxLayout;
        column->addLayout(row, 1);
        Status = new QLabel(this);
        column->addWidget(Status);
        // The handler is set before the generator exists, so it has to cope with having none.
        auto render = [this] {
            if (Generator)
                Generator->Render();
        };
        if (rendererType == 1) {
            auto *host = new SMRenderHostWidget(this);
            host->SetPaintHandler(render);
            GLHost = host;
            // Preview and PreviewWindow are the same object, seen as a widget and as a render
            // window. GLHost stays null for the other renderers, and that is how later code knows
            // whether a context must be made current.
            Preview = host;
            PreviewWindow = host;
        } else {
            auto *host = new SMImageHostWidget(this);
            host->SetPaintHandler(render);
            Preview = host;
            PreviewWindow = host;
        }
        // The generator is made with the preview as its window; the views
        // need it first.
        SMBitmap *front = new SMBitmap;
        SMBitmap *side = new SMBitmap;
        const std::string folder = std::string(SM_TEST_SOURCE_DIR) + "/data/";
        // Only recorded here, because gtest's fatal assertions cannot be used in a constructor;
        // Open checks it.
        Loaded = front->LoadFromFile((folder + "example_front.jpg").c_str()) == SM_OK &&
                 side->LoadFromFile((folder + "example_side.jpg").c_str()) == SM_OK;
        front->SetBitsPerPixel(32);
        side->SetBitsPerPixel(32);
        Generator.reset(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
        Front = new SMBodyViewWidget(this, 0, this);
        Side = new SMBodyViewWidget(this, 1, this);
        row->addWidget(Front, 1);
        row->addWidget(Side, 1);
        row->addWidget(Preview, 1);
        // Set last, so IsReady stays false while some of the views or the generator are still
        // null.
        Ready = true;
    }
    // Any GL objects that go with the generator can be freed only while the widget's context is
    // current. The child widgets are deleted later, by the QWidget base, so GLHost is still alive
    // here.
    ~TestDocForm() override
    {
        Ready = false;
        if (GLHost)
            GLHost->makeCurrent();
        Generator.reset();
        if (GLHost)
            GLHost->doneCurrent();
    }

    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override
    {
        Front->GetView()->Invalidate(true);
        Side->GetView()->Invalidate(true);
    }
    void InvalidatePreview() override
    {
        // update() only queues a paint, so a test must let events run before it looks at the
        // preview. The count shows that a request came.
        PreviewRequests++;
        Preview->update();
    }
    bool IsReady() const override { return Ready; }
    void SetActiveView(int view) override { ActiveView = view; }
    void UpdateUI() override { UIUpdates++; }
    void ShowViewPopup(int, int) override {}
    bool IsSizing() const override { return false; }
    void SetHint(const SMString &text) override { Status->setText(text.c_str()); }

    static void OnProgress(const char *message, int)
    {
        if (ProgressTarget && message) {
            ProgressTarget->Messages.push_back(message);
            if (ProgressTarget->Status)
                ProgressTarget->Status->setText(message);
        }
    }

    std::unique_ptr<SMBodyGenerator> Generator;
    SMBodyViewWidget *Front = nullptr;
    SMBodyViewWidget *Side = nullptr;
    QWidget *Preview = nullptr;
    SMRenderWindow *PreviewWindow = nullptr;
    SMRenderHostWidget *GLHost = nullptr;
    QLabel *Status = nullptr;
    bool Ready = false;
    bool Loaded = false;
    int ActiveView = -1;
    int UIUpdates = 0;
    int PreviewRequests = 0;
    std::vector<std::string> Messages;
};

void Send(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    // Runs the repaints the event has queued, so the frames are current on return.
    QApplication::processEvents();
}

// Hovers over the point, then drags from it by the offset in steps.
void Drag(QWidget *viewport, QPoint from, QPoint by)
{
    Send(viewport, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    Send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Multiplying before dividing keeps the last step exact: for (-25, 20) the first move is
    // offset by (-6, 5) and the fourth by the whole (-25, 20). The release comes at that same
    // point, so it adds no movement.
    for (int i = 1; i <= 4; ++i)
        Send(viewport, QEvent::MouseMove, from + by * i / 4, Qt::NoButton, Qt::LeftButton);
    Send(viewport, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
}

void Save(QWidget *widget, const char *name)
{
    widget->grab().save(QString(SM_TEST_OUTPUT_DIR) + "/" + name);
}

class DocumentWindow : public ::testing::TestWithParam<int>
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, so
        // that has to cope with Form being null.
        if (!SMHaveDisplay())
            GTEST_SKIP() << "needs an X server";
        SMTestApplication();
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        std::string data = SMGetProgramRelativeFileName("Data/", "0.dat").ToString().c_str();
        ASSERT_EQ(SMGetGeometry().LoadFromFile(data.c_str()), SM_OK);
        // Starts from default options, so that a choice made by an earlier test does not carry
        // over, and picks the renderer before the window is made.
        SMGetAppOptions() = SMAppOptions();
        SMGetAppOptions().RendererType = GetParam();
        SMGlobalProgress.SetCallback(TestDocForm::OnProgress);
    }
    void TearDown() override
    {
        Form.reset();
        ProgressTarget = nullptr;
        SMGlobalProgress.SetCallback(nullptr);
        SMSetActiveDocumentWindow(nullptr);
        SMGetGeometry().Clear();
    }

    // Brings the window up in the order the renderer needs: progress target, exposure, current
    // context, SetWindow, then fitting and a first paint. A failed assertion returns only from
    // Open, so the caller wraps it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Open()
    {
        Form = std::make_unique<TestDocForm>(GetParam());
        ASSERT_TRUE(Form->Loaded);
        ASSERT_TRUE(Form->Generator);
        ProgressTarget = Form.get();
        SMSetActiveDocumentWindow(Form.get());
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // The renderer is made once the preview is on the screen (a GL
        // widget has its context only then).
        if (Form->GLHost)
            Form->GLHost->makeCurrent();
        Form->Generator->SetWindow(Form->PreviewWindow);
        if (Form->GLHost)
            Form->GLHost->doneCurrent();
        // Fitting depends on the view size, so it waits until the layout has been applied.
        Form->Front->GetView()->FitImage();
        Form->Side->GetView()->FitImage();
        Form->Preview->repaint();
        QApplication::processEvents();
    }

    QImage PreviewImage()
    {
        QApplication::processEvents();
        return Form->GLHost ? Form->GLHost->grabFramebuffer() : Form->Preview->grab().toImage();
    }

    int Undos() { return Form->Generator->GetUndoHistory()->GetUndoCount(); }

    std::unique_ptr<TestDocForm> Form;
};

bool Differ(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return true;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
    return false;
}

} // namespace

// The three drags build on each other: the undo count is expected to be 1, 2 and 3 without a
// reset, so the order of the steps matters. Each drag is compared with images taken just before
// it.
TEST_P(DocumentWindow, DraggingAHandleAPartAndAPointEditsViewAndPreviewWithOneUndoEach)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // "Initialising 3D" showed while the renderer was made.
    EXPECT_NE(std::find(Form->Messages.begin(), Form->Messages.end(), "Initialising 3D"),
              Form->Messages.end());
    ASSERT_NE(Form->Generator->GetRenderer(), nullptr);
    EXPECT_TRUE(Form->Generator->GetRenderer()->IsValid());
    const std::string type = std::to_string(GetParam());
    Save(Form.get(), ("docwindow_type" + type + "_start.png").c_str());
    SMBodyView *front = Form->Front->GetView();
    QWidget *viewport = Form->Front->viewport();

    // Step 1: a head box handle, the top-right one.
    SMVector2 handle = Form->Generator->GetHeadBox(0)->GetHandle(7);
    // Converts in place from image to client coordinates. handle is a local copy, so the head box
    // itself is untouched.
    front->ImageToClient(handle);
    QPoint at(int(handle.x), int(handle.y));
    Send(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(viewport->cursor().shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(Form->Status->text().toStdString(), "Drag the mouse to adjust the top-right head position");
    QImage viewBefore = Form->Front->GetFrame();
    QImage previewBefore = PreviewImage();
    int previewRequests = Form->PreviewRequests;
    Drag(viewport, at, QPoint(-25, 20));
    EXPECT_EQ(Undos(), 1);
    // One update for the whole drag, although it sent four moves.
    EXPECT_EQ(Form->UIUpdates, 1);
    EXPECT_EQ(Form->ActiveView, 0);
    EXPECT_GT(Form->PreviewRequests, previewRequests);
    EXPECT_TRUE(Differ(viewBefore, Form->Front->GetFrame()));
    QApplication::processEvents();
    EXPECT_TRUE(Differ(previewBefore, PreviewImage()));
    Save(Form.get(), ("docwindow_type" + type + "_handle.png").c_str());

    // Steps 2 and 3: the perimeters.
    Form->Generator->SetStepFlag(false);
    front->Invalidate(true);
    SMBody *body = Form->Generator->GetBody();
    // A point: the first key point of the first part that has one.
    SMBodyPerimeterVertex *point = nullptr;
    // Both loops also test point, so the search ends at the first match. FLevel 0 marks a key
    // point.
    for (int i = 0; i < body->GetPartCount() && !point; ++i) {
        SMBodyPerimeter *perimeter = body->GetPart(i)->GetPerimeter(0);
        for (int j = 0; j < perimeter->GetCount() && !point; ++j)
            if (perimeter->GetVertex(j)->FLevel == 0)
                point = perimeter->GetVertex(j);
    }
    ASSERT_NE(point, nullptr);
    // The stored position goes through the transform of view 0, then the projection to image
    // coordinates, then ImageToClient to reach window pixels.
    SMVector2 drawn =
        Form->Generator->ProjectPoint(0, Form->Generator->GetTransform(0)->TransformPoint(point->FPosition));
    front->ImageToClient(drawn);
    at = QPoint(int(drawn.x), int(drawn.y));
    Send(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    ASSERT_NE(front->GetPointUnderPointer(), nullptr);
    EXPECT_EQ(Form->Status->text().toStdString(), "Drag the mouse to move this point");
    EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor);
    viewBefore = Form->Front->GetFrame();
    previewBefore = PreviewImage();
    Drag(viewport, at, QPoint(6, 4));
    EXPECT_EQ(Undos(), 2);
    EXPECT_TRUE(Differ(viewBefore, Form->Front->GetFrame()));
    QApplication::processEvents();
    EXPECT_TRUE(Differ(previewBefore, PreviewImage()));
    Save(Form.get(), ("docwindow_type" + type + "_point.png").c_str());

    // A part: somewhere over a moveable part and away from its points.
    QPoint over(-1, -1);
    for (int y = 0; y < viewport->height() && over.x() < 0; y += 6) {
        for (int x = 0; x < viewport->width() && over.x() < 0; x += 6) {
            front->MouseMove(x, y);
            if (front->GetPartUnderPointer() && !front->GetPointUnderPointer())
                over = QPoint(x, y);
        }
    }
    ASSERT_GE(over.x(), 0);
    EXPECT_EQ(viewport->cursor().shape(), Qt::SizeAllCursor);
    std::string name = front->GetPartUnderPointer()->GetName().ToLower().c_str();
    EXPECT_EQ(Form->Status->text().toStdString(), "Drag the mouse to move the " + name);
    viewBefore = Form->Front->GetFrame();
    previewBefore = PreviewImage();
    Drag(viewport, over, QPoint(5, 3));
    EXPECT_EQ(Undos(), 3);
    EXPECT_TRUE(Differ(viewBefore, Form->Front->GetFrame()));
    QApplication::processEvents();
    EXPECT_TRUE(Differ(previewBefore, PreviewImage()));
    Save(Form.get(), ("docwindow_type" + type + "_part.png").c_str());
}

// Type 0 goes through the plain image host and type 1 through the GL widget.
INSTANTIATE_TEST_SUITE_P(RendererTypes, DocumentWindow, ::testing::Values(0, 1));
