#pragma once
// The splash form: shown from the program's start until the main window's
// first activation closes it; a frameless window that stays on top while
// the main window is created.

#include <QFrame>
#include <QLabel>
#include <QWidget>

class TSplashForm : public QWidget
{
  public:
    explicit TSplashForm(QWidget *owner = nullptr);

    // Called by the main window's first activation: hides the form for good.
    void CloseSplash();
    bool GetClosing() const { return FClosing; }

    QFrame *Panel1;
    QLabel *Image1;
    QLabel *Name;
    QLabel *TM;
    QLabel *Version;
    QLabel *Label1;
    QLabel *Label26;

  private:
    bool FClosing = false;
};

// Closes the splash once the main window has shown; the splash must outlive
// the main window's showing.
void SMCloseSplashWhenShown(TSplashForm *splash, QWidget *mainWindow);

// Places the "(TM)" label 2 pixels right of the title label's right edge.
void SMPlaceTrademark(QLabel *title, QLabel *trademark);
