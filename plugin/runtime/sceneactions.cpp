/*
 * Carries out the actions that events fire on a running world. Handlers turn the trigger value,
 * often a name, into a node, event, sound or material, then change that target or queue work on
 * the world; a target that is missing usually ends the handler quietly. Motion actions clone a
 * prototype, register the clone as running, play it and count it on the action that owns it.
 * Handlers that change the picture finish by clearing the display's still state. The palette
 * functions at the end tie the handlers to numeric action codes.
 */
#include "sceneactions.h"

#include "actionmotions.h"
#include "arcball.h"
#include "cursor.h"
#include "event.h"
#include "expression.h"
#include "hotspot.h"
#include "keytrack.h"
#include "materialnode.h"
#include "motionhandlers.h"
#include "movable.h"
#include "objectmotion.h"
#include "particlemotion.h"
#include "particlesystem.h"
#include "property.h"
#include "smbeep.h"
#include "soundresource.h"
#include "speechmotion.h"
#include "speechnode.h"
#include "texturenodes.h"
#include "world.h"
#include "worldnodes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int ZRUNTIME_BEEP_FREQUENCY = 3000;
constexpr int ZRUNTIME_BEEP_MS = 20;

// The trigger value is a pointer carried as an integer. What it points to depends on the action,
// so call this just where the action's value is a string.
const char *NameOf(CTriggerValue value)
{
    return reinterpret_cast<const char *>(value);
}

// Gives null for a null registry and for one that is not a CWorld, so handlers that need the
// world's own parts test the result.
CWorld *WorldOf(CEventRegistry *registry)
{
    return dynamic_cast<CWorld *>(registry);
}

// A null world, a null name or a world without a root gives null, so callers need to test only the
// result.
CNamedNode *FindNode(CEventRegistry *world, CTriggerValue value)
{
    const char *name = NameOf(value);
    CNamedNode *root = world && name ? world->GetRootNode() : nullptr;
    return root ? root->FindByName(name) : nullptr;
}

// Both the class and the movable flag must agree: a node of the right class without the flag is
// refused. Null comes back as null, so the result of FindNode can be passed in directly.
CMovable *AsMovable(CNamedNode *node)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    return movable && (node->GetFlags() & ZWORLD_NODE_MOVABLE) ? movable : nullptr;
}

// Visits a node before its children. Children and siblings are read after the visit, so a visit
// must not delete the node it is given or unlink it from the tree.
template <typename Visit> void VisitTree(CNamedNode *node, const Visit &visit)
{
    if (!node)
        return;
    visit(node);
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        VisitTree(child, visit);
}

// The node alone, or its whole sub-tree.
template <typename Visit> void VisitNodes(CNamedNode *node, bool subTree, const Visit &visit)
{
    if (subTree)
        VisitTree(node, visit);
    else if (node)
        visit(node);
}

// What the handlers that change the picture end with.
void ResetPlayState(CEventRegistry *registry)
{
    if (CWorld *world = WorldOf(registry))
        world->Display().SetStill(false);
}

CEvent *FindEvent(CEventRegistry *world, CTriggerValue value)
{
    return world && value ? world->FindEventByName(NameOf(value)) : nullptr;
}

// The completion counter of the action that owns the motion.
CAction *OwnerOf(CEventRegistry *world, const CMotion &motion)
{
    // A negative owner id means that no action owns the motion, and no lookup is made.
    return motion.OwnerActionId >= 0 && world ? world->FindActionById(motion.OwnerActionId) : nullptr;
}

// Counted records that the owner was told about this motion, so that ReleaseMotionCount gives the
// count back once. It is not set when no owner is found.
void CountStart(CEventRegistry *world, CMotion &motion)
{
    if (CAction *owner = OwnerOf(world, motion)) {
        owner->CountStart();
        motion.Counted = 1;
    }
}

