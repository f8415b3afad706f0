/*
 * Shows finished frames in a plain widget and paints by one of two routes. A frame handed over
 * outside a paint is kept and shown by the next paint; otherwise the paint runs the handler, which
 * is expected to call ShowImage while the painter is open.
 */
#include "smimagehost.h"

#include <QPainter>
#include <QScreen>

SMImageHostWidget::SMImageHostWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SMImageHostWidget::GetClientSize(int &width, int &height)
{
    width = this->width();
    height = this->height();
}

void SMImageHostWidget::PaintNow()
{
    repaint();
}

void SMImageHostWidget::ShowImage(const uint8_t *pixels, int width, int height)
{
    // A QImage made over foreign pixels only refers to them; the copy lets the renderer reuse its
    // buffer after the call.
    FImage = QImage(pixels, width, height, width * 4, QImage::Format_RGB32).copy();
    ++FFrames;
    if (FInPaint) {
        FPainter->drawImage(0, 0, FImage);
    } else {
        FFramePending = true;
        update();
    }
}

int SMImageHostWidget::GetScreenDepth()
{
    QScreen *screen = this->screen();
    return screen ? screen->depth() : 24;
}

void SMImageHostWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A frame made since the last paint is shown as it is.
    if (FFramePending || !FPaintHandler) {
        // The handler is skipped for this one paint, since running it would replace the waiting
        // frame.
        FFramePending = false;
        if (FImage.isNull())
            painter.fillRect(rect(), palette().color(QPalette::Dark));
        else
            painter.drawImage(0, 0, FImage);
        return;
    }
    FPainter = &painter;
    FInPaint = true;
    FPaintHandler();
    FInPaint = false;
    FPainter = nullptr;
}
