/*
 * Checks the editing side of events: type names, ids, renaming, removal, links between actions,
 * moves between events and registries, and the conversion of old timings. Actions refer to each
 * other by id within a registry, so moving or removing one has to carry, cut or keep those links.
 * Running actions leave entries in the registry's delayed and sequence lists, and several tests
 * check that these entries go when their action leaves. The last part compares whole event and
 * action lists, written out as text, before and after each insert.
 */
#include "event.h"
#include "movable.h"

#include "keytrack.h"
#include "rampmotion.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// A registry whose world has a root with the nodes A, B and C.
class CTestWorld : public CEventRegistry
{
  public:
    CTestWorld() : root(this)
    {
        for (const char *name : {"A", "B", "C"}) {
            auto *node = new CMovable;
            node->SetName(name);
            node->AttachTo(&root);
        }
    }
    // The const interface hands out a node that may be changed, so the member's constness is cast
    // away.
    CNamedNode *GetRootNode() const override { return const_cast<CMotionRootNode *>(&root); }
    CMotionRootNode root;
};

// No handler is given: these tests look at the stored data and not at calls. The code decides
// which action class AddAction creates, and the casts further down depend on it.
CActionType ZANIMATION_TRIGGER_TYPE("Trigger event", 11);
CActionType ZANIMATION_JUMP_TYPE("OLD Animation 'jump to'", 32);

} // namespace

TEST(Event, TypeNames)
{
    CEventRegistry registry;
    EXPECT_STREQ(registry.GetTypeName(0), "World start");
    EXPECT_STREQ(registry.GetTypeName(20), "Keyboard's key release");
    // Types 8 and 18 lie inside the table but give no name, while 22 is the first index past its
    // end. Once SetHidden(8, 0) is called, type 8 shows its name.
    EXPECT_EQ(registry.GetTypeName(8), nullptr);
    EXPECT_EQ(registry.GetTypeName(18), nullptr);
    EXPECT_EQ(registry.GetTypeName(22), nullptr);
    registry.SetHidden(8, 0);
    EXPECT_STREQ(registry.GetTypeName(8), "Left mouse click");
    // Counts the table's entries, 0 to 21, and not just those that give a name.
    EXPECT_EQ(registry.GetTypeCount(), 22u);
    registry.SetTypeName(0, "Start of the world");
    EXPECT_STREQ(registry.GetTypeName(0), "Start of the world");
    registry.SetTypeName(22, "none"); // outside the table: ignored
    EXPECT_EQ(registry.GetTypeName(22), nullptr);
}

TEST(Event, LastActionFollowsAddsAndRemovalsAndRepeatReadsBack)
{
    CEventRegistry registry;
    CEvent *event = registry.CreateEvent();
    EXPECT_EQ(event->GetLastAction(), nullptr);
    CAction *first = event->AddAction(&ZANIMATION_TRIGGER_TYPE);
    EXPECT_EQ(event->GetLastAction(), first);
    CAction *second = event->AddAction(&ZANIMATION_JUMP_TYPE);
    EXPECT_EQ(event->GetLastAction(), second);
    event->RemoveAction(second);
    EXPECT_EQ(event->GetLastAction(), first);
    event->RemoveAction(first);
    EXPECT_EQ(event->GetLastAction(), nullptr);

    // The default is read first and then inverted, so the check holds whichever value a new event
    // starts with.
    const uint8_t repeat = event->GetRepeat();
    event->SetRepeat(repeat ? 0 : 1);
    EXPECT_EQ(event->GetRepeat(), repeat ? 0 : 1);
}

TEST(Event, ActionIdsCountAcrossEventsInOrder)
{
    CEventRegistry registry;
    CEvent *first = registry.CreateEvent();
    CEvent *second = registry.CreateEvent(ZANIMATION_EVENT_TIMER);
    EXPECT_NE(first->GetId(), second->GetId());
    EXPECT_EQ(first->GetRegistry(), &registry);
    CAction loose;
    EXPECT_EQ(loose.Id, -1);
    // Ids come from one counter in the registry, so they run 0, 1, 2 across both events in the
    // order of adding. An action outside any event has -1, and PeekNextId shows the next id, 3,
    // without using it up.
    EXPECT_EQ(first->AddAction(&ZANIMATION_TRIGGER_TYPE)->Id, 0);
    EXPECT_EQ(second->AddAction(&ZANIMATION_TRIGGER_TYPE)->Id, 1);
    EXPECT_EQ(first->AddAction(&ZANIMATION_TRIGGER_TYPE)->Id, 2);
    EXPECT_EQ(registry.PeekNextId(), 3);
    EXPECT_EQ(registry.FindActionById(1)->Event, second);
    EXPECT_EQ(second->GetInterval(), 1000u);
}