// Starts a copy of the prototype on one movable node.
void StartCopy(CEventRegistry *world, CMotion &prototype, CMovable &node)
{
    const uint8_t kind = prototype.GetKind();
    CKeyTrack *track = nullptr;
    // These two kinds need a key track: the one the prototype names, or the node's first track
    // when it has no name. A node without a fitting track is left out before anything is cloned,
    // which lets a sub-tree start pass over it.
    if (kind == ZANIMATION_KIND_KEYFRAME || kind == ZANIMATION_KIND_JUMP_TO) {
        const char *name = kind == ZANIMATION_KIND_KEYFRAME
                               ? static_cast<CKeyframeMotion &>(prototype).GetName()
                               : static_cast<CJumpToMotion &>(prototype).GetName();
        track = name ? node.FindKeyTrack(name) : node.GetFirstKeyTrack();
        if (!track)
            return;
    } else if (kind == ZANIMATION_KIND_VERTEX_KEYS || kind == ZANIMATION_KIND_VERTEX_BLEND) {
        if (!(node.GetFlags() & ZWORLD_NODE_MESH) || !node.GetVertexKeys())
            return;
    } else if (kind != 4 && kind != ZANIMATION_KIND_ARCBALL && kind != ZANIMATION_KIND_SPEECH_SCRIPT) {
        // The runner starts the ramps itself; other kinds have no starter.
        return;
    }
    // Each node gets its own clone, so one action can drive several nodes at the same time, each
    // with its own track and node.
    CMotion *copy = prototype.Clone();
    if (!copy)
        return;
    // The world is not null here, because MotionAction found the node through it.
    world->AddRunningMotion(copy);
    // The binding goes by the class of the copy and comes before Play, so that the motion knows
    // its track, keys or node when it starts.
    if (auto *keyframe = dynamic_cast<CKeyframeMotion *>(copy)) {
        keyframe->SetTrack(track);
        keyframe->SetNode(&node);
    } else if (auto *jump = dynamic_cast<CJumpToMotion *>(copy)) {
        jump->SetTrack(track);
        jump->SetNode(&node);
    } else if (auto *aim = dynamic_cast<CAimMotion *>(copy)) {
        aim->SetTurnedNode(&node);
    } else if (auto *vertex = dynamic_cast<CVertexKeyMotion *>(copy)) {
        vertex->SetKeys(node.GetVertexKeys());
        vertex->SetOwner(&node);
    }
    // The sound is looked up by name just when the copy does not hold one yet. Without a sound
    // manager the motion still starts.
    if (copy->GetSoundName() && !copy->GetSound())
        if (CSoundManager *sounds = world->GetSoundManager())
            copy->SetSound(sounds->FindSound(copy->GetSoundName()->c_str()));
    copy->Play();
    CountStart(world, *copy);
    // The reference pose is stored in the node's entry for this motion, so it can be captured only
    // after AddMotion has made that entry.
    CMotionEntry *entry = node.AddMotion(copy);
    copy->CaptureReference(node, entry->Reference);
}

void StartOnNodes(CEventRegistry *world, CMotion &prototype, CNamedNode *node, bool subTree)
{
    // Nodes that are not movable are passed over, but with subTree set their children are still
    // visited.
    VisitNodes(node, subTree, [&](CNamedNode *n) {
        if (CMovable *movable = AsMovable(n))
            StartCopy(world, prototype, *movable);
    });
}

// The speech node of that script name in the container's tree, depth first.
CSpeechNode *FindSpeechNode(CEventRegistry *world, const char *name)
{
    CChunkNode *top = world->GetNodeContainer();
    // A speech node without a script name is passed over, since strcmp needs a string on both
    // sides.
    for (CChunkNode *node = top; node; node = node->GetNextInTree(top))
        if (auto *speech = dynamic_cast<CSpeechNode *>(node))
            if (speech->GetScriptName() && std::strcmp(speech->GetScriptName(), name) == 0)
                return speech;
    return nullptr;
}

