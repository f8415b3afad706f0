#pragma once
// What the export windows' tests share: the application object, mouse
// input, waiting for a state while events run, answering the next modal
// window, screenshots into the build folder and a check that controls lie
// inside their window without overlapping or clipping their texts.

#include "rendersystem.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

inline QApplication *ZTestApplication()
{
    static QApplication *application = []() -> QApplication * {
        // Meshes take their renderers from the preview's render system, as
        // in the plug-in, from the first world a test builds.
        InstallRenderSystem();
        if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
            return existing;
        if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "zwindows_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

inline void ZSendMouse(QWidget *widget, QEvent::Type type, Qt::MouseButton button, QPoint at,
                       Qt::MouseButtons held)
{
    const QPointF local(at);
    QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Runs events until the condition holds; false after the guard.
inline bool ZWaitUntil(const std::function<bool()> &done, int guardMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents();
    }
    return true;
}

// Calls step every 10 ms on the window thread (also inside modal loops)
// until it answers true.
class ZStepper
{
  public:
    explicit ZStepper(std::function<bool()> step) : FStep(std::move(step))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (!FDone && FStep())
                FDone = true;
        });
        FTimer.start(10);
    }
    bool IsDone() const { return FDone; }

  private:
    QTimer FTimer;
    std::function<bool()> FStep;
    bool FDone = false;
};

// A script of steps run one after the other on the window thread (also
// inside modal loops): each is called every 10 ms until it answers true.
// A step that fails records its message, and the script stops there.
class ZScript
{
  public:
    using Step = std::function<bool()>;
    ZScript()
    {
        FStart = std::chrono::steady_clock::now();
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // A window that never comes would hold the test in its modal
            // loop for ever: end it with the step it waited on.
            if (FNext < FSteps.size() &&
                std::chrono::steady_clock::now() - FStart > std::chrono::minutes(3)) {
                std::fprintf(stderr, "window script stuck at: %s\n", Waiting().c_str());
                std::abort();
            }
            if (FBusy || FNext >= FSteps.size())
                return;
            FBusy = true;
            if (FSteps[FNext]())
                ++FNext;
            FBusy = false;
        });
        FTimer.start(10);
    }
    void Add(std::string name, Step step)
    {
        FNames.push_back(std::move(name));
        FSteps.push_back(std::move(step));
    }
    bool IsDone() const { return FNext >= FSteps.size(); }
    // The step it waits on, for failure messages.
    std::string Waiting() const { return IsDone() ? std::string("none") : FNames[FNext]; }

  private:
    QTimer FTimer;
    std::chrono::steady_clock::time_point FStart;
    std::vector<std::string> FNames;
    std::vector<Step> FSteps;
    size_t FNext = 0;
    bool FBusy = false;
};

// The visible top-level window with this object name, or null.
inline QWidget *ZFindWindow(const char *objectName)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String(objectName))
            return widget;
    return nullptr;
}

template <class T> T *ZFindVisible()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Saves the window's picture as <build>/screenshots/<name>.png.
inline std::string ZSaveScreenshot(QWidget *window, const std::string &name)
{
    const QString folder = QString(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    window->grab().save(path);
    return path.toStdString();
}

// Every visible control lies inside its parent, overlaps no sibling and
// shows its whole text.
inline std::vector<std::string> ZLayoutFaults(QWidget *window)
{
    std::vector<std::string> faults;
    auto name = [](const QWidget *w) {
        return w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                         : w->objectName().toStdString();
    };
    std::vector<QWidget *> children;
    for (QObject *object : window->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || child->isHidden() || child->objectName().startsWith("qt_"))
            continue;
        children.push_back(child);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        QWidget *child = children[i];
        if (!window->rect().contains(child->geometry()))
            faults.push_back(name(child) + " reaches outside");
        for (size_t j = i + 1; j < children.size(); ++j)
            if (child->geometry().intersects(children[j]->geometry()))
                faults.push_back(name(child) + " overlaps " + name(children[j]));
        if (auto *label = qobject_cast<QLabel *>(child);
            label && label->pixmap().isNull() && !label->text().isEmpty()) {
            const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                                : label->sizeHint().width() <= label->width();
            if (!fits)
                faults.push_back(name(child) + " clips its text");
        }
        if (auto *button = qobject_cast<QPushButton *>(child); button && !button->text().isEmpty())
            if (button->fontMetrics().horizontalAdvance(button->text()) + 6 > button->width())
                faults.push_back(name(child) + " clips its caption");
    }
    return faults;
}
