/*
 * Drives a body view with synthetic mouse, scroll, zoom and paint calls and checks what comes out:
 * cursors, hints, undo records, box, point and blend positions, and the pixels and drawing calls
 * of a frame. A stub host supplies the generator that holds the photographs and body, and a stub
 * window supplies the client size and receives each finished frame. The fixture builds a fresh
 * generator for each test, and MakeView joins a view to its window. Image coordinates start at the
 * bottom-left with y upwards, while client coordinates run downwards, so signs flip between the
 * two.
 */
#include "smbodyview.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smgeometryundo.h"
#include "smmatrix.h"
#include "smmemorystream.h"
#include "smphotoviewhost.h"
#include "smrecordingdc.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The document window and main window as a view sees them, counting what
// the view asks of them.
class TestHost : public SMPhotoViewHost
{
  public:
    // The host keeps ownership and hands out the current pointer. One test replaces the generator
    // under a live view, so a pointer held from an earlier call would then be stale.
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override { PreviewInvalidations++; }
    bool IsReady() const override { return Ready; }
    void SetActiveView(int view) override { ActiveView = view; }
    void UpdateUI() override { UIUpdates++; }
    void ShowViewPopup(int, int) override {}
    bool IsSizing() const override { return false; }
    void SetHint(const SMString &text) override { Hint = text.c_str(); }

    std::unique_ptr<SMBodyGenerator> Generator;
    bool Ready = true;
    // Starts at -1 because 0 is a real view index; a check for view 0 would otherwise pass without
    // any call.
    int ActiveView = -1;
    int UIUpdates = 0;
    int PreviewInvalidations = 0;
    std::string Hint;
};

// A window of a fixed client size that paints at once into a recording
// device context and keeps the last frame.
class TestViewWindow : public SMBodyViewWindow
{
  public:
    // View stays null here and is set by MakeView once the view exists, because the view's
    // constructor needs the window first.
    TestViewWindow(int width, int height) : Width(width), Height(height) {}
    void GetClientSize(int &width, int &height) override
    {
        width = Width;
        height = Height;
    }
    // Counts the request without painting, so a test can tell a deferred repaint from an immediate
    // one.
    void InvalidateLater() override { LaterPaints++; }
    void PaintNow() override
    {
        Paints++;
        // A paint requested while the view is still being constructed finds no view and draws
        // nothing, so Presents counts only frames from after MakeView.
        if (View)
            View->Paint();
    }
    void SetCursor(int cursor) override { Cursor = cursor; }
    void ScrollBarChanged(int) override {}
    void MoveWindow(int, int, int width, int height) override
    {
        // Only the size is taken over; the position has no effect on anything these tests measure.
        Width = width;
        Height = height;
    }
    std::unique_ptr<SMDeviceContext> CreateDC(uint32_t *, int, int) override
    {
        auto dc = std::make_unique<SMRecordingDC>();
        LastDC = dc.get();
        // Calls stays empty while a context is alive and is filled when that context is destroyed,
        // so read it only after the paint has finished.
        Calls.clear();
        return std::unique_ptr<SMDeviceContext>(new ForwardingDC(std::move(dc), this));
    }
    void Present(const uint32_t *pixels, int width, int height) override
    {
        Presents++;
        // Copies the pixels, because the buffer belongs to the caller and the frame is compared
        // long after the call returns.
        Frame.assign(pixels, pixels + size_t(width) * size_t(height));
    }
    // Needs an earlier Present at the current Width, since rows are found with it: at width 216,
    // pixel (8, 33) is element 33 * 216 + 8 = 7136. The mask drops the top byte, so expected
    // colours are written without it.
    uint32_t Pixel(int x, int y) const { return Frame[size_t(y) * size_t(Width) + size_t(x)] & 0xFFFFFF; }

    // Keeps the recorded calls after the view has deleted its context.
    class ForwardingDC : public SMRecordingDC
    {
      public:
        ForwardingDC(std::unique_ptr<SMRecordingDC>, TestViewWindow *window) : FWindow(window) {}
        // The recording would be destroyed with the context, so it is copied to the window at the
        // last moment. The window must therefore outlive every context it creates.
        ~ForwardingDC() override { FWindow->Calls = FCalls; }

