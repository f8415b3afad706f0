/*
 * Implements a number entry whose only store of the value is the text on screen. Reading parses
 * that text; writing clamps to the limits in force, rounds to the decimal places and replaces the
 * text, so precision beyond the shown digits is lost. Spinner clicks, drags, Return and loss of
 * focus arrive through callbacks wired in the constructor and may fire OnChange, while the
 * property setters change the text silently. Geometry is worked out in one place, which must run
 * after any change of size, border or spinner.
 */
#include "qxedit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QValidator>
#include <qdrawutil.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace {

// Rejects typing that would make the text longer than the limit; texts set by
// code may be longer, and the user can still shorten them.
class QXLengthValidator : public QValidator
{
  public:
    // The pointers lead to the owning edit's fields, so a changed limit takes effect without a new
    // validator.
    QXLengthValidator(QObject *parent, const int *limit, const int *shown)
        : QValidator(parent), FLimit(limit), FShown(shown)
    {
    }
    State validate(QString &input, int &) const override
    {
        // The limit counts UTF-8 bytes, not characters: "é" uses two.
        int length = int(input.toUtf8().size());
        // With a limit of 5 and 8 bytes shown, a text of 9 is Invalid but one of 7 is Acceptable,
        // although it still exceeds the limit.
        return length > *FLimit && length > *FShown ? Invalid : Acceptable;
    }

  private:
    const int *FLimit;
    const int *FShown;
};

locale_t CLocale()
{
    // Built once and kept for the life of the process. Plain strtod follows the process locale,
    // and under one with a decimal comma "2.5" would read as 2.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

double QXParseNumber(const std::string &text)
{
    return strtod_l(text.c_str(), nullptr, CLocale());
}

std::string QXFormatNumber(double value, int decimals)
{
    // The longest fixed text of a double: sign, 309 digits, point, decimals.
    char buffer[400];
    // Sign, 309 digits and point take 311 characters at most, which leaves room for 89 decimals;
    // to_chars reports an error beyond the buffer instead of overrunning it.
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return std::string();
    // to_chars writes no terminating zero, so the end pointer gives the length.
    return std::string(buffer, result.ptr);
}

TQXCustomEdit::TQXCustomEdit(QWidget *owner) : QLineEdit(owner)
{
    resize(121, 21);
    setFrame(false);
    setValidator(new QXLengthValidator(this, &FMaxLength, &FShownLength));
    // The signal also comes for texts set by code, which keeps the validator's shown length in
    // step with them.
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString &text) { FShownLength = int(text.toUtf8().size()); });
}

void TQXCustomEdit::SetMaxLength(int value)
{
    FMaxLength = std::max(0, value);
}

void TQXCustomEdit::keyPressEvent(QKeyEvent *event)
{
    // The event stays accepted and goes no further, so Return does not also press a dialog's
    // default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (OnAcceptData)
            OnAcceptData(this);
        return;
    }
    int key = event->key();
    if (OnKeyDown)
        OnKeyDown(this, key, event->modifiers());
    // Only 0 has an effect: any other key the handler stores is ignored, because the original
    // event is passed on.
    if (key == 0)
        return;
    QLineEdit::keyPressEvent(event);
}

TQXEdit::TQXEdit(QWidget *owner) : QWidget(owner)
{
    // Qt no longer clears the widget before painting; the fill in paintEvent does that while
    // FEraseBackground is set.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FEdit = new TQXCustomEdit(this);
    FEdit->OnAcceptData = [this](QWidget *sender) { OnAcceptData(sender); };
    FEdit->installEventFilter(this);
    FUpDown = new TQXUpDown(this);
    FUpDown->SetFlatDown(true);
    FUpDown->resize(FUpDown->width() + 2, FUpDown->height());
    FUpDown->OnUpClick = [this](QWidget *sender) { OnUpClick(sender); };
    FUpDown->OnDownClick = [this](QWidget *sender) { OnDownClick(sender); };
    FUpDown->OnDelta = [this](QWidget *sender, int delta) { OnDelta(sender, delta); };
    FUpDown->OnEndDelta = [this](QWidget *sender) { OnEndDelta(sender); };
    setFocusProxy(FEdit);
    resize(100, 22);
    // Qt holds back the resize event of a hidden widget until it is shown, so the children are
    // placed explicitly here and in SetWidth and SetHeight.
    PositionControls();
}

