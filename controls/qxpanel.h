/*
 * Declares three QFrame panels and the enums that steer the layout of the first. The distribution
 * type picks the axis, and the two alignments then play different parts: the one along the axis
 * places the row or column as a whole, the other places each control by itself. The other two
 * panels have no layout of their own, and their background switches start from opposite defaults.
 */
#pragma once
// Panels of the control library: TQXPanel lays its children out in a row or
// a column on every resize, TQXControlPanel is a framed panel whose
// background erasing can be switched off, TQXPaintPanel hands its painting to
// an event.

#include "qxcontrols.h"
#include "qxsizegrip.h"

#include <QFrame>

#include <vector>

enum TQXHorizDistribution
{
    hdLeft,
    hdRight,
    // Centring uses neither side border.
    hdCentre
};

enum TQXVertDistribution
{
    vdTop,
    vdBottom,
    vdCentre
};

enum TQXDistributionType
{
    // Leaves the children where they are; switching to it does not bring back earlier places.
    dtNone,
    dtHorizontal,
    dtVertical
};

class TQXPanel : public QFrame
{
  public:
    explicit TQXPanel(QWidget *owner = nullptr);

    bool GetResizer() const { return FSizeGrip != nullptr; }
    void SetResizer(bool value);
    TQXHorizDistribution GetHorizDistribution() const { return FHorizDistribution; }
    void SetHorizDistribution(TQXHorizDistribution value);
    TQXVertDistribution GetVertDistribution() const { return FVertDistribution; }
    void SetVertDistribution(TQXVertDistribution value);
    TQXDistributionType GetDistributionType() const { return FDistributionType; }
    void SetDistributionType(TQXDistributionType value);
    int GetHorizGap() const { return FGapHoriz; }
    void SetHorizGap(int value);
    int GetVertGap() const { return FGapVert; }
    void SetVertGap(int value);
    int GetTopBorder() const { return FBorderTop; }
    void SetTopBorder(int value);
    int GetBottomBorder() const { return FBorderBottom; }
    void SetBottomBorder(int value);
    int GetLeftBorder() const { return FBorderLeft; }
    void SetLeftBorder(int value);
    int GetRightBorder() const { return FBorderRight; }
    void SetRightBorder(int value);

    // Null while the resizer is off.
    TQXSizeGrip *GetSizeGrip() const { return FSizeGrip; }
    void PlaceResizer();
    // Lays out every child but the size grip, in child order.
    void DistributeControls();
    // Accepts a subset or another order than the child list. Places are computed from this panel's
    // own size, so the controls should be its children.
    void DistributeList(const std::vector<QWidget *> &controls);

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;

  private:
    void Changed(int &field, int value);

    // Created as a child of the panel, so Qt deletes it with the panel if SetResizer has not done
    // so before.
    TQXSizeGrip *FSizeGrip = nullptr;
    TQXHorizDistribution FHorizDistribution = hdCentre;
    TQXVertDistribution FVertDistribution = vdCentre;
    TQXDistributionType FDistributionType = dtHorizontal;
    // Each gap serves one axis: this one applies between the controls of a row, FGapVert between
    // those of a column.
    int FGapHoriz = 4;
    int FGapVert = 4;
    // A border counts only when the controls are aligned to its side.
    int FBorderTop = 4;
    int FBorderBottom = 4;
    int FBorderLeft = 4;
    int FBorderRight = 4;
};

class TQXControlPanel : public QFrame
{
  public:
    explicit TQXControlPanel(QWidget *owner = nullptr);

    bool GetEraseBackground() const { return FEraseBackground; }
    void SetEraseBackground(bool value);

  private:
    bool FEraseBackground = true;
};

class TQXPaintPanel : public QFrame
{
  public:
    explicit TQXPaintPanel(QWidget *owner = nullptr);

    bool GetEraseBackground() const { return FEraseBackground; }
    void SetEraseBackground(bool value);

    // Called on each paint event in place of the default fill.
    TQXNotifyEvent OnPaint;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    bool FEraseBackground = false;
};
