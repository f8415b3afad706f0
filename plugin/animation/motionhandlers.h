#pragma once
// The handlers of the actions that drive a node's own object motion (its
// animation, translation and rotation) and of the two sequence actions.
// Each takes the target name as its value and the action as its object;
// a null name (or, for the sequence stop, a null action) does nothing.

#include "action.h"

class CActionPalette;
class CEvent;
class CEventRegistry;
class CNamedNode;

void PlayAnimationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StopAnimationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void JumpAnimationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StartTranslationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StartRotationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// Stop the node's activity and mark the running sequences that wait on a
// translation (rotation) action of that target finished.
void StopTranslationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
void StopRotationAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// The action runner carries a sequence out itself.
void SequenceAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);
// For each listed sequence id, the first running sequence it started is
// marked finished.
void StopSequenceAction(CEvent *event, CEventRegistry *world, CTriggerValue value, void *object);

// Node callbacks, also for the world's own use.
void PlayAnimationOnNode(CNamedNode *node, CEventRegistry *world, CAnimationPlayAction *action);
void JumpAnimationOnNode(CNamedNode *node, CEventRegistry *world, CAnimationJumpAction *action);
// Never creates a motion.
void StopAnimationOnNode(CNamedNode *node);
// Flag 0 stops the node's animation as StopAnimationOnNode does. Starting
// one (a non-zero flag) would need the world, which this callback lacks:
// nothing happens.
void SetAnimationOnNode(CNamedNode *node, uint8_t flag, CAction *action);
// Stops every node's animation below the world's root.
void StopAllAnimations(CEventRegistry *world);

// Gives the palette's types of codes 2, 3, 26 to 32 these handlers.
void InstallMotionHandlers(CActionPalette &palette);
