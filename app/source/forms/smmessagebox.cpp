/*
 * Turns a report message into a QMessageBox, runs it through SMExecuteModal and translates the
 * pressed button back into a report answer. The main form is the parent when there is one and gets
 * a chance to draw before the box blocks.
 */
#include "smmessagebox.h"

#include "mainfrm.h"
#include "smmodal.h"

#include <QMessageBox>

namespace {

QMessageBox::StandardButton StandardButton(SMReportAnswer answer)
{
    switch (answer) {
    case SMReportAnswer::Cancel:
        return QMessageBox::Cancel;
    case SMReportAnswer::Yes:
        return QMessageBox::Yes;
    case SMReportAnswer::No:
        return QMessageBox::No;
    // OK shares this branch with every answer not listed above.
    default:
        return QMessageBox::Ok;
    }
}

} // namespace

SMReportAnswer SMMessageBoxSink::Report(const SMReportMessage &message)
{
    QMessageBox box(MainForm);
    box.setWindowTitle(QString::fromStdString(message.Caption));
    box.setText(QString::fromStdString(message.Text));
    switch (message.Kind) {
    case SMReportKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case SMReportKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case SMReportKind::Question:
        box.setIcon(QMessageBox::Question);
        break;
    default:
        box.setIcon(QMessageBox::Information);
        break;
    }
    switch (message.Buttons) {
    case SMReportButtons::OK:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case SMReportButtons::OKCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case SMReportButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case SMReportButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    // This has to follow setStandardButtons, because Qt ignores a default button that the box
    // doesn't contain.
    if (message.DefaultButton)
        box.setDefaultButton(StandardButton(*message.DefaultButton));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, message.Kind == SMReportKind::Error);
    if (MainForm)
        MainForm->DrawBeforeMessage();
    // The result is a QMessageBox button value, not a QDialog code. A replacement runner must
    // return such a value too: QDialog::Accepted, which is 1, matches no case and comes back as
    // OK, and so does QDialog::Rejected, 0.
    switch (SMExecuteModal(&box)) {
    case QMessageBox::Cancel:
        return SMReportAnswer::Cancel;
    case QMessageBox::Yes:
        return SMReportAnswer::Yes;
    case QMessageBox::No:
        return SMReportAnswer::No;
    default:
        return SMReportAnswer::OK;
    }
}
