#pragma once
// TQXTrackBar: a horizontal slider over doubles. Every value is snapped to
// LineSize; Frequency spaces the ticks and is the Page Up/Down step. User
// changes (mouse and keys) fire OnScroll; setting Position from code never
// does.

#include "qxcontrols.h"

#include <QWidget>

class TQXTrackBar : public QWidget
{
  public:
    explicit TQXTrackBar(QWidget *owner = nullptr);

    // Snaps a value to a multiple of the step, halves away from zero; a step
    // of 0 or less leaves the value as it is.
    static double Round(double value, double step);

    double GetMin() const { return FMin; }
    void SetMin(double value);
    double GetMax() const { return FMax; }
    void SetMax(double value);
    double GetPosition() const { return FPosition; }
    void SetPosition(double value);
    double GetFrequency() const { return FFrequency; }
    void SetFrequency(double value);
    double GetLineSize() const { return FLineSize; }
    void SetLineSize(double value);

    // Mapping between values and client x; the track runs from 12 to
    // width - 12.
    int PositionToClient(double position) const;
    double ClientToPosition(int x) const;

    // The values of the ticks the paint draws (ends included; none when they
    // would be too dense).
    std::vector<double> TickValues() const;

    TQXNotifyEvent OnScroll;

    bool GetDragging() const { return FDragging; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

  private:
    void MoveTo(double value);
    void DrawButton(QPainter &painter, int x, int halfWidth, int top, int height);
    void DrawTick(QPainter &painter, double value, int y, int length);

    double FMin = 0.0;
    double FMax = 100.0;
    double FPosition = 50.0;
    double FFrequency = 50.0;
    double FLineSize = 1.0;
    bool FDragging = false;
};
