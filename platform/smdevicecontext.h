#pragma once
// A 2-D drawing surface in the manner of a window-system device context:
// pens and brushes are objects made, selected and deleted by handle, and
// the drawing calls outline with the selected pen and fill with the
// selected brush. Pen and brush styles, hatches and colours (0x00BBGGRR)
// keep the values the canvas code was written against. This base keeps the
// object table; a subclass draws (QPainter in the window code, a recorder
// in tests).

#include <cstddef>
#include <cstdint>
#include <vector>

struct SMPoint
{
    int32_t x;
    int32_t y;
};

// Pen styles.
inline constexpr int SMDC_PS_SOLID = 0;
inline constexpr int SMDC_PS_DASH = 1;
inline constexpr int SMDC_PS_DOT = 2;
inline constexpr int SMDC_PS_DASHDOT = 3;
inline constexpr int SMDC_PS_DASHDOTDOT = 4;
inline constexpr int SMDC_PS_NULL = 5;
// Brush styles and hatches.
inline constexpr int SMDC_BS_SOLID = 0;
inline constexpr int SMDC_BS_NULL = 1;
inline constexpr int SMDC_BS_HATCHED = 2;
inline constexpr int SMDC_HS_HORIZONTAL = 0;
inline constexpr int SMDC_HS_VERTICAL = 1;
inline constexpr int SMDC_HS_FDIAGONAL = 2;
inline constexpr int SMDC_HS_BDIAGONAL = 3;
inline constexpr int SMDC_HS_CROSS = 4;
inline constexpr int SMDC_HS_DIAGCROSS = 5;

// 0 is no object. The two stock objects are selected in a new context.
using SMGdiHandle = uint32_t;
inline constexpr SMGdiHandle SMDC_STOCK_BLACK_PEN = 1;
inline constexpr SMGdiHandle SMDC_STOCK_WHITE_BRUSH = 2;

struct SMGdiObject
{
    bool IsPen = true;
    int Style = 0;
    int Width = 0;
    // 0x00BBGGRR.
    uint32_t Colour = 0;
    int Hatch = 0;
};

class SMDeviceContext
{
  public:
    SMDeviceContext();
    virtual ~SMDeviceContext() = default;
    SMDeviceContext(const SMDeviceContext &) = delete;
    SMDeviceContext &operator=(const SMDeviceContext &) = delete;

    // 0 for an unknown style.
    SMGdiHandle CreatePen(int style, int width, uint32_t colour);
    // 0 for an unknown style or hatch.
    SMGdiHandle CreateBrushIndirect(int style, uint32_t colour, int hatch);
    // Selects the object in its slot and gives the one it replaces; 0 for
    // an unknown handle.
    SMGdiHandle SelectObject(SMGdiHandle object);
    // False for stock objects, unknown handles and selected objects.
    bool DeleteObject(SMGdiHandle object);
    SMGdiHandle GetCurrentPen() const { return FPen; }
    SMGdiHandle GetCurrentBrush() const { return FBrush; }
    // Null for an unknown handle.
    const SMGdiObject *GetObject(SMGdiHandle object) const;
    // Objects made and not yet deleted, stock objects not counted.
    int GetLiveObjectCount() const;

    void MoveToEx(int x, int y);
    void LineTo(int x, int y);
    virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
    virtual void Ellipse(int x1, int y1, int x2, int y2) = 0;
    virtual void Polyline(const SMPoint *points, int count) = 0;
    virtual void Polygon(const SMPoint *points, int count) = 0;

  protected:
    // A line from the current position; the end point is not drawn.
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    const SMGdiObject &Pen() const { return FObjects[FPen]; }
    const SMGdiObject &Brush() const { return FObjects[FBrush]; }

  private:
    SMGdiHandle Add(const SMGdiObject &object);

    // Index = handle; deleted slots are marked by FLive.
    std::vector<SMGdiObject> FObjects;
    std::vector<uint8_t> FLive;
    SMGdiHandle FPen = SMDC_STOCK_BLACK_PEN;
    SMGdiHandle FBrush = SMDC_STOCK_WHITE_BRUSH;
    int FX = 0;
    int FY = 0;
};
