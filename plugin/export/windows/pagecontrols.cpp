/*
 * Keeps check boxes, radio buttons and sliders in step with values that several objects share. A
 * click on the check box and the slider's OnMoved leave the page rule to CZentraProperties and
 * show what comes of it. Loading does not call the handlers, so a page can fill its controls
 * without this counting as the user's change.
 */
#include "pagecontrols.h"

#include "zentraproperties.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

CTriStateBox::CTriStateBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    setTristate(true);
}

void CTriStateBox::Load(int32_t state, int32_t snapshot)
{
    FSnapshot = snapshot;
    // A state above 2 shows as partly checked too, and GetState answers it as 2.
    setCheckState(state >= 2 ? Qt::PartiallyChecked : (state == 1 ? Qt::Checked : Qt::Unchecked));
}

int32_t CTriStateBox::GetState() const
{
    switch (checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

void CTriStateBox::nextCheckState()
{
    const int32_t next = CZentraProperties::NextCheckState(GetState(), FSnapshot);
    // The snapshot stays as loaded, so clicking back to it reports the value as unchanged.
    Load(next, FSnapshot);
    if (FHandler)
        FHandler(next, next != FSnapshot);
}

void CRadioGroup::Add(QRadioButton *button)
{
    // The group decides which button is checked, so that none may be.
    button->setAutoExclusive(false);
    // The connection keeps this group's address, so the group must not move and must live as long
    // as its buttons can be clicked.
    QObject::connect(button, &QRadioButton::clicked, button, [this, button] {
        for (QRadioButton *other : FButtons)
            other->setChecked(other == button);
    });
    FButtons.push_back(button);
}

void CRadioGroup::SetIndex(int32_t index)
{
    for (size_t i = 0; i < FButtons.size(); ++i)
        FButtons[i]->setChecked(int32_t(i) == index);
}

int32_t CRadioGroup::GetIndex() const
{
    for (size_t i = 0; i < FButtons.size(); ++i)
        if (FButtons[i]->isChecked())
            return int32_t(i);
    return -1;
}

CBandSlider::CBandSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    // setValue emits valueChanged as well; FLoading keeps Load from reaching the handler.
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        if (!FLoading && FHandler)
            FHandler(value);
    });
}

void CBandSlider::Load(int32_t value, int32_t low, int32_t high)
{
    FLoading = true;
    setValue(value);
    FLoading = false;
    SetBand(low, high);
}

void CBandSlider::SetBand(int32_t low, int32_t high)
{
    FLow = low;
    FHigh = high;
    repaint();
}

bool CBandSlider::OnMoved(int32_t position, int32_t &snapshot, int32_t &low, int32_t &high)
{
    // Read before the call, which may change high.
    const bool open = high >= 0;
    const bool modified = CZentraProperties::SliderMoved(position, snapshot, low, high);
    if (open)
        SetBand(-1, -1);
    return modified;
}

void CBandSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    if (FLow == FHigh || FHigh < 0)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int span = groove.width();
    const int from = QStyle::sliderPositionFromValue(minimum(), maximum(), FLow, span);
    const int to = QStyle::sliderPositionFromValue(minimum(), maximum(), FHigh, span);
    QPainter painter(this);
    // The band lies under the groove, where the handle does not hide it.
    const int top = std::min(height() - 3, groove.bottom() + 2);
    // min and abs allow for ends in either order, and the + 1 keeps a very narrow band visible.
    painter.fillRect(QRect(groove.left() + std::min(from, to), top, std::abs(to - from) + 1, 3),
                     palette().color(QPalette::Highlight));
}
