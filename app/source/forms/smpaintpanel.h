#pragma once
// The panel that fills the main window's player area. Every event can be
// taken by the owner's handler first; without a model player the owner
// draws the program's logo into it. It never erases its background itself.

#include <QColor>
#include <QWidget>

#include <functional>

// Where the logo text's size stops shrinking, and where it starts.
inline constexpr int SMPAINTPANEL_MIN_POINTS = 8;
inline constexpr int SMPAINTPANEL_MAX_POINTS = 100;
// The workspace grey behind the logo.
inline const QColor SMPAINTPANEL_WORKSPACE(171, 171, 171);
inline constexpr const char *SMPAINTPANEL_LOGO = "www.solmarinth.example";

class SMPaintPanel : public QWidget
{
    Q_OBJECT
  public:
    explicit SMPaintPanel(QWidget *parent = nullptr);
    // Sender, the event; returns true when the event was handled.
    std::function<bool(SMPaintPanel *sender, QEvent *event)> OnMessage;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The logo's text colour: the workspace colour 20 darker in each component.
QColor SMLogoTextColour(const QColor &workspace);
// The point size at which text of the width measured fits width - 30:
// shrinking by 2 from 100 while wider, down to 8.
int SMLogoPointSize(const std::function<int(int points)> &measure, int width);
// Draws the logo over the whole of a w by h area.
void SMDrawLogo(QPainter &painter, int width, int height, const QColor &workspace);