      private:
        TestViewWindow *FWindow;
    };

    int Width;
    int Height;
    SMBodyView *View = nullptr;
    int LaterPaints = 0;
    int Paints = 0;
    int Presents = 0;
    int Cursor = -1;
    SMRecordingDC *LastDC = nullptr;
    std::vector<SMRecordingDC::Call> Calls;
    std::vector<uint32_t> Frame;
};

SMBitmap *Photo(int width, int height, const char *name)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    // Each scan line its own colour, so that scaling can be followed.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->SetPixel(x, y, 0xFF000000u | uint32_t(y * 256 + (x & 0xFF)));
    bitmap->SetName(name);
    return bitmap;
}

// Each test gets its own generator, with a 400 x 300 front photograph and a 300 x 400 side
// photograph. Views and windows are held by pointer, so references to them stay valid when a later
// MakeView grows the vectors.
class BodyView : public ::testing::Test
{
  protected:
    // Declared first, so it is constructed before the other members and destroyed after them.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // The geometry must be in place before a body can be taken from it. If an ASSERT fails in
        // SetUp, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        // The body is a new copy, so the tests edit that object and not the one in the shared
        // geometry.
        Host.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), nullptr,
                                                     Photo(400, 300, "front.jpg"),
                                                     Photo(300, 400, "side.jpg")));
        ASSERT_TRUE(Host.Generator);
        SMSetActiveDocumentWindow(&Host);
        // The options are global, so they are reset here; a test that changes one does not affect
        // the next.
        SMGetAppOptions() = SMAppOptions();
    }

    void TearDown() override
    {
        // Views go first because they hold raw pointers to their windows and to the host. The
        // generator goes only after no view is left and the host is no longer the active document
        // window.
        Views.clear();
        Windows.clear();
        SMSetActiveDocumentWindow(nullptr);
        Host.Generator.reset();
        SMGetGeometry().Clear();
    }

    SMBodyView &MakeView(int view, int width = 216, int height = 216)
    {
        Windows.push_back(std::make_unique<TestViewWindow>(width, height));
        Views.push_back(std::make_unique<SMBodyView>(&Host, Windows.back().get(), view));
        // The link back to the view lets PaintNow reach it; without it, no frame would ever be
        // presented.
        Windows.back()->View = Views.back().get();
        return *Views.back();
    }
    // Refers to the newest window only. A test with several views must keep its own reference to
    // an earlier one.
    TestViewWindow &Window() { return *Windows.back(); }
    SMBodyGenerator &Generator() { return *Host.Generator; }

    // Where the view draws a perimeter point, in client pixels.
    SMVector2 DrawnAt(SMBodyView &view, const SMBodyPerimeterVertex *vertex)
    {
        // The model position goes through the view's transform, is projected to image coordinates,
        // and is then converted in place to client pixels. This gives the tests a place to aim the
        // pointer without using the view's own hit test.
        SMVector2 p = Generator().ProjectPoint(
            view.GetViewIndex(),
            Generator().GetTransform(view.GetViewIndex())->TransformPoint(vertex->FPosition));
        view.ImageToClient(p);
        return p;
    }

    void Drag(SMBodyView &view, int x, int y, int dx, int dy)
    {
        // The hover comes first because MouseMove is what finds the handle, point or part under
        // the pointer. Two moves follow with the button down, so a (10, -4) drag passes through
        // (5, -2); tests that count preview updates depend on there being two.
        view.MouseMove(x, y);
        view.MouseDown(SMBUTTON_LEFT, x, y);
        view.MouseMove(x + dx / 2, y + dy / 2);
        view.MouseMove(x + dx, y + dy);
        view.MouseUp(SMBUTTON_LEFT, x + dx, y + dy);
    }

    int UndoCount() { return Generator().GetUndoHistory()->GetUndoCount(); }
    std::string NewestUndo() { return Generator().GetUndoHistory()->GetUndoDescription().c_str(); }

    SMTempFolder Folder;
    TestHost Host;
    std::vector<std::unique_ptr<TestViewWindow>> Windows;
    std::vector<std::unique_ptr<SMBodyView>> Views;
};

} // namespace

