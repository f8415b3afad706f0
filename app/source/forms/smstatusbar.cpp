/*
 * Draws a status bar whose sections each paint into an image of their own, which the bar then
 * copies to the screen. Widths and positions come from LayoutSections, which runs at each resize,
 * and painting relies on them. Invalidate waits for the event loop, whereas Repaint shows the
 * section at once, even during long work. A progress section adds a percentage to its text and a
 * bar behind it.
 */
#include "smstatusbar.h"

#include <QPainter>
#include <QResizeEvent>
#include <qdrawutil.h>

void SMStatusBarSection::Draw(QPainter &painter, int x, int y, int width, int height)
{
    const QPalette &palette = FStatusBar->palette();
    painter.fillRect(QRect(x, y, width, height), palette.color(QPalette::Button));
    // The panel starts two pixels in, so a section of two pixels or less has no room for it.
    if (width > 2 && height > 2)
        qDrawShadePanel(&painter, QRect(x + 2, y + 2, width - 2, height - 2), palette, true, 1);
    painter.setPen(palette.color(QPalette::ButtonText));
    painter.setFont(FStatusBar->font());
    painter.drawText(x + 4, y + 4 + painter.fontMetrics().ascent(), QString::fromStdString(GetText()));
}

QRect SMStatusBarSection::GetRect() const
{
    return QRect(FLeft, 0, FWidth, FStatusBar->height());
}

void SMStatusBarSection::Invalidate()
{
    FStatusBar->update(GetRect());
}

void SMStatusBarSection::Repaint()
{
    int height = FStatusBar->height();
    if (FWidth <= 0 || height <= 0)
        return;
    if (FBitmap.width() != FWidth || FBitmap.height() != height)
        FBitmap = QImage(FWidth, height, QImage::Format_RGB32);
    {
        QPainter painter(&FBitmap);
        painter.setFont(FStatusBar->font());
        Draw(painter, 0, 0, FWidth, height);
    }
    // Qt paints only inside a paint event: ask for one at once.
    FStatusBar->repaint(GetRect());
}

// Without a text the percentage is left out too. "Loading" at 40 gives "Loading (40%)", and a
// negative percentage gives "Loading" alone.
std::string SMProgressStatusBarSection::GetText() const
{
    if (FText.empty())
        return std::string();
    if (FPercent >= 0)
        return FText + " (" + std::to_string(FPercent) + "%)";
    return FText;
}

void SMProgressStatusBarSection::Draw(QPainter &painter, int x, int y, int width, int height)
{
    SMStatusBarSection::Draw(painter, x, y, width, height);
    if (FPercent < 0)
        return;
    std::string text = GetText();
    // The bar starts after the text: an advance of 100 gives 100 + 4 + 5 = 109, an empty text
    // gives 5.
    int t =
        (text.empty() ? 0 : painter.fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 4) + 5;
    DrawProgress(painter, x + t, 5, x + width - 5, height - 4);
}

void SMProgressStatusBarSection::DrawProgress(QPainter &painter, int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    int percent = std::min(FPercent, 100);
    // From 109 to 295 at 50 percent the end is 109 + 186 * 50 / 100 = 202. The cap at 100 keeps
    // the bar inside its section.
    int end = x1 + (x2 - x1) * percent / 100;
    const QPalette &palette = FStatusBar->palette();
    painter.fillRect(QRect(QPoint(x1, y1), QPoint(end - 1, y2 - 1)), palette.color(QPalette::Highlight));
    // Each 16-pixel step starts with a 2-pixel strip in the background colour, which cuts the
    // solid bar into blocks.
    for (int x = x1; x < end; x += 16)
        painter.fillRect(QRect(x, y1, 2, y2 - y1), palette.color(QPalette::Button));
}

SMStatusBar::SMStatusBar(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(21);
}

SMStatusBar::~SMStatusBar()
{
    for (auto it = FSections.rbegin(); it != FSections.rend(); ++it)
        delete *it;
}

// The bar deletes the section in its destructor. Adding does not place it: that takes a call of
// LayoutSections or a resize.
void SMStatusBar::AddSection(SMStatusBarSection *section)
{
    if (section)
        FSections.push_back(section);
}

void SMStatusBar::LayoutSections(int width)
{
    if (FSections.empty())
        return;
    int others = 0;
    for (size_t i = 1; i < FSections.size(); i++)
        others += FSections[i]->FWidth;
    // With a width of 800 and others of 150 and 200, the first gets 450 and the sections start at
    // 0, 450 and 600. If the others need more than the width, the first shrinks to 0 and is not
    // painted.
    FSections[0]->FWidth = std::max(0, width - others);
    int x = 0;
    for (SMStatusBarSection *section : FSections) {
        section->FLeft = x;
        x += section->FWidth;
    }
}

void SMStatusBar::resizeEvent(QResizeEvent *event)
{
    LayoutSections(event->size().width());
    QWidget::resizeEvent(event);
}

void SMStatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    int height = this->height();
    int right = 0;
    for (SMStatusBarSection *section : FSections) {
        if (section->FWidth <= 0)
            continue;
        // The image is kept between paints and made anew only when the size has changed.
        if (section->FBitmap.width() != section->FWidth || section->FBitmap.height() != height)
            section->FBitmap = QImage(section->FWidth, height, QImage::Format_RGB32);
        {
            QPainter image(&section->FBitmap);
            image.setFont(font());
            section->Draw(image, 0, 0, section->FWidth, height);
        }
        painter.drawImage(section->FLeft, 0, section->FBitmap);
        right = std::max(right, section->FLeft + section->FWidth);
    }
    // Qt does not erase this widget, so the part right of the last section must be filled here.
    if (right < width())
        painter.fillRect(QRect(right, 0, width() - right, height), palette().color(QPalette::Button));
}
