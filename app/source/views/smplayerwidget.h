#pragma once
// The player window: a widget that owns an SMPlayer, runs its timer and
// hands it paints, size changes and the left-button mouse events. Its
// renderer draws off screen (the renderer manager's software kind).

#include "smimagehost.h"

#include <QTimer>

#include <memory>

class SMPlayer;

class SMPlayerWidget : public SMImageHostWidget
{
    Q_OBJECT

  public:
    explicit SMPlayerWidget(QWidget *parent = nullptr);
    ~SMPlayerWidget() override;

    SMPlayer *GetPlayer() const { return FPlayer.get(); }

    // SMRenderWindow services
    void Invalidate() override;
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override;
    void FillWorkspace() override;

  signals:
    // The widget painted (a frame of the player or the last one again), and
    // the player served a tick of its timer.
    void Painted();
    void TimerServed();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    QTimer FTimer;
    int FTimerId = 0;
    std::unique_ptr<SMPlayer> FPlayer;
};