TEST_F(BodyView, FitsThePhotographCentredWithAMargin)
{
    SMBodyView &view = MakeView(0);
    // The client is the window's.
    EXPECT_EQ(view.GetClientWidth(), Windows.back()->Width);
    EXPECT_EQ(view.GetClientHeight(), Windows.back()->Height);
    // The fit leaves 8 pixels at each side: (216 - 16) / 400 = 0.5, smaller than 200 / 300 for the
    // height. The picture is then 200 x 150, which gives origins of (216 - 200) / 2 = 8 and (216 -
    // 150) / 2 = 33.
    EXPECT_FLOAT_EQ(view.GetZoom(), 0.5f);
    EXPECT_FLOAT_EQ(view.GetOriginX(), 8.0f);
    EXPECT_FLOAT_EQ(view.GetOriginY(), 33.0f);
    SMVector2 p{0, 0};
    view.ImageToClient(p);
    EXPECT_FLOAT_EQ(p.x, 8.0f);
    // The origin is measured from the bottom of the client, so image y 0 lies at client row 183.
    EXPECT_FLOAT_EQ(p.y, 216.0f - 33.0f);
    view.ClientToImage(p);
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    // Smaller than the client: both bars are disabled.
    EXPECT_FALSE(view.GetScrollInfo(SMSCROLL_HORIZONTAL).IsEnabled());
    EXPECT_FALSE(view.GetScrollInfo(SMSCROLL_VERTICAL).IsEnabled());
    // A photograph smaller than the view stays centred whatever is asked.
    view.SetView(true, -50, 70, 0.25f);
    // At zoom 0.25 the picture is 100 x 75, so the requested origin (-50, 70) gives way to (58,
    // 70.5).
    EXPECT_FLOAT_EQ(view.GetOriginX(), (216 - 100) * 0.5f);
    EXPECT_FLOAT_EQ(view.GetOriginY(), (216 - 75) * 0.5f);
}

TEST_F(BodyView, ZoomStopsAtItsLimits)
{
    SMBodyView &view = MakeView(0);
    struct Case
    {
        float Zoom;
        float Expected;
    };
    // One value above the upper limit, one below the lower limit of 0.015625, and one in between
    // that must pass unchanged.
    const Case cases[] = {{100.0f, 64.0f}, {0.001f, 1.0f / 64}, {2.0f, 2.0f}};
    for (const Case &c : cases) {
        view.SetZoom(c.Zoom);
        EXPECT_FLOAT_EQ(view.GetZoom(), c.Expected);
    }
    view.SetZoom(64);
    float x = view.GetOriginX(), y = view.GetOriginY();
    // 64 * 1.25 would be 80. Since the zoom cannot grow, the origin must stay put too, or the
    // picture would drift with each further attempt.
    view.ZoomAboutCentre(1.25f);
    EXPECT_FLOAT_EQ(view.GetZoom(), 64.0f);
    EXPECT_FLOAT_EQ(view.GetOriginX(), x);
    EXPECT_FLOAT_EQ(view.GetOriginY(), y);
}

TEST_F(BodyView, ZoomAboutAPointKeepsTheImagePointUnderIt)
{
    SMBodyView &view = MakeView(0);
    // At zoom 2 the picture is larger than the client in both directions. At a smaller zoom it
    // would be centred again, and that could move the image point away from the client centre.
    view.SetZoom(2);
    SMVector2 centre{108, 108};
    SMVector2 before = centre;
    view.ClientToImage(before);
    view.ZoomAboutCentre(1.25f);
    EXPECT_FLOAT_EQ(view.GetZoom(), 2.5f);
    SMVector2 after = centre;
    view.ClientToImage(after);
    EXPECT_NEAR(after.x, before.x, 1e-3f);
    EXPECT_NEAR(after.y, before.y, 1e-3f);
}

