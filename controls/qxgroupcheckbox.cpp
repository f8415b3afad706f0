/*
 * Ties the enabled state of the child widgets to a check box on the frame's top edge. A click and
 * a call to SetChecked take separate routes: the click applies the box's state to every inner
 * control, while SetChecked can consult OnEnableControl first. Both fetch the children through
 * InnerControls, which collects them afresh on each call, so widgets parented later take part too.
 */
#include "qxgroupcheckbox.h"

#include <QPainter>
#include <QRegularExpression>
#include <qdrawutil.h>

TQXGroupCheckBox::TQXGroupCheckBox(QWidget *owner) : QWidget(owner)
{
    resize(185, 145);
    FCheckBox = new QCheckBox(this);
    FCheckBox->move(10, 0);
    FCheckBox->setChecked(true);
    FCheckBox->setAutoFillBackground(true);
    // setChecked does not emit clicked, so SetChecked never runs this handler on top of its own
    // loop.
    connect(FCheckBox, &QCheckBox::clicked, this, [this] { CheckBoxOnClick(FCheckBox); });
    FLabel = new QLabel(this);
    FLabel->move(16000, 0);
    FLabel->hide();
    SetCaption("TQXGroupCheckBox");
}

std::vector<QWidget *> TQXGroupCheckBox::InnerControls() const
{
    std::vector<QWidget *> controls;
    for (QObject *child : children()) {
        QWidget *widget = qobject_cast<QWidget *>(child);
        // The box must stay out of the list: disabled along with the rest, it could not be checked
        // again by the user.
        if (widget && widget != FCheckBox && widget != FLabel)
            controls.push_back(widget);
    }
    return controls;
}

void TQXGroupCheckBox::SetChecked(bool value)
{
    if (FCheckBox->isChecked() == value)
        return;
    FCheckBox->setChecked(value);
    for (QWidget *control : InnerControls()) {
        // With a handler set, a control keeps its present state unless the handler answers true.
        // Unchecking never asks and disables them all.
        if (value && OnEnableControl) {
            bool enable = false;
            OnEnableControl(this, control, enable);
            if (enable)
                control->setEnabled(true);
        } else {
            control->setEnabled(value);
        }
    }
}

void TQXGroupCheckBox::SetCaption(const std::string &value)
{
    if (value == FCaption)
        return;
    FCaption = value;
    QString text = QString::fromStdString(value);
    FLabel->setText(text);
    FCheckBox->setText(text);
    // The label shows the access-key marker too; measure the caption as drawn.
    QString shown = text;
    // Drops each ampersand not followed by another: "&Save" becomes "Save" and "A&&B" becomes
    // "A&B".
    shown.remove(QRegularExpression("&(?!&)"));
    int textWidth = FCheckBox->fontMetrics().horizontalAdvance(shown);
    FCheckBox->resize(std::max(textWidth + 20, FCheckBox->sizeHint().width()),
                      FCheckBox->sizeHint().height());
    update();
}

void TQXGroupCheckBox::CheckBoxOnClick(QWidget *)
{
    bool checked = FCheckBox->isChecked();
    for (QWidget *control : InnerControls())
        control->setEnabled(checked);
}

void TQXGroupCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The frame's top line runs through the middle of the check box.
    int top = FCheckBox->height() / 2;
    qDrawShadeRect(&painter, 0, top, width(), height() - top, palette(), true, 1, 0);
}
