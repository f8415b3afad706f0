// The program's entry: one instance per user. A later start hands its
// command line to the running one and ends.

#include "mainfrm.h"
#include "smfilecommands.h"
#include "smhandover.h"
#include "sminstance.h"
#include "smmainfileshell.h"
#include "smmessagebox.h"
#include "smreport.h"
#include "smsettings.h"
#include "smshell.h"
#include "splashfrm.h"

#include <QApplication>
#include <QTimer>

#include <cfenv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    auto started = std::chrono::steady_clock::now();
    // Arithmetic faults give infinities and NaNs, never a signal.
    fedisableexcept(FE_ALL_EXCEPT);

    // Without a display Qt would abort with a terse message of its own.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "smorvanta: no display. Start it from a desktop session, or set DISPLAY "
                             "(for example run it under xvfb-run).\n");
        return 1;
    }

    std::string commandLine = SMHandOverPath(SMJoinArguments(argc, argv));
    std::string title = SMGetAppOptions().Title.c_str();
    SMInstanceChannel channel;
    if (channel.Listen(title) == SMInstanceChannel::Result::Second) {
        if (SMCanHandOver(commandLine) && SMInstanceChannel::Send(title, SMEncodeHandOver(commandLine)))
            return 0;
        // The running program did not take the file (busy, stuck or gone)
        // or it cannot be handed over: this start opens it itself, and takes
        // the channel over when the other one has ended.
        std::fprintf(stderr, "smorvanta: the running program did not take the hand-over; starting anew.\n");
        channel.Listen(title);
    }
    // Saves and exports that were killed left their temporary files in our
    // folders; no other instance of ours writes there now.
    SMRemoveStaleWorkFiles();

    QApplication application(argc, argv);
    SMMessageBoxSink sink;
    SMSetReportSink(&sink);
    // The splash stays on top while the main window is made and goes once it shows.
    TSplashForm splash;
    splash.show();
    application.processEvents();
    try {
        TMainForm form;
        form.SetInstanceChannel(&channel);
        SMCloseSplashWhenShown(&splash, &form);
        SMMainFileShell files(&form);
        SMFileCommands commands(files, SMGetAppOptions(), form.GetShellSettings());
        form.SetFileCommands(&commands);
        form.show();
        if (!std::getenv("SM_STARTUP_PROBE")) {
            std::vector<std::string> arguments(argv + 1, argv + argc);
            QTimer::singleShot(0, &form, [&commands, &form, arguments] {
                // Before the first run's example or the welcome, which an
                // unreadable settings file brings up.
                form.ReportSettingsProblem();
                commands.FirstActivate(arguments, SMGetExamplesFolder() + "/example.orv");
                form.UpdateUI();
            });
        }
        // For start-up measurements: report the time to the first shown
        // window and end.
        if (std::getenv("SM_STARTUP_PROBE")) {
            QTimer::singleShot(0, &form, [&] {
                double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::printf("shown after %.3f s\n", seconds);
                std::fflush(stdout);
                form.close();
            });
        }
        int result = application.exec();
        SMSetReportSink(nullptr);
        (void)result;
    } catch (const std::exception &error) {
        SMReportError(title, error.what());
    } catch (...) {
        SMReportError(title, "Unexpected error");
    }
    SMSetReportSink(nullptr);
    return 0;
}
