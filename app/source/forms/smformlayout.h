#pragma once
// Small helpers the program's forms share to build their controls in code.

#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

// A named child label; word-wrapped when asked.
QLabel *SMMakeLabel(QWidget *parent, const char *name, const QString &text, bool wrap = false);
// A horizontal sunken line between groups of controls.
QFrame *SMMakeBevel(QWidget *parent, const char *name);
// A framed panel with a white background.
QFrame *SMMakeWhitePanel(QWidget *parent, const char *name);
// A title row: the title label in bold with "(TM)" placed just right of it.
QWidget *SMMakeTitleRow(QWidget *parent, QLabel *&title, QLabel *&trademark, const char *titleName,
                        const char *trademarkName, const QString &text, int pointSize);
