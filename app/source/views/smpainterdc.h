#pragma once
// A device context that draws with QPainter into a frame of 32-bit pixels
// (0xAARRGGBB, top row first) that stays owned by the caller. Pens of
// width 0 are one pixel wide; lines leave out their end point.

#include "smdevicecontext.h"

#include <QImage>
#include <QPainter>

class SMPainterDC : public SMDeviceContext
{
  public:
    SMPainterDC(uint32_t *pixels, int width, int height);
    ~SMPainterDC() override;

    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void Polyline(const SMPoint *points, int count) override;
    void Polygon(const SMPoint *points, int count) override;

  protected:
    void DrawLine(int x1, int y1, int x2, int y2) override;

  private:
    // Sets the painter's pen and brush from the selected objects.
    void Apply(bool fill);

    QImage FImage;
    QPainter FPainter;
};