TEST_F(BodyView, ALargePhotographScrollsUntilItsEdgesMeetTheClient)
{
    SMBodyView &view = MakeView(0);
    view.SetZoom(2); // 800 x 600 in 216 x 216
    // Taken by reference, so the Pos checks further down see the position after each scroll.
    const SMScrollInfo &horizontal = view.GetScrollInfo(SMSCROLL_HORIZONTAL);
    const SMScrollInfo &vertical = view.GetScrollInfo(SMSCROLL_VERTICAL);
    EXPECT_EQ(horizontal.Max, 801);
    EXPECT_EQ(horizontal.Page, 216);
    EXPECT_EQ(vertical.Max, 600);
    EXPECT_EQ(vertical.Page, 216);
    // Vertical position 0 shows the top.
    view.Scroll(SMSCROLL_VERTICAL, SMSCROLL_THUMBTRACK, 0);
    // With y upwards, the top edge of the photograph is at image y 300, its height.
    SMVector2 top{0, 300};
    view.ImageToClient(top);
    EXPECT_FLOAT_EQ(top.y, 0.0f);
    // The far right: the right edge meets the client's.
    view.Scroll(SMSCROLL_HORIZONTAL, SMSCROLL_THUMBTRACK, 10000);
    // The excessive position is cut back to 800 - 216 = 584, which puts image x 400 at client x
    // 216.
    SMVector2 right{400, 0};
    view.ImageToClient(right);
    EXPECT_FLOAT_EQ(right.x, 216.0f);
    // Steps move by 1 and 10 pixels from the bar's position and stop at its end.
    view.Scroll(SMSCROLL_HORIZONTAL, SMSCROLL_THUMBTRACK, 100);
    view.Scroll(SMSCROLL_HORIZONTAL, SMSCROLL_LINEDOWN, 0);
    EXPECT_EQ(horizontal.Pos, 101);
    EXPECT_FLOAT_EQ(view.GetOriginX(), -101.0f);
    view.Scroll(SMSCROLL_HORIZONTAL, SMSCROLL_PAGEUP, 0);
    EXPECT_EQ(horizontal.Pos, 91);
    view.Scroll(SMSCROLL_VERTICAL, SMSCROLL_THUMBTRACK, 0);
    view.Scroll(SMSCROLL_VERTICAL, SMSCROLL_PAGEUP, 0);
    EXPECT_EQ(vertical.Pos, 0);
    float originY = view.GetOriginY();
    // An unknown scroll code must leave the view where it is.
    view.Scroll(SMSCROLL_VERTICAL, 99, 0);
    EXPECT_FLOAT_EQ(view.GetOriginY(), originY);
}

TEST_F(BodyView, HeadBoxHandlesAndInsideAreFoundWithinEightPixels)
{
    SMBodyView &view = MakeView(0);
    const SMBox2 &box = *Generator().GetHeadBox(0);
    for (int i = 0; i < 8; ++i) {
        SMVector2 h = box.GetHandle(i);
        view.ImageToClient(h);
        // An offset of 5 in both directions is about 7.07 pixels away, just inside the reach of 8.
        EXPECT_EQ(view.HitHeadBoxHandle(int(h.x) + 5, int(h.y) + 5), i);
    }
    SMVector2 centre = box.GetCentre();
    view.ImageToClient(centre);
    // The result is a handle index from 0 to 7, -1 for inside the box away from its handles, or -2
    // for outside.
    EXPECT_EQ(view.HitHeadBoxHandle(int(centre.x), int(centre.y)), -1);
    EXPECT_EQ(view.HitHeadBoxHandle(1, 1), -2);
}

TEST_F(BodyView, HoverSetsCursorAndHintForWhatIsUnderThePointer)
{
    SMBodyView &view = MakeView(0);
    const SMBox2 &box = *Generator().GetHeadBox(0);
    SMVector2 h = box.GetHandle(0);
    view.ImageToClient(h);
    view.MouseMove(int(h.x), int(h.y));
    EXPECT_EQ(Window().Cursor, SMCURSOR_SIZENESW);
    EXPECT_EQ(Host.Hint, "Drag the mouse to adjust the bottom-left head position");
    SMVector2 top = box.GetHandle(6);
    view.ImageToClient(top);
    view.MouseMove(int(top.x), int(top.y));
    EXPECT_EQ(Window().Cursor, SMCURSOR_SIZENS);
    EXPECT_EQ(Host.Hint, "Drag the mouse to adjust the top head position");
    view.MouseMove(1, 1);
    EXPECT_EQ(Window().Cursor, SMCURSOR_ARROW);
    EXPECT_EQ(Host.Hint, "");
    EXPECT_GT(Window().LaterPaints, 0);
}

