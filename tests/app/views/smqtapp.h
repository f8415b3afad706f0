#pragma once
// The one QApplication of a test program, made on first use. Without an X
// display the widgets run on Qt's off-screen platform, where GL widgets
// are not available (SMHaveDisplay tells).

#include <QApplication>

#include <cstdlib>
#include <cstring>

inline bool SMHaveDisplay()
{
    const char *display = std::getenv("DISPLAY");
    return display && *display && std::strncmp(display, "unset", 5) != 0;
}

inline QApplication &SMTestApplication()
{
    static QApplication *application = [] {
        if (!SMHaveDisplay())
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "smviews_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}
