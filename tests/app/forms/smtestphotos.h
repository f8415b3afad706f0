#pragma once
// Photographs for the new-project tests, drawn by ImageMagick: an oval
// head with eyes and mouth from the front, and one with a nose from the
// side (facing right, or left when asked), on a plain background.

#include <cstdlib>
#include <string>

inline bool SMMakeTestPhoto(const std::string &path, int width, int height, bool side,
                            bool facingLeft = false)
{
    auto at = [](double fraction, int extent) { return std::to_string(int(fraction * extent)); };
    auto ellipse = [&](double cx, double cy, double rx, double ry) {
        return "-draw 'ellipse " + at(cx, width) + "," + at(cy, height) + " " + at(rx, width) + "," +
               at(ry, height) + " 0,360' ";
    };
    std::string draw = "-fill '#e2b896' ";
    if (!side) {
        draw += ellipse(0.5, 0.47, 0.3, 0.33);
        draw += "-fill '#3a2a20' " + ellipse(0.39, 0.42, 0.03, 0.015) + ellipse(0.61, 0.42, 0.03, 0.015);
        draw += "-fill '#a0524a' " + ellipse(0.5, 0.66, 0.09, 0.02);
    } else {
        double nose = facingLeft ? 0.22 : 0.78;
        draw += ellipse(0.5, 0.47, 0.27, 0.33) + ellipse(nose, 0.5, 0.06, 0.035);
        draw += "-fill '#3a2a20' " + ellipse(facingLeft ? 0.33 : 0.67, 0.42, 0.02, 0.015);
    }
    std::string command = "/usr/bin/convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                          " xc:'#8fa3b8' " + draw + "-quality 95 '" + path + "'";
    return std::system(command.c_str()) == 0;
}
