/*
 * Builds, links and deletes the events and their actions, and keeps the data each event type tests
 * against. A registry owns a list of events and an event a list of actions, with neighbours, ends
 * and listed flags changing together. Delayed runs and sequences belong to the registry, so an
 * action or event that is unlinked or deleted has its runs dropped there as well. Paths and node
 * names are resolved through the registry, so an event outside one finds nothing. The last
 * functions gather the clips and frames that jump actions name for a node.
 */
#include "event.h"

#include "namednode.h"
#include "property.h"
#include "rampmotion.h"
#include "soundresource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// Indexed by event type code, so the order must follow the type constants. Each registry starts
// with these names and may replace its own through SetTypeName.
const char *const ZANIMATION_EVENT_TYPE_NAMES[ZANIMATION_EVENT_TYPE_COUNT] = {
    "World start",
    "World stop",
    "World step",
    "Manual",
    "Timer",
    "Left mouse click on object",
    "Right mouse click on object",
    "Middle mouse click on object",
    "Left mouse click",
    "Right mouse click",
    "Middle mouse click",
    "Left mouse release",
    "Right mouse release",
    "Middle mouse release",
    "Left mouse double click",
    "Left mouse double click on object",
    "Object's motion completion",
    "Sound completion",
    "Property changes",
    "Keyboard's key press",
    "Keyboard's key release",
    "Load completion",
};

// Frames of older files lasted this many milliseconds.
constexpr float ZANIMATION_OLD_FRAME_MS = 33.33333f;
// UpgradeTimings divides amounts by this value; the one above serves only as the limit it tests
// times against.
constexpr float ZANIMATION_OLD_FRAME_DIVISOR = 33.3f;
constexpr uint8_t ZANIMATION_TRACK_KIND_TIMED = 6;

// Actions whose parameters name events.
bool IsEventActionCode(int32_t code)
{
    // RemoveEvent and RenameReferences look at these codes only, so a text parameter of another
    // action that happens to equal an event's name is left alone.
    return (code >= 11 && code <= 15) || code == 38;
}

