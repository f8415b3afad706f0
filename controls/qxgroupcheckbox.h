#pragma once
// TQXGroupCheckBox: a group frame whose caption is a check box; checking the
// box enables the controls inside the frame, unchecking disables them.

#include "qxcontrols.h"

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

#include <string>

class TQXGroupCheckBox : public QWidget
{
  public:
    explicit TQXGroupCheckBox(QWidget *owner = nullptr);

    bool GetChecked() const { return FCheckBox->isChecked(); }
    // From code: OnEnableControl, when set, decides which children a check
    // enables.
    void SetChecked(bool value);
    std::string GetCaption() const { return FCaption; }
    void SetCaption(const std::string &value);

    // Answers in enable whether the child is to be enabled.
    std::function<void(QWidget *sender, QWidget *control, bool &enable)> OnEnableControl;

    // The user clicked the box: children follow its state.
    void CheckBoxOnClick(QWidget *sender);

    QCheckBox *GetCheckBox() const { return FCheckBox; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    std::vector<QWidget *> InnerControls() const;

    QCheckBox *FCheckBox;
    QLabel *FLabel; // measures the caption; never shown
    std::string FCaption;
};