TEST(Event, RenamingAndRemovingEventsUpdatesEventActions)
{
    CEventRegistry registry;
    CEvent *target = registry.CreateEvent();
    target->SetName("Door");
    CEvent *user = registry.CreateEvent();
    CAction *a = user->AddAction(&ZANIMATION_TRIGGER_TYPE);
    a->AddParameter("Door", ZANIMATION_PARAM_TEXT, true);
    CAction *b = user->AddAction(&ZANIMATION_TRIGGER_TYPE);
    b->AddParameter("Door", ZANIMATION_PARAM_TEXT, true);
    // Renaming an event rewrites the text parameter of the actions that named it, since they find
    // their target by name alone.
    target->SetName("Gate");
    EXPECT_STREQ(a->GetFirstParameter()->GetText(), "Gate");
    EXPECT_STREQ(b->GetFirstParameter()->GetText(), "Gate");
    // The lookup ignores case.
    EXPECT_EQ(registry.FindEventByName("gATE"), target);

    // Removal is not symmetric with renaming: the first action that names the event loses its
    // parameter, while the second keeps the text "Gate".
    registry.RemoveEvent(target);
    EXPECT_EQ(a->GetParameters().GetCount(), 0);
    ASSERT_EQ(b->GetParameters().GetCount(), 1);
    EXPECT_STREQ(b->GetFirstParameter()->GetText(), "Gate");

    // An event without a registry has no actions elsewhere to update, and renaming it twice must
    // still work.
    CEvent loose(ZANIMATION_EVENT_MANUAL, 1);
    loose.SetName("One");
    loose.SetName("Two");
    EXPECT_STREQ(loose.GetName(), "Two");
}

TEST(Event, TypeDataChanges)
{
    CTestWorld world;
    CEvent *click = world.CreateEvent(ZANIMATION_EVENT_LEFT_CLICK);
    // An unknown node name is refused, and the object list is not even created, so GetObjects
    // stays null.
    EXPECT_FALSE(click->AddObjectName("Nobody"));
    EXPECT_EQ(click->GetObjects(), nullptr);
    EXPECT_TRUE(click->AddObjectName("A"));
    EXPECT_TRUE(click->AddObjectName("B"));
    click->SetInOrder(1);
    // Left click, right click and motion completion share the object list and keep it, with the
    // order flag, when the type changes among them. A change to a timer drops both, and going back
    // to a click does not bring them back.
    click->SetType(ZANIMATION_EVENT_RIGHT_CLICK);
    ASSERT_NE(click->GetObjects(), nullptr);
    EXPECT_EQ(click->GetObjects()->size(), 2u);
    EXPECT_EQ(click->GetInOrder(), 1);
    click->SetType(ZANIMATION_EVENT_MOTION_DONE);
    EXPECT_EQ(click->GetObjects()->size(), 2u);
    click->SetType(ZANIMATION_EVENT_TIMER);
    EXPECT_EQ(click->GetObjects(), nullptr);
    EXPECT_EQ(click->GetInterval(), 1000u);
    click->SetType(ZANIMATION_EVENT_LEFT_CLICK);
    EXPECT_EQ(click->GetObjects(), nullptr);
    EXPECT_EQ(click->GetInOrder(), 0);

    CEvent *keys = world.CreateEvent(ZANIMATION_EVENT_KEY_PRESS);
    keys->AddKey(65);
    keys->SetAllKeys(1);
    // Unlike the click types, key press and key release do not share their data: the change clears
    // the keys and the all-keys flag.
    keys->SetType(ZANIMATION_EVENT_KEY_RELEASE);
    EXPECT_EQ(keys->GetKeys(), nullptr);
    EXPECT_EQ(keys->GetAllKeys(), 0);

    CEvent *sounds = world.CreateEvent(ZANIMATION_EVENT_SOUND_DONE);
    // The list of a sound event exists from the start, if empty, whereas a click event's list
    // appears with its first object.
    ASSERT_NE(sounds->GetSoundNames(), nullptr);
    sounds->AddSoundName("x");
    sounds->AddSoundName("y");
    sounds->AddSoundName("x");
    // Removes the first match only, so x, y, x becomes y, x.
    sounds->RemoveSoundName("x");
    EXPECT_EQ(*sounds->GetSoundNames(), (std::vector<std::string>{"y", "x"}));
    sounds->SetType(ZANIMATION_EVENT_MANUAL);
    EXPECT_EQ(sounds->GetSoundNames(), nullptr);

    CEvent *property = world.CreateEvent(ZANIMATION_EVENT_PROPERTY);
    property->SetConstant(7);
    EXPECT_EQ(property->GetConstant(), 7u);
    // A second property and a constant exclude each other, so naming the property discards the
    // constant 7.
    property->SetSecondPropertyName("NODE:A.Name");
    EXPECT_FALSE(property->GetConstant().has_value());
    EXPECT_EQ(property->GetMask(), 1);
    EXPECT_EQ(property->GetOnlyWhenChanged(), 1);
}

TEST(Event, TriggerStoresTheValueByType)
{
    CTestWorld world;
    CEvent *manual = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    // The meaning of the value depends on the type: a manual event keeps the number, while a click
    // event below takes it as a pointer to a node name and looks the node up. Passing a plain
    // number to a click event would therefore be read as an address.
    manual->Trigger(42);
    EXPECT_TRUE(manual->IsFired());
    EXPECT_TRUE(manual->IsForced());
    EXPECT_EQ(manual->GetManualValue(), 42u);
    CEvent *click = world.CreateEvent(ZANIMATION_EVENT_LEFT_CLICK);
    click->Trigger(reinterpret_cast<CTriggerValue>("B"));
    ASSERT_NE(click->GetMatchedObject(), nullptr);
    EXPECT_STREQ(click->GetMatchedObject()->GetName(), "B");
}