// Case counts, and null equals nothing, not even another null.
bool SameText(const char *a, const char *b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// Null for a missing registry, root or name, so callers need no tests of their own.
CNamedNode *FindInRoot(const CEventRegistry *registry, const char *name)
{
    CNamedNode *root = registry ? registry->GetRootNode() : nullptr;
    return root && name ? root->FindByName(name) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Load list

void CLoadList::SetTag(uint32_t tag)
{
    // Names and count belong to one tag, so a new tag starts empty, while setting the same tag
    // again keeps both.
    if (tag != FTag) {
        FNames.clear();
        FFound = 0;
    }
    FTag = tag;
}

// Counts a load only when it carries the present tag and a listed name. FFound does not grow past
// the number of names.
void CLoadList::NoteLoaded(uint32_t tag, const char *name)
{
    if (tag != FTag || !name)
        return;
    if (std::find(FNames.begin(), FNames.end(), name) != FNames.end() && FFound < FNames.size())
        ++FFound;
}

// ---------------------------------------------------------------------------
// Event

CEvent::CEvent(uint32_t type, uint8_t repeat) : FType(type), FRepeat(repeat)
{
    // Runs after FType is set, since the reset makes the sound list only for a sound event.
    ResetTypeData(false);
}

// The runs go first because they are found through the actions the event lists; clearing the links
// or deleting the actions earlier would hide them.
CEvent::~CEvent()
{
    // While its actions still name it.
    if (FRegistry)
        FRegistry->ForgetEventActions(this);
    ClearLinks();
    FLastAction = nullptr;
    // The head moves on before each delete, so the list holds only living actions at each step.
    while (CAction *action = FFirstAction) {
        FFirstAction = action->FNext;
        if (FFirstAction)
            FFirstAction->FPrevious = nullptr;
        delete action;
    }
}

// The types that keep a list of object names. Motion completion belongs to them although nothing
// is clicked.
bool CEvent::IsClickType(uint32_t type)
{
    return type == ZANIMATION_EVENT_LEFT_CLICK || type == ZANIMATION_EVENT_RIGHT_CLICK ||
           type == ZANIMATION_EVENT_MIDDLE_CLICK || type == ZANIMATION_EVENT_MOTION_DONE;
}

// Resets the data of all types, whatever the present one is, so nothing of an earlier type shows
// through. keepObjects spares only the name list and its order flag; the matched object and the
// progress through the list start over in either case.
void CEvent::ResetTypeData(bool keepObjects)
{
    FManualValue = 0;
    FStartTick = GetTickCount32();
    FInterval = 1000;
    FMatched = nullptr;
    FNextExpected = 0;
    if (!keepObjects) {
        FInOrder = 0;
        FObjects.reset();
    }
    FSoundNames.reset();
    // A sound event has its list from the start, though empty. AddSoundName relies on this, as it
    // makes none itself.
    if (FType == ZANIMATION_EVENT_SOUND_DONE)
        FSoundNames.emplace();
    FWatched = nullptr;
    FSecond = nullptr;
    FConstant.reset();
    FMask = 1;
    FOnlyWhenChanged = 1;
    FWatchedName.reset();
    FSecondName.reset();
    FKeys.reset();
    FAllKeys = 0;
    FLastKeyPressed = FLastKeyReleased = 0;
    FLoadList = CLoadList();
}

// Setting the present type again changes nothing. From left click to right click the object names
// survive, from left click to timer they do not.
void CEvent::SetType(uint32_t type)
{
    if (type == FType)
        return;
    // Needs the old type, so it is worked out before FType changes.
    const bool keep = IsClickType(FType) && IsClickType(type);
    FType = type;
    ResetTypeData(keep);
}

// Makes the action that fits the type's code and appends it. The event owns the result; a null
// type gives null.
CAction *CEvent::AddAction(CActionType *type)
{
    if (!type)
        return nullptr;
    const int32_t code = type->GetCode();
    CAction *action = CreateActionForCode(code, this);
    // Outside a registry there is no source of ids, and -1 is also what MoveAction reads as an
    // unset link.
    action->Id = FRegistry ? FRegistry->NextId() : -1;
    action->SetRegistry(FRegistry);
    action->SetType(type);
    AppendAction(action);
    // A motion action also gets a motion for its code, if there is one. The motion stores the
    // action's id, so the id has to be set by now.
    if (auto *holder = dynamic_cast<CMotionAction *>(action)) {
        holder->Motion.reset(CreateActionMotion(code));
        if (holder->Motion)
            holder->Motion->OwnerActionId = action->Id;
    }
    return action;
}

// In an empty list FLastAction is null, which InsertActionAfter takes as the front.
bool CEvent::AppendAction(CAction *action)
{
    return InsertActionAfter(action, FLastAction);
}

// Links the action behind after, or at the front when after is null, and makes this event its
// owner. It returns false with nothing changed when there is no action or after is not in this
// list.
bool CEvent::InsertActionAfter(CAction *action, CAction *after)
{
    if (!action || (after && !ListsAction(after)))
        return false;
    // The action already stands there; going on would take it out and then link it behind itself.
    if (action == after)
        return true;
    // One list at a time: an action an event lists leaves it first.
    if (action->FListed)
        if (CEvent *listing = action->Event)
            listing->TakeOutAction(action);
    action->Event = this;
    // An action from another registry's event leaves that registry's runs.
    if (FRegistry)
        action->SetRegistry(FRegistry);
    // Read only after the action has left its old place, since it may have been the neighbour
    // itself. In the list A, B, C, inserting B after A must find C here, not B.
    CAction *const next = after ? after->FNext : FFirstAction;
    CheckList(!action->FNext && !action->FPrevious, "CEvent::FFirstAction, CAction::FNext and FPrevious",
              action, "the action to link still has neighbours");
    CheckList(next ? next->FPrevious == after : FLastAction == after,
              "CEvent::FFirstAction, CAction::FNext and FPrevious", after,
              "the action after does not lead back to the action before");
    action->FPrevious = after;
    action->FNext = next;
    if (after)
        after->FNext = action;
    else
        FFirstAction = action;
    if (next)
        next->FPrevious = action;
    else
        FLastAction = action;
    action->FListed = 1;
    return true;
}

// Gives the action back to the caller, who then has to delete it or add it to an event. False
// means the action is not in this list and nothing changed.
bool CEvent::UnlinkAction(CAction *action)
{
    if (!TakeOutAction(action))
        return false;
    // The caller keeps the action: it names no event, and nothing of the
    // registry runs it any more.
    action->Event = nullptr;
    // ForgetAction goes by the action's address, so it still works with Event cleared.
    // ForgetEventActions, which goes by Event, would not find it any more.
    if (CEventRegistry *registry = action->Registry)
        registry->ForgetAction(action);
    return true;
}

// Mends the list and nothing else: the action keeps its event, its registry and its runs. Callers
// that let the action go must drop the runs themselves, while InsertActionAfter links it again at
// once.
bool CEvent::TakeOutAction(CAction *action)
{
    if (!ListsAction(action))
        return false;
    CAction *const previous = action->FPrevious;
    CAction *const next = action->FNext;
    CheckList(previous ? previous->FNext == action : FFirstAction == action,
              "CEvent::FFirstAction, CAction::FNext and FPrevious", action,
              "the action before does not lead to it");
    CheckList(next ? next->FPrevious == action : FLastAction == action,
              "CEvent::FFirstAction, CAction::FNext and FPrevious", action,
              "the action after does not lead back to it");
    if (previous)
        previous->FNext = next;
    else
        FFirstAction = next;
    if (next)
        next->FPrevious = previous;
    else
        FLastAction = previous;
    action->FNext = nullptr;
    action->FPrevious = nullptr;
    action->FListed = 0;
    return true;
}

// Deletes the action together with its runs. An action that is not in this list is neither touched
// nor deleted.
void CEvent::RemoveAction(CAction *action)
{
    if (!TakeOutAction(action))
        return;
    // Must come before the delete, as the runs are told by the action's address.
    if (FRegistry)
        FRegistry->ForgetAction(action);
    delete action;
}

// Actions made outside a registry share the id -1, so a search for -1 gives the first of them.
CAction *CEvent::FindActionById(int32_t id) const
{
    for (CAction *a = FFirstAction; a; a = a->FNext)
        if (a->Id == id)
            return a;
    return nullptr;
}

// Moves an action behind after, or to the front when after is null, within this event or from
// another. Links are ids looked up among the actions of one event, so the linked actions of the
// old event come along. It returns false, with nothing changed, when there is no action or after
// is not listed here.
bool CEvent::MoveAction(CAction *action, CAction *after)
{
    if (!action || (after && !ListsAction(after)))
        return false;
    if (action == after)
        return true;
    // A copy names the event of its original, which does not list it.
    CEvent *source = action->FListed ? action->Event.Get() : nullptr;
    if (source && source != this) {
        // The moved action takes along every action tied to it by a link.
        std::vector<CAction *> collected{action};
        // Passes repeat until one adds nothing, because an action may link to one further down the
        // list. Say the list is C, B, A, with B linked to A and C to B, and A is moved: the first
        // pass adds B, the second C, and the third ends the loop.
        for (bool grew = true; grew;) {
            grew = false;
            for (CAction *a = source->FFirstAction; a; a = a->FNext) {
                if (std::find(collected.begin(), collected.end(), a) != collected.end())
                    continue;
                for (CAction *c : collected) {
                    if (a->ThenLink == c->Id || a->ElseLink == c->Id || a->SequenceLink == c->Id) {
                        collected.push_back(a);
                        grew = true;
                        break;
                    }
                }
            }
        }
        // They leave the runs of the registry they come from together.
        if (FRegistry)
            FRegistry->TakeActions(collected);
        // Starts at 1, because entry 0 is the moved action, which gets its own place below. The
        // others go to the end in the order they were collected.
        for (size_t i = 1; i < collected.size(); ++i) {
            source->TakeOutAction(collected[i]);
            AppendAction(collected[i]);
        }
    }
    InsertActionAfter(action, after);
    for (CAction *a = FFirstAction; a; a = a->FNext) {
        int32_t *links[3] = {&a->ThenLink, &a->ElseLink, &a->SequenceLink};
        for (int32_t *link : links) {
            if (*link == -1)
                continue;
            if (!FindActionById(*link))
                *link = -1;
            break;
        }
    }
    return true;
}

// Converts the times of old actions in place and must run only once for them. An old translation
// with a time of 0 and no flag gets 33; a second run would take that 33 for a short time and scale
// the vector by it.
void CEvent::UpgradeTimings()
{
    for (CAction *a = FFirstAction; a; a = a->FNext) {
        const int32_t code = a->GetCode();
        if (auto *move = dynamic_cast<CTranslationAction *>(a);
            move && code == ZANIMATION_ACTION_OLD_TRANSLATION) {
            const float t = static_cast<float>(move->Time);
            if (t == 0.0f) {
                if (!move->Flag)
                    move->Time += 33;
                else
                    move->Vector.Divide(move->Vector, ZANIMATION_OLD_FRAME_DIVISOR);
            } else if (t < ZANIMATION_OLD_FRAME_MS) {
                // The time is cut to a whole number first, so 10.0 makes the vector ten times as
                // long.
                move->Vector.Scale(move->Vector, static_cast<float>(static_cast<int32_t>(t)));
            }
        } else if (auto *turn = dynamic_cast<CRotationAction *>(a);
                   turn && code == ZANIMATION_ACTION_OLD_ROTATION) {
            if (turn->Time == 0 && !turn->Flag)
                turn->Time += 33;
        } else if (code == ZANIMATION_ACTION_ROTATION_XYZ || code == ZANIMATION_ACTION_TRANSLATION_XYZ) {
            // Only files before version 4000 are converted, and without a registry the version is
            // not known, so the ramps stay as they are.
            if (!FRegistry || FRegistry->GetFileVersion() >= 4000)
                continue;
            auto *holder = dynamic_cast<CMotionAction *>(a);
            auto *ramp = holder ? dynamic_cast<CAxisRampMotion *>(holder->Motion.get()) : nullptr;
            if (!ramp)
                continue;
            // The longest of the three durations has to be known before any ramp is changed, since
            // the delays below are measured against it.
            float longest = 0.0f;
            for (int16_t i = 0; i < 3; ++i)
                if (CValueRamp *r = ramp->GetRamp(i))
                    longest = std::max(longest, r->GetDuration());
            for (int16_t i = 0; i < 3; ++i) {
                CValueRamp *r = ramp->GetRamp(i);
                if (!r)
                    continue;
                const float d = r->GetDuration();
                // A duration of 10 multiplies the amount by 10. A duration of 0 would wipe the
                // amount out, so it divides by 33.3 instead, and only for a ramp that loops
                // forever.
                if (r->GetValueType() == ZANIMATION_TRACK_KIND_TIMED && d < ZANIMATION_OLD_FRAME_MS) {
                    if (d == 0.0f) {
                        if (r->GetLoopForever())
                            r->SetAmount(r->GetAmount() / ZANIMATION_OLD_FRAME_DIVISOR);
                    } else {
                        r->SetAmount(r->GetAmount() * static_cast<float>(static_cast<int32_t>(d)));
                    }
                }
                // Delays the shorter ramps so that all end together: durations of 100, 40 and 100
                // give the second a delay of 60.
                if (d < longest)
                    r->SetDelay(longest - d);
            }
        }
    }
}

// Text parameters that name this event are changed along with it. This happens before FName is
// replaced, as the old text is needed for the search. Clearing the name with null leaves the
// parameters as they are.
void CEvent::SetName(const char *text)
{
    if (FName && FRegistry && text)
        FRegistry->RenameReferences(FName->c_str(), text);
    FName = text ? CText(text) : std::nullopt;
}

// Rearms in both directions, so switching on a timer that is already active starts its interval
// over.
void CEvent::SetActive(uint8_t flag)
{
    FActive = flag;
    Rearm();
}

// Lets the event fire again. Evaluate calls this in the pass after a repeating event fired, so a
// timer's next interval is counted from that pass and not from the moment it ran out.
void CEvent::Rearm()
{
    FFired = 0;
    if (FType == ZANIMATION_EVENT_TIMER)
        FStartTick = GetTickCount32();
}

// Marks the event so that Evaluate runs its actions without a test, even when it is not active;
// nothing runs here. What value means depends on the type: a number for a manual event, and a
// pointer to a node's name for those that have a matched object.
void CEvent::Trigger(CTriggerValue value)
{
    FFired = 1;
    FForced = 1;
    if (!value)
        return;
    if (FType == ZANIMATION_EVENT_MANUAL) {
        FManualValue = static_cast<uint32_t>(value);
    } else if (IsClickType(FType) || FType == ZANIMATION_EVENT_DOUBLE_CLICK_ON) {
        // A name that is not found leaves the earlier match in place.
        if (CNamedNode *node = FindInRoot(FRegistry, reinterpret_cast<const char *>(value)))
            FMatched = node;
    }
}

// Here and in the setters below, a call that does not fit the event's type is ignored; the
// matching getters answer 0 or null.
void CEvent::SetInterval(uint32_t ms)
{
    if (FType == ZANIMATION_EVENT_TIMER)
        FInterval = ms;
}

uint32_t CEvent::GetInterval() const
{
    return FType == ZANIMATION_EVENT_TIMER ? FInterval : 0;
}

// Takes only names the node tree knows at this moment, so the event must be in a registry and its
// nodes present. Duplicates are kept, and they count in an ordered list: A, A, B wants two clicks
// on A first.
bool CEvent::AddObjectName(const char *name)
{
    if (!IsClickType(FType) || !FindInRoot(FRegistry, name))
        return false;
    if (!FObjects) {
        FObjects.emplace();
        FNextExpected = 0;
    }
    FObjects->push_back(name);
    return true;
}

// Drops the list itself and not just the names in it. TestClick takes a missing list as any
// object, but an empty one as none. A motion completion event does not fire without a list.
void CEvent::ClearObjects()
{
    if (IsClickType(FType)) {
        FObjects.reset();
        FNextExpected = 0;
        FMatched = nullptr;
    }
}

// The pointer leads into the event and holds until ClearObjects or a change of type that drops the
// names.
const std::vector<std::string> *CEvent::GetObjects() const
{
    return IsClickType(FType) && FObjects ? &*FObjects : nullptr;
}

// The range test needs the three click types to have adjacent codes. Unlike IsClickType it leaves
// out motion completion, which has no matched object to give.
CNamedNode *CEvent::GetMatchedObject() const
{
    return FType >= ZANIMATION_EVENT_LEFT_CLICK && FType <= ZANIMATION_EVENT_MIDDLE_CLICK ? FMatched
                                                                                          : nullptr;
}

void CEvent::SetInOrder(uint8_t flag)
{
    if (FType >= ZANIMATION_EVENT_LEFT_CLICK && FType <= ZANIMATION_EVENT_MIDDLE_CLICK)
        FInOrder = flag;
}

uint8_t CEvent::GetInOrder() const
{
    return FType >= ZANIMATION_EVENT_LEFT_CLICK && FType <= ZANIMATION_EVENT_MIDDLE_CLICK ? FInOrder : 0;
}

void CEvent::AddSoundName(const char *name)
{
    if (FSoundNames && name)
        FSoundNames->push_back(name);
}

// Removes the first match only, so a name added twice is still listed once.
void CEvent::RemoveSoundName(const char *name)
{
    if (!FSoundNames || !name)
        return;
    auto at = std::find(FSoundNames->begin(), FSoundNames->end(), name);
    if (at != FSoundNames->end())
        FSoundNames->erase(at);
}

const std::vector<std::string> *CEvent::GetSoundNames() const
{
    return FSoundNames ? &*FSoundNames : nullptr;
}

// Empties the list but keeps it, since AddSoundName adds nothing when there is no list.
void CEvent::ClearSoundNames()
{
    if (FSoundNames)
        FSoundNames->clear();
}

static bool IsKeyType(uint32_t type)
{
    return type == ZANIMATION_EVENT_KEY_PRESS || type == ZANIMATION_EVENT_KEY_RELEASE;
}

// The first key makes the list. Until then the event has none and runs for any key, so adding a
// key narrows it.
void CEvent::AddKey(uint32_t code)
{
    if (!IsKeyType(FType))
        return;
    if (!FKeys)
        FKeys.emplace();
    FKeys->push_back(code);
}

void CEvent::ClearKeys()
{
    if (IsKeyType(FType))
        FKeys.reset();
}

const std::vector<uint32_t> *CEvent::GetKeys() const
{
    return IsKeyType(FType) && FKeys ? &*FKeys : nullptr;
}

void CEvent::SetAllKeys(uint8_t flag)
{
    if (IsKeyType(FType))
        FAllKeys = flag;
}

uint8_t CEvent::GetAllKeys() const
{
    return IsKeyType(FType) ? FAllKeys : 0;
}

// The property is named either by pointer or by path. Each setter clears the other form, or
// GetWatchedProperty would go on returning the old one.
void CEvent::SetWatchedProperty(CProperty *property)
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return;
    FWatched = property;
    FWatchedName.reset();
}

// The path is only stored here and looked up at first use, so it may name a property that does not
// exist yet.
void CEvent::SetWatchedPropertyName(const char *path)
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return;
    FWatched = nullptr;
    FWatchedName = path ? CText(path) : std::nullopt;
}

