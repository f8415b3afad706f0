/*
 * Draws the forms' pictures with QPainter at the moment of the call, without image files. Each
 * function fills its own pixmap, paints it and returns it, and none shares state with the others.
 * The head and the maker's mark follow the size asked for, while the welcome pictures are fixed at
 * 32 by 32 pixels.
 */
#include "smformpictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

QPixmap SMProductPicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The wire grid the head is modelled on.
    painter.setPen(QPen(QColor(190, 205, 230), 1));
    // The step is a whole-number eighth, so rounding decides how many lines fit: a width of 96
    // gives 7 lines at 12 to 84, while 100 also steps by 12 and gets an eighth line at 96. Both
    // sides have to be at least 8 for a step above zero.
    for (int x = width / 8; x < width; x += width / 8)
        painter.drawLine(x, 0, x, height);
    for (int y = height / 8; y < height; y += height / 8)
        painter.drawLine(0, y, width, y);
    // The head: a skull, a face with nose and chin, and the neck.
    double w = width, h = height;
    QPainterPath head;
    head.moveTo(0.42 * w, 0.95 * h);
    head.lineTo(0.42 * w, 0.78 * h);
    head.cubicTo(0.22 * w, 0.72 * h, 0.18 * w, 0.45 * h, 0.25 * w, 0.30 * h);
    head.cubicTo(0.32 * w, 0.10 * h, 0.62 * w, 0.05 * h, 0.72 * w, 0.25 * h);
    head.cubicTo(0.76 * w, 0.33 * h, 0.75 * w, 0.40 * h, 0.76 * w, 0.45 * h);
    head.lineTo(0.83 * w, 0.56 * h);
    head.lineTo(0.76 * w, 0.58 * h);
    head.cubicTo(0.78 * w, 0.66 * h, 0.76 * w, 0.72 * h, 0.68 * w, 0.74 * h);
    head.lineTo(0.64 * w, 0.95 * h);
    // Closing the path draws the straight base of the neck, from 0.64 back to 0.42 of the width.
    head.closeSubpath();
    QRadialGradient skin(QPointF(0.55 * w, 0.4 * h), 0.5 * w);
    skin.setColorAt(0, QColor(250, 214, 180));
    skin.setColorAt(1, QColor(196, 140, 104));
    painter.setBrush(skin);
    painter.setPen(QPen(QColor(120, 80, 60), 1.5));
    painter.drawPath(head);
    painter.setBrush(QColor(60, 70, 90));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(0.64 * w, 0.42 * h), 0.025 * w, 0.02 * h);
    return picture;
}

QPixmap SMMakerPicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor(70, 110, 180));
    fill.setColorAt(1, QColor(30, 50, 110));
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    QRectF badge(4, 4, width - 8, height - 8);
    painter.drawRoundedRect(badge, 8, 8);
    painter.setPen(Qt::white);
    QFont font("Verdana");
    font.setBold(true);
    // A sixth of the height, but never under 8 pixels: 120 gives 20, while 30 would give 5 and is
    // raised to 8.
    font.setPixelSize(std::max(8, height / 6));
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter | Qt::TextWordWrap, "Orvanta");
    return picture;
}

// Choice 0 gives the page, 1 the folder with the head, and every other value the plain folder.
QPixmap SMWelcomeChoicePicture(int choice)
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    if (choice == 0) {
        // A blank page with a star: something new.
        painter.setBrush(Qt::white);
        painter.drawRect(6, 3, 18, 25);
        painter.setBrush(QColor(250, 200, 40));
        painter.drawEllipse(QPointF(22, 24), 6, 6);
    } else {
        // A folder; the last model's carries the head.
        painter.setBrush(QColor(240, 200, 90));
        painter.drawRect(3, 9, 26, 18);
        painter.drawRect(3, 6, 10, 4);
        if (choice == 1) {
            painter.setBrush(QColor(230, 180, 150));
            painter.drawEllipse(QPointF(16, 18), 5, 6);
        }
    }
    return picture;
}
