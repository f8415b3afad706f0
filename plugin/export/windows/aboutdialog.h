#pragma once
// The exporter's About box: logo, product line, the build's version and the
// credits.

#include <QDialog>

class QLabel;

class CAboutDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit CAboutDialog(QWidget *parent = nullptr);

    QLabel *VersionLabel() const { return FVersion; }

  private:
    QLabel *FVersion;
};
