#pragma once
// Events and the event registry: the triggers of an interactive world and
// the world's list of them. An event has a type, a name, its own
// properties, the data its type tests and an ordered list of actions. The
// registry numbers the actions, runs them (with their delays and sequences)
// and evaluates the events once per world step; the world derives from it
// and answers what the registry asks of the world through the virtuals.
//
// Ownership: the registry owns its events, an event its actions and
// properties. Watched properties and matched objects are links; the world's
// input state is a reference. Events are link targets: a host may remove an
// event that something outside the registry names (a motion's completion
// event). So is the registry: an event names its registry by link, since a
// host may take an event out of the list (UnlinkEvent) and keep it past the
// registry.

#include "action.h"
#include "checkedpointer.h"
#include "eventqueue.h"
#include "itemlists.h"
#include "movable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CChunkNode;
class CChunkStream;
class CNamedNode;
class CProperty;
class CSoundManager;

// Event types.
constexpr uint32_t ZANIMATION_EVENT_WORLD_START = 0;
constexpr uint32_t ZANIMATION_EVENT_WORLD_STOP = 1;
constexpr uint32_t ZANIMATION_EVENT_WORLD_STEP = 2;
constexpr uint32_t ZANIMATION_EVENT_MANUAL = 3;
constexpr uint32_t ZANIMATION_EVENT_TIMER = 4;
constexpr uint32_t ZANIMATION_EVENT_LEFT_CLICK = 5;
constexpr uint32_t ZANIMATION_EVENT_RIGHT_CLICK = 6;
constexpr uint32_t ZANIMATION_EVENT_MIDDLE_CLICK = 7;
constexpr uint32_t ZANIMATION_EVENT_DOUBLE_CLICK_ON = 15;
constexpr uint32_t ZANIMATION_EVENT_MOTION_DONE = 16;
constexpr uint32_t ZANIMATION_EVENT_SOUND_DONE = 17;
constexpr uint32_t ZANIMATION_EVENT_PROPERTY = 18;
constexpr uint32_t ZANIMATION_EVENT_KEY_PRESS = 19;
constexpr uint32_t ZANIMATION_EVENT_KEY_RELEASE = 20;
constexpr uint32_t ZANIMATION_EVENT_LOADED = 21;
constexpr uint32_t ZANIMATION_EVENT_TYPE_COUNT = 22;

// Key states of queued key events.
constexpr uint8_t ZANIMATION_KEY_PRESSED = 0;
constexpr uint8_t ZANIMATION_KEY_RELEASED = 2;

// A running "Sequence actions" action.
class CSequenceEntry : public CListItem
{
  public:
    void AddBusy() { ++Busy; }
    void ReleaseBusy()
    {
        if (Busy > 0)
            --Busy;
    }
    int32_t Busy = 0;
    // By link: the host may delete or move either action while the
    // sequence runs.
    TNodeLink<CAction> Sequence;
    TNodeLink<CAction> Waiting;
    uint8_t Done = 0;
    CTriggerValue Value = 0;
};

// An action waiting for its delay.
class CDelayedAction : public CListItem
{
  public:
    // By link: the host may delete or move the action before its run is due.
    TNodeLink<CAction> Action;
    CTriggerValue Value = 0;
    uint8_t Flag = 0;
    CStopwatch Stopwatch;
};

// The names a "Load completion" event waits for.
class CLoadList
{
  public:
    // A different tag empties the list first.
    void SetTag(uint32_t tag);
    uint32_t GetTag() const { return FTag; }
    void AddName(const char *name) { FNames.push_back(name ? name : ""); }
    void NoteLoaded(uint32_t tag, const char *name);
    bool IsComplete() const { return FFound == FNames.size(); }
    const std::vector<std::string> &GetNames() const { return FNames; }

  private:
    uint32_t FTag = ChunkTag("TXTB");
    std::vector<std::string> FNames;
    size_t FFound = 0;
};

class CEvent : public CNamedItemList, public CLinkTarget
{
  public:
    CEvent(uint32_t type, uint8_t repeat);
    // Deletes the actions; the base deletes the properties.
    ~CEvent() override;

