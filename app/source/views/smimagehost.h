#pragma once
// The window for renderers that draw off screen (the software kind and the
// Direct3D-8-style one): a plain widget that shows the frames they hand
// over. It uses no GL of its own, so the renderers' own contexts never
// meet a GL widget's in one window. The paint handler runs the owner's
// frame inside every paint.

#include "smrenderwindow.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <functional>

class SMImageHostWidget : public QWidget, public SMRenderWindow
{
    Q_OBJECT

  public:
    explicit SMImageHostWidget(QWidget *parent = nullptr);

    void SetPaintHandler(std::function<void()> handler) { FPaintHandler = std::move(handler); }
    const QImage &GetImage() const { return FImage; }
    int GetFrameCount() const { return FFrames; }

    // SMRenderWindow
    void GetClientSize(int &width, int &height) override;
    void PaintNow() override;
    bool MakeGLCurrent() override { return false; }
    void PresentGL() override {}
    void ShowImage(const uint8_t *pixels, int width, int height) override;
    int GetScreenDepth() override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool IsPainting() const { return FInPaint; }
    // Where a paint draws: valid only while painting.
    QPainter *Painter() const { return FPainter; }

  private:
    std::function<void()> FPaintHandler;
    QImage FImage;
    QPainter *FPainter = nullptr;
    bool FInPaint = false;
    bool FFramePending = false;
    int FFrames = 0;
};
