#pragma once
// 2-D drawing on a device context for the photo views: the canvas owns its
// current pen and brush, makes new ones only when their style or colour
// changes, and gives the device context back its own pen and brush when it
// is released. Made for one paint and destroyed at its end.
//
// Colours are given as 0x00RRGGBB and kept in the device order 0x00BBGGRR.
// Pen styles: 0 none, 1 solid, 2 dash, 3 dot, 4 dash-dot, 5 dash-dot-dot,
// others solid. Brush styles: 0 none, 1 solid, hatched for the rest: 2
// cross, 3 horizontal, 4 vertical, 5 diagonal cross, 6 forward diagonal,
// 7 backward diagonal, others cross.

#include "smdevicecontext.h"

#include <cstdint>

class SMCanvas
{
  public:
    // The device context is not owned; null leaves the canvas detached.
    explicit SMCanvas(SMDeviceContext *dc);
    ~SMCanvas();
    SMCanvas(const SMCanvas &) = delete;
    SMCanvas &operator=(const SMCanvas &) = delete;

    // Attaches to another device context (releasing nothing of the old one).
    void SetDC(SMDeviceContext *dc);
    SMDeviceContext *GetDC() const { return FDC; }
    // Gives the device context its own pen and brush back and deletes ours.
    void Release();

    void SetPen(int style, uint32_t colour);
    void SetPenStyle(int style) { SetPen(style, SMCanvasSwapRB(FPenColour)); }
    void SetPenColour(uint32_t colour) { SetPen(FPenStyle, colour); }
    void SetBrush(int style, uint32_t colour);
    void SetBrushStyle(int style) { SetBrush(style, SMCanvasSwapRB(FBrushColour)); }
    void SetBrushColour(uint32_t colour) { SetBrush(FBrushStyle, colour); }
    int GetPenStyle() const { return FPenStyle; }
    int GetBrushStyle() const { return FBrushStyle; }

    void DrawLine(int x1, int y1, int x2, int y2);
    void DrawFrame(int x1, int y1, int x2, int y2);
    void DrawRectangle(int x1, int y1, int x2, int y2);
    void DrawEllipse(int x1, int y1, int x2, int y2);
    void DrawPolyline(int count, const SMPoint *points);
    void DrawPolygon(int count, const SMPoint *points);

    // Exchanges the red and blue bytes; the top byte passes unchanged.
    static uint32_t SMCanvasSwapRB(uint32_t colour)
    {
        return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
    }

  private:
    void MakePen();
    void MakeBrush();

    SMDeviceContext *FDC = nullptr;
    SMGdiHandle FOldPen = 0;
    SMGdiHandle FOldBrush = 0;
    SMGdiHandle FPen = 0;
    SMGdiHandle FBrush = 0;
    int FPenStyle = 1;
    // Device order.
    uint32_t FPenColour = 0x000000;
    int FBrushStyle = 1;
    uint32_t FBrushColour = 0xFFFFFF;
};