// Looks the path up when first needed and keeps the result. A lookup that fails is tried again at
// the next call.
CProperty *CEvent::GetWatchedProperty()
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return nullptr;
    if (!FWatched && FWatchedName && FRegistry)
        FWatched = FRegistry->FindPropertyByPath(FWatchedName->c_str());
    return FWatched;
}

// The other side of the comparison is a property or a constant, never both. TestProperty asks for
// the property first, so one left behind would hide a constant set later.
void CEvent::SetSecondProperty(CProperty *property)
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return;
    FSecond = property;
    FSecondName.reset();
    FConstant.reset();
}

// A null path leaves the event with nothing to compare against, and it does not fire until a
// property or constant is set.
void CEvent::SetSecondPropertyName(const char *path)
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return;
    FSecond = nullptr;
    FSecondName = path ? CText(path) : std::nullopt;
    FConstant.reset();
}

CProperty *CEvent::GetSecondProperty()
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return nullptr;
    if (!FSecond && FSecondName && FRegistry)
        FSecond = FRegistry->FindPropertyByPath(FSecondName->c_str());
    return FSecond;
}

// Takes the bits of a float and not a whole number: 1.0 is passed as 0x3F800000.
void CEvent::SetConstant(uint32_t bits)
{
    if (FType != ZANIMATION_EVENT_PROPERTY)
        return;
    FConstant = bits;
    FSecond = nullptr;
    FSecondName.reset();
}

