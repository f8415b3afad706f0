#pragma once
// The editor of one photograph of a document: view 0 the front, view 1 the
// side photograph, shown at any zoom. The user fits the head to it with
// the mouse: in wizard step 1 the head box (a rectangle with eight
// handles), afterwards the perimeters of the document's perimeter set (a
// whole part or a single point), and in the side view the blend band.
// Every drag becomes one SMGeometryUndo record.
//
// This is the window-free part: coordinates, hit tests, drags, zoom and
// scrolling, and painting into a frame buffer. A window (SMBodyViewWindow)
// hosts it, hands it mouse and scroll events and shows what it paints.
//
// Image coordinates: photograph pixels, origin bottom-left, y up. Client
// coordinates: window pixels, origin top-left, y down.
//   client x = image x * zoom + origin x
//   client y = client height - (image y * zoom + origin y)
// The origin is where image point (0, 0) lies, measured from the client
// area's bottom-left corner; the zoom stays within 1/64 to 64.

#include "smdevicecontext.h"
#include "smstring.h"
#include "smvector.h"

#include <cstdint>
#include <memory>
#include <vector>

class SMBitmap;
class SMBodyGenerator;
class SMBodyPart;
class SMBodyPerimeter;
struct SMBodyPerimeterVertex;
class SMBox2;
class SMCanvas;
class SMGeometryUndo;
class SMPhotoViewHost;

// Cursors a view asks for.
inline constexpr int SMCURSOR_ARROW = 0;
inline constexpr int SMCURSOR_SIZEWE = 1;
inline constexpr int SMCURSOR_SIZEALL = 2;
inline constexpr int SMCURSOR_SIZENESW = 3;
inline constexpr int SMCURSOR_SIZENS = 4;
inline constexpr int SMCURSOR_SIZENWSE = 5;

inline constexpr int SMBUTTON_LEFT = 0;
inline constexpr int SMBUTTON_RIGHT = 1;

// Scroll bars and scroll requests.
inline constexpr int SMSCROLL_HORIZONTAL = 0;
inline constexpr int SMSCROLL_VERTICAL = 1;
inline constexpr int SMSCROLL_LINEUP = 0;
inline constexpr int SMSCROLL_LINEDOWN = 1;
inline constexpr int SMSCROLL_PAGEUP = 2;
inline constexpr int SMSCROLL_PAGEDOWN = 3;
inline constexpr int SMSCROLL_THUMBPOSITION = 4;
inline constexpr int SMSCROLL_THUMBTRACK = 5;

// A scroll bar: positions run from Min to Max - Page + 1; a bar with Max
// and Page 0 is disabled.
struct SMScrollInfo
{
    int Min = 0;
    int Max = 0;
    int Page = 0;
    int Pos = 0;
    bool IsEnabled() const { return Max > 0 || Page > 0; }
    // The position limited to the bar's range.
    int Limit(int position) const;
};

// The window a view lives in.
class SMBodyViewWindow
{
  public:
    virtual ~SMBodyViewWindow() = default;
    virtual void GetClientSize(int &width, int &height) = 0;
    // Asks for a paint later.
    virtual void InvalidateLater() = 0;
    // Paints at once: the window calls SMBodyView::Paint.
    virtual void PaintNow() = 0;
    virtual void SetCursor(int cursor) = 0;
    // The view changed a scroll bar (SMBodyView::GetScrollInfo).
    virtual void ScrollBarChanged(int bar) = 0;
    virtual void MoveWindow(int x, int y, int width, int height) = 0;
    // A device context that draws into the frame (0xAARRGGBB pixels, top
    // row first); null when there is none.
    virtual std::unique_ptr<SMDeviceContext> CreateDC(uint32_t *pixels, int width, int height) = 0;
    // Shows a finished frame.
    virtual void Present(const uint32_t *pixels, int width, int height) = 0;
};

class SMBodyView
{
  public:
    // Neither host nor window is owned. Fits the photograph.
    SMBodyView(SMPhotoViewHost *host, SMBodyViewWindow *window, int view);
    virtual ~SMBodyView();
    SMBodyView(const SMBodyView &) = delete;
    SMBodyView &operator=(const SMBodyView &) = delete;

    int GetViewIndex() const { return FView; }
    SMBodyGenerator *GetGenerator() const;
    // This view's photograph; null when there is none.
    SMBitmap *GetImage() const;

