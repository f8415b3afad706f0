#pragma once
// The about box: the product's title and version, the rights notices, the
// credits by role and the export plug-in, with links to the program's help.

#include "qxweblabel.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

class TAboutForm : public QDialog
{
  public:
    explicit TAboutForm(QWidget *owner = nullptr);

    QPushButton *OKButton;
    QFrame *Panel1;
    TQXWebImage *QXWebImage1;
    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet3;
    QWidget *DravikPage;
    QLabel *Label3;
    QLabel *Label5;
    QLabel *Label4;
    QLabel *Retail1;
    TQXWebLabel *Retail2;
    QLabel *SDK1;
    TQXWebLabel *SDK2;
    TQXWebLabel *QXWebLabel2;
    QLabel *Label23;
    TQXWebLabel *QXWebLabel3;
};