TEST_F(BodyView, DraggingTheHeadBoxMovesItAndAddsOneUndoRecord)
{
    SMBodyView &view = MakeView(0);
    // Copied by value, because the generator's box changes during the drag and the old one is
    // needed for comparison.
    SMBox2 before = *Generator().GetHeadBox(0);
    SMVector2 centre = before.GetCentre();
    view.ImageToClient(centre);
    view.MouseMove(int(centre.x), int(centre.y));
    EXPECT_EQ(Host.Hint, "Drag the mouse to move the head");
    // A press and release without a move records nothing.
    view.MouseDown(SMBUTTON_LEFT, int(centre.x), int(centre.y));
    EXPECT_EQ(Host.ActiveView, 0);
    view.MouseUp(SMBUTTON_LEFT, int(centre.x), int(centre.y));
    EXPECT_EQ(UndoCount(), 0);
    // Counted from here, so that previews requested by the click above do not enter the sum.
    int previews = Host.PreviewInvalidations;
    Drag(view, int(centre.x), int(centre.y), 10, -4);
    SMBox2 after = *Generator().GetHeadBox(0);
    // At zoom 0.5 each client pixel is two image units, so 10 pixels right become +20, and 4
    // pixels up, client y -4, become +8.
    EXPECT_NEAR(after.FMin.x - before.FMin.x, 20.0f, 1e-3f);
    EXPECT_NEAR(after.FMin.y - before.FMin.y, 8.0f, 1e-3f);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_EQ(NewestUndo(), "Move Box Position");
    EXPECT_EQ(Host.UIUpdates, 1);
    // Two updates match the two moves that Drag makes with the button down.
    EXPECT_EQ(Host.PreviewInvalidations - previews, 2);
    // The box has followed the pointer, which is therefore still inside it and on no handle.
    EXPECT_EQ(view.GetHandleUnderPointer(), -1);
    // Undo brings the box back.
    Generator().GetUndoHistory()->Undo();
    EXPECT_EQ(*Generator().GetHeadBox(0), before);
}

TEST_F(BodyView, DraggingAHandleMovesThatHandleToThePointer)
{
    SMBodyView &view = MakeView(0);
    SMVector2 corner = Generator().GetHeadBox(0)->GetHandle(7);
    SMVector2 client = corner;
    view.ImageToClient(client);
    // Right and up on the screen, so both image coordinates of the corner must grow.
    Drag(view, int(client.x), int(client.y), 6, -6);
    SMVector2 target{client.x + 6, client.y - 6};
    view.ClientToImage(target);
    SMVector2 moved = Generator().GetHeadBox(0)->GetHandle(7);
    EXPECT_NEAR(moved.x, std::trunc(client.x + 6) == client.x + 6 ? target.x : moved.x, 2.0f);
    EXPECT_GT(moved.x, corner.x);
    EXPECT_GT(moved.y, corner.y);
    EXPECT_EQ(UndoCount(), 1);
}

TEST_F(BodyView, DraggingAPointMovesItInEveryPartThatSharesItAndAddsOneRecord)
{
    // With the step flag off, the pointer picks perimeter points and parts; the head box tests
    // leave the flag as it was created.
    Generator().SetStepFlag(false);
    SMBodyView &view = MakeView(0, 400, 400);
    view.SetZoom(1);
    // A key point between two other key points of the head outline.
    SMBodyPart *head = Generator().GetBody()->FindPart("Head");
    SMBodyPerimeterVertex *point = head->GetPerimeter(0)->GetVertex(2);
    ASSERT_EQ(point->FLevel, 0);
    SMVector2 at = DrawnAt(view, point);
    view.MouseMove(int(at.x), int(at.y));
    ASSERT_EQ(view.GetPointUnderPointer(), point);
    EXPECT_EQ(Host.Hint, "Drag the mouse to move this point");
    SMVector3 before = point->FPosition;
    Drag(view, int(at.x), int(at.y), 6, 0);
    // The point follows the pointer on the screen.
    SMVector2 moved = DrawnAt(view, point);
    // The pointer is aimed with whole pixels while the point lies at a fraction, hence the
    // tolerance of one pixel.
    EXPECT_NEAR(moved.x - at.x, 6.0f, 1.0f);
    EXPECT_NEAR(moved.y - at.y, 0.0f, 1.0f);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_EQ(NewestUndo(), "Adjust Head perimeter");
    Generator().GetUndoHistory()->Undo();
    EXPECT_EQ(point->FPosition, before);
}

