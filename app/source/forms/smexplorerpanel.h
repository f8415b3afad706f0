#pragma once
// A borderless pane that fills its parent, so that it can be docked into a
// panel of another window.

#include <QWidget>

class SMExplorerPanel : public QWidget
{
  public:
    explicit SMExplorerPanel(QWidget *owner);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
