/*
 * Checks the canvas through a device context that records instead of drawing. Pen and brush
 * settings are read back from the context's currently selected objects, and shapes from its list
 * of calls, which keeps the coordinates with the pen and brush in force. The canvas works on a
 * context it is given, so the context is declared first and outlives it. The last test leaves the
 * canvas out and checks the context's own rules for handles, on which the counts of live objects
 * rest.
 */
#include "smcanvas.h"

#include "smrecordingdc.h"

#include <gtest/gtest.h>

TEST(Canvas, StartsWithSolidBlackPenAndWhiteBrushAndRestoresTheContextsOwn)
{
    SMRecordingDC dc;
    SMGdiHandle pen = dc.CreatePen(SMDC_PS_DASH, 0, 0x123456);
    // A dashed pen of the context's own is selected first, so that giving it back can be told from
    // falling back to a stock pen.
    dc.SelectObject(pen);
    {
        // The inner block ends the canvas's life, and the checks after it depend on what its
        // destructor selects and deletes.
        SMCanvas canvas(&dc);
        EXPECT_NE(dc.GetCurrentPen(), pen);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentPen())->Style, SMDC_PS_SOLID);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentPen())->Colour, 0x000000u);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Style, SMDC_BS_SOLID);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Colour, 0xFFFFFFu);
        canvas.SetPen(2, 0x00FF00);
        canvas.SetBrush(5, 0x0000FF);
        canvas.DrawRectangle(0, 0, 5, 5);
    }
    // Only the context's own pen is left, selected again with its stock brush.
    EXPECT_EQ(dc.GetCurrentPen(), pen);
    EXPECT_EQ(dc.GetCurrentBrush(), SMDC_STOCK_WHITE_BRUSH);
    EXPECT_EQ(dc.GetLiveObjectCount(), 1);
}

TEST(Canvas, ColoursTurnIntoDeviceOrderAndAnUnchangedColourMakesNoPen)
{
    SMRecordingDC dc;
    SMCanvas canvas(&dc);
    canvas.SetPenColour(0x00FF0000);
    SMGdiHandle red = dc.GetCurrentPen();
    // Red moves from the third byte to the lowest one, the device's order.
    EXPECT_EQ(dc.GetObject(red)->Colour, 0x000000FFu);
    canvas.SetPenColour(0x00FF0000);
    EXPECT_EQ(dc.GetCurrentPen(), red);
    // Style after colour: a dotted red pen.
    canvas.SetPenStyle(3);
    EXPECT_EQ(dc.GetObject(dc.GetCurrentPen())->Style, SMDC_PS_DOT);
    EXPECT_EQ(dc.GetObject(dc.GetCurrentPen())->Colour, 0x000000FFu);
    // One pen and one brush: the pens replaced on the way have been deleted.
    EXPECT_EQ(dc.GetLiveObjectCount(), 2);
    // The top byte 0x80 stays while 0x12 and 0x56 change places.
    EXPECT_EQ(SMCanvas::SMCanvasSwapRB(0x80123456), 0x80563412u);
    EXPECT_EQ(canvas.GetPenStyle(), 3);

    // The brush the same way: a colour keeps the style, a style the colour.
    canvas.SetBrushStyle(2);
    canvas.SetBrushColour(0x000000FF);
    EXPECT_EQ(canvas.GetBrushStyle(), 2);
    EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Style, SMDC_BS_HATCHED);
    EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Colour, 0x00FF0000u);
}

