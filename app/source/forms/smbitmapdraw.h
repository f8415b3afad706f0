#pragma once
// Putting an SMBitmap on the screen: a centred copy into a 32-bit image, and
// a preview that fits a bitmap into a painter's area within margins.

#include <QImage>

class QPainter;
class SMBitmap;

// Writes the bitmap's pixels (0xAARRGGBB) centred into the image, which is
// made 32-bit first when it is not. Pixels of the image outside the copy
// stay; a bitmap larger than the image is cut to it.
void SMCopyBitmapToTBitmap(QImage &target, const SMBitmap &bitmap);

// Over the painter's whole device: white with a black one-pixel frame when
// the horizontal margin is positive; without a bitmap a cross corner to
// corner; else the bitmap centred, shrunk to fit inside the margins (or
// scaled to fit when enlarge is set) with its aspect ratio kept.
void SMDrawBitmapPreview(QPainter &painter, const SMBitmap *bitmap, int marginX, int marginY, bool enlarge);
