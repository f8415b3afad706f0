/*
 * Places child widgets in one row or column, and adds two simpler frames that differ in how their
 * background is filled. In TQXPanel the layout setters store a changed value and call
 * DistributeControls, which gathers the children and passes them to DistributeList to be moved. A
 * resize and the removal of a child end in the same path. Adding a child does not, so after adding
 * widgets the caller has to call DistributeControls or wait for the next resize.
 */
#include "qxpanel.h"

#include <QChildEvent>
#include <QPainter>

TQXPanel::TQXPanel(QWidget *owner) : QFrame(owner)
{
    setFrameShape(QFrame::NoFrame);
}

void TQXPanel::SetResizer(bool value)
{
    if (value == GetResizer())
        return;
    if (value) {
        FSizeGrip = new TQXSizeGrip(this);
        FSizeGrip->show();
        PlaceResizer();
    } else {
        // Deleting the grip makes Qt send a child-removed event, which re-enters the panel through
        // childEvent. The member is cleared first so that nothing run from there can reach the
        // dying grip through it.
        TQXSizeGrip *grip = FSizeGrip;
        FSizeGrip = nullptr;
        delete grip;
    }
}

void TQXPanel::PlaceResizer()
{
    if (FSizeGrip)
        FSizeGrip->move(width() - FSizeGrip->width(), height() - FSizeGrip->height());
}

// The field is a reference to one of the gap or border members, so the six integer setters share
// this one store-and-lay-out step.
void TQXPanel::Changed(int &field, int value)
{
    if (value == field)
        return;
    field = value;
    DistributeControls();
}

void TQXPanel::SetHorizDistribution(TQXHorizDistribution value)
{
    if (value == FHorizDistribution)
        return;
    FHorizDistribution = value;
    DistributeControls();
}

void TQXPanel::SetVertDistribution(TQXVertDistribution value)
{
    if (value == FVertDistribution)
        return;
    FVertDistribution = value;
    DistributeControls();
}

void TQXPanel::SetDistributionType(TQXDistributionType value)
{
    if (value == FDistributionType)
        return;
    FDistributionType = value;
    DistributeControls();
}

void TQXPanel::SetHorizGap(int value)
{
    Changed(FGapHoriz, value);
}

void TQXPanel::SetVertGap(int value)
{
    Changed(FGapVert, value);
}

void TQXPanel::SetTopBorder(int value)
{
    Changed(FBorderTop, value);
}

void TQXPanel::SetBottomBorder(int value)
{
    Changed(FBorderBottom, value);
}

void TQXPanel::SetLeftBorder(int value)
{
    Changed(FBorderLeft, value);
}

void TQXPanel::SetRightBorder(int value)
{
    Changed(FBorderRight, value);
}

void TQXPanel::DistributeControls()
{
    std::vector<QWidget *> controls;
    for (QObject *child : children()) {
        QWidget *widget = qobject_cast<QWidget *>(child);
        // Visibility is not tested: a hidden child still takes up its place in the layout.
        if (widget && widget != FSizeGrip)
            controls.push_back(widget);
    }
    DistributeList(controls);
}

void TQXPanel::DistributeList(const std::vector<QWidget *> &controls)
{
    if (controls.empty() || FDistributionType == dtNone)
        return;
    int w = width();
    int h = height();
    int count = int(controls.size());
    if (FDistributionType == dtHorizontal) {
        // Three controls 20, 30 and 40 wide with a gap of 4 total 98. Centred in a panel 200 wide,
        // they start at x 51, 75 and 109.
        int total = (count - 1) * FGapHoriz;
        for (QWidget *control : controls)
            total += control->width();
        // Controls are moved but never shrunk. A centred row wider than the panel gets a negative
        // start and is cut off at both ends.
        int x = FHorizDistribution == hdLeft    ? FBorderLeft
                : FHorizDistribution == hdRight ? w - total - FBorderRight
                                                : (w - total) / 2;
        for (QWidget *control : controls) {
            // Across the row each control is aligned by its own height, so controls of different
            // heights share an edge or a centre line.
            int top = FVertDistribution == vdTop      ? FBorderTop
                      : FVertDistribution == vdBottom ? h - FBorderBottom - control->height()
                                                      : (h - control->height()) / 2;
            control->move(x, top);
            x += control->width() + FGapHoriz;
        }
        return;
    }
    int total = (count - 1) * FGapVert;
    for (QWidget *control : controls)
        total += control->height();
    int y = FVertDistribution == vdTop      ? FBorderTop
            : FVertDistribution == vdBottom ? h - total - FBorderBottom
                                            : (h - total) / 2;
    for (QWidget *control : controls) {
        int left = FHorizDistribution == hdLeft    ? FBorderLeft
                   : FHorizDistribution == hdRight ? w - FBorderRight - control->width()
                                                   : (w - control->width()) / 2;
        control->move(left, y);
        y += control->height() + FGapVert;
    }
}

void TQXPanel::resizeEvent(QResizeEvent *event)
{
    // Done whatever the distribution type, because the layout leaves the grip out.
    PlaceResizer();
    if (FDistributionType != dtNone)
        DistributeControls();
    QFrame::resizeEvent(event);
}

void TQXPanel::childEvent(QChildEvent *event)
{
    QFrame::childEvent(event);
    // A removed child leaves a gap: the rest close it at once.
    if (event->removed())
        DistributeControls();
}

TQXControlPanel::TQXControlPanel(QWidget *owner) : QFrame(owner)
{
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    // Has to match the initial FEraseBackground, since the setter returns early when the value is
    // unchanged.
    setAutoFillBackground(true);
}

void TQXControlPanel::SetEraseBackground(bool value)
{
    if (value == FEraseBackground)
        return;
    FEraseBackground = value;
    setAutoFillBackground(value);
}

TQXPaintPanel::TQXPaintPanel(QWidget *owner) : QFrame(owner)
{
    setFrameShape(QFrame::NoFrame);
}

void TQXPaintPanel::SetEraseBackground(bool value)
{
    if (value == FEraseBackground)
        return;
    FEraseBackground = value;
    setAutoFillBackground(value);
}

void TQXPaintPanel::paintEvent(QPaintEvent *)
{
    if (OnPaint) {
        // The handler takes over the painting entirely; the plain fill below is only for a panel
        // without one.
        OnPaint(this);
        return;
    }
    QPainter(this).fillRect(rect(), QXGetColor(this));
}
