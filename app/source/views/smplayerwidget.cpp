/*
 * Runs a player inside an image host widget by turning Qt events into player messages. Paints
 * reach the player through the base class's paint handler, timer ticks through FTimer, and the
 * player calls back for repaints, timers and background fills. The player is made after the timer
 * is connected and destroyed before the widget's other parts.
 */
#include "smplayerwidget.h"

#include "smplayer.h"

#include <QMouseEvent>
#include <QPainter>

SMPlayerWidget::SMPlayerWidget(QWidget *parent) : SMImageHostWidget(parent)
{
    connect(&FTimer, &QTimer::timeout, this, [this] {
        if (!FPlayer)
            return;
        FPlayer->HandleMessage(SMPLAYER_TIMER);
        emit TimerServed();
    });
    FPlayer = std::make_unique<SMPlayer>(this);
    // Set only once the player exists, because the handler uses it without a test.
    SetPaintHandler([this] { FPlayer->HandleMessage(SMPLAYER_PAINT); });
}

SMPlayerWidget::~SMPlayerWidget()
{
    FPlayer.reset();
}

void SMPlayerWidget::paintEvent(QPaintEvent *event)
{
    // The base class runs the player's frame or shows a waiting one, so Painted comes after the
    // drawing.
    SMImageHostWidget::paintEvent(event);
    emit Painted();
}

void SMPlayerWidget::Invalidate()
{
    update();
}

void SMPlayerWidget::StartTimer(int id, int milliseconds)
{
    // One QTimer serves every id: starting a second id replaces the first, whose StopTimer then
    // does nothing.
    FTimerId = id;
    FTimer.start(milliseconds);
}

void SMPlayerWidget::StopTimer(int id)
{
    if (id == FTimerId)
        FTimer.stop();
}

void SMPlayerWidget::FillWorkspace()
{
    // There is a painter only inside a paint; outside one the call just asks for a repaint.
    if (!IsPainting()) {
        update();
        return;
    }
    Painter()->fillRect(rect(), palette().color(QPalette::Dark));
}

void SMPlayerWidget::resizeEvent(QResizeEvent *event)
{
    SMImageHostWidget::resizeEvent(event);
    if (FPlayer)
        FPlayer->HandleMessage(SMPLAYER_SIZE);
}

void SMPlayerWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FPlayer->HandleMessage(SMPLAYER_LBUTTONDOWN, event->position().toPoint().x(),
                               event->position().toPoint().y());
}

void SMPlayerWidget::mouseMoveEvent(QMouseEvent *event)
{
    FPlayer->HandleMessage(SMPLAYER_MOUSEMOVE, event->position().toPoint().x(),
                           event->position().toPoint().y());
}

void SMPlayerWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        FPlayer->HandleMessage(SMPLAYER_LBUTTONUP, event->position().toPoint().x(),
                               event->position().toPoint().y());
}