TEST(Canvas, PenAndBrushStylesMapToTheDevicesTable)
{
    struct Case
    {
        int Style;
        int PenStyle;
        int BrushStyle;
        // -1 skips the comparison, as null and solid brushes have no hatch.
        int Hatch;
    };
    // Styles 6 and 7 differ for brushes alone and give a solid pen. 99 stands for an unknown
    // style: a solid pen and a cross hatch.
    const Case cases[] = {
        {0, SMDC_PS_NULL, SMDC_BS_NULL, -1},
        {1, SMDC_PS_SOLID, SMDC_BS_SOLID, -1},
        {2, SMDC_PS_DASH, SMDC_BS_HATCHED, SMDC_HS_CROSS},
        {3, SMDC_PS_DOT, SMDC_BS_HATCHED, SMDC_HS_HORIZONTAL},
        {4, SMDC_PS_DASHDOT, SMDC_BS_HATCHED, SMDC_HS_VERTICAL},
        {5, SMDC_PS_DASHDOTDOT, SMDC_BS_HATCHED, SMDC_HS_DIAGCROSS},
        {6, SMDC_PS_SOLID, SMDC_BS_HATCHED, SMDC_HS_FDIAGONAL},
        {7, SMDC_PS_SOLID, SMDC_BS_HATCHED, SMDC_HS_BDIAGONAL},
        {99, SMDC_PS_SOLID, SMDC_BS_HATCHED, SMDC_HS_CROSS},
    };
    for (const Case &c : cases) {
        SMRecordingDC dc;
        SMCanvas canvas(&dc);
        canvas.SetPenStyle(c.Style);
        canvas.SetBrushStyle(c.Style);
        SCOPED_TRACE(c.Style);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentPen())->Style, c.PenStyle);
        EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Style, c.BrushStyle);
        if (c.Hatch >= 0) {
            EXPECT_EQ(dc.GetObject(dc.GetCurrentBrush())->Hatch, c.Hatch);
        }
    }
}

TEST(Canvas, ShapesReachTheContextWithTheCurrentPenAndBrush)
{
    SMRecordingDC dc;
    SMCanvas canvas(&dc);
    canvas.SetPen(1, 0x00FF00);
    canvas.SetBrush(0, 0x000000);
    canvas.DrawLine(1, 2, 3, 4);
    canvas.DrawFrame(0, 0, 10, 5);
    canvas.DrawEllipse(1, 1, 4, 4);
    const SMPoint points[3] = {{0, 0}, {5, 0}, {5, 5}};
    canvas.DrawPolyline(3, points);
    canvas.DrawPolygon(3, points);
    canvas.DrawPolygon(0, nullptr);
    // One line, four sides of the frame, then ellipse, polyline and polygon make eight; the
    // polygon without points adds no call.
    ASSERT_EQ(dc.FCalls.size(), 8u);
    EXPECT_EQ(dc.FCalls[0].Values, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(dc.FCalls[1].Values, (std::vector<int>{0, 0, 10, 0}));
    // The frame's last side runs from the bottom left corner back up to the start.
    EXPECT_EQ(dc.FCalls[4].Values, (std::vector<int>{0, 5, 0, 0}));
    EXPECT_EQ(dc.FCalls[5].Name, "Ellipse");
    EXPECT_EQ(dc.FCalls[5].Pen.Colour, 0x0000FF00u);
    EXPECT_EQ(dc.FCalls[5].Brush.Style, SMDC_BS_NULL);
    EXPECT_EQ(dc.FCalls[7].Values, (std::vector<int>{0, 0, 5, 0, 5, 5}));
}

TEST(DeviceContext, SelectedAndStockObjectsCannotBeDeleted)
{
    SMRecordingDC dc;
    EXPECT_FALSE(dc.DeleteObject(SMDC_STOCK_BLACK_PEN));
    SMGdiHandle brush = dc.CreateBrushIndirect(SMDC_BS_SOLID, 0x112233, 0);
    // Selecting returns the handle that was selected before, or 0 for a dead handle, as further
    // down.
    EXPECT_EQ(dc.SelectObject(brush), SMDC_STOCK_WHITE_BRUSH);
    EXPECT_FALSE(dc.DeleteObject(brush));
    dc.SelectObject(SMDC_STOCK_WHITE_BRUSH);
    EXPECT_TRUE(dc.DeleteObject(brush));
    EXPECT_FALSE(dc.DeleteObject(brush));
    EXPECT_EQ(dc.SelectObject(brush), 0u);
    // An unknown pen style or hatch creates nothing and gives the null handle 0.
    EXPECT_EQ(dc.CreatePen(42, 0, 0), 0u);
    EXPECT_EQ(dc.CreateBrushIndirect(SMDC_BS_HATCHED, 0, 17), 0u);
}
