/*
 * Connects the event system's action codes to the object motions of nodes. A handler receives its
 * target as a name, finds the node from the world's root, narrows it to a movable and hands the
 * action to that node's object motion. A missing world, name or node ends the call quietly.
 * Stopping a translation or rotation, or a sequence, also marks running sequence entries as done,
 * which the handlers here do without removing them from the list.
 */
#include "motionhandlers.h"

#include "event.h"
#include "movable.h"
#include "objectmotion.h"

#include <cstring>

namespace {

const char *NameOf(CTriggerValue value)
{
    // The trigger value carries the address of the target's name, so it must stay valid for as
    // long as the handler runs.
    return reinterpret_cast<const char *>(value);
}

CNamedNode *FindNode(CEventRegistry *world, CTriggerValue value)
{
    const char *name = NameOf(value);
    CNamedNode *root = world && name ? world->GetRootNode() : nullptr;
    return root ? root->FindByName(name) : nullptr;
}

CMovable *AsMovable(CNamedNode *node)
{
    // A null node gives a null cast, and the flags are read only after the cast succeeded, so
    // callers may pass the result of a failed search directly.
    auto *movable = dynamic_cast<CMovable *>(node);
    return movable && (node->GetFlags() & ZWORLD_NODE_MOVABLE) ? movable : nullptr;
}

CObjectMotion *MotionOf(CMovable *node, CEventRegistry *world, bool create)
{
    return node ? dynamic_cast<CObjectMotion *>(node->FindOrCreateMotion(world, create)) : nullptr;
}

template <typename Visit> void VisitTree(CNamedNode *node, const Visit &visit)
{
    if (!node)
        return;
    // The node is visited before its children, and its next sibling is read only after the visit,
    // so a visitor must not delete or unlink nodes. Siblings of the starting node are not visited.
    visit(node);
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        VisitTree(child, visit);
}

bool NamesTarget(const CAction &action, const char *name)
{
    for (CActionParameter *p = action.GetFirstParameter(); p; p = p->GetNextParameter())
        if (const char *text = p->GetText(); text && std::strcmp(text, name) == 0)
            return true;
    return false;
}

// Marks the running sequences finished whose current action has the code
// and names the target.
void FinishWaitingOn(CEventRegistry *world, int32_t code, const char *name)
{
    // The world is not checked here. StopActivity gets this far only after finding a node through
    // it, which rules out null. Entries whose current action is another code or names another
    // target keep running.
    for (CListItem *item = world->GetSequences().GetFirst(); item; item = item->GetNext()) {
        auto *entry = static_cast<CSequenceEntry *>(item);
        if (entry->Waiting && entry->Waiting->GetCode() == code && NamesTarget(*entry->Waiting, name))
            entry->Done = 1;
    }
}

void StopActivity(CEventRegistry *world, CTriggerValue value, bool translation)
{
    CMovable *node = AsMovable(FindNode(world, value));
    if (!node)
        return;
    if (CObjectMotion *motion = MotionOf(node, world, true)) {
        if (translation)
            motion->StopTranslation();
        else
            motion->StopRotation();
    }
    // This runs even when no motion could be obtained, so a sequence waiting on this node's
    // movement is released either way.
    FinishWaitingOn(world, translation ? ZANIMATION_ACTION_OLD_TRANSLATION : ZANIMATION_ACTION_OLD_ROTATION,
                    NameOf(value));
}

} // namespace

void PlayAnimationOnNode(CNamedNode *node, CEventRegistry *world, CAnimationPlayAction *action)
{
    if (CObjectMotion *motion = MotionOf(AsMovable(node), world, true))
        motion->Play(action);
}

void JumpAnimationOnNode(CNamedNode *node, CEventRegistry *world, CAnimationJumpAction *action)
{
    if (CObjectMotion *motion = MotionOf(AsMovable(node), world, true))
        motion->JumpTo(action);
}

