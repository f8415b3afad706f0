/*
 * Carries out device-context drawing calls with a QPainter that stays open on the caller's pixels
 * for the object's whole life. Each shape first calls Apply, which turns the currently selected
 * pen and brush into Qt ones, so a newly selected object takes effect at the next shape. The
 * shapes then convert bounds that leave out their right and bottom edge into the ones Qt expects.
 */
#include "smpainterdc.h"

#include <QPolygon>

#include <vector>

namespace {

// Red sits in the lowest byte, unlike in the frame's pixels: 0xFF8000 gives red 0, green 128, blue
// 255.
QColor DeviceColour(uint32_t colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

Qt::PenStyle PenStyle(int style)
{
    switch (style) {
    case SMDC_PS_DASH:
        return Qt::DashLine;
    case SMDC_PS_DOT:
        return Qt::DotLine;
    case SMDC_PS_DASHDOT:
        return Qt::DashDotLine;
    case SMDC_PS_DASHDOTDOT:
        return Qt::DashDotDotLine;
    case SMDC_PS_NULL:
        return Qt::NoPen;
    default:
        return Qt::SolidLine;
    }
}

Qt::BrushStyle HatchStyle(int hatch)
{
    switch (hatch) {
    case SMDC_HS_HORIZONTAL:
        return Qt::HorPattern;
    case SMDC_HS_VERTICAL:
        return Qt::VerPattern;
    case SMDC_HS_FDIAGONAL:
        return Qt::FDiagPattern;
    case SMDC_HS_BDIAGONAL:
        return Qt::BDiagPattern;
    case SMDC_HS_DIAGCROSS:
        return Qt::DiagCrossPattern;
    default:
        return Qt::CrossPattern;
    }
}

} // namespace

// The image wraps the caller's pixels without copying, so drawing lands there directly and the
// buffer must outlive this object. Rows are packed, width * 4 bytes each.
SMPainterDC::SMPainterDC(uint32_t *pixels, int width, int height)
    : FImage(reinterpret_cast<uchar *>(pixels), width, height, width * 4, QImage::Format_RGB32)
{
    FPainter.begin(&FImage);
}

SMPainterDC::~SMPainterDC()
{
    FPainter.end();
}

void SMPainterDC::Apply(bool fill)
{
    const SMGdiObject &pen = Pen();
    QPen qpen(DeviceColour(pen.Colour));
    qpen.setStyle(PenStyle(pen.Style));
    qpen.setWidth(pen.Width);
    // A cosmetic pen keeps its width in pixels whatever the painter's transform.
    qpen.setCosmetic(true);
    FPainter.setPen(qpen);
    const SMGdiObject &brush = Brush();
    if (!fill || brush.Style == SMDC_BS_NULL)
        FPainter.setBrush(Qt::NoBrush);
    else if (brush.Style == SMDC_BS_HATCHED)
        FPainter.setBrush(QBrush(DeviceColour(brush.Colour), HatchStyle(brush.Hatch)));
    else
        FPainter.setBrush(QBrush(DeviceColour(brush.Colour)));
}

void SMPainterDC::DrawLine(int x1, int y1, int x2, int y2)
{
    // Without this return steps would be 0 below, and the divisions would fail.
    if (x1 == x2 && y1 == y2)
        return;
    Apply(false);
    // The end point belongs to the next line.
    int dx = x2 - x1, dy = y2 - y1;
    // Steps is the pixel count along the longer axis, and the line stops one step short. From (0,
    // 0) to (10, 5) there are 10 steps, so it ends at (9, 4.5).
    int steps = std::max(std::abs(dx), std::abs(dy));
    double ex = x1 + dx * double(steps - 1) / steps;
    double ey = y1 + dy * double(steps - 1) / steps;
    FPainter.drawLine(QPointF(x1, y1), QPointF(ex, ey));
}

// Bounds 0 and 10 give a QRect from 0 to 9, then 0 to 8 after the adjustment. That is 9 wide, and
// Qt's one-pixel outline adds a pixel, so pixels 0 to 9 are covered.
void SMPainterDC::Rectangle(int x1, int y1, int x2, int y2)
{
    Apply(true);
    // The shape covers x1 .. x2 - 1 and y1 .. y2 - 1, outline included.
    FPainter.drawRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).adjusted(0, 0, -1, -1));
}

void SMPainterDC::Ellipse(int x1, int y1, int x2, int y2)
{
    Apply(true);
    FPainter.drawEllipse(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).adjusted(0, 0, -1, -1));
}

void SMPainterDC::Polyline(const SMPoint *points, int count)
{
    if (count < 2)
        return;
    Apply(false);
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    FPainter.drawPolyline(polygon);
}

void SMPainterDC::Polygon(const SMPoint *points, int count)
{
    if (count < 2)
        return;
    Apply(true);
    QPolygon polygon;
    for (int i = 0; i < count; ++i)
        polygon << QPoint(points[i].x, points[i].y);
    FPainter.drawPolygon(polygon);
}