// Stops every arcball motion of the world's movable nodes.
void StopArcballs(CEventRegistry *world)
{
    VisitTree(world->GetRootNode(), [](CNamedNode *n) {
        CMovable *movable = AsMovable(n);
        for (CMotionEntry *entry = movable ? movable->GetFirstMotion() : nullptr; entry;) {
            // The next entry is read first, because RemoveMotion takes this one out of the list
            // being walked.
            auto *next = static_cast<CMotionEntry *>(entry->GetNext());
            if (CMotion *motion = entry->Motion; motion && motion->GetKind() == ZANIMATION_KIND_ARCBALL) {
                motion->Stop();
                motion->Invalidate();
                movable->RemoveMotion(entry);
            }
            entry = next;
        }
    });
}

void RewindNodeMotion(CNamedNode *node, CEventRegistry *world)
{
    // BindArcballAction passes true here; the rewind passes false and accepts a null motion,
    // leaving such a node alone.
    if (CMovable *movable = AsMovable(node))
        if (CMotion *motion = movable->FindOrCreateMotion(world, false))
            motion->Rewind();
}

} // namespace

// ---------------------------------------------------------------------------
// Node callbacks of the reset

void ResetNodeTransform(CNamedNode *node, bool rotation, bool translation)
{
    CMovable *movable = AsMovable(node);
    auto *property =
        movable ? dynamic_cast<CProperty *>(movable->CNamedItemList::FindByName("Transform")) : nullptr;
    CMatrix4 stored;
    // A node without a "Transform" property, or whose property yields no initial matrix, keeps its
    // present transform.
    if (!property || !property->GetInitialAsMatrix(stored) || !(rotation || translation))
        return;
    CMatrix4 local = movable->LocalMatrix;
    if (rotation && translation) {
        local = stored;
    } else if (rotation) {
        // Elements 3, 7 and 11 are the translation. The current one is put into the stored matrix,
        // and all other elements come from the stored one, including any scale. With a current
        // translation of (5, 0, 0) and a stored one of (1, 2, 3), the node stays at (5, 0, 0).
        for (int i : {3, 7, 11})
            stored.m[i] = local.m[i];
        local = stored;
    } else {
        // The reverse case takes just the three translation elements: the same node moves to (1,
        // 2, 3) and keeps its rotation.
        for (int i : {3, 7, 11})
            local.m[i] = stored.m[i];
    }
    movable->SetLocalMatrix(local.m);
}

void RefreshNodeTransforms(CNamedNode *node, CWorld *)
{
    // Stands in for the world's node transform update until its frame step
    // takes that over.
    if (CMovable *movable = AsMovable(node))
        movable->UpdateTransforms();
}

// ---------------------------------------------------------------------------
// Object motion: arcball binding and reset

void BindArcballAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    CWorld *world = WorldOf(registry);
    if (!world || !value)
        return;
    CNamedNode *node = FindNode(world, value);
    // A name that matches no node releases the arcball, and node, mode and settings are cleared
    // together so that no part of the old binding remains. A node that is found but not movable
    // leaves the current binding as it is.
    if (!node) {
        world->Input().ArcballNode = nullptr;
        world->Input().ArcballMode = 0;
        world->Input().SetArcballSettings(nullptr);
        return;
    }
    CMovable *movable = AsMovable(node);
    if (!movable)
        return;
    // The node's motion is requested before input is pointed at the node.
    movable->FindOrCreateMotion(world, true);
    world->Input().ArcballNode = movable;
    world->Input().ArcballMode = 1;
    world->Input().SetArcballSettings(static_cast<CBindArcballAction *>(object));
}

void ResetAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *action = static_cast<CResetAction *>(object);
    CNamedNode *node = FindNode(registry, value);
    if (!node || !action)
        return;
    // The action's bytes: position, rotation, sub-tree, full.
    const bool position = action->A != 0;
    const bool rotation = action->B != 0;
    // D asks for the full reset, which ignores A, B and C and covers the whole sub-tree.
    if (!action->D) {
        // The action keeps position before rotation, while ResetNodeTransform takes rotation
        // first, so the arguments are swapped on purpose.
        VisitNodes(node, action->C != 0, [&](CNamedNode *n) { ResetNodeTransform(n, rotation, position); });
    } else {
        // The transform is restored last, so that the stored matrix has the final word over the
        // animation change and the rewind.
        VisitTree(node, [&](CNamedNode *n) {
            SetAnimationOnNode(n, 0, action);
            RewindNodeMotion(n, registry);
            ResetNodeTransform(n, true, true);
        });
    }
    // The refresh follows the loops because it must see the final local matrices.
    RefreshNodeTransforms(node, WorldOf(registry));
    ResetPlayState(registry);
}

// ---------------------------------------------------------------------------
// Camera and sound

void SelectCameraAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *)
{
    CWorld *world = WorldOf(registry);
    // The camera goes to the world's first view; without a view there is nothing to switch.
    CWorldView *view = world ? world->Frames().GetFirstView() : nullptr;
    if (!view)
        return;
    // An unknown or non-movable camera leaves the view's camera unchanged, but the still state is
    // cleared all the same.
    if (CMovable *camera = AsMovable(FindNode(world, value)))
        view->SetCameraNode(camera);
    ResetPlayState(world);
}

void StereoAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *action = static_cast<CStereoAction *>(object);
    CMovable *node = AsMovable(FindNode(registry, value));
    if (!node || !action)
        return;
    // The old value must be saved before the next line overwrites it.
    node->PreviousStereo = node->Stereo;
    node->Stereo = action->A;
    node->SecondStereo = action->B;
    // C and D matter just for a node whose shape is a camera; for other movables only the node's
    // own stereo values change.
    if (auto *camera = dynamic_cast<CCameraNode *>(node->GetShape())) {
        camera->SetStereoAmount(action->C);
        camera->SetSecondStereoValue(action->D);
    }
    // A nonzero stereo value sets the mark; zero leaves the mark as it was.
    if (node->Stereo)
        if (CWorld *world = WorldOf(registry))
            world->Display().StereoMark = 1;
    ResetPlayState(registry);
}

void SystemBeepAction(CEvent *, CEventRegistry *, CTriggerValue, void *)
{
    SMBeep(ZRUNTIME_BEEP_FREQUENCY, ZRUNTIME_BEEP_MS);
}

void PlaySoundAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *action = static_cast<CPlaySoundAction *>(object);
    CWorld *world = WorldOf(registry);
    CSoundManager *sounds = world && value ? world->GetSoundList() : nullptr;
    CSoundResource *sound = sounds ? sounds->FindSound(NameOf(value)) : nullptr;
    if (!sound || !action)
        return;
    // The action keeps the range as it was played.
    const uint32_t length = sound->GetLength();
    // An end at or before the start means the end of the sound, and an end beyond the sound is cut
    // back. For a length of 1000 and C = 200, D = 0 and D = 5000 both become 1000, while D = 600
    // stays.
    if (action->D <= action->C)
        action->D = length;
    if (action->D > length)
        action->D = length;
    sound->SetLoopForever(action->A);
    sound->SetLoopCount(static_cast<uint32_t>(action->B));
    sound->SetRange(action->C, action->D);
    // Loop settings and range are set before the sound is queued, so they are in place when the
    // queue is worked off.
    world->Frames().QueueSoundPlay(sound);
}

void StopSoundAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *)
{
    CWorld *world = WorldOf(registry);
    CSoundManager *sounds = world && value ? world->GetSoundList() : nullptr;
    // The stop goes through the same frame object as the play, instead of acting on the sound
    // here.
    if (CSoundResource *sound = sounds ? sounds->FindSound(NameOf(value)) : nullptr)
        world->Frames().QueueSoundStop(sound);
}

// ---------------------------------------------------------------------------
// World and host connection

