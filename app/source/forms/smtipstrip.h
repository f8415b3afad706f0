#pragma once
// The model wizard's tip strip ("Model Assistant") below the document
// window's panes: a close button in a caption column, a picture, the
// step's title and text, a link that goes on to the next step and a link
// to a help topic with an example. The document window fills it for the
// current step and places it.

#include <QFrame>

#include <functional>

class QLabel;
class QToolButton;

class SMTipStrip : public QFrame
{
  public:
    explicit SMTipStrip(QWidget *parent);

    // What the strip's parts answer.
    std::function<void()> OnClose;
    std::function<void()> OnLink;
    std::function<void()> OnLink2;
    // The inner panel changed its size.
    std::function<void()> OnPanelResize;

    QFrame *Panel1;
    QWidget *TipCaptionPanel;
    QToolButton *TipCloseBut;
    QFrame *Panel2;
    QLabel *Image1;
    QLabel *HintTitle;
    QLabel *TipLabel;
    QLabel *TipLink;
    QLabel *TipLink2;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void PlaceParts();
};

// The bar above the strip; dragging it hands the pointer's position in the
// document window to OnMoved.
class SMTipSplitter : public QWidget
{
  public:
    explicit SMTipSplitter(QWidget *parent);
    std::function<void(int y)> OnMoved;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    bool FDragging = false;
};
