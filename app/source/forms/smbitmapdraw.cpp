/*
 * Copies bitmap pixels straight into an image's rows and builds the preview on top of that. The
 * preview is composed in an off-screen image, frame first and bitmap over it, and then painted in
 * one call.
 */
#include "smbitmapdraw.h"

#include "smbitmap.h"

#include <QPainter>

#include <algorithm>

void SMCopyBitmapToTBitmap(QImage &target, const SMBitmap &bitmap)
{
    if (target.depth() != 32)
        target = target.convertToFormat(QImage::Format_ARGB32);
    int width = bitmap.GetWidth();
    int height = bitmap.GetHeight();
    int offsetX = (target.width() - width) / 2;
    int offsetY = (target.height() - height) / 2;
    // A negative offset means the bitmap is larger, and the loop then starts inside it. With 15
    // columns for a 10 wide image the offset is -2, so columns 2 to 11 are copied to 0 to 9.
    for (int y = std::max(0, -offsetY); y < height && y + offsetY < target.height(); y++) {
        auto *row = reinterpret_cast<QRgb *>(target.scanLine(y + offsetY));
        for (int x = std::max(0, -offsetX); x < width && x + offsetX < target.width(); x++)
            row[x + offsetX] = bitmap.GetPixel(x, y);
    }
}

void SMDrawBitmapPreview(QPainter &painter, const SMBitmap *bitmap, int marginX, int marginY, bool enlarge)
{
    QPaintDevice *device = painter.device();
    int width = device->width();
    int height = device->height();
    if (width <= 0 || height <= 0)
        return;
    QImage image(width, height, QImage::Format_RGB32);
    {
        // The block ends this painter before the image's pixels are written directly.
        QPainter frame(&image);
        frame.setBrush(Qt::white);
        frame.setPen(marginX > 0 ? Qt::black : Qt::white);
        frame.drawRect(0, 0, width - 1, height - 1);
        if (!bitmap) {
            frame.drawLine(0, 0, width, height);
            frame.drawLine(width, 0, 0, height);
        }
    }
    if (bitmap) {
        // Resize changes the bitmap, so it works on a copy.
        SMBitmap copy(*bitmap);
        int spaceX = width - 2 * marginX;
        int spaceY = height - 2 * marginY;
        bool fits = copy.GetWidth() <= spaceX && copy.GetHeight() <= spaceY;
        if ((enlarge || !fits) && copy.GetWidth() > 0 && copy.GetHeight() > 0 && spaceX > 0 && spaceY > 0) {
            // The smaller ratio wins: 400 x 200 in a space of 100 x 100 gives 0.25 and so 100 x
            // 50. The lower limit of 1 keeps a very thin bitmap from vanishing.
            double scale = std::min(double(spaceX) / copy.GetWidth(), double(spaceY) / copy.GetHeight());
            copy.Resize(std::max(1, int(copy.GetWidth() * scale)),
                        std::max(1, int(copy.GetHeight() * scale)));
        }
        SMCopyBitmapToTBitmap(image, copy);
    }
    painter.drawImage(0, 0, image);
}
