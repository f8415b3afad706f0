/*
 * Supplies the measures, pictures and texts the export's windows are built from. The dialog units
 * turn a font into two base sizes, which the inline conversions multiply and divide. The logo is
 * painted from fractions of the requested width and height, so the icon can use the same drawing
 * at its two small sizes. The text conversion stands apart, and nothing here keeps state between
 * calls.
 */
#include "zwindowsui.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStringDecoder>

// The width of the 52 letters divided by 26 is twice the average letter width, so adding 1 and
// halving rounds that average to a whole pixel. Letters 390 pixels wide give 15, then 16 / 2 = 8
// for an average of 7.5. Both bases are at least 1, so a font without a size cannot turn every
// measure into zero.
CDialogUnits::CDialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    FBaseX = qMax(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    FBaseY = qMax(1, metrics.height());
}

QPixmap ZentraLogo(int width, int height)
{
    QPixmap pixmap(qMax(1, width), qMax(1, height));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(24, 44, 78));
    sky.setColorAt(1, QColor(58, 104, 150));
    painter.fillRect(pixmap.rect(), sky);
    // A head in profile made of a few planes, as the exporter turns heads
    // into polygons.
    const qreal s = qMin(width * 0.45, height * 0.9);
    const QPointF o(width * 0.04 + s * 0.05, height * 0.5 - s * 0.5);
    QPainterPath head;
    // Fractions of a square with side s whose top left corner is o; the facet lines below use the
    // same scale and meet these corners.
    const QPointF points[] = {{0.30, 0.05}, {0.70, 0.05}, {0.88, 0.30}, {0.86, 0.48}, {0.96, 0.60},
                              {0.84, 0.66}, {0.84, 0.82}, {0.60, 0.90}, {0.55, 1.00}, {0.20, 1.00},
                              {0.22, 0.78}, {0.08, 0.55}, {0.12, 0.25}};
    head.moveTo(o + points[0] * s);
    for (const QPointF &p : points)
        head.lineTo(o + p * s);
    head.closeSubpath();
    QLinearGradient skin(o, o + QPointF(s, s));
    skin.setColorAt(0, QColor(250, 214, 180));
    skin.setColorAt(1, QColor(196, 140, 104));
    painter.setPen(QPen(QColor(255, 255, 255, 160), qMax(1.0, s / 60)));
    painter.setBrush(skin);
    painter.drawPath(head);
    painter.setPen(QPen(QColor(120, 70, 50, 140), qMax(1.0, s / 90)));
    painter.drawLine(o + QPointF(0.30, 0.05) * s, o + QPointF(0.55, 0.55) * s);
    painter.drawLine(o + QPointF(0.55, 0.55) * s, o + QPointF(0.84, 0.66) * s);
    painter.drawLine(o + QPointF(0.55, 0.55) * s, o + QPointF(0.22, 0.78) * s);
    painter.drawLine(o + QPointF(0.70, 0.05) * s, o + QPointF(0.55, 0.55) * s);
    // The name, as large as the space beside the head allows.
    const QRectF textRect(o.x() + s * 1.05, 0, width - o.x() - s * 1.05 - width * 0.03, height * 0.62);
    // Tries one pixel size after another downwards until the text fits beside the head. Five
    // pixels is the floor and is used even when the text is still too wide.
    auto fitted = [&](const QString &text, int pixels, bool bold) {
        QFont font = painter.font();
        font.setBold(bold);
        for (font.setPixelSize(qMax(5, pixels)); font.pixelSize() > 5;
             font.setPixelSize(font.pixelSize() - 1))
            if (QFontMetrics(font).horizontalAdvance(text) <= textRect.width())
                break;
        return font;
    };
    const QString name = QStringLiteral("Zentra"), line = QStringLiteral("3D web exporter");
    painter.setFont(fitted(name, int(height * 0.26), true));
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignBottom, name);
    painter.setFont(fitted(line, int(height * 0.12), false));
    painter.setPen(QColor(200, 222, 245));
    painter.drawText(QRectF(textRect.x(), height * 0.64, textRect.width(), height * 0.3),
                     Qt::AlignLeft | Qt::AlignTop, line);
    return pixmap;
}

QIcon ZentraIcon()
{
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(ZentraLogo(size, size).copy(0, 0, size, size));
    return icon;
}

// Stateless makes a sequence cut off at the end an error instead of keeping it for a next call.
// "Caf" followed by the single byte 0xE9 therefore fails as UTF-8 and is read as Latin-1, giving
// "Café".
QString ZentraText(const std::string &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!decoder.hasError())
        return text;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