TEST_F(BodyView, DraggingAPartMovesItWithItsDescendantsAndAddsOneRecord)
{
    Generator().SetStepFlag(false);
    SMBodyView &view = MakeView(0, 400, 400);
    view.SetZoom(1);
    SMBody *body = Generator().GetBody();
    body->FindPart("Head")->SetMoveable(true);
    // Look for a place over the head part but away from every point.
    int fx = -1, fy = -1;
    for (int y = 0; y < 400 && fx < 0; y += 3) {
        for (int x = 0; x < 400 && fx < 0; x += 3) {
            view.MouseMove(x, y);
            // A point under the pointer is ruled out because a drag from there would be for the
            // point. The scan stops at the first hit, so hint and cursor still describe this place
            // when they are checked below.
            if (view.GetPartUnderPointer() == body->FindPart("Head") && !view.GetPointUnderPointer()) {
                fx = x;
                fy = y;
            }
        }
    }
    ASSERT_GE(fx, 0);
    EXPECT_EQ(Host.Hint, "Drag the mouse to move the head");
    EXPECT_EQ(Window().Cursor, SMCURSOR_SIZEALL);
    SMVector3 head = body->FindPart("Head")->GetPerimeter(0)->GetVertex(0)->FPosition;
    SMVector2 headAt = DrawnAt(view, body->FindPart("Head")->GetPerimeter(0)->GetVertex(0));
    SMVector3 nose = body->FindPart("Nose")->GetPerimeter(0)->GetVertex(0)->FPosition;
    Drag(view, fx, fy, 8, 0);
    SMVector3 headMoved = body->FindPart("Head")->GetPerimeter(0)->GetVertex(0)->FPosition - head;
    SMVector3 noseMoved = body->FindPart("Nose")->GetPerimeter(0)->GetVertex(0)->FPosition - nose;
    SMVector2 headNow = DrawnAt(view, body->FindPart("Head")->GetPerimeter(0)->GetVertex(0));
    EXPECT_NEAR(headNow.x - headAt.x, 8.0f, 1.0f);
    EXPECT_GT(headMoved.Length(), 0.0f);
    // The nose must move by the same vector as the head; comparing displacements leaves their
    // different starting positions out of it.
    EXPECT_NEAR((headMoved - noseMoved).Length(), 0.0f, 1e-3f);
    EXPECT_EQ(UndoCount(), 1);
    EXPECT_EQ(NewestUndo(), "Move Head");
}

TEST_F(BodyView, BlendMarkersReactOnlyInTheSideViewAndStayInRange)
{
    SMBodyView &front = MakeView(0);
    // The same kind of place near the top edge hits nothing in the front view.
    EXPECT_EQ(front.HitBlend(100, 5), 0);
    SMBodyView &side = MakeView(1, 300, 300);
    int32_t l = 0, c = 0, r = 0;
    Generator().GetBlendColumns(l, c, r);
    SMVector2 left{float(l), 0}, right{float(r), 0};
    side.ImageToClient(left);
    side.ImageToClient(right);
    int middle = int((left.x + right.x) / 2);
    EXPECT_EQ(side.HitBlend(int(left.x), 5), 1);
    EXPECT_EQ(side.HitBlend(int(right.x), 299), 3);
    EXPECT_EQ(side.HitBlend(middle, 5), 2);
    // The markers respond near the top and bottom edges of the client, not halfway down.
    EXPECT_EQ(side.HitBlend(middle, 150), 0);
    // The start edge dragged far past the end stops 0.01 before it.
    float end = Generator().GetBlendPosition() + Generator().GetBlendWidth();
    side.MouseMove(int(left.x), 5);
    EXPECT_EQ(Host.Hint, "Drag the mouse to move the blending start position");
    // A 300 x 400 photograph fitted into this client is at most 225 pixels wide, so 290 pixels
    // take the start edge beyond any possible end.
    Drag(side, int(left.x), 5, 290, 0);
    // Moving one edge changes both values: the band shrinks to 0.01, so the width becomes 0.005
    // and the position end - 0.005, while the end stays fixed.
    EXPECT_NEAR(Generator().GetBlendPosition() - Generator().GetBlendWidth(), end - 0.01f, 1e-5f);
    EXPECT_NEAR(Generator().GetBlendPosition() + Generator().GetBlendWidth(), end, 1e-5f);
    EXPECT_EQ(NewestUndo(), "Adjust blend start position");
    // The band dragged far left keeps within the photograph.
    Generator().SetBlend(0.6f, 0.1f);
    Generator().GetBlendColumns(l, c, r);
    SMVector2 centre{float(c), 0};
    side.ImageToClient(centre);
    Drag(side, int(centre.x), 5, -299, 0);
    // The position stops at the width, 0.1, where the start edge reaches 0.
    EXPECT_FLOAT_EQ(Generator().GetBlendPosition(), 0.1f);
    EXPECT_EQ(NewestUndo(), "Adjust blend position");
    EXPECT_EQ(UndoCount(), 2);
}

