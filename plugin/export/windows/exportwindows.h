#pragma once
// The windows of the export, handed to the export session when the module
// loads: the export dialog with its preview, the default-author prompt and
// message boxes for the session's reports. An export uses the program's
// QApplication when it runs on that application's thread, makes its own
// for the export when the program has none and a display exists (or Qt is
// told a platform, as tests do with "offscreen"), and otherwise runs
// without windows.

#include "smreport.h"

#include <QMessageBox>

// Installs the window factory into the export session (once is enough).
void InstallExportWindows();

// True where an export on this thread can show windows.
bool CanShowExportWindows();

// Shows reports in message boxes; a question takes the box's answer.
class CMessageBoxSink : public SMReportSink
{
  public:
    SMReportAnswer Report(const SMReportMessage &message) override;
    static QMessageBox::Icon IconOf(SMReportKind kind);
};