// Holds the comparison results that fire the event; a mask of 0 lets none through.
void CEvent::SetMask(uint8_t mask)
{
    if (FType == ZANIMATION_EVENT_PROPERTY)
        FMask = mask;
}

void CEvent::SetOnlyWhenChanged(uint8_t flag)
{
    if (FType == ZANIMATION_EVENT_PROPERTY)
        FOnlyWhenChanged = flag;
}

// ---------------------------------------------------------------------------
// Registry

CEventRegistry::CEventRegistry()
{
    for (uint32_t i = 0; i < ZANIMATION_EVENT_TYPE_COUNT; ++i)
        FTypeNames[i] = ZANIMATION_EVENT_TYPE_NAMES[i];
    // Codes 8 to 15 are the plain clicks, the releases and the double clicks. GetTypeName answers
    // null for hidden types until SetHidden shows them.
    for (uint32_t i = 8; i <= 15; ++i)
        FHidden[i] = 1;
    FHidden[ZANIMATION_EVENT_PROPERTY] = 1;
    FHidden[ZANIMATION_EVENT_LOADED] = 1;
}

CEventRegistry::~CEventRegistry()
{
    // Nothing runs once the registry goes; its own events go while it is
    // whole, and events the host took out of the list may outlive it, their
    // links clearing after.
    ForgetAllRuns();
    // Each event's destructor calls ForgetEventActions on this registry, which returns at once
    // because both run lists are already empty.
    FLastEvent = nullptr;
    while (CEvent *event = FFirstEvent) {
        FFirstEvent = event->FNext;
        if (FFirstEvent)
            FFirstEvent->FPrevious = nullptr;
        delete event;
    }
    ClearLinks();
}

