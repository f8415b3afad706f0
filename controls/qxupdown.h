#pragma once
// TQXUpDown: two stacked arrow buttons. Reports clicks on either arrow,
// repeats them while the arrow is held, and turns a vertical drag that starts
// on an arrow into pixel deltas (positive upwards). Keeps no value of its own.

#include "qxcontrols.h"

#include <QTimer>
#include <QWidget>

class TQXUpDown : public QWidget
{
  public:
    explicit TQXUpDown(QWidget *owner = nullptr);
    ~TQXUpDown() override;

    int GetRepeatDelay() const { return FRepeatDelay; }
    // Clamped to 50..2000 ms; a running timer keeps its interval.
    void SetRepeatDelay(int value);
    int GetRepeatInterval() const { return FRepeatInterval; }
    // Clamped to 50..500 ms.
    void SetRepeatInterval(int value);
    bool GetFlatDown() const { return FFlatDown; }
    void SetFlatDown(bool value);
    bool GetFlatUp() const { return FFlatUp; }
    void SetFlatUp(bool value);
    bool GetEnabled() const { return isEnabled(); }
    void SetEnabled(bool value);

    TQXNotifyEvent OnUpClick;
    TQXNotifyEvent OnDownClick;
    std::function<void(QWidget *sender, int delta)> OnDelta;
    TQXNotifyEvent OnEndDelta;

    // The repeat timer's two stages: the first tick after the delay switches
    // to the repeat period, every later tick clicks once.
    void OnRepeatDelayTimer();
    void OnRepeatIntervalTimer();

    // State, for the owner and for tests.
    bool GetUpPressed() const { return FUpPressed; }
    bool GetDownPressed() const { return FDownPressed; }
    bool GetDragging() const { return FDragging; }
    // The repeat timer while an arrow is held and no drag started, else null.
    QTimer *GetRepeatTimer() const { return FRepeatTimer; }

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void DestroyTimer();
    void PaintArrow(QPainter &painter, const QRect &rect, bool up, bool pressed);

    bool FUpPressed = false;
    bool FDownPressed = false;
    bool FDragging = false;
    int FAnchorY = 0;
    int FLastY = 0;
    QTimer *FRepeatTimer = nullptr;
    bool FRepeating = false;
    int FRepeatDelay = 500;
    int FRepeatInterval = 100;
    bool FFlatDown = false;
    bool FFlatUp = false;
};

// Draws the frame of a button face the way the controls share: raised, pushed
// or flat.
void QXDrawButtonFace(QPainter &painter, const QWidget *control, const QRect &rect, bool pushed, bool flat);