TEST(Event, MoveActionTakesLinkedActionsAndDropsBrokenLinks)
{
    CEventRegistry registry;
    CActionType test("Conditional test", 25), hide("Hide object", 21);
    CEvent *source = registry.CreateEvent();
    CEvent *target = registry.CreateEvent();
    CAction *kept = target->AddAction(&hide);
    CAction *condition = source->AddAction(&test);
    CAction *branch = source->AddAction(&hide);
    // Builds a chain: nested hangs on branch, and branch on condition. Moving condition has to
    // carry both, the second one through the first.
    branch->ThenLink = condition->Id;
    CAction *nested = source->AddAction(&hide);
    nested->SequenceLink = branch->Id;
    CAction *stays = source->AddAction(&hide);
    // No action has the id 99. This dangling link ties the action to nothing that moves, so it
    // stays behind.
    stays->ElseLink = 99;

    // A null predecessor means the head of the list. The moved action is followed directly by
    // kept, so the linked actions end up further back and not right behind it.
    target->MoveAction(condition, nullptr);
    EXPECT_EQ(target->GetFirstAction(), condition);
    EXPECT_EQ(condition->GetNext(), kept);
    EXPECT_EQ(branch->Event, target);
    EXPECT_EQ(nested->Event, target);
    EXPECT_EQ(branch->ThenLink, condition->Id);
    EXPECT_EQ(source->GetFirstAction(), stays);
    EXPECT_EQ(stays->GetNext(), nullptr);

    // Within one event: a link to an action of another event is cut.
    kept->ElseLink = stays->Id;
    // kept links to an action that still belongs to the source event, and a link may not cross
    // events, so the move resets it to -1.
    target->MoveAction(kept, nullptr);
    EXPECT_EQ(target->GetFirstAction(), kept);
    EXPECT_EQ(kept->ElseLink, -1);
}

// A sequence action moved to another event keeps naming the event it was
// made for until a host removes that event.
TEST(Event, AMovedSequenceActionLetsGoOfTheRemovedEventItWasMadeFor)
{
    CEventRegistry registry;
    CActionType sequence("Sequence actions", ZANIMATION_ACTION_SEQUENCE);
    CEvent *source = registry.CreateEvent();
    CEvent *target = registry.CreateEvent();
    auto *action = dynamic_cast<CSequenceAction *>(source->AddAction(&sequence));
    ASSERT_NE(action, nullptr);
    // OwningEvent is the event the action was made for and Event the one that lists it now; both
    // are the same until the move.
    ASSERT_EQ(static_cast<CEvent *>(action->OwningEvent), source);
    target->MoveAction(action, nullptr);
    EXPECT_EQ(static_cast<CEvent *>(action->OwningEvent), source);
    // The action now belongs to target and survives, but its reference to the removed event must
    // turn null instead of pointing at freed memory.
    registry.RemoveEvent(source);
    EXPECT_EQ(action->Event, target);
    EXPECT_EQ(static_cast<CEvent *>(action->OwningEvent), nullptr);
}

// A delayed run and a running sequence stay with the registry while their
// action moves among its events, and the registry drops them once the
// action leaves it, by whichever road.
TEST(Event, DelayedRunsAndSequencesStayWhileTheirActionStaysInTheRegistry)
{
    struct SCase
    {
        const char *Road;
        // Takes the action somewhere; true when it is still the first
        // registry's.
        bool (*Take)(CEventRegistry &first, CEventRegistry &second, CEvent *event, CAction *action);
    };
    const SCase cases[] = {
        {"moved into another event of the registry",
         [](CEventRegistry &first, CEventRegistry &, CEvent *, CAction *action) {
             first.CreateEvent()->MoveAction(action, nullptr);
             return true;
         }},
        {"moved within its event",
         [](CEventRegistry &, CEventRegistry &, CEvent *event, CAction *action) {
             event->MoveAction(action, event->GetLastAction());
             return true;
         }},
        {"moved into an event of another registry",
         [](CEventRegistry &, CEventRegistry &second, CEvent *, CAction *action) {
             second.CreateEvent()->MoveAction(action, nullptr);
             return false;
         }},
        {"its event unlinked",
         [](CEventRegistry &first, CEventRegistry &, CEvent *event, CAction *) {
             first.UnlinkEvent(event);
             return false;
         }},
        {"its event added to another registry while listed",
         [](CEventRegistry &first, CEventRegistry &second, CEvent *event, CAction *) {
             second.AddEvent(event);
             EXPECT_EQ(first.GetFirstEvent(), nullptr) << "an event is in one list at a time";
             EXPECT_EQ(second.GetFirstEvent(), event);
             return false;
         }},
        {"unlinked from its event",
         [](CEventRegistry &, CEventRegistry &, CEvent *event, CAction *action) {
             EXPECT_TRUE(event->UnlinkAction(action));
             EXPECT_EQ(action->Event, nullptr);
             return false;
         }},
    };
    CActionType hide("Hide object", 21), sequence("Sequence actions", ZANIMATION_ACTION_SEQUENCE);
    for (const SCase &c : cases) {
        // Each road is tried twice, once for an entry in the delayed list and once for one in the
        // sequence list, with fresh registries.
        for (bool delayed : {true, false}) {
            SCOPED_TRACE(std::string(c.Road) + (delayed ? ", a delayed run" : ", a sequence"));
            CEventRegistry first, second;
            CEvent *event = first.CreateEvent();
            CAction *action = event->AddAction(delayed ? &hide : &sequence);
            event->AddAction(&hide);
            CAction *step = event->AddAction(&hide);
            step->SequenceLink = action->Id;
            step->Wait = 1;
            if (delayed)
                action->SetDelay(1.0e7);
            else
                static_cast<CSequenceAction *>(action)->Loop = 1;
            // Starts the action directly, without triggering its event, which puts exactly one
            // entry on the list under test. The delay of 1.0e7 keeps a delayed run from coming
            // due, and Loop keeps a sequence from being dropped as finished, so an entry that goes
            // missing was removed by the move.
            first.RunAction(event, action, 0, true);
            CItemList &runs = delayed ? first.GetDelayedActions() : first.GetSequences();
            ASSERT_EQ(runs.GetCount(), 1);
            const bool stays = c.Take(first, second, event, action);
            EXPECT_EQ(runs.GetCount(), stays ? 1 : 0);
            // Evaluates once more so that an entry left behind for an action that went away would
            // be used here.
            first.Evaluate();
            EXPECT_EQ(runs.GetCount(), stays ? 1 : 0);
            // An action the host took out is the host's to delete.
            if (!action->Event)
                delete action;
            else if (action->Registry == &first)
                action->Event->RemoveAction(action);
            EXPECT_EQ(runs.GetCount(), 0);
            first.Evaluate();
            second.Evaluate();
            // So is an event the host unlinked.
            bool listed = false;
            // An event listed by either registry is left to it; deleting it here as well would
            // free it twice.
            for (CEventRegistry *registry : {&first, &second})
                for (CEvent *e = registry->GetFirstEvent(); e; e = e->GetNext())
                    listed = listed || e == event;
            if (!listed)
                delete event;
        }
    }
}