double TQXEdit::GetValue() const
{
    return QXParseNumber(GetText());
}

void TQXEdit::SetValue(double value)
{
    // The maximum is applied last and wins if the limits cross: with minimum 10 and maximum 5, 7
    // becomes 10 and then 5.
    if (FUseMin && value < FMin)
        value = FMin;
    if (FUseMax && value > FMax)
        value = FMax;
    SetText(QXFormatNumber(value, FDecimalPlaces));
}

std::string TQXEdit::GetText() const
{
    return FEdit->text().toStdString();
}

void TQXEdit::SetText(const std::string &text)
{
    FEdit->setText(QString::fromStdString(text));
}

std::string TQXEdit::GetSelText() const
{
    return FEdit->selectedText().toStdString();
}

void TQXEdit::SetSelText(const std::string &text)
{
    FEdit->insert(QString::fromStdString(text));
    FEdit->selectAll();
}

void TQXEdit::SetDecimalPlaces(int value)
{
    value = std::clamp(value, 0, 9);
    if (value == FDecimalPlaces)
        return;
    FDecimalPlaces = value;
    // Dropped digits do not return: 1.25 at 0 places becomes "1", and back at 2 places "1.00".
    SetValue(GetValue());
}

void TQXEdit::SetIncrement(double value)
{
    FIncrement = value < 0 ? 0 : value;
}

void TQXEdit::SetMin(double value)
{
    if (value == FMin)
        return;
    FMin = value;
    // Even with FUseMin off this rewrites the text, so typed digits beyond the decimal places are
    // rounded away.
    SetValue(GetValue());
}

void TQXEdit::SetMax(double value)
{
    if (value == FMax)
        return;
    FMax = value;
    SetValue(GetValue());
}

void TQXEdit::SetUseMin(bool value)
{
    if (value == FUseMin)
        return;
    FUseMin = value;
    SetValue(GetValue());
}

void TQXEdit::SetUseMax(bool value)
{
    if (value == FUseMax)
        return;
    FUseMax = value;
    SetValue(GetValue());
}

void TQXEdit::SetSpinner(bool value)
{
    if (value == FSpinner)
        return;
    FSpinner = value;
    PositionControls();
}

void TQXEdit::SetBorder(bool value)
{
    if (value == FBorder)
        return;
    FBorder = value;
    PositionControls();
    update();
}

void TQXEdit::SetFlat(bool value)
{
    if (value == FFlat)
        return;
    FFlat = value;
    // Keeps the bordered edit part 16 pixels high in both styles (20 - 4 and 22 - 6), and replaces
    // any height set before.
    SetHeight(FFlat ? 20 : 22);
    update();
}

void TQXEdit::SetEnabled(bool value)
{
    if (value == isEnabled())
        return;
    setEnabled(value);
    FEdit->setEnabled(value);
    FUpDown->SetEnabled(value);
}

void TQXEdit::SetWidth(int value)
{
    resize(value, height());
    PositionControls();
}

void TQXEdit::SetHeight(int value)
{
    resize(width(), value);
    PositionControls();
}

void TQXEdit::SetFocus()
{
    FEdit->setFocus();
}

void TQXEdit::SelectAll()
{
    FEdit->selectAll();
}

