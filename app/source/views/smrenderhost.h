#pragma once
// The window a renderer draws for: a GL widget. A renderer of the OpenGL
// window kind draws into the widget's own surface inside its paint (the
// paint handler runs the owner's frame); off-screen renderers hand it
// finished frames, which it shows.

#include "smrenderwindow.h"

#include <QImage>
#include <QOpenGLWidget>

#include <functional>

class SMRenderHostWidget : public QOpenGLWidget, public SMRenderWindow
{
    Q_OBJECT

  public:
    explicit SMRenderHostWidget(QWidget *parent = nullptr);

    // Draws one frame of the owner's; runs inside every paint.
    void SetPaintHandler(std::function<void()> handler) { FPaintHandler = std::move(handler); }
    // The last frame handed over by an off-screen renderer.
    const QImage &GetImage() const { return FImage; }
    // Frames shown so far.
    int GetFrameCount() const { return FFrames; }

    // SMRenderWindow
    void GetClientSize(int &width, int &height) override;
    void PaintNow() override;
    bool MakeGLCurrent() override;
    void PresentGL() override;
    void ShowImage(const uint8_t *pixels, int width, int height) override;
    int GetScreenDepth() override;

  protected:
    void paintGL() override;
    // True inside the paint handler.
    bool IsPainting() const { return FInPaint; }

  private:
    std::function<void()> FPaintHandler;
    QImage FImage;
    bool FInPaint = false;
    bool FImageFresh = false;
    // A frame drawn outside a paint waits to be shown by the next one.
    bool FFramePending = false;
    int FFrames = 0;
};