    // Actions.
    CAction *AddAction(CActionType *type);
    // An action is in one event's list at a time: one that an event lists
    // (this one or another) is taken out of it first, and one put after
    // itself stays where it is. False, and nothing changed, for a null
    // action or an after this event does not list.
    bool AppendAction(CAction *action);
    // Null after: at the head.
    bool InsertActionAfter(CAction *action, CAction *after);
    // Moves the action (and the actions linked to it) from its event here.
    // Actions that come from another registry's event leave that registry's
    // delayed runs and sequences. False, and nothing changed, as for
    // InsertActionAfter.
    bool MoveAction(CAction *action, CAction *after);
    void RemoveAction(CAction *action);
    // Unlinks without deleting; false when the event does not hold it. The
    // action then names no event, and its registry drops its delayed runs
    // and the sequences it runs or waits in: it is the caller's.
    bool UnlinkAction(CAction *action);
    CAction *FindActionById(int32_t id) const;
    CAction *GetFirstAction() const { return FFirstAction; }
    CAction *GetLastAction() const { return FLastAction; }
    // Converts the timing fields of older actions (frames of 33.3 ms).
    void UpgradeTimings();

    // Identity and state.
    uint32_t GetId() const { return FId; }
    void SetId(uint32_t id) { FId = id; }
    // None once the registry is deleted.
    CEventRegistry *GetRegistry() const;
    // Tells an event no registry lists the registry it runs by. False, and
    // nothing changed, for an event a registry lists, told another: the
    // registry's list would lose it (AddEvent moves a listed event).
    bool SetRegistry(CEventRegistry *registry);
    uint32_t GetType() const { return FType; }
    void SetType(uint32_t type);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    // Renames the references of the registry's event actions first.
    void SetName(const char *text);
    void SetActive(uint8_t flag);
    bool IsActive() const { return FActive != 0; }
    void RequestActivation(bool activate) { FPendingActivation = activate ? 1 : 2; }
    uint8_t GetPendingActivation() const { return FPendingActivation; }
    void ClearPendingActivation() { FPendingActivation = 0; }
    void SetActiveAtStart(uint8_t flag) { FActiveAtStart = flag; }
    uint8_t GetActiveAtStart() const { return FActiveAtStart; }
    void SetRepeat(uint8_t flag) { FRepeat = flag; }
    uint8_t GetRepeat() const { return FRepeat; }
    // Fired cleared; a timer restarts from now.
    void Rearm();
    bool IsFired() const { return FFired != 0; }
    void SetFired(bool flag) { FFired = flag ? 1 : 0; }
    bool IsForced() const { return FForced != 0; }
    void ClearForced() { FForced = 0; }
    // Fires the event at the next pass without its test. A Manual event
    // keeps the value; for clicks and motion completion it is the address
    // of an object's name, which becomes the matched object.
    void Trigger(CTriggerValue value);
    CEvent *GetNext() const { return FNext; }

    // Timer.
    void SetInterval(uint32_t ms);
    uint32_t GetInterval() const;
    uint32_t GetStartTick() const { return FStartTick; }
    // Clicks (5 to 7) and motion completion (16).
    bool AddObjectName(const char *name);
    void ClearObjects();
    const std::vector<std::string> *GetObjects() const;
    CNamedNode *GetMatchedObject() const;
    void SetMatchedObject(CNamedNode *node) { FMatched = node; }
    void SetInOrder(uint8_t flag);
    uint8_t GetInOrder() const;
    size_t GetNextExpected() const { return FNextExpected; }
    void SetNextExpected(size_t index) { FNextExpected = index; }
    // Sound completion.
    void AddSoundName(const char *name);
    void RemoveSoundName(const char *name);
    const std::vector<std::string> *GetSoundNames() const;
    void ClearSoundNames();
    // Keys.
    void AddKey(uint32_t code);
    void ClearKeys();
    const std::vector<uint32_t> *GetKeys() const;
    void SetAllKeys(uint8_t flag);
    uint8_t GetAllKeys() const;
    uint32_t GetLastKeyPressed() const { return FLastKeyPressed; }
    uint32_t GetLastKeyReleased() const { return FLastKeyReleased; }
    void SetLastKey(uint32_t code, bool pressed) { (pressed ? FLastKeyPressed : FLastKeyReleased) = code; }
    // Property changes.
    void SetWatchedProperty(CProperty *property);
    // A watched property given by its path text, resolved when asked while
    // none is bound: a property deleted is looked for again by the path, as
    // a path that never resolved is.
    void SetWatchedPropertyName(const char *path);
    CProperty *GetWatchedProperty();
    // Clears the constant.
    void SetSecondProperty(CProperty *property);
    void SetSecondPropertyName(const char *path);
    CProperty *GetSecondProperty();
    // The constant's four bytes; clears the second property.
    void SetConstant(uint32_t bits);
    const std::optional<uint32_t> &GetConstant() const { return FConstant; }
    void SetMask(uint8_t mask);
    uint8_t GetMask() const { return FMask; }
    void SetOnlyWhenChanged(uint8_t flag);
    uint8_t GetOnlyWhenChanged() const { return FOnlyWhenChanged; }
    // Manual.
    uint32_t GetManualValue() const { return FManualValue; }
    // Load completion.
    CLoadList *GetLoadList() { return FType == ZANIMATION_EVENT_LOADED ? &FLoadList : nullptr; }