void WorldAction(CEvent *, CEventRegistry *, CTriggerValue, void *) {}

void LoadUrlAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    // This only records link and target on the world. For this action the object is the target
    // string itself, not an action record.
    if (CWorld *world = WorldOf(registry)) {
        world->SetLink(NameOf(value));
        world->SetTarget(static_cast<const char *>(object));
    }
}

void LoadWorldFileAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *)
{
    // The name is left on the world as a request; no file is opened here.
    if (CWorld *world = WorldOf(registry))
        world->SetWorldRequest(NameOf(value));
}

void HostMessageAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *action = static_cast<CHostMessageAction *>(object);
    CWorld *world = WorldOf(registry);
    if (!world || !value)
        return;
    // Without the flag, the value is the message itself. With it, the value is a reference to a
    // property, and the property's current value is sent as text.
    if (!action || !action->Flag) {
        world->OnHostMessage(NameOf(value));
        return;
    }
    int32_t error = 0;
    CProperty *property = ResolveReference(world, NameOf(value), error);
    CText text;
    // A reference that does not resolve, or a value without a text form, sends nothing. The
    // property pointer decides this, not the error number.
    if (property && property->GetCurrentAsString(text) && text)
        world->OnHostMessage(text->c_str());
}

// ---------------------------------------------------------------------------
// Events

void TriggerEventAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    if (CEvent *event = FindEvent(world, value))
        event->Trigger(0);
}

void ResetEventAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    if (CEvent *event = FindEvent(world, value))
        event->Rearm();
}

void ActivateEventAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    // Activation is requested here, whereas ToggleEventAction and SwapEventsAction set the active
    // state directly.
    if (CEvent *event = FindEvent(world, value))
        event->RequestActivation(true);
}

void DeactivateEventAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    if (CEvent *event = FindEvent(world, value))
        event->RequestActivation(false);
}

void ToggleEventAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *)
{
    if (CEvent *event = FindEvent(world, value))
        event->SetActive(event->IsActive() ? 0 : 1);
}

void SwapEventsAction(CEvent *running, CEventRegistry *world, CTriggerValue value, void *)
{
    CEvent *named = FindEvent(world, value);
    if (!named || !running)
        return;
    // The running event's state is saved before it is overwritten; otherwise both events would end
    // with the named event's state. If an event names itself, its state comes out unchanged.
    const bool mine = running->IsActive();
    running->SetActive(named->IsActive() ? 1 : 0);
    named->SetActive(mine ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Render and textures

void SetBackgroundAction(CEvent *, CEventRegistry *registry, CTriggerValue, void *object)
{
    auto *action = static_cast<CSetBackgroundAction *>(object);
    CWorld *world = WorldOf(registry);
    if (!world || !action || !world->GetContainer())
        return;
    // The texture is looked up each time: resources may come and go while
    // the world runs, and the action must not keep a stale one.
    CTextureNode *texture =
        action->ImageName ? world->Resources().FindResourceNode(action->ImageName->c_str()) : nullptr;
    const uint8_t *pixels = texture ? texture->GetPixels() : nullptr;
    CBackgroundNode *background = nullptr;
    // An image background needs a name, a texture found under it and pixels in that texture. If
    // one of them is missing, the action's colour is used instead.
    if (pixels) {
        // The background gets its own copy of the pixels, so it does not depend on the resource
        // staying loaded.
        auto *image = new CTextureNode(
            texture->GetWidth(), texture->GetHeight(),
            CTextureNode::DuplicatePixels(texture->GetWidth(), texture->GetHeight(), pixels));
        image->SetName("bgtexture");
        background = new CBackgroundNode(image, static_cast<uint32_t>(action->Mode));
    } else {
        background = new CBackgroundNode(ColorToRGB(action->Colour));
    }
    world->Display().ShowBackground(background);
    ResetPlayState(world);
}

void HideObjectAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CHideObjectAction *>(object);
    CNamedNode *node = FindNode(world, value);
    if (!node || !action)
        return;
    // B extends the change to the sub-tree. The direction comes from the action's Hide field,
    // which is why two action codes can share this handler.
    VisitNodes(node, action->B != 0, [&](CNamedNode *n) {
        if (CMovable *movable = AsMovable(n))
            movable->SetVisible(action->Hide ? 0 : 1);
    });
    ResetPlayState(world);
}

void BilinearFilterAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *)
{
    CWorld *world = WorldOf(registry);
    if (!world || !value)
        return;
    // Here the value points to a single byte, not to a name.
    world->Display().SetBilinearFilter(*reinterpret_cast<const uint8_t *>(value));
    ResetPlayState(world);
}

void AlterEgoAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CToggleAction *>(object);
    auto *hotspot = dynamic_cast<CHotspotNode *>(FindNode(world, value));
    if (!hotspot || !action)
        return;
    // Mode 1 shows, mode 2 flips the present state, and other modes hide. With mode 2 and the
    // alter ego already shown, show becomes false.
    const bool show = action->Mode == 1 || (action->Mode == 2 && !hotspot->IsAlterEgoShown());
    // The still state is cleared just when ShowAlterEgo returns true.
    if (hotspot->ShowAlterEgo(show))
        ResetPlayState(world);
}

// ---------------------------------------------------------------------------
// Expressions

void ExpressionAction(CEvent *, CEventRegistry *, CTriggerValue value, void *)
{
    // For this action the value is a pointer to the expression itself.
    auto *expression = reinterpret_cast<CExpression *>(value);
    if (!expression)
        return;
    // The result lives until the end of this handler, so AssignResult has to take what it needs
    // during the call. An empty result assigns nothing.
    std::unique_ptr<CProperty> result = EvaluateExpression(expression);
    if (result)
        expression->AssignResult(result.get());
}

void ConditionalTestAction(CEvent *, CEventRegistry *, CTriggerValue, void *object)
{
    auto *action = static_cast<CConditionalTestAction *>(object);
    CProperty *first = action ? action->GetFirstOperand() : nullptr;
    // With Flag set, an unchanged first operand skips the comparison, and Result keeps its earlier
    // value.
    if (!first || (action->Flag && !first->HasChanged()))
        return;
    uint32_t result = 0;
    // A second operand takes precedence over the constant; with neither, no test is made.
    if (CProperty *second = action->GetSecondOperand()) {
        result = first->Compare(second);
    } else if (action->Constant) {
        CProperty constant(ZWORLD_VALUE_FLOAT);
        // The constant is kept as the bit pattern of a float, so it is reinterpreted and not
        // converted: 0x3F800000 gives 1.0.
        constant.SetAll(std::bit_cast<float>(*action->Constant));
        result = first->Compare(&constant);
    } else {
        return;
    }
    // Compare returns a set of bits, and one bit shared with Mask is enough: result 2 passes mask
    // 6, result 1 does not. A failed test leaves Result as it was, since this handler does not
    // clear it.
    if (result & action->Mask)
        action->Result = 1;
}

// ---------------------------------------------------------------------------
// Cursors and particle systems

void MousePointerAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *)
{
    CWorld *world = WorldOf(registry);
    if (!world)
        return;
    // The value points to a 32-bit cursor id. A null value hands a null cursor to the world.
    CCursor *cursor =
        value ? world->GetCursors().FindById(*reinterpret_cast<const uint32_t *>(value)) : nullptr;
    world->SetPointerShape(cursor);
}

void ParticleEmissionAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CParticleEmissionAction *>(object);
    CMovable *node = AsMovable(FindNode(world, value));
    // Shape kind and class must both fit before the shape is used as a particle system.
    auto *system =
        node && node->GetShapeKind() == 4 ? dynamic_cast<CParticleSystem *>(node->GetShape()) : nullptr;
    if (!system || !action)
        return;
    if (action->Start) {
        ResetPlayState(world);
        auto *motion = new CParticleMotion(system);
        world->AddRunningMotion(motion);
        motion->Play();
        // The rate is set before emission starts, so that a rate left from earlier does not apply.
        system->SetEmissionRate(1.0f);
        system->StartEmitting();
        return;
    }
    // Stopping looks for the running motion that drives this system; emission is stopped even when
    // none is found.
    CMotionList &motions = world->GetMotionList();
    for (CMotion *motion = motions.GetFirst(); motion; motion = motions.GetNext(motion))
        if (auto *particles = dynamic_cast<CParticleMotion *>(motion);
            particles && particles->GetSystem() == system) {
            // The loop must end after the removal, because a motion taken out of the list can no
            // longer lead to its successor.
            motions.Remove(motion);
            break;
        }
    system->StopEmitting();
}

// ---------------------------------------------------------------------------
// Motion actions

void ReleaseMotionCount(CEventRegistry *world, CMotion &motion)
{
    if (!motion.Counted)
        return;
    // The mark is cleared before the owner is told, so that a repeated call does not count down
    // twice.
    motion.Counted = 0;
    if (CAction *owner = OwnerOf(world, motion))
        owner->CountEnd();
}

void StopMotionsAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *action = static_cast<CStopMotionAction *>(object);
    CMovable *node = AsMovable(FindNode(world, value));
    if (!node || !action)
        return;
    // The node's motions are walked once per id. Without Flag, the first match of each id is
    // stopped; with it, all matches are. For ids 3 and 5 and motions owned by 3, 3 and 5, that is
    // two motions or all three.
    for (int32_t id : action->Ids)
        for (CMotionEntry *entry = node->GetFirstMotion(); entry;) {
            auto *next = static_cast<CMotionEntry *>(entry->GetNext());
            CMotion *motion = entry->Motion;
            if (motion && motion->OwnerActionId == id) {
                // The count is given back before the motion is removed, because this needs the
                // motion's owner id.
                ReleaseMotionCount(world, *motion);
                motion->Stop();
                node->RemoveMotion(entry);
                if (!action->Flag)
                    break;
            }
            entry = next;
        }
}

void MotionAction(CEvent *, CEventRegistry *world, CTriggerValue value, void *object)
{
    auto *prototype = static_cast<CMotion *>(object);
    CNamedNode *node = FindNode(world, value);
    if (!node || !prototype)
        return;
    // The kind decides the class of the cast, and each class has its own field for the sub-tree
    // choice. A kind placed in the wrong case would read a field of another class.
    switch (prototype->GetKind()) {
    case ZANIMATION_KIND_KEYFRAME:
        StartOnNodes(world, *prototype, node, static_cast<CKeyframeMotion *>(prototype)->OptionB != 0);
        break;
    case ZANIMATION_KIND_ARCBALL:
        // Other arcballs are stopped before the new one starts; in the reverse order the new one
        // would be stopped too.
        if (static_cast<CArcballMotion *>(prototype)->ExtraFlag)
            StopArcballs(world);
        StartOnNodes(world, *prototype, node, false);
        break;
    case ZANIMATION_KIND_JUMP_TO:
        StartOnNodes(world, *prototype, node, static_cast<CJumpToMotion *>(prototype)->FlagB != 0);
        break;
    case ZANIMATION_KIND_VERTEX_KEYS:
    case ZANIMATION_KIND_VERTEX_BLEND:
        StartOnNodes(world, *prototype, node, static_cast<CVertexKeyMotion *>(prototype)->Option != 0);
        break;
    case ZANIMATION_KIND_SPEECH_SCRIPT: {
        auto *script = static_cast<CSpeechScriptMotion *>(prototype);
        // The speech node is looked up by name until one is found, and is then kept on the
        // prototype for later runs.
        if (!script->GetSpeechNode() && script->GetSpeechNodeName())
            script->SetSpeechNode(FindSpeechNode(world, script->GetSpeechNodeName()->c_str()));
        if (CSpeechNode *speech = script->GetSpeechNode()) {
            CNamedNode *root = world->GetRootNode();
            // Target and head bone are set on the prototype before StartOnNodes clones it. A
            // missing root or mesh name clears the target, so an older one is not reused.
            script->SetTargetNode(root && speech->GetMeshName() ? root->FindByName(speech->GetMeshName())
                                                                : nullptr);
            script->SetHeadBone(AsMovable(node));
        }
        StartOnNodes(world, *prototype, node, false);
        break;
    }
    default:
        // Remaining kinds run on the named node alone, and StartCopy turns away those it has no
        // starter for.
        StartOnNodes(world, *prototype, node, false);
        break;
    }
}