TEST(Event, AListedEventIsToldNoOtherRegistry)
{
    // Told another, the registry that lists it could no longer take it out:
    // the next insert would link it into a second list.
    CEventRegistry first, second, third;
    CEvent *event = first.CreateEvent();
    // A listed event refuses another registry and also null, and keeps the one it has; naming its
    // present registry again is accepted.
    EXPECT_FALSE(event->SetRegistry(&second));
    EXPECT_FALSE(event->SetRegistry(nullptr));
    EXPECT_EQ(event->GetRegistry(), &first);
    EXPECT_TRUE(event->SetRegistry(&first));
    // AddEvent is the proper way to change registries: it unlinks the event from the first list
    // and then sets the new registry.
    third.AddEvent(event);
    EXPECT_EQ(first.GetFirstEvent(), nullptr);
    EXPECT_EQ(third.GetFirstEvent(), event);
    EXPECT_EQ(event->GetRegistry(), &third);
    // An unlinked event may be told any.
    ASSERT_TRUE(third.UnlinkEvent(event));
    // Sets the registry without listing the event, so the event still belongs to the test, which
    // deletes it.
    EXPECT_TRUE(event->SetRegistry(&second));
    EXPECT_EQ(second.GetFirstEvent(), nullptr);
    delete event;
}

