/*
 * Builds a box of fixed size without a layout: CDialogUnits turns dialog units into pixels from
 * the dialog's font, and the constructor places the children by hand. Only the version label
 * depends on a measured text, as it starts where the product line ends. OK leads straight to
 * QDialog's accept.
 */
#include "aboutdialog.h"

#include "zentraapp.h"
#include "zwindowsui.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

CAboutDialog::CAboutDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(ZentraIcon());
    const CDialogUnits du(font());
    auto *logo = new QLabel(this);
    const QRect logoRect = du.Rect(7, 7, 207, 80);
    logo->setGeometry(logoRect);
    logo->setPixmap(ZentraLogo(logoRect.width(), logoRect.height()));
    auto *product = new QLabel(QStringLiteral("Zentra Exporter for Orvanta, version"), this);
    product->setObjectName(QStringLiteral("product"));
    const QRect line = du.Rect(7, 94, 207, 10);
    // The label is just as wide as its text, because its right edge decides where the version
    // starts.
    product->setGeometry(line.x(), line.y(), product->sizeHint().width(), line.height());
    // The version follows the product line.
    FVersion = new QLabel(QString::fromStdString(ZentraApp().GetVersionText()), this);
    FVersion->setObjectName(QStringLiteral("version"));
    // QRect::right is the last column inside, hence the + 1: a label at 10 that is 200 wide ends
    // at 209, so the gap starts at 210.
    const int versionLeft = product->geometry().right() + 1 + du.X(2);
    FVersion->setGeometry(versionLeft, line.y(), line.right() + 1 - versionLeft, line.height());
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setGeometry(du.Rect(7, 110, 207, 104));
    auto *credits =
        new QLabel(QStringLiteral("Writes the heads made in Orvanta as Zentra interactive 3D worlds "
                                  "for web pages: textured, morphed and skinned, with their speech.\n\n"
                                  "Programming: the Orvanta team.\n"
                                  "Speech coding: the PV24 voice codec.\n"
                                  "Windows: Qt 6.\n\n"
                                  "Zentra is an interactive 3D format for the web."),
                   frame);
    credits->setWordWrap(true);
    credits->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // These units count from the frame, the label's parent: 6 + 195 leaves 6 of its 207 units free
    // on the right.
    credits->setGeometry(du.Rect(6, 5, 195, 94));
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(164, 224, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(du.X(221), du.Y(245));
}
