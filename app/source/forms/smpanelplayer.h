#pragma once
// The model player of the main window: a player widget laid over the paint
// panel that shows a model file alone, with its camera tools and speech. The
// widget's paints and timer ticks reach the panel's owner as the panel's
// own events.

#include "smmainhost.h"

class SMPaintPanel;
class SMPlayer;
class SMPlayerWidget;
class SMScene;

class SMMainPanelPlayer : public SMPanelPlayer
{
  public:
    // Takes the scene over and draws it with the renderer of the given type.
    SMMainPanelPlayer(SMPaintPanel *panel, SMScene *scene, int rendererType);
    ~SMMainPanelPlayer() override;
    SMMainPanelPlayer(const SMMainPanelPlayer &) = delete;
    SMMainPanelPlayer &operator=(const SMMainPanelPlayer &) = delete;

    SMPlayerWidget *GetWidget() const { return FWidget; }

    void Invalidate() override;
    void Resize() override;
    void HandleEvent(QEvent *event) override;
    bool IsAnimating() override;
    double GetFramesPerSecond() override;
    int GetTriangleCount() override;
    SMPlayerState GetPlayerState() override;
    SMPlayer *GetPlayer() override;

  private:
    // Hands an event to the panel's owner as if the panel had it.
    void Forward(QEvent *event);

    SMPaintPanel *FPanel;
    SMPlayerWidget *FWidget;
};