namespace {

using CEntrySet = std::unordered_set<TIdentity<CSequenceEntry>>;

// Deletes the items drop picks and keeps the others in their order: one
// walk, each item unlinked where it stands.
template <typename Drop> void DropItems(CItemList &list, const Drop &drop)
{
    for (CListItem *item = list.GetFirst(); item;) {
        CListItem *next = item->GetNext();
        if (drop(item))
            list.Remove(item);
        item = next;
    }
}

// Nothing of the registry may keep pointing at an entry that is gone: its
// listed actions and its motions let go of the entries gone picks.
template <typename Gone> void ClearSequenceEntries(CEventRegistry &registry, const Gone &gone)
{
    for (CEvent *e = registry.GetFirstEvent(); e; e = e->GetNext())
        for (CAction *a = e->GetFirstAction(); a; a = a->GetNext()) {
            if (a->SequencePending && gone(a->SequencePending))
                a->SequencePending = {};
            if (a->SequenceServed && gone(a->SequenceServed))
                a->SequenceServed = {};
        }
    // Motions are visited too, as PrepareObject gives them the entry of the action that started
    // them.
    CMotionList &motions = registry.GetMotionList();
    for (CMotion *motion = motions.GetFirst(); motion; motion = motions.GetNext(motion))
        if (motion->SequenceEntry && gone(motion->SequenceEntry))
            motion->SequenceEntry = {};
}

// Drops the delayed runs of the actions leaving picks and the sequences
// they run, and stops the sequences waiting on them from waiting: one pass
// over each list, however many actions leave.
template <typename Leaving> void ForgetRuns(CEventRegistry &registry, const Leaving &leaving)
{
    // An entry whose action is already gone is not picked here; Evaluate removes it when it comes
    // to it.
    DropItems(registry.GetDelayedActions(), [&](CListItem *item) {
        const CAction *action = static_cast<CDelayedAction *>(item)->Action.Get();
        return action && leaving(action);
    });
    CEntrySet dropped;
    for (CListItem *item = registry.GetSequences().GetFirst(); item; item = item->GetNext()) {
        auto *entry = static_cast<CSequenceEntry *>(item);
        // With Waiting cleared, ContinueSequences takes the sequence as finished and ends it or
        // starts it over; the actions behind the one that left are not run in that round.
        if (const CAction *waiting = entry->Waiting.Get(); waiting && leaving(waiting))
            entry->Waiting = nullptr;
        if (const CAction *sequence = entry->Sequence.Get(); sequence && leaving(sequence))
            dropped.insert(entry);
    }
    // When no sequence goes, the walk over all actions and motions is saved.
    if (dropped.empty())
        return;
    // The pointers are cleared before the entries are deleted, so nothing names a deleted entry in
    // between.
    ClearSequenceEntries(registry,
                         [&](TIdentity<CSequenceEntry> entry) { return dropped.count(entry) != 0; });
    DropItems(registry.GetSequences(),
              [&](CListItem *item) { return dropped.count(static_cast<CSequenceEntry *>(item)) != 0; });
}

} // namespace

