/*
 * Decides whether an export can show windows and, where it can, hands the session an object that
 * runs the export dialog. The installed factory answers null when no window can be shown.
 * Otherwise it makes an object that brings its own QApplication if the process has none, and that
 * sends reports and the default-author question to dialogs for as long as it lives.
 */
#include "exportwindows.h"

#include "defaultauthordialog.h"
#include "exportdialogwindow.h"
#include "exportrun.h"
#include "exportsession.h"
#include "zwindowsui.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>

#include <cstdlib>
#include <memory>

namespace {

bool HasDisplay()
{
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

class CQtExportWindows : public CExportWindows
{
  public:
    CQtExportWindows()
    {
        if (!QCoreApplication::instance()) {
            // The program has no application of its own: one for this export.
            static int argc = 1;
            // QApplication keeps references to argc and argv for its whole life, so they are
            // static rather than local to the constructor.
            static char name[] = "smzentra";
            static char *argv[] = {name, nullptr};
            FOwnApplication = std::make_unique<QApplication>(argc, argv);
        }
        FPreviousSink = SMSetReportSink(&FSink);
        SetDefaultAuthorAsker([](CDefaultAuthor &values) {
            CDefaultAuthorDialog dialog;
            dialog.exec();
            values.Author = dialog.GetAuthor();
            values.Organization = dialog.GetOrganization();
        });
    }
    ~CQtExportWindows() override
    {
        // Undone before the application goes, so that neither the author prompt nor this object's
        // sink is in use once its QApplication is gone.
        SetDefaultAuthorAsker(nullptr);
        SMSetReportSink(FPreviousSink);
        FOwnApplication.reset();
    }

    int32_t RunDialog(CExportDialog &dialog) override
    {
        CExportDialogWindow window(dialog);
        return window.Run();
    }

  private:
    std::unique_ptr<QApplication> FOwnApplication;
    CMessageBoxSink FSink;
    SMReportSink *FPreviousSink = nullptr;
};

std::unique_ptr<CExportWindows> MakeExportWindows()
{
    // Checked when the factory is called, not at installation, as the application and the thread
    // may differ by then.
    if (!CanShowExportWindows())
        return nullptr;
    return std::make_unique<CQtExportWindows>();
}

} // namespace

bool CanShowExportWindows()
{
    QCoreApplication *application = QCoreApplication::instance();
    // An existing application must be a QApplication, not a bare QCoreApplication, and belong to
    // this thread, since widgets work only there. The display variables are asked only when there
    // is no application.
    if (application)
        return qobject_cast<QApplication *>(application) && application->thread() == QThread::currentThread();
    return HasDisplay();
}

void InstallExportWindows()
{
    SetExportWindowsFactory(&MakeExportWindows);
}

QMessageBox::Icon CMessageBoxSink::IconOf(SMReportKind kind)
{
    switch (kind) {
    case SMReportKind::Error:
        return QMessageBox::Critical;
    case SMReportKind::Warning:
        return QMessageBox::Warning;
    case SMReportKind::Question:
        return QMessageBox::Question;
    case SMReportKind::Information:
        break;
    }
    return QMessageBox::Information;
}

SMReportAnswer CMessageBoxSink::Report(const SMReportMessage &message)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (message.Buttons) {
    case SMReportButtons::OK:
        buttons = QMessageBox::Ok;
        break;
    case SMReportButtons::OKCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case SMReportButtons::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case SMReportButtons::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(IconOf(message.Kind), ZentraText(message.Caption), ZentraText(message.Text), buttons);
    box.setObjectName(QStringLiteral("ReportBox"));
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return SMReportAnswer::Cancel;
    case QMessageBox::Yes:
        return SMReportAnswer::Yes;
    case QMessageBox::No:
        return SMReportAnswer::No;
    case QMessageBox::Ok:
        return SMReportAnswer::OK;
    default:
        // Closed by the window's frame: what the message would answer unasked.
        return message.DefaultAnswer;
    }
}
