#pragma once
// The handlers of the actions that work on the world itself: cameras,
// sounds, the host connection, events, rendering, hotspots, expressions,
// the mouse pointer, particle systems, the motion actions that start a
// prototype's copy on scene nodes, the arcball binding and the reset of
// nodes. Each has the palette's handler signature (event, world, target,
// object). A target that names nothing does nothing; so does a handler that
// needs the world's own services (views, sounds, host texts, background,
// cursors, arcball) when the registry it runs in is not a CWorld.

#include "action.h"

#include <cstdint>
#include <memory>

class CActionPalette;
class CEvent;
class CEventRegistry;
class CMotion;
class CMovable;
class CNamedNode;
class CWorld;

// The world's palette: every type with its handler.
std::unique_ptr<CActionPalette> BuildWorldActionPalette();
// Gives the palette's types of the scene actions (and of codes 4 and 34)
// their handlers.
void InstallSceneHandlers(CActionPalette &palette);

// Code 4: binds the world's arcball to the named movable node with the
// action's settings; a name that matches no node unbinds it.
void BindArcballAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// Code 34: the node's (or sub-tree's) stored rotation and/or translation; a
// full reset also stops and rewinds the animations first.
void ResetAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);

void SelectCameraAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StereoAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// A 3000 Hz tone of 20 ms.
void SystemBeepAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void PlaySoundAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StopSoundAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// Loading, unloading and hiding other worlds: nothing.
void WorldAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// The value is the address, the object the target frame.
void LoadUrlAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void LoadWorldFileAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void HostMessageAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void TriggerEventAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void ResetEventAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void ActivateEventAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void DeactivateEventAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void ToggleEventAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void SwapEventsAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void SetBackgroundAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// Hide and unhide, by the action's own flag.
void HideObjectAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// The value points to the flag byte.
void BilinearFilterAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void AlterEgoAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// The value is the expression.
void ExpressionAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void ConditionalTestAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// The value points to the cursor id.
void MousePointerAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// Start and stop, by the action's own flag.
void ParticleEmissionAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StopMotionsAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// A motion an action started gives back the running count its start added
// to the action's, once: when it is stopped or ends.
void ReleaseMotionCount(CEventRegistry *world, CMotion &motion);
// The object is the action's motion prototype (or the runner's copy).
void MotionAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// A copy of the prototype bound to the named material of the world.
void MaterialMotionAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);

// The "Reset" action's node callbacks. Rotation and translation come back
// from the node's stored transform, each by its own flag.
void ResetNodeTransform(CNamedNode *node, bool rotation, bool translation);
// The node's transform update after a change from an action.
void RefreshNodeTransforms(CNamedNode *node, CWorld *world);
