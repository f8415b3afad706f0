/*
 * Overridden drawing calls go through Record, which appends one Call to FCalls in the order made,
 * and nothing is rendered. Arrays of points are flattened first, so Values is a plain list of
 * coordinates.
 */
#pragma once
// A device context that records what is drawn, with the pen and brush each
// call drew with, for tests of drawing code.

#include "smdevicecontext.h"

#include <string>
#include <vector>

class SMRecordingDC : public SMDeviceContext
{
  public:
    struct Call
    {
        std::string Name;
        std::vector<int> Values;
        SMGdiObject Pen;
        SMGdiObject Brush;
    };

    void Rectangle(int x1, int y1, int x2, int y2) override { Record("Rectangle", {x1, y1, x2, y2}); }
    void Ellipse(int x1, int y1, int x2, int y2) override { Record("Ellipse", {x1, y1, x2, y2}); }
    void Polyline(const SMPoint *points, int count) override { Record("Polyline", Flatten(points, count)); }
    void Polygon(const SMPoint *points, int count) override { Record("Polygon", Flatten(points, count)); }

    int Count(const std::string &name) const
    {
        int count = 0;
        for (const Call &call : FCalls)
            count += call.Name == name ? 1 : 0;
        return count;
    }

    std::vector<Call> FCalls;

  protected:
    // The recorded name is Line, not DrawLine, so Count needs the shorter form.
    void DrawLine(int x1, int y1, int x2, int y2) override { Record("Line", {x1, y1, x2, y2}); }

  private:
    void Record(const char *name, std::vector<int> values)
    {
        // Pen and brush are read at this moment, so a test has to select them before the drawing
        // call.
        FCalls.push_back(Call{name, std::move(values), Pen(), Brush()});
    }
    // Points (1, 2) and (3, 4) give 1, 2, 3, 4; a count of zero or less gives an empty list
    // without reading points.
    static std::vector<int> Flatten(const SMPoint *points, int count)
    {
        std::vector<int> values;
        for (int i = 0; i < count; ++i) {
            values.push_back(points[i].x);
            values.push_back(points[i].y);
        }
        return values;
    }
};
