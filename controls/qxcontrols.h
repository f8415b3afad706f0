#pragma once
// What the program's own controls share: their event types and the colour a
// control fills its background with. Events are plain callables, empty at
// construction; assigning one replaces the previous handler. The sender is
// the control that fires the event.

#include <QColor>
#include <QWidget>

#include <functional>

using TQXNotifyEvent = std::function<void(QWidget *sender)>;
// The handler may set the key to 0 to keep it from the control's own handling.
using TQXKeyEvent = std::function<void(QWidget *sender, int &key, Qt::KeyboardModifiers shift)>;

// The control's background colour (the window role of its palette).
inline QColor QXGetColor(const QWidget *control)
{
    return control->palette().color(QPalette::Window);
}

inline void QXSetColor(QWidget *control, const QColor &color)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, color);
    control->setPalette(palette);
}