void TQXEdit::PositionControls()
{
    int w = width();
    int h = height();
    int s = FUpDown->width();
    // Without the spinner the edit part takes the whole width and the spinner
    // lies just beyond the right edge.
    if (FBorder && FFlat) {
        // The edit part goes first because the spinner's position is read from its new width. With
        // w = 100 and s = 18 it gets 80 pixels from x = 1, and the spinner covers 81 to 98,
        // leaving one pixel for the border.
        FEdit->setGeometry(1, 2, FSpinner ? w - s - 2 : w, h - 4);
        FUpDown->setGeometry(FEdit->width() + 1, 1, s, h - 2);
    } else if (FBorder) {
        FEdit->setGeometry(2, 3, FSpinner ? w - s - 4 : w, h - 6);
        FUpDown->setGeometry(FEdit->width() + 2, 2, s, h - 4);
    } else {
        FEdit->setGeometry(1, 0, FSpinner ? w - s : w, h);
        FUpDown->setGeometry(FEdit->width(), 0, s, h);
    }
}

void TQXEdit::Step(double amount)
{
    double old = GetValue();
    // At a limit in force the clamp restores the old value, so no OnChange follows.
    SetValue(old + amount);
    // Compared as shown: a step below the shown precision changes nothing.
    if (OnChange && GetValue() != old)
        OnChange(this);
}

void TQXEdit::OnUpClick(QWidget *)
{
    Step(FIncrement);
}

void TQXEdit::OnDownClick(QWidget *)
{
    Step(-FIncrement);
}

void TQXEdit::OnDelta(QWidget *, int delta)
{
    double old = GetValue();
    // Each delta is added to the rounded text, so movements too small to show do not add up.
    SetValue(old + delta * FMouseScale);
    if (OnChange && FTracking && GetValue() != old)
        OnChange(this);
}

void TQXEdit::OnEndDelta(QWidget *)
{
    // Without tracking, the whole drag is reported once here, even if it ended where it began.
    if (OnChange && !FTracking)
        OnChange(this);
}

void TQXEdit::OnAcceptData(QWidget *)
{
    // Normalises the typed text before handlers read it. OnChange then fires without a comparison,
    // so accepting an unchanged value reports it too.
    SetValue(GetValue());
    if (OnChange)
        OnChange(this);
}

bool TQXEdit::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the edit part accepts what was typed, as Return does.
    if (watched == FEdit && event->type() == QEvent::FocusOut)
        OnAcceptData(this);
    // The base filter returns false, so the edit part still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

void TQXEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    PositionControls();
}

void TQXEdit::enterEvent(QEnterEvent *)
{
    // Tracked in either style, so that switching to flat under the mouse draws the right border at
    // once.
    FMouseInside = true;
    if (FFlat)
        repaint();
}

void TQXEdit::leaveEvent(QEvent *)
{
    FMouseInside = false;
    if (FFlat)
        repaint();
}

void TQXEdit::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (FEraseBackground)
        painter.fillRect(rect(), QXGetColor(this));
    PaintBorder(painter);
}

void TQXEdit::PaintBorder(QPainter &painter)
{
    if (!FBorder)
        return;
    if (FFlat) {
        PaintFlatBorder(painter);
        return;
    }
    // At height 22 the panel covers rows 0 to 20; its two lower lines, 19 and 20, lie just below
    // the edit part's rows 3 to 18.
    qDrawWinPanel(&painter, 0, 0, width(), height() - 1, palette(), true);
}

void TQXEdit::PaintFlatBorder(QPainter &painter)
{
    int w = width();
    int h = height();
    if (FMouseInside) {
        // One sunken line: shadow above and left, light below and right.
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, w - 1, 0);
        painter.drawLine(0, 0, 0, h - 1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(0, h - 1, w - 1, h - 1);
        painter.drawLine(w - 1, 0, w - 1, h - 1);
        return;
    }
    // Drawing the outline in the background colour removes the sunken lines even when the
    // background is not erased.
    painter.setPen(QXGetColor(this));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, w - 1, h - 1);
}
