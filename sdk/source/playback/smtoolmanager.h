#pragma once
// Left-button mouse drags in a 3-D view become camera moves: orbit about
// the centre of what is shown, pan, or dolly, scaled by the size of what is
// shown. The document window's preview and the player window each own one.
// The scene, target and camera are not owned.

#include "smbox.h"
#include "smvector.h"

class SMCamera;
class SMEntity;
class SMScene;

// The mouse events a window hands on, with client coordinates.
enum SMMouseMessage
{
    SMMOUSE_MOVE = 0,
    SMMOUSE_LEFT_DOWN = 1,
    SMMOUSE_LEFT_UP = 2,
    SMMOUSE_OTHER = 3
};

// Tools.
inline constexpr int SMTOOL_NONE = 0;
inline constexpr int SMTOOL_ORBIT = 1;
inline constexpr int SMTOOL_PAN = 2;
inline constexpr int SMTOOL_DOLLY = 3;
inline constexpr int SMTOOL_ORBIT2 = 4;

class SMToolManager
{
  public:
    SMToolManager(SMScene *scene, SMCamera *camera);

    // Orbit, speed 500, no target, not dragging, last position (0, 0).
    void Init(SMScene *scene, SMCamera *camera);
    int GetTool() const { return FTool; }
    // A change cancels a drag in progress.
    void SetTool(int tool);
    SMScene *GetScene() const { return FScene; }
    // A change cancels a drag in progress.
    void SetScene(SMScene *scene);
    void SetTarget(SMEntity *target) { FTarget = target; }
    SMCamera *GetCamera() const { return FCamera; }
    bool IsDragging() const { return FDragging; }
    const SMVector3 &GetPivot() const { return FPivot; }

    // True when the camera moved; the window then repaints. The window
    // keeps the mouse captured from the left press to its release.
    bool HandleMessage(int message, int x, int y);
    void OnButtonDown(int x, int y);
    bool OnMouseMove(int x, int y);
    void OnButtonUp();
    // The target's bounding box, else the scene's, else an empty box.
    SMBox3 GetTargetBounds() const;

    // The drag distance that moves the camera by the whole size of the scene.
    float FSpeed = 500.0f;

  private:
    int FTool = SMTOOL_ORBIT;
    SMScene *FScene = nullptr;
    SMEntity *FTarget = nullptr;
    SMCamera *FCamera = nullptr;
    bool FDragging = false;
    int FLastX = 0;
    int FLastY = 0;
    SMVector3 FPivot;
};
