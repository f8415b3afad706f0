#include "smpanelplayer.h"

#include "smpaintpanel.h"
#include "smplayer.h"
#include "smplayerwidget.h"
#include "smscene.h"
#include "smspeechplayer.h"
#include "smtoolmanager.h"

SMMainPanelPlayer::SMMainPanelPlayer(SMPaintPanel *panel, SMScene *scene, int rendererType)
    : FPanel(panel), FWidget(new SMPlayerWidget(panel))
{
    FWidget->setObjectName("ModelPlayer");
    FWidget->setGeometry(panel->rect());
    GetPlayer()->SetRendererType(rendererType);
    GetPlayer()->SetScene(scene);
    FWidget->show();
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
    // The player's own widget takes the mouse and paints; the panel below
    // only passes on its size.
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
