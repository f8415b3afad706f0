/*
 * Builds labels, separator lines, panels and title rows, giving the controls object names by which
 * they can be found. The widgets belong to the parent passed in, so callers need not delete them.
 */
#include "smformlayout.h"

#include "splashfrm.h"

QLabel *SMMakeLabel(QWidget *parent, const char *name, const QString &text, bool wrap)
{
    QLabel *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(wrap);
    return label;
}

QFrame *SMMakeBevel(QWidget *parent, const char *name)
{
    QFrame *bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    return bevel;
}

QFrame *SMMakeWhitePanel(QWidget *parent, const char *name)
{
    QFrame *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameShape(QFrame::Box);
    // Without this a child widget would let its parent's background show instead of the white set
    // below.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    // Black is fixed along with white, so the frame stays visible whatever the desktop's colours.
    white.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(white);
    return panel;
}

QWidget *SMMakeTitleRow(QWidget *parent, QLabel *&title, QLabel *&trademark, const char *titleName,
                        const char *trademarkName, const QString &text, int pointSize)
{
    QWidget *row = new QWidget(parent);
    title = SMMakeLabel(row, titleName, text);
    QFont bold = title->font();
    bold.setPointSize(pointSize);
    bold.setBold(true);
    title->setFont(bold);
    trademark = SMMakeLabel(row, trademarkName, "(TM)");
    // Comes after the bold font is set and before the row takes its fixed height from the title.
    SMPlaceTrademark(title, trademark);
    row->setFixedHeight(title->height());
    return row;
}
