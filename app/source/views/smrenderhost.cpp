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
    if (!FInPaint) {
        FFramePending = true;
        update();
    }
}

void SMRenderHostWidget::ShowImage(const uint8_t *pixels, int width, int height)
{
    FImage = QImage(pixels, width, height, width * 4, QImage::Format_ARGB32).copy();
    FImageFresh = true;
    ++FFrames;
    if (!FInPaint) {
        FFramePending = true;
        update();
    }
}

int SMRenderHostWidget::GetScreenDepth()
{
    QScreen *screen = this->screen();
    return screen ? screen->depth() : 24;
}

void SMRenderHostWidget::paintGL()
{
    if (FFramePending) {
        // The frame is already made: show it rather than draw another.
        FFramePending = false;
        FImageFresh = true;
    } else {
        FInPaint = true;
        FImageFresh = false;
        if (FPaintHandler)
            FPaintHandler();
        FInPaint = false;
    }
    // The frame is shown opaque: what the renderer left in the alpha
    // channel (blended textures) must not let the window show through.
    if (QOpenGLContext *current = QOpenGLContext::currentContext()) {
        QOpenGLFunctions *gl = current->functions();
        gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // An off-screen frame is laid over the surface.
    if (!FImage.isNull() && (FImageFresh || !FPaintHandler)) {
        QPainter painter(this);
        painter.drawImage(0, 0, FImage.convertToFormat(QImage::Format_RGB32));
    }
}
