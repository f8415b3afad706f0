// The main window with the file commands: a project opens as a document
// window in its client area, closing asks to save a modified document, and
// an unreadable file names itself and the reason.

#include "qxtestsupport.h"
#include "smmainfileshell.h"

#include "docfrm.h"
#include "mainfrm.h"
#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smgeometry.h"
#include "smgeometryundo.h"
#include "smprojectfile.h"
#include "smsettings.h"
#include "smshell.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Called before the main window is built, because Qt widgets need an application object to exist
// first.
void App()
{
    QXTestApplication();
}

// Keeps handling events until the given time has passed, in slices of at most 20 ms, so a call can
// run slightly over. With 0 the loop body never runs and no event is handled.
void Settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(MainFileShell, OpenCloseAndFailures)
{
    App();
    SMTempFolder folder;
    SMSavedEngineState saved;
    SMGetAppOptions() = SMAppOptions();
    SMRecordingReportSink reports;
    TMainForm form;
    if (!SMGetGeometry().IsLoaded())
        GTEST_SKIP() << "no built-in head data";
    SMMainFileShell shell(&form);
    SMFileCommands commands(shell, SMGetAppOptions(), form.GetShellSettings());
    form.SetFileCommands(&commands);
    form.resize(1000, 700);
    form.show();

    std::string path = folder.File("head.orv");
    {
        // The inner block destroys the generator before the file is opened, so the document below
        // can only come from what was saved on disk.
        std::unique_ptr<SMBodyGenerator> g(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)),
                                                                   nullptr, new SMBitmap(320, 400, 32),
                                                                   new SMBitmap(300, 400, 32)));
        ASSERT_TRUE(g);
        g->SetUseSideImage(true);
        ASSERT_EQ(SMSaveProject(path.c_str(), g.get()), SM_OK);
    }
    EXPECT_TRUE(form.OpenFile(path));
    ASSERT_TRUE(shell.GetDocForm());
    EXPECT_TRUE(shell.GetDocForm()->isVisible());
    EXPECT_EQ(form.GetShellSettings().FileHistory.front(), path);
    // Gives the new window time to lay out and paint before it is grabbed for the screenshot.
    Settle(200);
    std::string shots = std::string(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(form.grab().toImage().save(QString::fromStdString(shots + "/mainwindow_document.png")));

    // A modified document asks; Cancel keeps it and the program.
    SMGeometryUndo *record = new SMGeometryUndo(shell.GetDocForm());
    // No geometry is edited here: adding a record to the undo history is enough to make the
    // document count as modified.
    record->SetDescription("Move Head Box");
    SMGeometryUndo::Capture(shell.GetDocForm(), record->FAfter);
    shell.GetDocument()->GetUndoHistory()->Add(record);
    // The answer is queued before the call that asks, since CloseDocument needs it while it runs.
    reports.Answers.push_back(SMReportAnswer::Cancel);
    EXPECT_FALSE(commands.CloseDocument());
    ASSERT_FALSE(reports.Messages.empty());
    EXPECT_EQ(reports.Messages.back().Text, "Do you want to save changes to " + path + "?");
    EXPECT_TRUE(shell.GetDocForm());

    // A damaged project handed to the window leaves the open one open,
    // without a question.
    std::string damaged = folder.File("damaged.orv");
    std::filesystem::copy_file(path, damaged);
    std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
    TDocForm *open = shell.GetDocForm();
    // Counting from here shows that exactly one message follows: with 1 shown so far there must be
    // 2 afterwards, the error and no save question.
    size_t shown = reports.Messages.size();
    EXPECT_FALSE(form.OpenFile(damaged));
    ASSERT_EQ(reports.Messages.size(), shown + 1);
    EXPECT_EQ(reports.Messages.back().Caption, "Error");
    EXPECT_EQ(shell.GetDocForm(), open);
    EXPECT_TRUE(shell.GetDocument()->IsModified());

    // No discards the change, so this time the close succeeds and the document window goes.
    reports.Answers.push_back(SMReportAnswer::No);
    EXPECT_TRUE(commands.CloseDocument());
    EXPECT_FALSE(shell.GetDocForm());

    // An unreadable file names itself and the reason.
    std::string bad = folder.File("bad.orv");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before OpenFile reads it.
    std::ofstream(bad) << "garbage that is no project";
    EXPECT_FALSE(form.OpenFile(bad));
    EXPECT_EQ(reports.Messages.back().Caption, "Error");
    EXPECT_EQ(reports.Messages.back().Text, "Unable to load file " + bad + "\n(File not recognised)");
    // The commands object is declared after the form and so is destroyed before it; detaching it
    // keeps the form from holding a pointer to a dead object.
    form.SetFileCommands(nullptr);
    form.close();
}

} // namespace
