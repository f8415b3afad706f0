#pragma once
// The window of a photo editor view: a scroll area whose viewport is the
// view's client area. It hands the view its mouse and scroll-bar events,
// shows the frames it paints and mirrors its scroll bars, cursor and size.
// Owns its SMBodyView.

#include "smbodyview.h"

#include <QAbstractScrollArea>
#include <QImage>

#include <memory>

class SMPhotoViewHost;

class SMBodyViewWidget : public QAbstractScrollArea, public SMBodyViewWindow
{
    Q_OBJECT

  public:
    // The host is not owned; view 0 front, 1 side.
    SMBodyViewWidget(SMPhotoViewHost *host, int view, QWidget *parent = nullptr);
    ~SMBodyViewWidget() override;

    SMBodyView *GetView() const { return FView.get(); }
    // The last frame shown.
    const QImage &GetFrame() const { return FFrame; }

    // SMBodyViewWindow
    void GetClientSize(int &width, int &height) override;
    void InvalidateLater() override;
    void PaintNow() override;
    void SetCursor(int cursor) override;
    void ScrollBarChanged(int bar) override;
    void MoveWindow(int x, int y, int width, int height) override;
    std::unique_ptr<SMDeviceContext> CreateDC(uint32_t *pixels, int width, int height) override;
    void Present(const uint32_t *pixels, int width, int height) override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int, int) override {}
    void resizeEvent(QResizeEvent *event) override;

  private:
    void OnScrollAction(int bar, int action);

    SMPhotoViewHost *FHost;
    std::unique_ptr<SMBodyView> FView;
    QImage FFrame;
    bool FInPaint = false;
    bool FSyncing = false;
};
