/*
 * Turns keys, pastes and stored values into numbers in a text field, and draws the button that
 * shows a colour. Keys reach OnChar, which leaves digits, point and comma to the subclass's rules;
 * a true answer lets QLineEdit insert the character. Pasted and replaced characters come back as
 * posted key events and so pass the same filter one by one. Exchange clamps once more, because
 * deleting characters or typing a first digit can leave the text outside the limits.
 */
#include "numberedits.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <charconv>
#include <memory>
#include <string>

namespace {

// The text's characters as bytes; anything beyond Latin-1 ends a number anyway.
std::string Bytes(const QString &text)
{
    return text.toLatin1().toStdString();
}

// Answers the index after the blanks and at most one sign: two blanks and -5 give 3 with negative
// set. A second sign stays in place, so that no digits follow.
size_t SkipBlanksAndSign(const std::string &s, bool &negative)
{
    size_t i = 0;
    while (i < s.size() &&
           (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    return i;
}

} // namespace

// Finds the longest run of digits with at most one point and converts just that run: 12.5.3 reads
// as 12.5, and 3e5 as 3.
double ZParseDecimal(const QString &text)
{
    const std::string s = Bytes(text);
    bool negative = false;
    const size_t start = SkipBlanksAndSign(s, negative);
    size_t end = start;
    bool point = false;
    bool digits = false;
    while (end < s.size()) {
        if (s[end] >= '0' && s[end] <= '9')
            digits = true;
        else if (s[end] == '.' && !point)
            point = true;
        else
            break;
        ++end;
    }
    if (!digits)
        return 0.0;
    double value = 0.0;
    // from_chars ignores the locale and takes no plus sign, which is why the sign is skipped
    // beforehand and applied afterwards.
    std::from_chars(s.data() + start, s.data() + end, value, std::chars_format::fixed);
    return negative ? -value : value;
}

int64_t ZParseInteger(const QString &text)
{
    const std::string s = Bytes(text);
    bool negative = false;
    const size_t start = SkipBlanksAndSign(s, negative);
    // Saturates far outside any limit instead of overflowing.
    int64_t value = 0;
    // Further digits are dropped once value reaches 2^40, so it stays below 1.1e13: beyond every
    // int32_t limit, yet well within int64_t.
    for (size_t i = start; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < (int64_t(1) << 40))
            value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

CFilteredEdit::CFilteredEdit(QWidget *parent) : QLineEdit(parent)
{
    // Dropped text would pass by the filter.
    setAcceptDrops(false);
}

void CFilteredEdit::ClearSelection()
{
    // Without a selection del() would remove the character after the caret.
    if (hasSelectedText())
        del();
}

void CFilteredEdit::PostChar(char32_t c)
{
    const QString text = QString::fromUcs4(&c, 1);
    // The event carries the text but no key code. Posted events keep their order, so a paste
    // arrives as it stood, after the current event is done; Qt deletes them.
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, text, false, 1));
}

void CFilteredEdit::PasteFiltered()
{
    if (isReadOnly())
        return;
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // The paste replaces the selection even if the filter then refuses all its characters.
    ClearSelection();
    for (char32_t c : text.toUcs4())
        PostChar(c);
}

bool CFilteredEdit::OnChar(char32_t c, int repeat)
{
    // The filter's own edits (clearing a selection before a digit, posting a
    // paste's characters) would get past the read-only guard of QLineEdit.
    if (isReadOnly())
        return false;
    // The posted event has a count of 1, so it passes by this branch when it comes back and is
    // filtered like a single key.
    if (repeat >= 2) {
        // A held key inserts once.
        PostChar(c);
        return false;
    }
    if (c >= '0' && c <= '9') {
        ClearSelection();
        // A first digit goes in whatever the limits: with a lower limit of 10, the 1 of 15 has to
        // be possible.
        if (text().isEmpty())
            return true;
        return AcceptDigit(c);
    }
    if (c == 8 || c == 9)
        return true;
    if (c == 22) {
        PasteFiltered();
        return false;
    }
    if (c == ',')
        return OnComma();
    if (c == '.')
        return OnPoint();
    // Other control characters go on to QLineEdit; letters, blanks and signs are refused.
    return c < 32;
}

void CFilteredEdit::keyPressEvent(QKeyEvent *event)
{
    // A read-only text still selects, copies and moves its caret, and
    // QLineEdit refuses every edit to it.
    if (isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Asked before the text is looked at, since a paste shortcut such as Shift+Insert need not
    // carry character 22.
    if (event->matches(QKeySequence::Paste)) {
        OnChar(22, 1);
        return;
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        // Caret keys, Delete and the like carry no character.
        QLineEdit::keyPressEvent(event);
        return;
    }
    const char32_t c = text.toUcs4().value(0);
    if (OnChar(c, event->count()))
        QLineEdit::keyPressEvent(event);
}

void CFilteredEdit::contextMenuEvent(QContextMenuEvent *event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // Qt's own Paste entry would insert the clipboard unfiltered, so it is found by its object
    // name and connected to the filter instead.
    if (auto *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
        paste->disconnect();
        connect(paste, &QAction::triggered, this, [this] { PasteFiltered(); });
    }
    menu->exec(event->globalPos());
}

void CFloatEdit::SetFormat(float lower, float upper, int32_t width, int32_t decimals)
{
    FLower = lower;
    FUpper = upper;
    FWidth = width;
    FDecimals = decimals;
}

// Compares before narrowing, so that a double beyond float's range becomes a limit and not an
// infinity.
float CFloatEdit::Clamp(double value) const
{
    if (value < FLower)
        return FLower;
    if (value > FUpper)
        return FUpper;
    return float(value);
}

QString CFloatEdit::Format(float value) const
{
    // The largest float has 39 digits before the point; with a sign, the point and at most 40
    // decimals the text always fits.
    char buffer[400];
    const int decimals = FDecimals < 0 ? 0 : (FDecimals > 40 ? 40 : FDecimals);
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // Blanks fill up the left: 1.5 with width 6 and 2 decimals becomes two blanks and 1.50.
    // ZParseDecimal skips them again.
    if (int(text.size()) < FWidth)
        text.insert(0, size_t(FWidth) - text.size(), ' ');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void CFloatEdit::Exchange(bool saving, float *value)
{
    if (saving)
        *value = Clamp(ZParseDecimal(text()));
    else
        setText(Format(Clamp(*value)));
}

// Tries the digit at the caret in a copy and refuses it if the number leaves the limits. After
// that it needs room on its side of the point.
bool CFloatEdit::AcceptDigit(char32_t c)
{
    const QString current = text();
    const qsizetype point = current.indexOf(QLatin1Char('.'));
    // p counts the characters before the point, padding included, and d those after it: 12.5 gives
    // 2 and 1.
    const qsizetype p = point < 0 ? current.size() : point;
    const qsizetype d = point < 0 ? 0 : current.size() - point - 1;
    const int caret = cursorPosition();
    QString copy = current;
    copy.insert(caret, QChar(char16_t(c)));
    const double value = ZParseDecimal(copy);
    if (!(value >= double(FLower) && value <= double(FUpper)))
        return false;
    if (point >= 0 && caret > point)
        return d < FDecimals;
    return p < FWidth;
}

bool CFloatEdit::OnPoint()
{
    // Cleared first, so that a selected point can be replaced by a new one.
    ClearSelection();
    return !text().contains(QLatin1Char('.'));
}

bool CFloatEdit::OnComma()
{
    // The comma returns as a point through the filter, so that the rule of one point holds for it
    // too.
    PostChar('.');
    return false;
}

void CIntEdit::SetRange(int32_t lower, int32_t upper)
{
    FLower = lower;
    FUpper = upper;
}

int32_t CIntEdit::Clamp(int64_t value) const
{
    if (value < FLower)
        return FLower;
    if (value > FUpper)
        return FUpper;
    return int32_t(value);
}

void CIntEdit::Exchange(bool saving, int32_t *value)
{
    if (saving)
        *value = Clamp(ZParseInteger(text()));
    else
        setText(QString::number(Clamp(*value)));
}

// The text with the new digit must lie within the limits: for 0 to 100, a 5 typed after 10 would
// make 105 and is refused.
bool CIntEdit::AcceptDigit(char32_t c)
{
    QString copy = text();
    copy.insert(cursorPosition(), QChar(char16_t(c)));
    const int64_t value = ZParseInteger(copy);
    return value >= FLower && value <= FUpper;
}

void CColorButton::Exchange(bool saving, uint32_t *colour)
{
    if (saving) {
        *colour = FColour;
        return;
    }
    FColour = *colour;
    repaint();
}

// Draws two nested one-pixel bevels, whose light and dark sides swap while the button is down, and
// fills what is left with the colour.
void CColorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &palette = this->palette();
    const QColor highlight = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    const QColor face = palette.color(QPalette::Button);
    const QColor black = palette.color(QPalette::Shadow);
    const bool pressed = isDown();
    const QColor outerTopLeft = pressed ? black : highlight;
    const QColor outerBottomRight = pressed ? highlight : black;
    const QColor innerTopLeft = pressed ? shadow : face;
    const QColor innerBottomRight = pressed ? face : shadow;

    int l = 0;
    int t = 0;
    int R = width() - 1;
    int B = height() - 1;
    // Each stroke leaves out its end point, as the bevel's corners expect.
    const auto stroke = [&](const QColor &colour, QPoint a, QPoint b, QPoint c) {
        painter.setPen(QPen(colour, 0));
        painter.drawLine(a, b);
        // One pixel from b towards c. The second line starts there, so that the corner is not
        // drawn twice, and stops one pixel short of c.
        const QPoint step((c.x() > b.x()) - (c.x() < b.x()), (c.y() > b.y()) - (c.y() < b.y()));
        if (b + step != c)
            painter.drawLine(b + step, c - step);
    };
    stroke(outerTopLeft, QPoint(l, B), QPoint(l, t), QPoint(R, t));
    stroke(outerBottomRight, QPoint(R, t), QPoint(R, B), QPoint(l - 1, B));
    ++l, ++t, --R, --B;
    stroke(innerTopLeft, QPoint(l, B - 1), QPoint(l, t), QPoint(R, t));
    stroke(innerBottomRight, QPoint(R, t), QPoint(R, B), QPoint(l - 1, B));
    ++l, ++t;
    // R and B are still the inner bevel's right and bottom lines, so the fill ends one pixel
    // before them. A tiny button gets no fill.
    if (R > l && B > t)
        painter.fillRect(
            QRect(QPoint(l, t), QPoint(R - 1, B - 1)),
            QColor(int(FColour & 0xff), int((FColour >> 8) & 0xff), int((FColour >> 16) & 0xff)));
}