// Many actions leave a registry at once, by each road: the registry drops
// exactly their delayed runs and sequences, wherever these stand among the
// runs of the actions that stay, and keeps the others in their order, each
// sequence still waiting on its step.
TEST(Event, ManyActionsLeavingTogetherDropJustTheirRunsAndKeepTheRestInOrder)
{
    constexpr int32_t ZANIMATION_PAIRS = 300;
    struct SRoad
    {
        const char *Name;
        // Whether the actions stay in the first registry.
        bool Stay;
        // Whether the event is the host's to delete after.
        bool HostDeletes;
        void (*Take)(CEventRegistry &first, CEventRegistry &second, CEvent *leaving);
    };
    const SRoad roads[] = {
        {"its event unlinked", false, true,
         [](CEventRegistry &first, CEventRegistry &, CEvent *leaving) {
             EXPECT_TRUE(first.UnlinkEvent(leaving));
         }},
        {"its event removed", false, false,
         [](CEventRegistry &first, CEventRegistry &, CEvent *leaving) { first.RemoveEvent(leaving); }},
        {"its event added to another registry", false, false,
         [](CEventRegistry &, CEventRegistry &second, CEvent *leaving) { second.AddEvent(leaving); }},
        {"its actions moved together into another registry's event", false, false,
         [](CEventRegistry &, CEventRegistry &second, CEvent *leaving) {
             second.CreateEvent()->MoveAction(leaving->GetFirstAction(), nullptr);
             EXPECT_EQ(leaving->GetFirstAction(), nullptr) << "every action is tied to the first";
         }},
        {"its actions moved together into another event of the registry", true, false,
         [](CEventRegistry &first, CEventRegistry &, CEvent *leaving) {
             first.CreateEvent()->MoveAction(leaving->GetFirstAction(), nullptr);
             EXPECT_EQ(leaving->GetFirstAction(), nullptr) << "every action is tied to the first";
         }},
    };
    // The order of the runs as (event, pair): the leaving event's (0) first,
    // last, or every other one.
    struct SOrder
    {
        const char *Name;
        std::vector<std::pair<int, int32_t>> Runs;
    };
    // With two pairs the orders would be 0a 0b 1a 1b for "leaving first", 1a 1b 0a 0b for "leaving
    // last", and 0a 1a 0b 1b for "interleaved", where 0 is the leaving event. A removal that
    // handles just the head, the tail or neighbouring entries would fail in one of them.
    SOrder orders[] = {{"leaving first", {}}, {"leaving last", {}}, {"interleaved", {}}};
    for (int32_t i = 0; i < ZANIMATION_PAIRS; ++i) {
        orders[0].Runs.emplace_back(0, i);
        orders[1].Runs.emplace_back(1, i);
        orders[2].Runs.emplace_back(0, i);
        orders[2].Runs.emplace_back(1, i);
    }
    for (int32_t i = 0; i < ZANIMATION_PAIRS; ++i) {
        orders[0].Runs.emplace_back(1, i);
        orders[1].Runs.emplace_back(0, i);
    }

    CActionType hide("Hide object", 21), sequence("Sequence actions", ZANIMATION_ACTION_SEQUENCE);
    for (const SRoad &road : roads) {
        for (const SOrder &order : orders) {
            SCOPED_TRACE(std::string(road.Name) + ", " + order.Name);
            CEventRegistry first, second;
            CEvent *events[2] = {first.CreateEvent(), first.CreateEvent()};
            CEvent *leaving = events[0];
            // Each pair is a sequence and its step, which waits on a delayed
            // run; the leaving event's pairs are all tied to its first action.
            std::vector<CAction *> owners[2];
            std::set<const CAction *> staying;
            // Side 0 is the event that leaves and side 1 the one that stays. Each links a new
            // sequence to the one before it through ThenLink and each step to its sequence, so
            // moving the first action pulls along all 600 of its event.
            for (int side = 0; side < 2; ++side) {
                for (int32_t i = 0; i < ZANIMATION_PAIRS; ++i) {
                    CAction *owner = events[side]->AddAction(&sequence);
                    if (!owners[side].empty())
                        owner->ThenLink = owners[side].back()->Id;
                    CAction *step = events[side]->AddAction(&hide);
                    step->SequenceLink = owner->Id;
                    step->Wait = 1;
                    // The delay makes the step start as a delayed run and keeps it waiting, so one
                    // RunAction per pair leaves one sequence entry and one delayed entry.
                    step->SetDelay(1.0e7);
                    owners[side].push_back(owner);
                    if (side == 1)
                        staying.insert({owner, step});
                }
            }
            for (const auto &[side, i] : order.Runs)
                first.RunAction(events[side], owners[side][static_cast<size_t>(i)], 0, true);

            // What the lists keep: the sequences by their action, the delayed
            // runs by theirs, in order.
            const auto stays = [&](const CAction *a) { return road.Stay || staying.count(a) != 0; };
            // Recorded before the road is taken, because afterwards the actions of the leaving
            // event may be deleted. The filter needs only pointers, so it reads nothing from them.
            std::vector<CAction *> wantSequences, wantDelayed;
            for (CListItem *item = first.GetSequences().GetFirst(); item; item = item->GetNext())
                if (CAction *a = static_cast<CSequenceEntry *>(item)->Sequence; stays(a))
                    wantSequences.push_back(a);
            for (CListItem *item = first.GetDelayedActions().GetFirst(); item; item = item->GetNext())
                if (CAction *a = static_cast<CDelayedAction *>(item)->Action; stays(a))
                    wantDelayed.push_back(a);
            // Both sides count when the actions stay in the registry, 600 entries per list;
            // otherwise the 300 of the second event remain.
            const size_t want = (road.Stay ? 2u : 1u) * ZANIMATION_PAIRS;
            ASSERT_EQ(wantSequences.size(), want);
            ASSERT_EQ(wantDelayed.size(), want);

            road.Take(first, second, leaving);
            std::vector<CAction *> sequences, delayed;
            for (CListItem *item = first.GetSequences().GetFirst(); item; item = item->GetNext()) {
                auto *entry = static_cast<CSequenceEntry *>(item);
                sequences.push_back(entry->Sequence);
                // Still waiting on its step, which still tells the entry.
                CAction *step = entry->Waiting;
                ASSERT_NE(step, nullptr);
                EXPECT_EQ(step->SequenceLink, entry->Sequence->Id);
                EXPECT_TRUE(step->SequencePending.Is(entry));
            }
            for (CListItem *item = first.GetDelayedActions().GetFirst(); item; item = item->GetNext())
                delayed.push_back(static_cast<CDelayedAction *>(item)->Action);
            // Compares the sequence of pointers as well as the number, so a list that lost the
            // right entries but changed the order of the rest fails.
            EXPECT_EQ(sequences, wantSequences);
            EXPECT_EQ(delayed, wantDelayed);
            EXPECT_EQ(first.GetSequences().GetCount(), static_cast<int32_t>(want));
            EXPECT_EQ(first.GetDelayedActions().GetCount(), static_cast<int32_t>(want));
            // Runs stay with the registry that made them.
            EXPECT_EQ(second.GetSequences().GetCount(), 0);
            EXPECT_EQ(second.GetDelayedActions().GetCount(), 0);

            // Both registries run a pass after the move, which would touch any entry that still
            // refers to an action that left.
            first.Evaluate();
            second.Evaluate();
            if (road.HostDeletes)
                delete leaving;
        }
    }
}

