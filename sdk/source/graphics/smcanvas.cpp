/*
 * Draws lines, frames, shapes and polygons on a device context with a pen and a brush that the
 * canvas makes for itself. SetDC remembers the context's own pen and brush and then builds ours
 * from the stored styles and colours; Release selects the remembered pair again and deletes ours.
 * The setters also work while detached: they store the values, and the next SetDC turns them into
 * objects. Without a context the drawing calls do nothing.
 */
#include "smcanvas.h"

namespace {

int PenStyle(int style)
{
    switch (style) {
    case 0:
        return SMDC_PS_NULL;
    case 2:
        return SMDC_PS_DASH;
    case 3:
        return SMDC_PS_DOT;
    case 4:
        return SMDC_PS_DASHDOT;
    case 5:
        return SMDC_PS_DASHDOTDOT;
    default:
        return SMDC_PS_SOLID;
    }
}

void BrushStyle(int style, int &deviceStyle, int &hatch)
{
    // Preset so that style 2 and unknown styles come out as a cross; the null and solid cases
    // return before the hatched style is set.
    hatch = SMDC_HS_CROSS;
    switch (style) {
    case 0:
        deviceStyle = SMDC_BS_NULL;
        return;
    case 1:
        deviceStyle = SMDC_BS_SOLID;
        return;
    case 3:
        hatch = SMDC_HS_HORIZONTAL;
        break;
    case 4:
        hatch = SMDC_HS_VERTICAL;
        break;
    case 5:
        hatch = SMDC_HS_DIAGCROSS;
        break;
    case 6:
        hatch = SMDC_HS_FDIAGONAL;
        break;
    case 7:
        hatch = SMDC_HS_BDIAGONAL;
        break;
    default:
        break;
    }
    deviceStyle = SMDC_BS_HATCHED;
}

} // namespace

SMCanvas::SMCanvas(SMDeviceContext *dc)
{
    SetDC(dc);
}

SMCanvas::~SMCanvas()
{
    Release();
}

void SMCanvas::SetDC(SMDeviceContext *dc)
{
    if (dc == FDC)
        return;
    FDC = dc;
    // Zeroed first so that MakePen and MakeBrush find no earlier handle and do not delete, through
    // this context, one made on another.
    FPen = 0;
    FBrush = 0;
    FOldPen = 0;
    FOldBrush = 0;
    if (!FDC)
        return;
    // Must come before MakePen and MakeBrush, which select ours; afterwards these two would read
    // our own handles back.
    FOldPen = FDC->GetCurrentPen();
    FOldBrush = FDC->GetCurrentBrush();
    MakePen();
    MakeBrush();
}

void SMCanvas::Release()
{
    if (!FDC)
        return;
    // Ours are taken out of the context before they are deleted, so that no deleted object stays
    // selected.
    FDC->SelectObject(FOldPen);
    FDC->SelectObject(FOldBrush);
    if (FPen)
        FDC->DeleteObject(FPen);
    if (FBrush)
        FDC->DeleteObject(FBrush);
    FDC = nullptr;
    FPen = FBrush = FOldPen = FOldBrush = 0;
}

void SMCanvas::MakePen()
{
    SMGdiHandle pen = FDC->CreatePen(PenStyle(FPenStyle), 0, FPenColour);
    FDC->SelectObject(pen);
    if (FPen)
        FDC->DeleteObject(FPen);
    FPen = pen;
}

void SMCanvas::MakeBrush()
{
    int style = 0;
    int hatch = 0;
    BrushStyle(FBrushStyle, style, hatch);
    SMGdiHandle brush = FDC->CreateBrushIndirect(style, FBrushColour, hatch);
    // Every style maps to a brush the device makes; one it refuses keeps
    // the brush that is selected.
    if (!brush)
        return;
    FDC->SelectObject(brush);
    if (FBrush)
        FDC->DeleteObject(FBrush);
    FBrush = brush;
}

void SMCanvas::SetPen(int style, uint32_t colour)
{
    // Swapped before comparing because the stored colour is in device order: 0x00FF8000 becomes
    // 0x000080FF.
    colour = SMCanvasSwapRB(colour);
    if (FPen && style == FPenStyle && colour == FPenColour)
        return;
    FPenStyle = style;
    FPenColour = colour;
    if (FDC)
        MakePen();
}

void SMCanvas::SetBrush(int style, uint32_t colour)
{
    colour = SMCanvasSwapRB(colour);
    if (FBrush && style == FBrushStyle && colour == FBrushColour)
        return;
    FBrushStyle = style;
    FBrushColour = colour;
    if (FDC)
        MakeBrush();
}

void SMCanvas::DrawLine(int x1, int y1, int x2, int y2)
{
    if (!FDC)
        return;
    FDC->MoveToEx(x1, y1);
    FDC->LineTo(x2, y2);
}

void SMCanvas::DrawFrame(int x1, int y1, int x2, int y2)
{
    if (!FDC)
        return;
    FDC->MoveToEx(x1, y1);
    FDC->LineTo(x2, y1);
    FDC->LineTo(x2, y2);
    FDC->LineTo(x1, y2);
    FDC->LineTo(x1, y1);
}

void SMCanvas::DrawRectangle(int x1, int y1, int x2, int y2)
{
    if (FDC)
        FDC->Rectangle(x1, y1, x2, y2);
}

void SMCanvas::DrawEllipse(int x1, int y1, int x2, int y2)
{
    if (FDC)
        FDC->Ellipse(x1, y1, x2, y2);
}

void SMCanvas::DrawPolyline(int count, const SMPoint *points)
{
    if (FDC && points && count > 0)
        FDC->Polyline(points, count);
}

void SMCanvas::DrawPolygon(int count, const SMPoint *points)
{
    if (FDC && points && count > 0)
        FDC->Polygon(points, count);
}
