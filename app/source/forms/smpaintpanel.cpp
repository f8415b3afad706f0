/*
 * Offers every event to the owner's callback before Qt's own handling, and supplies the logo
 * drawing as free functions that work on any painter. SMDrawLogo finds the font size by measuring,
 * then fills, writes the centred text and frames the area.
 */
#include "smpaintpanel.h"

#include <QPaintEvent>
#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>

SMPaintPanel::SMPaintPanel(QWidget *parent) : QWidget(parent)
{
    // A renderer may draw into it: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool SMPaintPanel::event(QEvent *event)
{
    // A true return skips QWidget::event, so paintEvent and the other handlers don't run for that
    // event.
    if (OnMessage && OnMessage(this, event))
        return true;
    return QWidget::event(event);
}

void SMPaintPanel::paintEvent(QPaintEvent *) {}

QColor SMLogoTextColour(const QColor &workspace)
{
    // The clamp keeps dark colours valid: 171 becomes 151, but 10 becomes 0.
    auto lower = [](int component) { return std::clamp(component - 20, 0, 255); };
    return QColor(lower(workspace.red()), lower(workspace.green()), lower(workspace.blue()));
}

int SMLogoPointSize(const std::function<int(int points)> &measure, int width)
{
    int points = SMPAINTPANEL_MAX_POINTS;
    // For width 330 the text may take 300. At the minimum size the loop stops even if the text is
    // still too wide.
    while (measure(points) > width - 30 && points > SMPAINTPANEL_MIN_POINTS)
        points -= 2;
    return points;
}

void SMDrawLogo(QPainter &painter, int width, int height, const QColor &workspace)
{
    QFont font("Verdana");
    font.setBold(true);
    QString text = QString::fromLatin1(SMPAINTPANEL_LOGO);
    int points = SMLogoPointSize(
        [&](int size) {
            font.setPointSize(size);
            return QFontMetrics(font, painter.device()).horizontalAdvance(text);
        },
        width);
    font.setPointSize(points);
    // Two pixels stay free on each side for the frame: at width 100 the fill covers 2 to 97.
    painter.fillRect(QRect(QPoint(2, 2), QPoint(width - 3, height - 3)), workspace);
    painter.setFont(font);
    painter.setPen(SMLogoTextColour(workspace));
    QFontMetrics metrics(font, painter.device());
    int x = (width - metrics.horizontalAdvance(text)) / 2;
    int y = (height - metrics.height()) / 2;
    // drawText takes the baseline, so the ascent is added to the top.
    painter.drawText(x, y + metrics.ascent(), text);
    QPalette palette;
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Dark, QColor(128, 128, 128));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Midlight, QColor(227, 227, 227));
    qDrawWinPanel(&painter, 0, 0, width, height, palette, true);
}