void StopAnimationOnNode(CNamedNode *node)
{
    // Passing false for create means that stopping looks up an existing motion and does not ask
    // for a new one, which is why no world is needed.
    if (CObjectMotion *motion = MotionOf(AsMovable(node), nullptr, false))
        motion->StopPlay();
}

void SetAnimationOnNode(CNamedNode *node, uint8_t flag, CAction *)
{
    // Only zero has an effect; any other flag leaves the node's animation as it is.
    if (flag == 0)
        StopAnimationOnNode(node);
}

void StopAllAnimations(CEventRegistry *world)
{
    if (world)
        VisitTree(world->GetRootNode(), [](CNamedNode *node) { StopAnimationOnNode(node); });
}

void PlayAnimationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CAnimationPlayAction *>(object);
    CNamedNode *node = FindNode(world, value);
    if (!node || !action)
        return;
    // Over a subtree, each node is handed the same action, and nodes that are not movable are
    // skipped because AsMovable gives null for them.
    if (action->A)
        VisitTree(node, [&](CNamedNode *n) { PlayAnimationOnNode(n, world, action); });
    else
        PlayAnimationOnNode(node, world, action);
}

void JumpAnimationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CAnimationJumpAction *>(object);
    CNamedNode *node = FindNode(world, value);
    if (!node || !action)
        return;
    if (action->A)
        VisitTree(node, [&](CNamedNode *n) { JumpAnimationOnNode(n, world, action); });
    else
        JumpAnimationOnNode(node, world, action);
}

void StopAnimationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    // Unlike playing and jumping, stopping covers the whole subtree without consulting the action.
    // VisitTree accepts the null that a failed search returns.
    VisitTree(FindNode(world, value), [](CNamedNode *n) { StopAnimationOnNode(n); });
}

void StartTranslationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CTranslationAction *>(object);
    // Node, class and flag are checked along the chain of calls, so a null motion here covers a
    // failure at any of those stages.
    if (CObjectMotion *motion = MotionOf(AsMovable(FindNode(world, value)), world, true); motion && action)
        motion->StartTranslation(action);
}

void StartRotationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CRotationAction *>(object);
    if (CObjectMotion *motion = MotionOf(AsMovable(FindNode(world, value)), world, true); motion && action)
        motion->StartRotation(action);
}

void StopTranslationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    StopActivity(world, value, true);
}

void StopRotationAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    StopActivity(world, value, false);
}

void SequenceAction(CEvent *, CEventRegistry *, CTriggerValue, void *) {}

void StopSequenceAction(CEvent *, CEventRegistry *world, CTriggerValue, void *object)
{
    auto *action = static_cast<CStopSequenceAction *>(object);
    if (!action || !world)
        return;
    // Each listed id ends at most one entry, the first match in the list. With two running entries
    // of sequence 5 and the ids holding a single 5, the second entry goes on running.
    for (int32_t id : action->Ids)
        for (CListItem *item = world->GetSequences().GetFirst(); item; item = item->GetNext()) {
            auto *entry = static_cast<CSequenceEntry *>(item);
            if (entry->Sequence && entry->Sequence->Id == id) {
                entry->Done = 1;
                break;
            }
        }
}

void InstallMotionHandlers(CActionPalette &palette)
{
    const struct
    {
        int32_t code;
        CActionHandler handler;
    } handlers[] = {{2, PlayAnimationAction},  {3, StopAnimationAction},    {26, StartTranslationAction},
                    {27, StartRotationAction}, {28, StopTranslationAction}, {29, StopRotationAction},
                    {30, SequenceAction},      {31, StopSequenceAction},    {32, JumpAnimationAction}};
    // A code that the palette does not know is skipped, so a smaller palette still gets handlers
    // for the types it has. Code 3, for example, gets StopAnimationAction if the palette finds a
    // type for it.
    for (const auto &h : handlers)
        if (CActionType *type = palette.FindActionType(h.code))
            type->SetHandler(h.handler);
}
