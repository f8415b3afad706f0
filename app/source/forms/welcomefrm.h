#pragma once
// The welcome dialog: offers to create a new model, open the last one or
// open an existing one, and whether to show itself at start-up. It only
// collects the choice; the Welcome command acts on it.

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>

class TWelcomeForm : public QDialog
{
  public:
    explicit TWelcomeForm(QWidget *owner = nullptr);

    // option: 0 new, 1 last, 2 existing. Both values are written back
    // whatever the answer; true on OK.
    bool Execute(int32_t &option, bool &displayAtStartup, bool lastModelExists);
    // Focus to the ticked choice.
    void FormShow();
    void HelpButClick();

    QLabel *Image1;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label1;
    QGroupBox *GroupBox1;
    QRadioButton *New1;
    QRadioButton *OpenLast1;
    QRadioButton *OpenExisting1;
    QCheckBox *Display1;
    QPushButton *OKBut;
    QPushButton *CancelBut;
    QPushButton *HelpBut;

  protected:
    void showEvent(QShowEvent *event) override;
};