TEST(Event, UpgradeTimings)
{
    struct SMove
    {
        uint32_t Time;
        uint8_t Flag;
        uint32_t WantTime;
        float WantX;
    };
    // A time of 0 without the flag becomes 33 and the vector stays 3. With the flag the time stays
    // 0 and the vector is divided by 33.3. A time of 10 multiplies the vector to 30, and 40
    // changes nothing.
    const SMove moves[] = {{0, 0, 33, 3.0f}, {0, 1, 0, 3.0f / 33.3f}, {10, 0, 10, 30.0f}, {40, 0, 40, 3.0f}};
    CEventRegistry registry;
    CActionType translation("OLD Translation", 26), rotation("OLD Rotation", 27);
    for (const SMove &m : moves) {
        // A new event for each row, because UpgradeTimings rewrites its actions in place. It lives
        // on the stack and is only told its registry, not listed there, so it cleans up by itself.
        CEvent event(0, 1);
        event.SetRegistry(&registry);
        auto *a = static_cast<CTranslationAction *>(event.AddAction(&translation));
        a->Time = m.Time, a->Flag = m.Flag, a->Vector = CVector3(3, 3, 3);
        auto *r = static_cast<CRotationAction *>(event.AddAction(&rotation));
        r->Time = 0, r->Flag = m.Flag;
        event.UpgradeTimings();
        EXPECT_EQ(a->Time, m.WantTime);
        EXPECT_FLOAT_EQ(a->Vector.x, m.WantX);
        EXPECT_EQ(r->Time, m.Flag ? 0u : 33u);
    }

    // Reports file version 3000, under which the axis ramps are converted as well.
    class COldWorld : public CEventRegistry
    {
      public:
        uint32_t GetFileVersion() const override { return 3000; }
    } old;
    CActionType rotationXyz("Rotation XYZ", 41);
    CEvent *event = old.CreateEvent();
    auto *ramp = static_cast<CAxisRampMotion *>(
        static_cast<CMotionAction *>(event->AddAction(&rotationXyz))->Motion.get());
    const float durations[3] = {0, 20, 500};
    const float amounts[3] = {33.3f, 2, 4};
    for (int16_t i = 0; i < 3; ++i) {
        ramp->GetRamp(i)->SetDuration(durations[i]);
        ramp->GetRamp(i)->SetAmount(amounts[i]);
    }
    // Marks the ramp with duration 0 as endless, so its amount 33.3 is divided by 33.3 and becomes
    // 1. The ramp of 20 goes from 2 to 2 * 20 = 40, and the one of 500 keeps its 4.
    ramp->GetRamp(0)->SetLoopForever(1);
    event->UpgradeTimings();
    EXPECT_FLOAT_EQ(ramp->GetRamp(0)->GetAmount(), 1.0f);
    EXPECT_FLOAT_EQ(ramp->GetRamp(1)->GetAmount(), 40.0f);
    EXPECT_FLOAT_EQ(ramp->GetRamp(2)->GetAmount(), 4.0f);
    // Shorter ramps wait so that all three end together.
    for (int16_t i = 0; i < 3; ++i) {
        // Each ramp reports the longest duration, 500, and the delays come out as 500, 480 and 0.
        EXPECT_EQ(ramp->GetRamp(i)->GetDuration(), 500.0f);
        EXPECT_EQ(ramp->GetRamp(i)->GetDelay(), 500.0f - durations[i]);
    }
}

TEST(Event, ReferencedClips)
{
    CTestWorld world;
    auto *node = static_cast<CMovable *>(world.root.FindByName("A"));
    // A node without a vertex animation has no clips that could be referenced, so the result is
    // empty and lacks even clip 0.
    EXPECT_TRUE(GetReferencedClips(*node, world).empty());
    auto *animation = new CVertexAnimation;
    // Makes 0 to 4 the valid clip indices for the jumps below.
    animation->Clips.resize(5);
    node->AddVertexAnimation(animation);
    CEvent *event = world.CreateEvent();
    auto addJump = [&](const char *name, int32_t clip, uint8_t subtree) {
        auto *jump = static_cast<CAnimationJumpAction *>(event->AddAction(&ZANIMATION_JUMP_TYPE));
        jump->AddParameter(name, ZANIMATION_PARAM_TEXT, true);
        jump->C = clip;
        jump->B = subtree;
    };
    addJump("A", 3, 0);
    // Clip 0 is in the result although no jump names it; the jump adds 3.
    EXPECT_EQ(GetReferencedClips(*node, world), (std::vector<int32_t>{0, 3}));
    // Clip indices outside the clips mark nothing.
    addJump("A", 9, 0);
    addJump("A", -2, 0);
    EXPECT_EQ(GetReferencedClips(*node, world), (std::vector<int32_t>{0, 3}));

    // A movable ancestor's actions count when their subtree flag is set.
    auto *child = new CMovable;
    child->SetName("Child");
    child->AttachTo(node);
    // The root node is no movable: its actions do not reach the child.
    auto *childAnimation = new CVertexAnimation;
    childAnimation->Clips.resize(3);
    child->AddVertexAnimation(childAnimation);
    // The child has clips of its own, but the jumps so far are aimed at its parent without the
    // subtree flag, so none of them counts for it and the result is empty.
    EXPECT_TRUE(GetReferencedClips(*child, world).empty());
    // With the flag set the jump to clip 2 reaches the child, which then gets 0 and 2. Clip 3,
    // asked for without the flag, remains the parent's alone.
    addJump("A", 2, 1);
    EXPECT_EQ(GetReferencedClips(*child, world), (std::vector<int32_t>{0, 2}));
}

