#pragma once
// Helpers for window tests: the one application object, simulated mouse and
// key input, screenshots into the build folder, and checks that a window's
// controls lie inside it without overlapping or clipping their texts.

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

// Creates the application object once; without a display it runs on the
// off-screen platform.
inline QApplication *QXTestApplication()
{
    static QApplication *application = []() -> QApplication * {
        if (QApplication *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
            return existing;
        if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "smorvanta_tests";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

inline void QXSendMouse(QWidget *widget, QEvent::Type type, Qt::MouseButton button, int x, int y,
                        Qt::MouseButtons held = Qt::NoButton)
{
    QPointF local(x, y);
    QPointF global = widget->mapToGlobal(local);
    Qt::MouseButtons buttons = held;
    if (type == QEvent::MouseButtonPress)
        buttons |= button;
    QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void QXPress(QWidget *widget, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    QXSendMouse(widget, QEvent::MouseButtonPress, button, x, y);
}

inline void QXMove(QWidget *widget, int x, int y, Qt::MouseButtons held = Qt::LeftButton)
{
    QXSendMouse(widget, QEvent::MouseMove, Qt::NoButton, x, y, held);
}

inline void QXRelease(QWidget *widget, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    QXSendMouse(widget, QEvent::MouseButtonRelease, button, x, y);
}

inline void QXKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Types the text character by character.
inline void QXType(QWidget *widget, const std::string &text)
{
    for (char c : text)
        QXKey(widget, QChar(c).toUpper().unicode(), Qt::NoModifier, QString(QChar(c)));
}

// Saves the window's picture as <build>/screenshots/<name>.png.
inline std::string QXSaveScreenshot(QWidget *window, const std::string &name)
{
    QString folder = QString(SM_TEST_OUTPUT_DIR) + "/../screenshots";
    QDir().mkpath(folder);
    QString path = folder + "/" + QString::fromStdString(name) + ".png";
    window->grab().save(path);
    return path.toStdString();
}

// Describes every fault of the window's layout: a visible control reaching
// outside its parent, two visible sibling controls overlapping, a caption
// wider or taller than its control. Containers (plain widgets, frames, group
// boxes, tab pages, our own controls and forms) are looked into; Qt's
// composite widgets lay out their own parts.
inline std::vector<std::string> QXLayoutFaults(QWidget *window)
{
    std::vector<std::string> faults;
    auto name = [](const QWidget *w) {
        return (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                          : w->objectName().toStdString());
    };
    auto container = [](const QWidget *w) {
        QByteArray kind = w->metaObject()->className();
        return kind == "QWidget" || kind == "QFrame" || kind == "QGroupBox" || kind.startsWith("T") ||
               w->inherits("QDialog");
    };
    std::vector<QWidget *> stack{window};
    while (!stack.empty()) {
        QWidget *parent = stack.back();
        stack.pop_back();
        // Only the page shown is laid out.
        if (QTabWidget *tabs = qobject_cast<QTabWidget *>(parent)) {
            if (tabs->currentWidget())
                stack.push_back(tabs->currentWidget());
            continue;
        }
        if (!container(parent))
            continue;
        std::vector<QWidget *> children;
        for (QObject *object : parent->children()) {
            QWidget *child = qobject_cast<QWidget *>(object);
            if (!child || child->isWindow() || child->isHidden() || child->objectName().startsWith("qt_"))
                continue;
            children.push_back(child);
            stack.push_back(child);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            QWidget *child = children[i];
            if (!parent->rect().contains(child->geometry()))
                faults.push_back(name(child) + " reaches outside " + name(parent));
            for (size_t j = i + 1; j < children.size(); ++j)
                if (child->geometry().intersects(children[j]->geometry()))
                    faults.push_back(name(child) + " overlaps " + name(children[j]));
            QLabel *label = qobject_cast<QLabel *>(child);
            QAbstractButton *button = qobject_cast<QAbstractButton *>(child);
            if (label && label->pixmap().isNull() && !label->text().isEmpty()) {
                bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                              : label->sizeHint().width() <= label->width() &&
                                                    label->sizeHint().height() <= label->height();
                if (!fits)
                    faults.push_back(name(child) + " clips its text");
            }
            if (button && !button->text().isEmpty()) {
                // A push button's own minimum width is style, not text.
                QString shown = button->text();
                shown.remove(QRegularExpression("&(?!&)"));
                int needed = qobject_cast<QPushButton *>(child)
                                 ? button->fontMetrics().horizontalAdvance(shown) + 6
                                 : button->sizeHint().width();
                if (needed > button->width() || button->fontMetrics().height() > button->height())
                    faults.push_back(name(child) + " clips its caption");
            }
        }
    }
    return faults;
}

// The name of the control a widget belongs to: its own object name, else
// that of the nearest named ancestor (the edit part of a numeric edit
// answers for the numeric edit).
inline std::string QXControlName(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            return w->objectName().toStdString();
    return widget ? widget->metaObject()->className() : "none";
}

// The controls Tab visits from the first focusable one, in order.
inline std::vector<std::string> QXTabOrder(QWidget *window)
{
    std::vector<std::string> order;
    auto stop = [window](QWidget *w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled() &&
               !w->objectName().startsWith("qt_");
    };
    QWidget *start = nullptr;
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (stop(w)) {
            start = w;
            break;
        }
    for (QWidget *w = start; w;) {
        if (stop(w))
            order.push_back(QXControlName(w));
        w = w->nextInFocusChain();
        if (w == start || w == window)
            break;
    }
    return order;
}

// Shows the window and makes it the active one, as the user would see it.
inline bool QXShowActive(QWidget *window)
{
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

// Presses Alt and the letter and names the control it reached: the button
// it pressed (an access key clicks a button), else the control that has the
// focus then (a label's access key focuses its buddy).
inline std::string QXAccessKeyTarget(QWidget *window, char letter)
{
    std::string pressed;
    std::vector<QMetaObject::Connection> connections;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
        connections.push_back(QObject::connect(button, &QAbstractButton::pressed, [&pressed, button] {
            if (pressed.empty())
                pressed = QXControlName(button);
        }));
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key(QChar(letter).toUpper().unicode()), Qt::AltModifier);
    // Let a clicked button come up again before the next key.
    QTest::qWait(150);
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    return pressed.empty() ? QXControlName(QApplication::focusWidget()) : pressed;
}