void MaterialMotionAction(CEvent *, CEventRegistry *registry, CTriggerValue value, void *object)
{
    auto *prototype = static_cast<CMotion *>(object);
    CWorld *world = WorldOf(registry);
    // The value names a material among the world's resources, not a node in the tree.
    CMaterialNode *material = world && value ? world->Resources().FindMaterial(NameOf(value)) : nullptr;
    if (!material || !prototype)
        return;
    CMotion *copy = prototype->Clone();
    if (!copy)
        return;
    // The steps follow StartCopy, but no node is involved, so there is no motion entry and no
    // reference pose to capture.
    world->AddRunningMotion(copy);
    if (auto *materialMotion = dynamic_cast<CMaterialMotion *>(copy))
        materialMotion->SetMaterial(material);
    copy->Play();
    CountStart(world, *copy);
}

// ---------------------------------------------------------------------------
// The palette

void InstallSceneHandlers(CActionPalette &palette)
{
    // Codes share a handler where the action's data tells the cases apart: 48 and 49 differ by the
    // Start field, and the codes of MotionAction by the kind of the prototype.
    const struct
    {
        int32_t code;
        CActionHandler handler;
    } handlers[] = {
        {4, BindArcballAction},
        {34, ResetAction},
        {5, SelectCameraAction},
        {37, StereoAction},
        {6, SystemBeepAction},
        {7, PlaySoundAction},
        {8, StopSoundAction},
        {54, WorldAction},
        {55, WorldAction},
        {56, WorldAction},
        {10, LoadUrlAction},
        {20, LoadWorldFileAction},
        {40, HostMessageAction},
        {11, TriggerEventAction},
        {12, ResetEventAction},
        {13, ActivateEventAction},
        {14, DeactivateEventAction},
        {15, ToggleEventAction},
        {38, SwapEventsAction},
        {19, SetBackgroundAction},
        {21, HideObjectAction},
        {22, HideObjectAction},
        {23, BilinearFilterAction},
        {58, AlterEgoAction},
        {35, ExpressionAction},
        {25, ConditionalTestAction},
        {39, MousePointerAction},
        {48, ParticleEmissionAction},
        {49, ParticleEmissionAction},
        {46, StopMotionsAction},
        {41, MotionAction},
        {42, MotionAction},
        {43, MotionAction},
        {44, MotionAction},
        {45, MotionAction},
        {47, MotionAction},
        {50, MotionAction},
        {51, MotionAction},
        {53, MotionAction},
        {60, MotionAction},
    };
    // A code that the palette does not have is skipped, so the table may list more codes than a
    // given palette holds.
    for (const auto &h : handlers)
        if (CActionType *type = palette.FindActionType(h.code))
            type->SetHandler(h.handler);
}

std::unique_ptr<CActionPalette> BuildWorldActionPalette()
{
    // The palette comes first, because InstallSceneHandlers attaches handlers to action types that
    // already exist and creates none. The caller owns the result.
    std::unique_ptr<CActionPalette> palette = CreateActionPalette();
    InstallMotionHandlers(*palette);
    InstallSceneHandlers(*palette);
    return palette;
}

// ---------------------------------------------------------------------------
// The world's side