    // The event chunk: header, properties and actions. False when the
    // stream failed.
    bool Write(CChunkStream &stream);
    bool WriteActions(CChunkStream &stream);

  private:
    friend class CEventRegistry;
    static bool IsClickType(uint32_t type);
    // Takes the action out of the list and nothing more; false when the
    // event does not hold it.
    bool TakeOutAction(CAction *action);
    bool ListsAction(const CAction *action) const
    {
        return action && action->FListed && action->Event.Get() == this;
    }
    void ResetTypeData(bool keepObjects);

    uint32_t FId = 0;
    TNodeLink<CEventRegistry> FRegistry;
    uint32_t FType;
    uint8_t FActiveAtStart = 1;
    uint8_t FActive = 1;
    uint8_t FPendingActivation = 0;
    CText FName;
    uint8_t FRepeat;
    uint8_t FFired = 0;
    uint8_t FForced = 0;
    // The registry's list: the event after and before this one, and whether
    // the registry it names lists it (an unlinked event still names it).
    TCheckedPtr<CEvent, "CEvent::FNext"> FNext;
    TCheckedPtr<CEvent, "CEvent::FPrevious"> FPrevious;
    uint8_t FListed = 0;
    TCheckedPtr<CAction, "CEvent::FFirstAction"> FFirstAction;
    TCheckedPtr<CAction, "CEvent::FLastAction"> FLastAction;

    // Type data; only the part of the event's type is in use.
    uint32_t FManualValue = 0;
    uint32_t FStartTick = 0;
    uint32_t FInterval = 1000;
    uint8_t FInOrder = 0;
    std::optional<std::vector<std::string>> FObjects;
    TNodeLink<CNamedNode> FMatched;
    size_t FNextExpected = 0;
    std::optional<std::vector<std::string>> FSoundNames;
    TNodeLink<CProperty> FWatched;
    TNodeLink<CProperty> FSecond;
    std::optional<uint32_t> FConstant;
    uint8_t FMask = 1;
    uint8_t FOnlyWhenChanged = 1;
    CText FWatchedName;
    CText FSecondName;
    std::optional<std::vector<uint32_t>> FKeys;
    uint8_t FAllKeys = 0;
    uint32_t FLastKeyPressed = 0;
    uint32_t FLastKeyReleased = 0;
    CLoadList FLoadList;
};

class CEventRegistry : public CMotionWorld
{
  public:
    CEventRegistry();
    ~CEventRegistry() override;
    CEventRegistry(const CEventRegistry &) = delete;
    CEventRegistry &operator=(const CEventRegistry &) = delete;

    // Actions of code 16; the world does nothing with them either.
    virtual void RunExternalAction(CEvent *, CEventRegistry *, const char *, const char *, CTriggerValue) {}

    // What the registry asks of the world; the bare registry has none of it.
    virtual CNamedNode *GetRootNode() const { return nullptr; }
    virtual CSoundManager *GetSoundManager() const { return nullptr; }
    // The node container sounds join, and the hooks around every change of
    // the sound list.
    virtual CChunkNode *GetNodeContainer() const { return nullptr; }
    virtual void BeginSoundUpdate() {}
    virtual void EndSoundUpdate() {}
    virtual bool HasHostLink() const { return false; }
    // Takes one completed motion of the node; false when it has none.
    virtual bool TakeMotionCompletion(CNamedNode *) { return false; }
    virtual uint32_t GetFileVersion() const { return 4000; }
    // "NODE:" or "SOUND:" with the name of the named node or sound that
    // holds the property, then the property's name; none for a property
    // that neither holds. The world adds its resource files ("RESOURCE:").
    virtual CText GetResourceName(const CProperty *property) const;
    virtual CProperty *FindPropertyByPath(const char *) { return nullptr; }
    virtual CProperty *FindPropertyById(uint32_t) { return nullptr; }
    // The id of an object an action parameter refers to; 0 when unknown.
    virtual uint32_t GetObjectId(const void *) const { return 0; }
    // The persisted properties of every named node, one "OPSB" each, as the
    // world-events node writes them; the bare registry walks its root.
    virtual bool WriteNamedNodes(CChunkStream &stream);

