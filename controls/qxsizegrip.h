#pragma once
// TQXSizeGrip: a 16 x 16 painted size grip. It only paints; it does not
// react to the mouse.

#include <QWidget>

class TQXSizeGrip : public QWidget
{
  public:
    explicit TQXSizeGrip(QWidget *owner = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