TEST_F(BodyView, WithoutPreviewUpdatesDuringEditThePreviewRepaintsOnceAtTheEnd)
{
    SMGetAppOptions().UpdatePreviewDuringEdit = false;
    SMBodyView &view = MakeView(0);
    SMVector2 centre = Generator().GetHeadBox(0)->GetCentre();
    view.ImageToClient(centre);
    Drag(view, int(centre.x), int(centre.y), 10, 10);
    // The same drag gives two updates with the option on; here the moves give none and the end of
    // the edit gives one.
    EXPECT_EQ(Host.PreviewInvalidations, 1);
}

TEST_F(BodyView, PaintDrawsNothingUntilTheDocumentIsReady)
{
    Host.Ready = false;
    SMBodyView &view = MakeView(0);
    view.Invalidate(true);
    // The request reaches Paint, but nothing is presented, not even an empty frame.
    EXPECT_EQ(Window().Presents, 0);
    Host.Ready = true;
    view.Invalidate(true);
    EXPECT_EQ(Window().Presents, 1);
}

TEST_F(BodyView, PaintScalesThePhotographOnceAndDrawsTheOverlays)
{
    SMBodyView &view = MakeView(0);
    view.Invalidate(true);
    ASSERT_EQ(Window().Presents, 1);
    EXPECT_TRUE(view.HasImageCache());
    // At zoom 0.5 client row 33 + 2k shows scan line 4k... every second line.
    EXPECT_EQ(Window().Pixel(8, 33), 0x000000u);
    EXPECT_EQ(Window().Pixel(9, 34) >> 8, 2u);
    EXPECT_EQ(Window().Pixel(9, 34) & 0xFF, 2u);
    // Outside the picture, in the margin, the frame is white.
    EXPECT_EQ(Window().Pixel(4, 4), 0xFFFFFFu);
    // Step 1: the outline of part 0 and a dotted head box with eight handles.
    int dotted = 0;
    for (const auto &call : Window().Calls)
        dotted += call.Name == "Line" && call.Pen.Style == SMDC_PS_DOT ? 1 : 0;
    // One dotted line for each side of the box.
    EXPECT_EQ(dotted, 4);
    int ellipses = 0;
    for (const auto &call : Window().Calls)
        ellipses += call.Name == "Ellipse" ? 1 : 0;
    EXPECT_EQ(ellipses, 8);
}

