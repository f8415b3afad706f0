#include "smpanelplayer.h"

#include "smpaintpanel.h"
#include "smplayer.h"
#include "smplayerwidget.h"
#include "smscene.h"
#include "smspeechplayer.h"
#include "smtoolmanager.h"

#include <QPaintEvent>
#include <QTimerEvent>

SMMainPanelPlayer::SMMainPanelPlayer(SMPaintPanel *panel, SMScene *scene, int rendererType)
    : FPanel(panel), FWidget(new SMPlayerWidget(panel))
{
    FWidget->setObjectName("ModelPlayer");
    FWidget->setGeometry(panel->rect());
    GetPlayer()->SetRendererType(rendererType);
    GetPlayer()->SetScene(scene);
    // The widget covers the panel and takes its paints and the player's
    // timer; the panel's owner still hears of both (its frame-rate hint).
    QObject::connect(FWidget, &SMPlayerWidget::Painted, FWidget, [this] {
        QPaintEvent event(FWidget->rect());
        Forward(&event);
    });
    QObject::connect(FWidget, &SMPlayerWidget::TimerServed, FWidget, [this] {
        QTimerEvent event(0);
        Forward(&event);
    });
    FWidget->show();
}

void SMMainPanelPlayer::Forward(QEvent *event)
{
    if (FPanel->OnMessage)
        FPanel->OnMessage(FPanel, event);
}

SMMainPanelPlayer::~SMMainPanelPlayer()
{
    // The widget owns the player, and the player the scene.
    delete FWidget;
}

SMPlayer *SMMainPanelPlayer::GetPlayer()
{
    return FWidget->GetPlayer();
}

void SMMainPanelPlayer::Invalidate()
{
    FWidget->update();
}

void SMMainPanelPlayer::Resize()
{
    FWidget->setGeometry(FPanel->rect());
}

void SMMainPanelPlayer::HandleEvent(QEvent *)
{
    // The player's own widget takes the mouse, paints and serves the timer
    // before its notices reach the panel's owner: nothing is left to do.
}

bool SMMainPanelPlayer::IsAnimating()
{
    return GetPlayer()->Update();
}

double SMMainPanelPlayer::GetFramesPerSecond()
{
    return GetPlayer()->GetFramesPerSecond();
}

int SMMainPanelPlayer::GetTriangleCount()
{
    return GetPlayer()->GetTriangleCount();
}

SMPlayerState SMMainPanelPlayer::GetPlayerState()
{
    SMPlayerState state;
    SMPlayer *player = GetPlayer();
    state.Animating = player->Update();
    state.HasScene = player->GetScene() != nullptr;
    if (state.HasScene)
        state.FileName = player->GetScene()->GetName().c_str();
    state.Tool = player->GetToolManager()->GetTool();
    return state;
}
