/*
 * Turns left-button drags into camera moves. A press stores the mouse position and, if there is a
 * camera, fixes the dolly pivot; every later move is measured from the previous event and handed
 * to the current tool; the release ends the drag. HandleMessage routes the window's events to
 * these three steps. Orbit turns about the centre of the target bounds, while pan and dolly scale
 * with the size of those bounds. The scene, target and camera are plain pointers read again on
 * each move, so they must stay alive while set here.
 */
#include "smtoolmanager.h"

#include "smcamera.h"
#include "smentity.h"
#include "smmatrix.h"
#include "smscene.h"

namespace {

// Far enough along the view direction to act as "straight ahead".
constexpr float SMTOOL_PIVOT_DISTANCE = 999999995904.0f;
constexpr float SMTOOL_ORBIT_RADIANS_PER_PIXEL = 0.01f;

} // namespace

SMToolManager::SMToolManager(SMScene *scene, SMCamera *camera) : FPivot(0, 0, 0)
{
    Init(scene, camera);
}

void SMToolManager::Init(SMScene *scene, SMCamera *camera)
{
    FTool = SMTOOL_ORBIT;
    FSpeed = 500.0f;
    FScene = scene;
    FCamera = camera;
    // Init also drops the target, so a caller that wants one must call SetTarget again afterwards.
    FTarget = nullptr;
    FDragging = false;
    FLastX = 0;
    FLastY = 0;
}

void SMToolManager::SetTool(int tool)
{
    if (tool == FTool)
        return;
    FTool = tool;
    FDragging = false;
}

void SMToolManager::SetScene(SMScene *scene)
{
    if (scene == FScene)
        return;
    FScene = scene;
    FDragging = false;
}

bool SMToolManager::HandleMessage(int message, int x, int y)
{
    switch (message) {
    case SMMOUSE_MOVE:
        return OnMouseMove(x, y);
    case SMMOUSE_LEFT_DOWN:
        OnButtonDown(x, y);
        return false;
    case SMMOUSE_LEFT_UP:
        OnButtonUp();
        return false;
    default:
        return false;
    }
}

void SMToolManager::OnButtonDown(int x, int y)
{
    FDragging = true;
    FLastX = x;
    FLastY = y;
    if (!FCamera)
        return;
    // Normalising removes any scale in the camera matrix, so the pivot distance does not depend on
    // it. The pivot is set only here and stays fixed for the whole drag.
    SMVector3 direction = FCamera->GetCameraMatrix().TransformVector(SMVector3(0, 0, 1)).Normalise();
    const float *position = FCamera->GetPosition();
    FPivot = SMVector3(position[0], position[1], position[2]) + direction * SMTOOL_PIVOT_DISTANCE;
}

bool SMToolManager::OnMouseMove(int x, int y)
{
    int dx = x - FLastX;
    int dy = y - FLastY;
    // Stored before the checks below, so a move that does nothing still becomes the start of the
    // next step.
    FLastX = x;
    FLastY = y;
    if (!FDragging || FTool == SMTOOL_NONE || !FScene || !FCamera)
        return false;
    SMBox3 bounds = GetTargetBounds();
    switch (FTool) {
    case SMTOOL_ORBIT:
    case SMTOOL_ORBIT2:
        FCamera->Orbit(bounds.GetCentre(), float(dx) * SMTOOL_ORBIT_RADIANS_PER_PIXEL,
                       float(dy) * SMTOOL_ORBIT_RADIANS_PER_PIXEL);
        return true;
    case SMTOOL_PAN: {
        // World units per pixel: a box diagonal of 200 at speed 500 gives 0.4, so a 10-pixel drag
        // pans by 4. FSpeed must not be zero.
        float s = bounds.GetSize().Length() / FSpeed;
        FCamera->Pan(float(dx) * s, float(dy) * s);
        return true;
    }
    case SMTOOL_DOLLY:
        FCamera->Dolly(FPivot, bounds.GetSize().Length() * float(dy) / FSpeed);
        return true;
    default:
        return false;
    }
}

void SMToolManager::OnButtonUp()
{
    FDragging = false;
}

SMBox3 SMToolManager::GetTargetBounds() const
{
    if (FTarget)
        return FTarget->GetBoundingBox();
    if (FScene)
        return FScene->GetBoundingBox();
    SMBox3 box;
    box.SetEmpty();
    return box;
}