void CEventRegistry::DropSequence(CSequenceEntry *entry)
{
    ClearSequenceEntries(*this, [entry](TIdentity<CSequenceEntry> id) { return id.Is(entry); });
    FSequences.Remove(entry);
}

void CEventRegistry::ForgetAction(CAction *action)
{
    ForgetRuns(*this, [action](const CAction *a) { return a == action; });
}

// Goes by the event its listed actions name, so it must be called before the event's links are
// cleared or its actions deleted. It works for an event already taken out of the registry's list,
// as that still lists its actions.
void CEventRegistry::ForgetEventActions(const CEvent *event)
{
    // Each event's deletion comes through here, so the usual case of nothing running ends early.
    if (!event || (FDelayed.GetCount() == 0 && FSequences.GetCount() == 0))
        return;
    // An action the event lists names it: a run tells its action's at once,
    // with no set to build and no pass over the actions.
    ForgetRuns(*this, [event](const CAction *a) { return a->FListed && a->Event.Get() == event; });
}

void CEventRegistry::TakeActions(const std::vector<CAction *> &actions)
{
    // Most come from one registry; each registry they leave drops the runs
    // of its own leaving actions, marked while it does.
    std::unordered_map<CEventRegistry *, std::vector<CAction *>> leaving;
    for (CAction *a : actions) {
        CEventRegistry *left = a->Registry;
        if (left == this)
            continue;
        // Set before the runs are dropped, which does no harm, as the runs are found by the mark
        // below and not by the action's registry.
        a->Registry = this;
        if (left)
            leaving[left].push_back(a);
    }
    for (auto &[left, gone] : leaving) {
        // The mark makes the test for each run a look at one flag instead of a search through the
        // leaving actions. It is cleared right after, so FLeaving is 0 outside this loop.
        for (CAction *a : gone)
            a->FLeaving = 1;
        ForgetRuns(*left, [](const CAction *a) { return a->FLeaving != 0; });
        for (CAction *a : gone)
            a->FLeaving = 0;
    }
}

// Ends all delayed runs and sequences. The entries are gathered first, so that the pointers to
// them are cleared in one walk over actions and motions instead of one walk for each entry.
void CEventRegistry::ForgetAllRuns()
{
    CEntrySet entries;
    for (CListItem *item = FSequences.GetFirst(); item; item = item->GetNext())
        entries.insert(static_cast<CSequenceEntry *>(item));
    if (!entries.empty())
        ClearSequenceEntries(*this,
                             [&](TIdentity<CSequenceEntry> entry) { return entries.count(entry) != 0; });
    const auto all = [](CListItem *) { return true; };
    DropItems(FDelayed, all);
    DropItems(FSequences, all);
}