TEST(Event, ReferencedFramesNeedAKeyTrack)
{
    CTestWorld world;
    auto *node = static_cast<CMovable *>(world.root.FindByName("B"));
    CEvent *event = world.CreateEvent();
    auto addJump = [&](const char *name, int32_t frame, uint8_t subtree) {
        auto *jump = static_cast<CAnimationJumpAction *>(event->AddAction(&ZANIMATION_JUMP_TYPE));
        jump->AddParameter(name, ZANIMATION_PARAM_TEXT, true);
        jump->C = frame;
        jump->B = subtree;
    };
    addJump("B", 40, 0);
    // The jump to frame 40 exists already, but it does not count until the node has a key track;
    // afterwards it does, without being added again.
    EXPECT_TRUE(CollectReferencedFrames(*node, world).empty());
    node->AddKeyTrack(new CKeyTrack);
    addJump("B", 7, 0);
    addJump("B", -3, 0);
    addJump("B", 40, 1);
    addJump("A", 12, 0);
    // Sorted and without duplicates: frame 40 is named twice and listed once, the negative frame
    // is dropped, and the jump for node A does not count. Frame 0 is included without being named.
    EXPECT_EQ(CollectReferencedFrames(*node, world), (std::vector<int32_t>{0, 7, 40}));
    auto *child = new CMovable;
    child->SetName("Leaf");
    child->AttachTo(node);
    child->AddKeyTrack(new CKeyTrack);
    // Only the parent's actions with the sub-tree flag reach the child.
    EXPECT_EQ(CollectReferencedFrames(*child, world), (std::vector<int32_t>{0, 40}));
}

// A load-completion event's list counts the names of its tag as they load;
// a sound-completion event's names clear to an empty list.
TEST(Event, LoadListAndSoundNamesOfTheirTypes)
{
    CEvent load(ZANIMATION_EVENT_LOADED, 1);
    CLoadList *list = load.GetLoadList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetTag(), ChunkTag("TXTB"));
    list->AddName("intro.txt");
    list->AddName("words.txt");
    EXPECT_FALSE(list->IsComplete());
    // Three notices that must not count: a name that is not on the list, a listed name under
    // another tag, and a null name.
    list->NoteLoaded(ChunkTag("TXTB"), "other.txt");
    list->NoteLoaded(ChunkTag("CIMG"), "intro.txt");
    list->NoteLoaded(ChunkTag("TXTB"), nullptr);
    EXPECT_FALSE(list->IsComplete());
    list->NoteLoaded(ChunkTag("TXTB"), "intro.txt");
    EXPECT_FALSE(list->IsComplete());
    list->NoteLoaded(ChunkTag("TXTB"), "words.txt");
    EXPECT_TRUE(list->IsComplete());
    // Found once complete, it stays so.
    list->NoteLoaded(ChunkTag("TXTB"), "words.txt");
    EXPECT_TRUE(list->IsComplete());
    // Another tag starts an empty list.
    list->SetTag(ChunkTag("CIMG"));
    EXPECT_TRUE(list->GetNames().empty());
    EXPECT_EQ(CEvent(ZANIMATION_EVENT_MANUAL, 1).GetLoadList(), nullptr);

    CEvent done(ZANIMATION_EVENT_SOUND_DONE, 1);
    // Clearing a list that is still empty is allowed. After the later clear the list still exists,
    // and names can be added again.
    done.ClearSoundNames();
    done.AddSoundName("bell");
    done.AddSoundName("gong");
    ASSERT_NE(done.GetSoundNames(), nullptr);
    EXPECT_EQ(done.GetSoundNames()->size(), 2u);
    done.ClearSoundNames();
    ASSERT_NE(done.GetSoundNames(), nullptr);
    EXPECT_TRUE(done.GetSoundNames()->empty());
    done.AddSoundName("bell");
    EXPECT_EQ(*done.GetSoundNames(), std::vector<std::string>{"bell"});
}

namespace {

// Registry R holds events e1 (actions a b c) and e2 (x y); registry S holds
// f. An unlinked action u names no event.
struct CEventListScene
{
    // Creates the six actions through AddAction so that each has an id, then takes u out again.
    // That leaves one action with no event for the insert cases.
    CEventListScene()
    {
        E1 = R.CreateEvent();
        E2 = R.CreateEvent();
        F = S.CreateEvent();
        Names[E1] = "e1";
        Names[E2] = "e2";
        Names[F] = "f";
        for (const char *name : {"a", "b", "c", "x", "y", "u"}) {
            // The letters a, b and c go to the first event; the others, u among them, go to the
            // second.
            CEvent *event = std::string("abc").find(*name) != std::string::npos ? E1 : E2;
            CAction *action = event->AddAction(&ZANIMATION_TRIGGER_TYPE);
            Actions[name] = action;
            Names[action] = name;
        }
        E2->UnlinkAction(Actions.at("u"));
    }
    // Runs before the registries are destroyed. An action in an event is left to that event, so u
    // is deleted here only if the case did not insert it anywhere.
    ~CEventListScene()
    {
        if (!Actions.at("u")->Event)
            delete Actions.at("u");
    }
    // A copy would hold the same pointers and delete u a second time.
    CEventListScene(const CEventListScene &) = delete;
    CEventListScene &operator=(const CEventListScene &) = delete;

    CAction *A(const std::string &name) { return Actions.at(name); }