    // Events.
    CEvent *CreateEvent(uint8_t repeat, uint32_t type);
    CEvent *CreateEvent(uint32_t type) { return CreateEvent(1, type); }
    CEvent *CreateEvent() { return CreateEvent(1, ZANIMATION_EVENT_WORLD_START); }
    // An event of another registry (or none) joins this one with its
    // actions; the registry they leave drops their delayed runs and
    // sequences.
    void AddEvent(CEvent *event);
    // Drops the first event-action reference to the event's name in every
    // event, then deletes the event.
    void RemoveEvent(CEvent *event);
    // Takes the event out of the list without deleting it; it still names
    // the registry, which drops its actions' delayed runs and sequences.
    bool UnlinkEvent(CEvent *event);
    // Ignoring ASCII case.
    CEvent *FindEventByName(const char *name) const;
    CAction *FindActionById(int32_t id) const;
    CEvent *GetFirstEvent() const { return FFirstEvent; }

    // Type names: null for a code outside 0..21 or a hidden type.
    const char *GetTypeName(uint32_t code) const;
    void SetTypeName(uint32_t code, const char *name);
    void SetHidden(uint32_t code, uint8_t flag);
    uint32_t GetTypeCount() const { return ZANIMATION_EVENT_TYPE_COUNT; }

    // The next action id, then counts on.
    int32_t NextId() { return FNextId++; }
    int32_t PeekNextId() const { return FNextId; }
    // Event-action texts equal to old take a copy of new.
    void RenameReferences(const char *oldName, const char *newName);
    void ResetAll();

    // One world step: due delayed actions, triggers, actions, keys,
    // activations and sequences.
    void Evaluate();
    void RunAction(CEvent *event, CAction *action, CTriggerValue value, bool useDelay);
    // Drops the delayed runs and sequences of an action that goes away.
    void ForgetAction(CAction *action);
    CItemList &GetDelayedActions() { return FDelayed; }
    CItemList &GetSequences() { return FSequences; }

    // The "72ES" payload: next id, then one chunk per event. False when the
    // stream failed.
    bool WriteEvents(CChunkStream &stream);

    // The world's input state, set by the world between steps.
    uint8_t WorldStart = 0;
    uint8_t WorldStop = 0;
    TNodeLink<CNamedNode> ClickedObject;
    uint32_t ClickButton = 0;
    CEventQueue *KeyQueue = nullptr;

  private:
    friend class CEvent;
    // One pass over the run lists, however many actions leave: the runs of
    // the event's actions; of the actions that join this registry, in each
    // registry they leave; every run, as the registry goes.
    void ForgetEventActions(const CEvent *event);
    void TakeActions(const std::vector<CAction *> &actions);
    void ForgetAllRuns();
    // Takes the event out of the list and nothing more; false when the
    // registry does not list it.
    bool TakeOutEvent(CEvent *event);
    bool TestTrigger(CEvent *event, CTriggerValue &value, std::vector<CEvent *> &keyEvents);
    bool TestClick(CEvent *event, uint32_t button, CTriggerValue &value);
    bool TestProperty(CEvent *event);
    void RunRootActions(CEvent *event, CTriggerValue value);
    void StartSequenceRun(CEvent *event, CAction *first, CSequenceEntry *entry, int32_t link);
    void ContinueSequences();
    void DropSequence(CSequenceEntry *entry);
    void *PrepareObject(CEvent *event, CAction *action);

    TCheckedPtr<CEvent, "CEventRegistry::FFirstEvent"> FFirstEvent;
    TCheckedPtr<CEvent, "CEventRegistry::FLastEvent"> FLastEvent;
    CText FTypeNames[ZANIMATION_EVENT_TYPE_COUNT];
    uint8_t FHidden[ZANIMATION_EVENT_TYPE_COUNT] = {};
    int32_t FNextId = 0;
    CItemList FDelayed;
    CItemList FSequences;
};

inline CEventRegistry *CEvent::GetRegistry() const
{
    return FRegistry;
}

inline bool CEvent::SetRegistry(CEventRegistry *registry)
{
    if (FListed && FRegistry.Get() != registry)
        return false;
    FRegistry = registry;
    return true;
}

// The clip indices the world's jump actions reference for the node's first
// vertex animation, ascending; empty without a vertex animation.
std::vector<int32_t> GetReferencedClips(CMovable &node, const CEventRegistry &world);
// Frame 0 and every frame that such actions name for the node, ascending;
// none when the node has no key track.
std::vector<int32_t> CollectReferencedFrames(CMovable &node, const CEventRegistry &world);

// The colour as 0x00RRGGBB, each component scaled to 0..255 and truncated
// within its byte.
uint32_t ColorToRGB(const float colour[3]);
