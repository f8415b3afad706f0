#pragma once
// TQXMoreButton: a small button showing a down arrow or three dots. A left
// press pushes it; the release fires OnClick wherever the pointer is.

#include "qxcontrols.h"

#include <QWidget>

enum TQXMoreButtonStyle
{
    mbsDownArrow,
    mbsDots
};

class TQXMoreButton : public QWidget
{
  public:
    explicit TQXMoreButton(QWidget *owner = nullptr);

    TQXMoreButtonStyle GetStyle() const { return FStyle; }
    void SetStyle(TQXMoreButtonStyle value);
    bool GetFlatDown() const { return FFlatDown; }
    void SetFlatDown(bool value);
    bool GetFlatUp() const { return FFlatUp; }
    void SetFlatUp(bool value);
    bool GetPressed() const { return FPressed; }

    TQXNotifyEvent OnClick;
    std::function<void(QWidget *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>
        OnMouseDown;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    TQXMoreButtonStyle FStyle = mbsDots;
    bool FFlatDown = false;
    bool FFlatUp = false;
    bool FPressed = false;
};