    // ---- Coordinates
    void ClientToImage(SMVector2 &p) const;
    void ImageToClient(SMVector2 &p) const;
    float GetOriginX() const { return FOriginX; }
    float GetOriginY() const { return FOriginY; }
    float GetZoom() const { return FZoom; }
    int GetClientWidth() const;
    int GetClientHeight() const;

    // ---- Editing
    void MouseDown(int button, int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(int button, int x, int y);
    // The pointer left the view: its hint goes, unless a drag is under way.
    void MouseLeave();
    // 0 none, 1 blend start edge, 2 band, 3 end edge; always 0 in the front view.
    int HitBlend(int x, int y) const;
    // 0..7 a head box handle, -1 inside the box, -2 outside.
    int HitHeadBoxHandle(int x, int y) const;
    void UpdateCursorAndHint(int x, int y);
    void SetHint(const char *text);

    bool IsDragging() const { return FDragging; }
    int GetHandleUnderPointer() const { return FHandle; }
    SMBodyPart *GetPartUnderPointer() const { return FPart; }
    SMBodyPerimeterVertex *GetPointUnderPointer() const { return FPoint; }

    // ---- Painting, zoom and scrolling
    void Invalidate(bool immediately);
    // Draws the view into a frame and presents it.
    void Paint();
    void SetView(bool updateScrollBars, float originX, float originY, float zoom);
    void FitBox(const SMBox2 &box, bool updateScrollBars);
    // The centre in client pixels from the bottom-left corner.
    void ZoomAbout(const SMVector2 &centre, float factor);
    void FitImage();
    void FitHeadBox();
    void SetZoom(float zoom);
    void ZoomAboutCentre(float factor);
    void SetBounds(int x, int y, int width, int height);
    void UpdateScrollBars();
    void ReleaseImageCache();
    bool HasImageCache() const { return !FCache.empty(); }
    const SMScrollInfo &GetScrollInfo(int bar) const { return FScroll[bar == SMSCROLL_VERTICAL ? 1 : 0]; }
    // A scroll bar request (SMSCROLL_LINEUP ..); position is the thumb's.
    void Scroll(int bar, int request, int position);

    static constexpr float SMBODYVIEW_ZOOM_MINIMUM = 0.015625f;
    static constexpr float SMBODYVIEW_ZOOM_MAXIMUM = 64.0f;

  private:
    void ImageSize(int &width, int &height) const;
    void ClientPoint(const SMVector3 &position, int &x, int &y);
    void SnapshotPerimeters();
    void RestoreSnapshot(int part);
    void BeginRecord(const SMString &description);
    void UpdatePreview();
    void EditBlend(const SMVector2 &p);
    void EditPart(const SMVector2 &p);
    void EditPoint(const SMVector2 &p);
    void DrawPhoto(std::vector<uint32_t> &frame, int cw, int ch);
    void DrawPerimeter(SMCanvas &canvas, SMBodyPerimeter *perimeter, bool withPoints);
    void DrawMark(SMCanvas &canvas, int state, int x, int y);

    SMPhotoViewHost *FHost;
    SMBodyViewWindow *FWindow;
    float FOriginX = 0;
    float FOriginY = 0;
    float FZoom = 1.0f;
    // The background and the scaled photograph at client size; empty when
    // released. It also remembers which picture it shows (the bitmap's serial
    // and change count, never addresses, which a new photograph may reuse),
    // so that a new or changed one is drawn afresh.
    std::vector<uint32_t> FCache;
    std::vector<uint32_t> FFrame;
    int FCacheWidth = 0;
    int FCacheHeight = 0;
    uint64_t FCacheSerial = 0;
    uint64_t FCacheChangeCount = 0;
    bool FDragging = false;
    int FHandle = -1;
    SMBodyPart *FPart = nullptr;
    SMBodyPerimeterVertex *FPoint = nullptr;
    // This view's perimeter positions of every part at the press.
    std::vector<std::vector<SMVector3>> FSnapshot;
    SMVector2 FPressPosition;
    SMVector2 FLastImagePosition;
    int FBlendHit = 0;
    SMGeometryUndo *FPendingUndo = nullptr;
    bool FPreviewPending = false;
    int FView;
    int FCursor = SMCURSOR_ARROW;
    SMScrollInfo FScroll[2];
};
