#pragma once
// TQXScrollBox: a view onto a larger virtual drawing area that the owner
// draws in OnPaint, using the offsets the box reports. The box shows its
// scroll bars only when needed, keeps the position inside the area, centres
// a smaller area and fills the margins around it.

#include "qxcontrols.h"

#include <QPainter>
#include <QScrollBar>
#include <QWidget>

// The scroll bar the box uses: never takes the focus.
class TQXScrollBar : public QScrollBar
{
  public:
    TQXScrollBar(Qt::Orientation orientation, QWidget *owner);
};

// What moved a scroll bar: its thumb being dragged, or anything else.
enum TQXScrollCode
{
    scTrack,
    scPosition
};

class TQXScrollBox : public QWidget
{
  public:
    explicit TQXScrollBox(QWidget *owner = nullptr);

    int GetVirtualWidth() const { return FVirtualWidth; }
    void SetVirtualWidth(int value);
    int GetVirtualHeight() const { return FVirtualHeight; }
    void SetVirtualHeight(int value);
    int GetHorizontalPosition() const { return FHorizontalPosition; }
    void SetHorizontalPosition(int value) { SetPosition(value, FVerticalPosition); }
    int GetVerticalPosition() const { return FVerticalPosition; }
    void SetVerticalPosition(int value) { SetPosition(FHorizontalPosition, value); }
    // Clamps each coordinate into the virtual area.
    void SetPosition(int x, int y);
    bool GetCentreHorizontally() const { return FCentreHorizontally; }
    void SetCentreHorizontally(bool value);
    bool GetCentreVertically() const { return FCentreVertically; }
    void SetCentreVertically(bool value);
    bool GetEraseBorders() const { return FEraseBorders; }
    void SetEraseBorders(bool value);
    bool GetEraseBackground() const { return FEraseBackground; }
    void SetEraseBackground(bool value) { FEraseBackground = value; }
    bool GetTracking() const { return FTracking; }
    void SetTracking(bool value) { FTracking = value; }

    // The client size less the visible bars.
    void GetDisplayDimensions(int &width, int &height) const;
    int GetDisplayWidth() const;
    int GetDisplayHeight() const;
    // Virtual x of the view's left edge; negative while a narrower area is
    // centred. A virtual point (x, y) is drawn at (x - offset, y - offset).
    int GetHorizontalOffset() const;
    int GetVerticalOffset() const;
    // The virtual area in client coordinates, clipped to the display.
    QRect GetDisplayBounds() const;

    // The painter OnPaint draws with; valid only while OnPaint runs.
    QPainter *GetVirtualCanvas() const { return FCanvas; }

    TQXNotifyEvent OnPaint;

    void PositionScrollBars();
    void UpdateScrollBars();
    void OnHorizScroll(QWidget *sender, TQXScrollCode code, int &position);
    void OnVertScroll(QWidget *sender, TQXScrollCode code, int &position);

    TQXScrollBar *GetHorizontalBar() const { return FHorizontalBar; }
    TQXScrollBar *GetVerticalBar() const { return FVerticalBar; }
    // Paints so far; tests count them.
    int GetPaintCount() const { return FPaintCount; }

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void WireBar(TQXScrollBar *bar, bool horizontal);

    TQXScrollBar *FHorizontalBar;
    TQXScrollBar *FVerticalBar;
    int FVirtualWidth = 4000;
    int FVirtualHeight = 4000;
    int FHorizontalPosition = 0;
    int FVerticalPosition = 0;
    bool FCentreHorizontally = true;
    bool FCentreVertically = true;
    bool FEraseBorders = true;
    bool FEraseBackground = false;
    bool FTracking = true;
    int FPaintCount = 0;
    QPainter *FCanvas = nullptr;
};
