#include "smrenderhost.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>

SMRenderHostWidget::SMRenderHostWidget(QWidget *parent) : QOpenGLWidget(parent)
{
    // The renderers draw with fixed-function GL.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    setFormat(format);
}

void SMRenderHostWidget::GetClientSize(int &width, int &height)
{
    width = this->width();
    height = this->height();
}

void SMRenderHostWidget::PaintNow()
{
    repaint();
}

bool SMRenderHostWidget::MakeGLCurrent()
{
    if (FInPaint)
        return context() != nullptr;
    if (!isValid())
        return false;
    makeCurrent();
    return context() != nullptr;
}

void SMRenderHostWidget::PresentGL()
{
    ++FFrames;
    // Drawn outside a paint: the widget shows its surface at the next one.
    if (!FInPaint)
        update();
}

void SMRenderHostWidget::ShowImage(const uint8_t *pixels, int width, int height)
{
    FImage = QImage(pixels, width, height, width * 4, QImage::Format_ARGB32).copy();
    FImageFresh = true;
    ++FFrames;
    if (!FInPaint)
        update();
}

int SMRenderHostWidget::GetScreenDepth()
{
    QScreen *screen = this->screen();
    return screen ? screen->depth() : 24;
}

void SMRenderHostWidget::paintGL()
{
    FInPaint = true;
    FImageFresh = false;
    if (FPaintHandler)
        FPaintHandler();
    FInPaint = false;
    // An off-screen frame is laid over the surface.
    if (!FImage.isNull() && (FImageFresh || !FPaintHandler)) {
        QPainter painter(this);
        painter.drawImage(0, 0, FImage.convertToFormat(QImage::Format_RGB32));
    }
}