    // Each registry's events, each with its actions, checked against the
    // last action each event remembers.
    std::string Lists() const
    {
        std::string text;
        for (const CEventRegistry *registry : {&R, &S}) {
            text += "[";
            for (CEvent *event = registry->GetFirstEvent(); event; event = event->GetNext()) {
                text += " " + Names.at(event) + ":";
                const CAction *last = nullptr;
                int walked = 0;
                // The limit of 8 lies above the six actions of the scene, so a list that was
                // linked into a circle ends the walk with a wrong text instead of hanging the
                // test.
                for (CAction *a = event->GetFirstAction(); a && walked < 8; a = a->GetNext(), ++walked) {
                    text += Names.at(a);
                    EXPECT_EQ(a->Event.Get(), event);
                    last = a;
                }
                // The remembered last action must match the one the walk reached. An insert that
                // forgot to update it would still print the right text and fail only on the next
                // append.
                EXPECT_EQ(event->GetLastAction(), last);
            }
            text += " ]";
        }
        return text;
    }

    CEventRegistry R, S;
    CEvent *E1, *E2, *F;
    std::map<std::string, CAction *> Actions;
    // Keyed by plain address so that events and actions can share one map.
    std::map<const void *, std::string> Names;
};

struct CEventListCase
{
    const char *Name;
    std::function<bool(CEventListScene &)> Insert;
    // What the insert must return; when it is false, the lists have to be unchanged as well.
    bool Taken;
    const char *Lists;
};

// GoogleTest calls this to show a parameter in its messages; without it, it would print the bytes
// of the struct.
void PrintTo(const CEventListCase &row, std::ostream *out)
{
    *out << row.Name;
}

constexpr const char *EVENTS_UNCHANGED = "[ e1:abc e2:xy ][ f: ]";

// An insert first unlinks the action from where it stands. Appending a to its own event turns abc
// into bca, appending the last action changes nothing, and inserting one after itself is accepted
// without effect. A predecessor from another event is refused, and then the action must stay
// exactly where it was, linked or not.
const CEventListCase EVENT_LIST_CASES[] = {
    {"ActionOfAnotherEventAppended", [](CEventListScene &s) { return s.E1->AppendAction(s.A("x")); }, true,
     "[ e1:abcx e2:y ][ f: ]"},
    {"LastActionAppendedAgain", [](CEventListScene &s) { return s.E1->AppendAction(s.A("c")); }, true,
     EVENTS_UNCHANGED},
    {"FirstActionAppendedAgain", [](CEventListScene &s) { return s.E1->AppendAction(s.A("a")); }, true,
     "[ e1:bca e2:xy ][ f: ]"},
    {"UnlinkedActionAppendedTwice",
     [](CEventListScene &s) { return s.E1->AppendAction(s.A("u")) && s.E1->AppendAction(s.A("u")); }, true,
     "[ e1:abcu e2:xy ][ f: ]"},
    {"ActionOfAnotherWorldInsertedAtTheHead",
     [](CEventListScene &s) { return s.F->InsertActionAfter(s.A("b"), nullptr); }, true,
     "[ e1:ac e2:xy ][ f:b ]"},
    {"ActionInsertedAfterItself",
     [](CEventListScene &s) { return s.E1->InsertActionAfter(s.A("b"), s.A("b")); }, true, EVENTS_UNCHANGED},
    {"ActionInsertedAfterAnActionOfAnotherEvent",
     [](CEventListScene &s) { return s.E1->InsertActionAfter(s.A("u"), s.A("y")); }, false, EVENTS_UNCHANGED},
    {"ActionMovedAfterAnActionOfAnotherEvent",
     [](CEventListScene &s) { return s.E1->MoveAction(s.A("x"), s.A("y")); }, false, EVENTS_UNCHANGED},
    {"ActionMovedWithinItsEvent", [](CEventListScene &s) { return s.E1->MoveAction(s.A("a"), s.A("c")); },
     true, "[ e1:bca e2:xy ][ f: ]"},
    {"NoActionAppended", [](CEventListScene &s) { return s.E1->AppendAction(nullptr); }, false,
     EVENTS_UNCHANGED},
    {"EventAddedAgainGoesLast",
     [](CEventListScene &s) {
         // The first call moves the event behind e2 and the second finds it already last. It must
         // be listed once after both, not twice.
         s.R.AddEvent(s.E1);
         s.R.AddEvent(s.E1);
         return true;
     },
     true, "[ e2:xy e1:abc ][ f: ]"},
    {"EventOfAnotherWorldAdded",
     [](CEventListScene &s) {
         // The event moves with its actions: the first registry keeps e2, and abc appears under
         // the second.
         s.S.AddEvent(s.E1);
         return true;
     },
     true, "[ e2:xy ][ f: e1:abc ]"},
};

class EventListInserts : public ::testing::TestWithParam<CEventListCase>
{
};

TEST_P(EventListInserts, LinkEachActionAndEventOnce)
{
    const CEventListCase &row = GetParam();
    CEventListScene scene;
    // Confirms the starting lists first, so a faulty scene is not mistaken for a faulty insert.
    ASSERT_EQ(scene.Lists(), EVENTS_UNCHANGED);
    EXPECT_EQ(row.Insert(scene), row.Taken);
    EXPECT_EQ(scene.Lists(), row.Lists);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventListInserts, ::testing::ValuesIn(EVENT_LIST_CASES),
                         [](const ::testing::TestParamInfo<CEventListCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a new row needs a name without spaces, and no other row
                             // may use the same one.
                             return std::string(info.param.Name);
                         });

} // namespace
