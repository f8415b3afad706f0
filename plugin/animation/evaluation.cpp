// One world step of the interactivity: delayed actions that are due, the
// trigger test of every active event, the root actions of the events that
// fired, queued keys, deferred activations and running sequences.

#include "event.h"
#include "keytable.h"
#include "property.h"
#include "soundresource.h"

#include <bit>
#include <cstring>

namespace {

// Codes whose handler receives no action object.
bool HandsNoObject(int32_t code)
{
    switch (code) {
    case 1:
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 17:
    case 18:
    case 20:
    case 23:
    case 24:
    case 35:
    case 36:
    case 38:
    case 39:
        return true;
    default:
        // Codes above the last known one get no object either, so their handlers must expect null.
        return code > ZANIMATION_ACTION_LAST_CODE;
    }
}

// Codes for which PrepareObject calls TakeSequenceEntry on the action before its handler runs. A
// code listed in HandsNoObject would never get that far, as PrepareObject returns first.
bool TakesSequenceEntry(int32_t code)
{
    return code == 0 || code == 2 || (code >= 26 && code <= 29) || code == 32;
}

// Codes whose handler is given a motion instead of the action. A code added here must belong to a
// CMotionAction, or PrepareObject hands its handler null.
bool IsMotionCode(int32_t code)
{
    return (code >= 41 && code <= 45) || code == 47 || (code >= 50 && code <= 53) || code == 59 || code == 60;
}

// Motion kinds that play in place; the others run as a started copy.
bool PlaysInPlace(uint8_t kind)
{
    // Kind 4 is handled apart in PrepareObject, which looks up its target before using it in
    // place, and kind 0 is turned away there earlier.
    switch (kind) {
    case 1:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

// Gives the value TestClick compares with ClickButton. The middle button is the default case, so
// this suits only the three click types TestTrigger calls it for.
uint32_t ClickButtonOf(uint32_t type)
{
    switch (type) {
    case ZANIMATION_EVENT_LEFT_CLICK:
        return 2;
    case ZANIMATION_EVENT_RIGHT_CLICK:
        return 1;
    default:
        return 4;
    }
}

// Holds the world's key queue for the pass.
class CQueueHold
{
  public:
    // A world without a key queue passes null; then nothing is entered and nothing left.
    explicit CQueueHold(CEventQueue *queue) : FQueue(queue)
    {
        if (FQueue)
            FQueue->GetLock().Enter();
    }
    ~CQueueHold()
    {
        if (FQueue)
            FQueue->GetLock().Leave();
    }
    // A copy would leave the lock a second time.
    CQueueHold(const CQueueHold &) = delete;
    CQueueHold &operator=(const CQueueHold &) = delete;

  private:
    CEventQueue *FQueue;
};

} // namespace

// Runs the event's root actions in list order. The others wait until RunAction or StartSequenceRun
// reaches them through a link. An action with a delay is only queued here, not run.
void CEventRegistry::RunRootActions(CEvent *event, CTriggerValue value)
{
    for (CAction *action = event->GetFirstAction(); action;) {
        // An action may remove the ones after it; take the next one first.
        CAction *next = action->GetNext();
        if (action->IsRoot())
            RunAction(event, action, value, true);
        action = next;
    }
}

// Tests a click against the event's object names and hands the clicked name back through value.
// Without a list any clicked object fires the event, and with an unordered list any listed name
// does. With an ordered list the names must be clicked one after the other, and the event keeps
// the progress between passes.
bool CEventRegistry::TestClick(CEvent *event, uint32_t button, CTriggerValue &value)
{
    // Evaluate clears ClickedObject near its end, so a click is tested in one pass only.
    if (!ClickedObject || ClickButton != button)
        return false;
    const char *name = ClickedObject->GetName();
    const std::vector<std::string> *names = event->GetObjects();
    if (!names) {
        // An object without a name matches here too; value is then 0.
        event->SetMatchedObject(ClickedObject);
        value = reinterpret_cast<CTriggerValue>(name);
        return true;
    }
    event->SetFired(false);
    if (!event->GetInOrder()) {
        for (const std::string &listed : *names) {
            if (name && listed == name) {
                event->SetMatchedObject(ClickedObject);
                value = reinterpret_cast<CTriggerValue>(name);
                return true;
            }
        }
        return false;
    }
    // With the names A, B, C a click on A moves the index from 0 to 1 and one on B to 2. C brings
    // it to 3, the size of the list, which puts it back to 0 and fires the event.
    const size_t next = event->GetNextExpected();
    if (name && next < names->size() && (*names)[next] == name) {
        value = reinterpret_cast<CTriggerValue>(name);
        event->SetNextExpected(next + 1);
        if (next + 1 >= names->size()) {
            event->SetNextExpected(0);
            event->SetMatchedObject(ClickedObject);
            return true;
        }
        return false;
    }
    // A wrong click starts the order over and is not itself tried as the first name. With the
    // names A, B the clicks A, A, B do not fire: the second A resets the index, and B then fails
    // against A.
    event->SetNextExpected(0);
    return false;
}

// Compares the watched property with the second property or, when there is none, with the
// constant. Compare answers with relation bits, and one bit shared with the event's mask is enough
// to fire. With neither operand the event does not fire.
bool CEventRegistry::TestProperty(CEvent *event)
{
    event->SetFired(false);
    CProperty *watched = event->GetWatchedProperty();
    // While the only-when-changed flag is set, an unchanged property ends the test here; with the
    // flag clear the comparison is made on each call.
    if (!watched || !(watched->HasChanged() || !event->GetOnlyWhenChanged()))
        return false;
    CProperty *second = event->GetSecondProperty();
    const std::optional<uint32_t> &constant = event->GetConstant();
    uint32_t result = ZWORLD_COMPARE_NOT_EQUAL;
    if (second) {
        result = watched->Compare(second);
    } else if (constant) {
        // The constant is kept as raw bits and read as a float here, 0x3F800000 as 1.0. The
        // temporary property lets Compare serve both cases.
        CProperty temporary(ZWORLD_VALUE_FLOAT);
        temporary.SetAll(std::bit_cast<float>(*constant));
        result = watched->Compare(&temporary);
    }
    return (second || constant) && (event->GetMask() & result) != 0;
}

// Tells whether the event's own condition holds in this pass. Key events answer false and are only
// collected in keyEvents, because Evaluate runs them later, once for each matching key. Types
// without a case, such as manual events, also answer false and depend on being forced.
bool CEventRegistry::TestTrigger(CEvent *event, CTriggerValue &value, std::vector<CEvent *> &keyEvents)
{
    switch (event->GetType()) {
    case ZANIMATION_EVENT_WORLD_START:
        if (!WorldStart)
            return false;
        // Only the first World start event of the pass fires.
        WorldStart = 0;
        return true;
    case ZANIMATION_EVENT_WORLD_STOP:
        return WorldStop != 0;
    case ZANIMATION_EVENT_WORLD_STEP:
        return true;
    case ZANIMATION_EVENT_TIMER:
        // The unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFF00
        // and a present tick of 0x100 give 0x200, which is 512 ms.
        return static_cast<uint32_t>(GetTickCount32() - event->GetStartTick()) >= event->GetInterval();
    case ZANIMATION_EVENT_LEFT_CLICK:
    case ZANIMATION_EVENT_RIGHT_CLICK:
    case ZANIMATION_EVENT_MIDDLE_CLICK:
        return TestClick(event, ClickButtonOf(event->GetType()), value);
    case ZANIMATION_EVENT_MOTION_DONE: {
        const std::vector<std::string> *names = event->GetObjects();
        if (!names || !HasHostLink())
            return false;
        bool fired = false;
        CNamedNode *root = GetRootNode();
        for (const std::string &name : *names) {
            CNamedNode *node = root ? root->FindByName(name.c_str()) : nullptr;
            // One completion is enough to fire, but the loop goes on, so that the completions of
            // the other listed nodes are taken in the same pass and do not fire the event later.
            if (node && (node->GetFlags() & ZWORLD_NODE_MOVABLE) && TakeMotionCompletion(node))
                fired = true;
        }
        return fired;
    }
    case ZANIMATION_EVENT_SOUND_DONE: {
        const std::vector<std::string> *names = event->GetSoundNames();
        CSoundManager *sounds = GetSoundManager();
        if (!names)
            return false;
        bool fired = false;
        for (const std::string &name : *names) {
            CSoundResource *sound = sounds ? sounds->FindSound(name.c_str()) : nullptr;
            // As with motions, the remaining sounds are still asked after the first hit.
            if (sound && sound->TakeFinished())
                fired = true;
        }
        return fired;
    }
    case ZANIMATION_EVENT_PROPERTY:
        return TestProperty(event);
    case ZANIMATION_EVENT_KEY_PRESS:
    case ZANIMATION_EVENT_KEY_RELEASE:
        keyEvents.push_back(event);
        return false;
    default:
        return false;
    }
}

// The order of the steps matters. Delayed runs come first, so a run queued by an event that fires
// in this pass waits at least until the next one. Keys follow the event walk, which collects the
// key events, and activation changes follow both.
void CEventRegistry::Evaluate()
{
    for (CListItem *item = FDelayed.GetFirst(); item;) {
        CListItem *next = item->GetNext();
        auto *entry = static_cast<CDelayedAction *>(item);
        if (!entry->Action) {
            // The action went before its run was due.
            FDelayed.Remove(entry);
        } else if (entry->Action->GetDelay() == 0.0 || entry->Stopwatch.HasElapsed(nullptr)) {
            // Action and value are read out before the entry is removed. The run passes false for
            // useDelay, or the action would be queued again with the same delay.
            CAction *action = entry->Action;
            const CTriggerValue value = entry->Value;
            FDelayed.Remove(entry);
            RunAction(action->Event, action, value, false);
        }
        item = next;
    }

    // The lock is held from here to the return, also while handlers run. As keys is declared after
    // the hold, it is destroyed before the lock is left.
    CQueueHold hold(KeyQueue);
    CItemList keys;
    if (KeyQueue)
        KeyQueue->TakeAll(keys);
    std::vector<CEvent *> keyEvents;
    CTriggerValue value = 0;
    for (CEvent *event = GetFirstEvent(); event; event = event->GetNext()) {
        // A repeating event that fired is made ready again in the next pass. A forced one is left
        // alone, because Rearm would clear the fired flag set by Trigger and its actions would be
        // skipped below.
        if (event->IsFired() && event->GetRepeat() && !event->IsForced())
            event->Rearm();
        // An active event that has fired is passed over until something rearms it. A forced event
        // gets through even when it is not active.
        if (!((event->IsActive() && !event->IsFired()) || event->IsForced()))
            continue;
        // A forced event skips its test, so a click or a timer need not agree with it.
        if (!event->IsForced() && TestTrigger(event, value, keyEvents))
            event->SetFired(true);
        if (event->IsFired())
            RunRootActions(event, value);
        // Forcing lasts for one pass.
        event->ClearForced();
    }

    for (CListItem *item = keys.GetFirst(); item; item = item->GetNext()) {
        auto *queued = static_cast<CEventQueueEntry *>(item);
        auto *key = static_cast<CKeyEntry *>(queued->Object);
        // Each queued key is offered to each collected event, in the order of the queue, so two
        // matching presses in one pass run the actions twice.
        for (CEvent *event : keyEvents) {
            const bool press = event->GetType() == ZANIMATION_EVENT_KEY_PRESS;
            if (queued->Kind != (press ? ZANIMATION_KEY_PRESSED : ZANIMATION_KEY_RELEASED))
                continue;
            event->SetFired(false);
            const std::vector<uint32_t> *list = event->GetKeys();
            // An event without a key list runs for any key, and so does one with an empty list
            // while its all-keys flag is clear.
            bool runs = !list || (!event->GetAllKeys() && list->empty());
            if (!runs && !event->GetAllKeys())
                for (uint32_t code : *list)
                    runs = runs || code == key->GetCode();
            if (!runs)
                continue;
            // Stored before the actions run, so that their handlers can already read it; the code
            // is also their trigger value.
            event->SetLastKey(key->GetCode(), press);
            RunRootActions(event, key->GetCode());
        }
    }

    ClickedObject = nullptr;
    // A pending activation, 1 for on and 2 for off, takes effect only after the events were
    // tested, so it does not depend on where the event stands in the list. SetActive also rearms
    // the event.
    for (CEvent *event = GetFirstEvent(); event; event = event->GetNext()) {
        if (event->GetPendingActivation() == 1)
            event->SetActive(1);
        else if (event->GetPendingActivation() == 2)
            event->SetActive(0);
        event->ClearPendingActivation();
    }
    // Comes last, so that sequences started earlier in this pass are already looked at here.
    ContinueSequences();
}

// Runs the actions linked to the sequence from first onwards, up to and including the first one
// marked Wait. That one is kept in the entry, and ContinueSequences goes on behind it. If no such
// action is met, Waiting stays null and the next look at the entry ends or repeats the sequence.
void CEventRegistry::StartSequenceRun(CEvent *event, CAction *first, CSequenceEntry *entry, int32_t link)
{
    for (CAction *action = first; action; action = action->GetNext()) {
        if (action->SequenceLink != link)
            continue;
        if (action->Wait) {
            // Set before the run, because PrepareObject copies SequencePending into the motion it
            // hands out. Without a wait it is cleared, so that no entry of an earlier run stays
            // with the action.
            action->SequencePending = entry;
            entry->Waiting = action;
        } else {
            action->SequencePending = {};
        }
        // The step's own delay counts: a delayed step is queued, and the steps after it run at
        // once unless it is marked Wait.
        RunAction(event, action, entry->Value, true);
        if (action->Wait)
            break;
    }
}

// Moves on the sequences that are neither done nor busy. Take linked actions A, B and C, where B
// is marked Wait: the start runs A and B, a later call that finds Busy at 0 runs C, and the call
// after that finds nothing waiting and ends the sequence or starts it over.
void CEventRegistry::ContinueSequences()
{
    for (CListItem *item = FSequences.GetFirst(); item; item = item->GetNext()) {
        auto *entry = static_cast<CSequenceEntry *>(item);
        if (entry->Done || entry->Busy != 0)
            continue;
        CAction *sequence = entry->Sequence;
        CEvent *event = sequence ? sequence->Event.Get() : nullptr;
        if (!event) {
            // Its action went, or left its event.
            entry->Done = 1;
            continue;
        }
        bool finished = true;
        if (CAction *waiting = entry->Waiting) {
            // Cleared first, since StartSequenceRun sets it again only when it meets another
            // action marked Wait.
            entry->Waiting = nullptr;
            CAction *next = waiting->GetNext();
            while (next && next->SequenceLink != sequence->Id)
                next = next->GetNext();
            if (next) {
                finished = false;
                StartSequenceRun(event, next, entry, sequence->Id);
            }
        }
        if (!finished)
            continue;
        auto *owner = dynamic_cast<CSequenceAction *>(sequence);
        // A looping sequence starts over in the same call that finds it finished.
        if (owner && owner->Loop)
            StartSequenceRun(event, event->GetFirstAction(), entry, sequence->Id);
        else
            entry->Done = 1;
    }
    // Done entries go in a walk of their own; dropping one in the loop above would take away the
    // item that loop steps on from.
    for (CListItem *item = FSequences.GetFirst(); item;) {
        CListItem *next = item->GetNext();
        auto *entry = static_cast<CSequenceEntry *>(item);
        if (entry->Done)
            DropSequence(entry);
        item = next;
    }
}

// Finds the pointer handed to the handler as its object: null, the action itself or, for motion
// codes, a motion. A motion action without a motion, or with one of kind 0, gives null, and
// RunAction still calls the handler.
void *CEventRegistry::PrepareObject(CEvent *, CAction *action)
{
    const int32_t code = action->GetCode();
    if (HandsNoObject(code))
        return nullptr;
    if (TakesSequenceEntry(code))
        action->TakeSequenceEntry();
    if (!IsMotionCode(code))
        return action;
    auto *holder = dynamic_cast<CMotionAction *>(action);
    CMotion *motion = holder ? holder->Motion.get() : nullptr;
    if (!motion || motion->GetKind() == 0)
        return nullptr;
    // RunAction has tested the delay by now, so a changed start offset first counts at the
    // action's next run.
    action->SetDelay(motion->StartOffset);
    const uint8_t kind = motion->GetKind();
    // The target is looked up by name at each run; when the name is not found, the target set
    // before stays.
    if (kind == 4) {
        CNamedNode *root = GetRootNode();
        const auto &name = motion->GetTargetName();
        if (root && name)
            if (CNamedNode *target = root->FindByName(name->c_str()))
                motion->SetTargetNode(target);
    }
    if (kind == 4 || PlaysInPlace(kind)) {
        motion->SequenceEntry = action->SequencePending;
        return motion;
    }
    // These kinds play as a copy, so the action's own motion is left as it is and can be started
    // again while a copy still runs.
    CMotion *copy = motion->Clone();
    if (!copy)
        return nullptr;
    copy->SequenceEntry = action->SequencePending;
    // The world's motion list owns the copy from here on.
    AddRunningMotion(copy);
    copy->Play();
    return copy;
}

// Runs one action, or queues it in FDelayed when useDelay is set and it has a delay. External and
// sequence actions are finished here without the type's handler. The others go through
// PrepareObject and the handler, and a conditional then runs the actions linked to its outcome.
void CEventRegistry::RunAction(CEvent *event, CAction *action, CTriggerValue value, bool useDelay)
{
    if (!action)
        return;
    if (useDelay && action->GetDelay() != 0.0) {
        auto *entry = new CDelayedAction;
        entry->Action = action;
        entry->Value = value;
        entry->Stopwatch.SetInterval(action->GetDelay());
        if (action->GetDelay() > 0.0)
            entry->Stopwatch.Start();
        FDelayed.Append(entry);
        return;
    }
    const int32_t code = action->GetCode();
    CActionType *type = action->Type;
    if (code == ZANIMATION_ACTION_EXTERNAL) {
        RunExternalAction(event, this, type ? type->GetTextA() : nullptr, type ? type->GetTextB() : nullptr,
                          0);
        return;
    }
    if (code == ZANIMATION_ACTION_SEQUENCE) {
        auto *entry = new CSequenceEntry;
        entry->Sequence = action;
        entry->Value = value;
        FSequences.Append(entry);
        StartSequenceRun(event, event ? event->GetFirstAction() : nullptr, entry, action->Id);
        return;
    }
    void *object = PrepareObject(event, action);
    CActionHandler handler = type ? type->GetHandler() : nullptr;
    CActionParameter *first = action->GetFirstParameter();
    if (code == ZANIMATION_ACTION_LOAD_URL) {
        if (handler) {
            // This action takes both parameters in one call, the first as the value and the second
            // in place of the object. The second is passed only when there are exactly two.
            CActionParameter *second = first ? first->GetNextParameter() : nullptr;
            void *target =
                action->GetParameters().GetCount() == 2 ? const_cast<void *>(second->GetValue()) : nullptr;
            handler(event, this, first ? reinterpret_cast<CTriggerValue>(first->GetValue()) : 0, target);
        }
    } else if (handler) {
        // With UseTrigger set, the trigger's value replaces the parameters. Otherwise the handler
        // is called once for each parameter, three parameters giving three calls with the same
        // object, or once with 0 when there are none.
        if (action->UseTrigger)
            handler(event, this, value, object);
        else if (!first)
            handler(event, this, 0, object);
        else
            for (CActionParameter *p = first; p; p = p->GetNextParameter())
                handler(event, this, reinterpret_cast<CTriggerValue>(p->GetValue()), object);
    }
    if (code == ZANIMATION_ACTION_CONDITIONAL && event) {
        auto *test = dynamic_cast<CConditionalTestAction *>(action);
        const bool result = test && test->Result;
        // Read and reset before the linked actions run, so the next test starts from 0 again.
        if (test)
            test->Result = 0;
        // Links hold action ids. The whole list is walked, so several actions can hang on the same
        // outcome, and their own delays apply.
        for (CAction *a = event->GetFirstAction(); a; a = a->GetNext())
            if ((result ? a->ThenLink : a->ElseLink) == action->Id)
                RunAction(event, a, value, true);
    }
}
