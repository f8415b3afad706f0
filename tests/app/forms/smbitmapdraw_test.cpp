/*
 * Draws bitmaps of one colour into small images and checks where that colour ends up. Solid makes
 * the source, the copy or preview function under test draws it, and Drawn reduces the result to a
 * rectangle that can be compared with worked-out positions.
 */
#include "smbitmapdraw.h"

#include "smbitmap.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// The pixels are written as one run without row padding. The widths used here are multiples of
// four, so a row is a multiple of four bytes anyway, such as 12 for a width of 4.
SMBitmap Solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    SMBitmap bitmap(width, height, 24);
    uint8_t *pixels = bitmap.GetPixels();
    for (int i = 0; i < width * height; i++) {
        // Bytes in blue, green, red order.
        pixels[i * 3] = blue;
        pixels[i * 3 + 1] = green;
        pixels[i * 3 + 2] = red;
    }
    return bitmap;
}

// Gives the smallest rectangle around the matching pixels, not proof that it is filled, and a null
// rectangle when there are none. The mask leaves the alpha byte out of the comparison.
QRect Drawn(const QImage &image, QRgb colour)
{
    QRect box;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(BitmapDraw, CopyIsCentredAndCutToTheTarget)
{
    SMBitmap red = Solid(4, 2, 255, 0, 0);
    QImage target(9, 9, QImage::Format_RGB32);
    target.fill(Qt::black);
    SMCopyBitmapToTBitmap(target, red);
    // Centring rounds down: (9 - 4) / 2 = 2 from the left and (9 - 2) / 2 = 3 from the top.
    EXPECT_EQ(Drawn(target, qRgb(255, 0, 0)), QRect(2, 3, 4, 2));
    EXPECT_EQ(target.pixel(0, 0) & 0xFFFFFF, 0u);

    // Larger than the target: only what fits is written.
    SMBitmap big = Solid(20, 20, 0, 255, 0);
    QImage small(5, 5, QImage::Format_RGB32);
    SMCopyBitmapToTBitmap(small, big);
    EXPECT_EQ(Drawn(small, qRgb(0, 255, 0)), QRect(0, 0, 5, 5));

    // A target of another depth becomes 32-bit.
    QImage grey(6, 6, QImage::Format_Grayscale8);
    SMCopyBitmapToTBitmap(grey, red);
    EXPECT_EQ(grey.depth(), 32);
}

TEST(BitmapDraw, PreviewScalesOnlyWhenItMust)
{
    SMBitmap blue = Solid(100, 50, 0, 0, 255);
    struct Case
    {
        bool Enlarge;
        QRect Expected;
    };
    // Without enlarging, the 100x50 bitmap keeps its size in the middle; with it, the factor 2
    // fills the width and leaves 50 rows above and below.
    for (const Case &c : {Case{false, QRect(50, 75, 100, 50)}, Case{true, QRect(0, 50, 200, 100)}}) {
        QImage image(200, 200, QImage::Format_RGB32);
        QPainter painter(&image);
        SMDrawBitmapPreview(painter, &blue, 0, 0, c.Enlarge);
        // The painter must let go of the image before its pixels are read.
        painter.end();
        EXPECT_EQ(Drawn(image, qRgb(0, 0, 255)), c.Expected) << c.Enlarge;
    }
    // Too large for the space inside the margins: shrunk to fit.
    SMBitmap wide = Solid(400, 100, 0, 0, 255);
    QImage image(200, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    SMDrawBitmapPreview(painter, &wide, 10, 10, false);
    painter.end();
    // The margins leave 180x180, so 400x100 shrinks by 0.45 to 180x45, and the top is 10 + (180 -
    // 45) / 2, rounded down to 77.
    EXPECT_EQ(Drawn(image, qRgb(0, 0, 255)), QRect(10, 77, 180, 45));
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0u) << "a margin gives a black frame";
}

TEST(BitmapDraw, WithoutABitmapACrossMarksTheGap)
{
    for (int margin : {0, 1}) {
        QImage image(20, 20, QImage::Format_RGB32);
        // Red is used by neither the background nor the lines, so finding none at the end proves
        // that the whole image was painted over.
        image.fill(Qt::red);
        QPainter painter(&image);
        SMDrawBitmapPreview(painter, nullptr, margin, margin, false);
        painter.end();
        QRgb line = margin > 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, line & 0xFFFFFF);
        EXPECT_EQ(image.pixel(10, 10) & 0xFFFFFF, line & 0xFFFFFF);
        // This point lies on neither diagonal, so it shows the white background for both margins.
        EXPECT_EQ(image.pixel(5, 12) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(Drawn(image, qRgb(255, 0, 0)), QRect());
    }
}