namespace {

bool ListHoldsItem(const CNamedItemList &list, const CNamedItem *item)
{
    for (CNamedItem *i = list.GetFirst(); i; i = i->GetNext())
        if (i == item)
            return true;
    return false;
}

// Searches depth first, a node before its children, for the node whose own items include this one.
// Items are told by address, so equal names in different nodes are not mixed up.
const CNamedNode *NodeHoldingItem(const CNamedNode *node, const CNamedItem *item)
{
    if (!node)
        return nullptr;
    if (ListHoldsItem(*node, item))
        return node;
    for (const CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (const CNamedNode *found = NodeHoldingItem(child, item))
            return found;
    return nullptr;
}

} // namespace

// Builds a text such as NODE:Door.Angle or SOUND:Bell.Volume by searching for the owner of the
// property. An owner without a name leaves the part before the dot empty.
CText CEventRegistry::GetResourceName(const CProperty *property) const
{
    if (!property)
        return std::nullopt;
    // The named-node tree first, then the sounds; an item of neither (an
    // event's own, say) has no resource name.
    if (const CNamedNode *node = NodeHoldingItem(GetRootNode(), property))
        return "NODE:" + std::string(node->GetName() ? node->GetName() : "") + "." + property->GetName();
    if (CSoundManager *sounds = GetSoundManager())
        for (CSoundResource *sound = sounds->GetFirstSound(); sound; sound = sound->GetNext())
            if (ListHoldsItem(*sound, property))
                return "SOUND:" + std::string(sound->GetName() ? sound->GetName() : "") + "." +
                       property->GetName();
    return std::nullopt;
}

// Repeat comes before type here but after it in the constructor; both are integers, so a mix-up
// would still compile. The registry owns the new event.
CEvent *CEventRegistry::CreateEvent(uint8_t repeat, uint32_t type)
{
    auto *event = new CEvent(type, repeat);
    event->SetId(NextObjectId());
    AddEvent(event);
    return event;
}

// Appends the event and takes over its ownership. An event already listed here moves to the end
// and loses the runs of its actions. Actions that come from another registry have their runs there
// dropped by TakeActions.
void CEventRegistry::AddEvent(CEvent *event)
{
    if (!event)
        return;
    // One list at a time: an event still listed by a registry leaves it.
    if (CEventRegistry *listing = event->FRegistry)
        listing->UnlinkEvent(event);
    event->FRegistry = this;
    CheckList(!event->FNext && !event->FPrevious && (!FLastEvent || !FLastEvent->FNext),
              "CEventRegistry::FFirstEvent, CEvent::FNext and FPrevious", event,
              "the event to link or the last event still has a neighbour");
    event->FPrevious = FLastEvent;
    if (FLastEvent)
        FLastEvent->FNext = event;
    else
        FFirstEvent = event;
    FLastEvent = event;
    event->FListed = 1;
    std::vector<CAction *> actions;
    for (CAction *a = event->FFirstAction; a; a = a->GetNext())
        actions.push_back(a);
    TakeActions(actions);
}

// Mends the list only. The event goes on naming this registry, so its names can still be looked up
// and the caller can still drop its runs. An event not listed here gives false.
bool CEventRegistry::TakeOutEvent(CEvent *event)
{
    if (!event || !event->FListed || event->FRegistry.Get() != this)
        return false;
    CEvent *const previous = event->FPrevious;
    CEvent *const next = event->FNext;
    CheckList(previous ? previous->FNext == event : FFirstEvent == event,
              "CEventRegistry::FFirstEvent, CEvent::FNext and FPrevious", event,
              "the event before does not lead to it");
    CheckList(next ? next->FPrevious == event : FLastEvent == event,
              "CEventRegistry::FFirstEvent, CEvent::FNext and FPrevious", event,
              "the event after does not lead back to it");
    if (previous)
        previous->FNext = next;
    else
        FFirstEvent = next;
    if (next)
        next->FPrevious = previous;
    else
        FLastEvent = previous;
    event->FNext = nullptr;
    event->FPrevious = nullptr;
    event->FListed = 0;
    return true;
}

// Hands the event back to the caller, who then has to delete it or add it to a registry again.
bool CEventRegistry::UnlinkEvent(CEvent *event)
{
    if (!TakeOutEvent(event))
        return false;
    // Its actions are run no more here, even while it names the registry.
    ForgetEventActions(event);
    return true;
}

// Deletes the event after clearing away parameters of event actions that name it. An event that is
// not listed here is not deleted.
void CEventRegistry::RemoveEvent(CEvent *event)
{
    if (!event)
        return;
    // The name is the event's own text, so this has to be done before the event is deleted.
    if (const char *name = event->GetName()) {
        for (CEvent *e = FFirstEvent; e; e = e->FNext) {
            bool removed = false;
            for (CAction *a = e->FFirstAction; a && !removed; a = a->GetNext()) {
                if (!IsEventActionCode(a->GetCode()))
                    continue;
                for (CActionParameter *p = a->GetFirstParameter(); p; p = p->GetNextParameter()) {
                    if (SameText(p->GetText(), name)) {
                        a->GetParameters().Remove(p);
                        removed = true;
                        break;
                    }
                }
            }
        }
    }
    if (!TakeOutEvent(event))
        return;
    // The event's deletion drops the runs of its actions in the registry it
    // names, which is this one but for an event told another.
    if (event->FRegistry != this)
        ForgetEventActions(event);
    delete event;
}

// Ignores case, and the first match in list order wins. RemoveEvent and RenameReferences compare
// exactly, so a parameter spelled in another case finds the event here but is not renamed with it.
CEvent *CEventRegistry::FindEventByName(const char *name) const
{
    for (CEvent *e = FFirstEvent; e; e = e->FNext)
        if (name && e->GetName() && strcasecmp(e->GetName(), name) == 0)
            return e;
    return nullptr;
}

CAction *CEventRegistry::FindActionById(int32_t id) const
{
    for (CEvent *e = FFirstEvent; e; e = e->FNext)
        if (CAction *a = e->FindActionById(id))
            return a;
    return nullptr;
}

// Null for a code out of range, a hidden type or a name that was cleared. The text belongs to the
// registry and changes with SetTypeName.
const char *CEventRegistry::GetTypeName(uint32_t code) const
{
    if (code >= ZANIMATION_EVENT_TYPE_COUNT || FHidden[code] || !FTypeNames[code])
        return nullptr;
    return FTypeNames[code]->c_str();
}

void CEventRegistry::SetTypeName(uint32_t code, const char *name)
{
    if (code < ZANIMATION_EVENT_TYPE_COUNT)
        FTypeNames[code] = name ? CText(name) : std::nullopt;
}

void CEventRegistry::SetHidden(uint32_t code, uint8_t flag)
{
    if (code < ZANIMATION_EVENT_TYPE_COUNT)
        FHidden[code] = flag;
}

// Keeps event actions in step with a renamed event; otherwise they would go on naming one that is
// no longer found. Each matching parameter in the registry's events is changed.
void CEventRegistry::RenameReferences(const char *oldName, const char *newName)
{
    if (!oldName || !newName)
        return;
    for (CEvent *e = FFirstEvent; e; e = e->FNext)
        for (CAction *a = e->FFirstAction; a; a = a->GetNext()) {
            if (!IsEventActionCode(a->GetCode()))
                continue;
            for (CActionParameter *p = a->GetFirstParameter(); p; p = p->GetNextParameter())
                if (SameText(p->GetText(), oldName))
                    p->Set(newName, ZANIMATION_PARAM_TEXT, true);
        }
}

// Puts the events back to their starting state: not fired, timers counting from now, active or not
// as at the start. Delayed runs and sequences stay; ForgetAllRuns is what ends those.
void CEventRegistry::ResetAll()
{
    for (CEvent *e = FFirstEvent; e; e = e->FNext) {
        e->Rearm();
        e->SetActive(e->GetActiveAtStart());
    }
}

// ---------------------------------------------------------------------------
// Clip references

namespace {

// Calls mark with 0 and the frame of every "OLD Animation 'jump to'" action
// of the world that names the node, or names a movable ancestor with its
// sub-tree flag set.
template <typename Mark> void ScanJumpTargets(CMovable &node, const CEventRegistry &world, Mark &&mark)
{
    // Without a name nothing can match, so an unnamed node is reached only through its ancestors.
    auto scan = [&](const char *name, bool needSubtree) {
        if (!name)
            return;
        for (CEvent *e = world.GetFirstEvent(); e; e = e->GetNext())
            for (CAction *a = e->GetFirstAction(); a; a = a->GetNext()) {
                auto *jump = dynamic_cast<CAnimationJumpAction *>(a);
                if (!jump || a->GetCode() != ZANIMATION_ACTION_OLD_JUMP || (needSubtree && !jump->B))
                    continue;
                for (CActionParameter *p = a->GetFirstParameter(); p; p = p->GetNextParameter())
                    if (SameText(p->GetText(), name)) {
                        mark(0);
                        mark(jump->C);
                    }
            }
    };
    scan(node.GetName(), false);
    for (CNamedNode *up = node.GetParent(); up; up = up->GetParent())
        if (up->GetFlags() & ZWORLD_NODE_MOVABLE)
            scan(up->GetName(), true);
}

} // namespace

// Gives the clip indices that jump actions name for the node, in rising order and each once. With
// five clips and jumps to 3, 1 and 3 the result is 0, 1, 3, as each jump marks 0 as well. Without
// any jump, or without a vertex animation, it is empty. The number of clips is taken from the
// first animation.
std::vector<int32_t> GetReferencedClips(CMovable &node, const CEventRegistry &world)
{
    auto *animation = static_cast<CVertexAnimation *>(node.GetVertexAnimations().GetFirst());
    if (!animation)
        return {};
    const int32_t n = animation->GetClipCount();
    // A negative clip count is taken as 0, since as a size it would become huge.
    std::vector<uint8_t> flags(static_cast<size_t>(std::max(n, 0)), 0);
    ScanJumpTargets(node, world, [&](int32_t index) {
        // Indices outside the clips mark nothing.
        if (index >= 0 && index < n)
            flags[static_cast<size_t>(index)] = 1;
    });
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < n; ++i)
        if (flags[static_cast<size_t>(i)])
            indices.push_back(i);
    return indices;
}

// Gives the frames that jump actions name, sorted and each once by way of the set: jumps to 30, 10
// and 30 give 0, 10, 30. A node without a key track gives an empty result, any other at least
// frame 0. There is no upper limit here, so a caller must expect frames past the end of the track.
std::vector<int32_t> CollectReferencedFrames(CMovable &node, const CEventRegistry &world)
{
    if (!node.GetFirstKeyTrack())
        return {};
    // The first frame is always kept.
    std::set<int32_t> frames = {0};
    ScanJumpTargets(node, world, [&](int32_t frame) {
        // A negative frame names none.
        if (frame >= 0)
            frames.insert(frame);
    });
    return std::vector<int32_t>(frames.begin(), frames.end());
}