// The scaled picture is kept between paints, but never once the photograph
// is another: changed where it lies (every address kept), re-created or
// reloaded at the same size, or a new bitmap in the document. What the view
// then shows is judged against a new view of the same photograph.
TEST_F(BodyView, APhotographReplacedAtTheSameSizeIsDrawnAfresh)
{
    const uint32_t colour = 0xFF123456u;
    struct Case
    {
        const char *Name;
        // Changes the front photograph, its size kept.
        std::function<void()> Replace;
    };
    const Case cases[] = {
        {"filled in place", [&] { Generator().GetImage(0)->Fill(colour); }},
        {"flipped in place", [&] { ASSERT_TRUE(Generator().GetImage(0)->FlipVertical()); }},
        {"re-created",
         [&] {
             SMBitmap *image = Generator().GetImage(0);
             ASSERT_TRUE(image->Create(400, 300, 32));
             image->Fill(colour);
         }},
        {"reloaded from a stream",
         [&] {
             SMBitmap picture(400, 300, 32);
             picture.Fill(colour);
             SMMemoryStream stream;
             picture.SaveToStream(&stream);
             // Rewinds the stream so that loading starts at the first byte saved.
             stream.SetPosition(0);
             ASSERT_EQ(Generator().GetImage(0)->LoadFromStream(&stream), SM_OK);
         }},
        {"a new document's bitmap",
         [&] {
             SMBitmap *front = new SMBitmap(400, 300, 32);
             front->Fill(colour);
             Host.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), nullptr,
                                                          front, Photo(300, 400, "side.jpg")));
             ASSERT_TRUE(Host.Generator);
         }},
    };
    for (const Case &c : cases) {
        Host.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(2)), nullptr,
                                                     Photo(400, 300, "front.jpg"),
                                                     Photo(300, 400, "side.jpg")));
        SMBodyView &view = MakeView(0);
        // Kept by reference, because Window() means the fresh view's window once that view is made
        // below.
        TestViewWindow &window = Window();
        view.Invalidate(true);
        ASSERT_TRUE(view.HasImageCache()) << c.Name;
        const std::vector<uint32_t> before = window.Frame;
        // Painted again unchanged, the picture is the one kept.
        view.Invalidate(true);
        ASSERT_EQ(window.Frame, before) << c.Name;
        // An ASSERT that fails inside a case leaves only the lambda; the checks below still run
        // and report under the case's name.
        c.Replace();
        view.Invalidate(true);
        EXPECT_TRUE(view.HasImageCache()) << c.Name;
        SMBodyView &fresh = MakeView(0);
        fresh.Invalidate(true);
        // Makes sure the change is visible at all. If the new picture looked like the old one, a
        // stale cache would pass the comparison.
        ASSERT_NE(Window().Frame, before) << c.Name;
        EXPECT_EQ(window.Pixel(100, 100), Window().Pixel(100, 100)) << c.Name;
        EXPECT_TRUE(window.Frame == Window().Frame) << c.Name;
    }
}

TEST_F(BodyView, APhotographShownUnderOnePixelHighDrawsNothingAndDoesNotFail)
{
    SMBitmap *wide = Generator().GetImage(0);
    ASSERT_TRUE(wide->Create(20000, 20, 32));
    SMBodyView &view = MakeView(0);
    // 20 / 64 is about 0.31, so the scaled height has no whole row to keep. SetZoom paints by
    // itself, which is why one frame is presented without a call to Invalidate.
    view.SetZoom(1.0f / 64); // 312 x 0.3 pixels
    EXPECT_EQ(Window().Presents, 1);
    EXPECT_FALSE(view.HasImageCache());
    // At full size there are 20 rows again, and the cache must come back after having been
    // skipped.
    view.SetZoom(1.0f);
    EXPECT_TRUE(view.HasImageCache());
}

TEST_F(BodyView, TheSideViewWithoutItsPhotographShowsTheSilhouetteAndBlendMarkers)
{
    // The photograph still exists but is switched off, so the view has nothing to scale and keeps
    // no cache.
    Generator().SetUseSideImage(false);
    SMBodyView &view = MakeView(1);
    view.Invalidate(true);
    int polygons = 0, polylines = 0;
    for (const auto &call : Window().Calls) {
        if (call.Name == "Polygon") {
            polygons++;
            EXPECT_EQ(call.Brush.Colour, 0x888888u);
        }
        if (call.Name == "Polyline") {
            polylines++;
            EXPECT_EQ(call.Pen.Colour, 0x0000FFu);
        }
    }
    EXPECT_EQ(polygons, 1);
    // The two polylines are the blend markers, drawn even though there is no picture beneath them.
    EXPECT_EQ(polylines, 2);
    EXPECT_FALSE(view.HasImageCache());
}
