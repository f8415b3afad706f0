/*
 * Checks the event queue, the stopwatch and the key tables that feed the queue. Time comes from a
 * replaceable tick source, so the stopwatch tests set the clock by hand and need no waiting. For
 * keys, text and a virtual key are translated to a table entry, whose pressed state decides
 * whether a press or release is posted. The tests then take the entries from the queue and check
 * their order and kind.
 */
#include "eventqueue.h"
#include "keytable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A tick count the test sets; installed for the test's lifetime.
class CFakeTicks : public CTickSource
{
  public:
    // SetTickSource returns the source it replaces, which the destructor puts back so that later
    // tests do not read a destroyed clock.
    CFakeTicks() : FOld(SetTickSource(this)) {}
    ~CFakeTicks() override { SetTickSource(FOld); }
    uint32_t Now() override { return Tick; }
    uint32_t Tick = 0;

  private:
    CTickSource *FOld;
};

} // namespace

TEST(EventQueue, PostTakeAllContainsAndClear)
{
    CEventQueue queue;
    int a = 0, b = 0;
    // A null object is ignored and adds no entry.
    queue.Post(nullptr);
    EXPECT_EQ(queue.GetFirstEntry(), nullptr);
    queue.Post(&a);
    queue.PostRelease(&b);
    EXPECT_EQ(queue.Contains(&b), &b);
    EXPECT_EQ(queue.Contains(&queue), nullptr);
    CEventQueueEntry *first = queue.GetFirstEntry();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Object, &a);
    EXPECT_EQ(first->Kind, ZMODEL_QUEUE_PRESS);
    EXPECT_EQ(queue.GetNextEntry(first)->Kind, ZMODEL_QUEUE_RELEASE);

    CItemList taken;
    // Moves the entries to the list in one step, so the queue is empty at once and can take new
    // posts while the list is worked through.
    queue.TakeAll(taken);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(taken.GetCount(), 2);
    queue.Post(&a);
    queue.Clear();
    EXPECT_EQ(queue.GetFirstEntry(), nullptr);
}

TEST(Stopwatch, FiresOnceAtItsInterval)
{
    CFakeTicks ticks;
    ticks.Tick = 1000;
    CStopwatch watch;
    // A watch that was not started does not fire.
    EXPECT_FALSE(watch.HasElapsed(nullptr));
    watch.SetInterval(250);
    watch.Start();
    ticks.Tick = 1249;
    double elapsed = 0;
    EXPECT_FALSE(watch.HasElapsed(&elapsed));
    EXPECT_EQ(elapsed, 249.0);
    EXPECT_TRUE(watch.IsRunning());
    ticks.Tick = 1250;
    // The interval counts as reached when the elapsed time equals it: 1250 - 1000 = 250. Firing
    // also stops the watch, so the next call returns false and Elapsed falls back to 0.
    EXPECT_TRUE(watch.HasElapsed(&elapsed));
    EXPECT_EQ(elapsed, 250.0);
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_FALSE(watch.HasElapsed(nullptr));
    EXPECT_EQ(watch.Elapsed(), 0.0);
    EXPECT_EQ(watch.GetResolution(), 1.0);

    CStopwatch zero;
    zero.Start();
    ticks.Tick += 100000;
    // Without an interval the watch does not fire, however long it runs. A negative interval is
    // different: 0 elapsed ticks already exceed -1, so it fires at once.
    EXPECT_FALSE(zero.HasElapsed(nullptr));
    CStopwatch negative;
    negative.SetInterval(-1);
    negative.Start();
    EXPECT_TRUE(negative.HasElapsed(nullptr));
}

TEST(Stopwatch, ElapsedSurvivesTheCountersWrap)
{
    CFakeTicks ticks;
    ticks.Tick = 0xFFFFFFF0u;
    CStopwatch watch;
    watch.Start();
    ticks.Tick = 0x10;
    // Unsigned subtraction wraps as the counter does: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ticks.
    EXPECT_EQ(watch.Elapsed(), 32.0);
    double out = -1;
    watch.Stop(&out);
    EXPECT_EQ(out, 32.0);
    EXPECT_FALSE(watch.IsRunning());
}

TEST(KeyTable, EntriesAndLookups)
{
    CKeyTable table;
    EXPECT_EQ(table.GetCount(), 91);
    EXPECT_EQ(table.GetFirstEntry()->GetName(), "BackSpace");
    EXPECT_EQ(table.FindByCode(24)->GetName(), "Delete");
    EXPECT_EQ(table.FindByCode(127), nullptr);
    EXPECT_EQ(table.FindByCode(273)->GetName(), "F12");
    EXPECT_EQ(table.FindByName("a")->GetCode(), 97u);
    EXPECT_EQ(table.FindByName("Page Up")->GetCode(), 257u);
    // Names are matched with their case, so "Page Up" is found and this spelling is not.
    EXPECT_EQ(table.FindByName("page up"), nullptr);
    // After "Arrow Left": digits, capitals, small letters, then the signs.
    CKeyEntry *entry = table.FindByName("Arrow Left")->GetNextEntry();
    EXPECT_EQ(entry->GetName(), "0");
    EXPECT_EQ(table.FindByName("z")->GetNextEntry()->GetName(), "*");
    EXPECT_EQ(table.FindByName(".")->GetNextEntry()->GetName(), "F1");
    EXPECT_EQ(table.FindByCode(65)->FormatCode(), "A");
    // Code 65 is shown as its character, but 256 does not fit in one and is written as digits.
    EXPECT_EQ(table.FindByCode(256)->FormatCode(), "256");
    EXPECT_EQ(CKeyEntry(7, "bell").FormatCode(), std::string(1, '\7'));
    // The plain table translates no input; the window table below does.
    EXPECT_EQ(table.Translate({"A", 65}), nullptr);
    table.FindByCode(65)->Pressed = 1;
    table.ReleaseAll();
    EXPECT_EQ(table.FindByCode(65)->Pressed, 0);
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
}

TEST(KeyTable, WindowTableTranslatesCharactersThenVirtualKeys)
{
    struct SCase
    {
        const char *Text;
        uint32_t VirtualKey;
        // A negative code means that no entry is expected.
        int32_t Code;
    };
    // Text decides first: virtual key 56 gives 42 with "*" but 56 with "8". A single character
    // without an entry, such as ",", gives none even though a virtual key is present. With empty
    // text the virtual key decides, and 112 to 123 become 262 to 273, an offset of 150. Text of
    // two characters is refused.
    const SCase cases[] = {
        {"*", 56, 42},    {"8", 56, 56},  {"a", 65, 97},  {"A", 65, 65},  {"+", 187, 43}, {",", 188, -1},
        {":", 186, -1},   {"[", 219, -1}, {"", 37, 261},  {"", 38, 258},  {"", 39, 260},  {"", 40, 259},
        {"", 33, 257},    {"", 34, 256},  {"", 46, 24},   {"\b", 8, 8},   {"\t", 9, 9},   {"\r", 13, 13},
        {"\x1b", 27, 27}, {" ", 32, 32},  {"", 112, 262}, {"", 123, 273}, {"", 124, -1},  {"ab", 65, -1},
    };
    CWindowKeyTable table;
    for (const SCase &c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " " + std::to_string(c.VirtualKey));
        CKeyEntry *entry = table.Translate({c.Text, c.VirtualKey});
        if (c.Code < 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->GetCode(), static_cast<uint32_t>(c.Code));
        }
    }
}

TEST(KeyTable, KeysDownAndUpArePostedOnce)
{
    CWindowKeyTable table;
    CEventQueue queue;
    EXPECT_NE(table.KeyDown({"a", 65}, false, queue), nullptr);
    // The key is still marked as pressed, so a second press posts nothing until it is released.
    EXPECT_EQ(table.KeyDown({"a", 65}, false, queue), nullptr);
    EXPECT_EQ(table.KeyDown({"b", 66}, true, queue), nullptr);
    EXPECT_EQ(table.KeyDown({"", ZMODEL_VK_SHIFT}, false, queue), nullptr);
    // The press of "b" was refused because its second argument was true, so the key was not marked
    // as down and its release is not posted either.
    EXPECT_EQ(table.KeyUp({"b", 66}, queue), nullptr);
    EXPECT_NE(table.KeyUp({"a", 65}, queue), nullptr);
    CItemList taken;
    queue.TakeAll(taken);
    ASSERT_EQ(taken.GetCount(), 2);
    auto *first = static_cast<CEventQueueEntry *>(taken.GetFirst());
    // The queue holds the table's own entry as its object, which is why this cast is valid; the
    // table must outlive the queued events.
    EXPECT_EQ(static_cast<CKeyEntry *>(first->Object)->GetCode(), 97u);
    EXPECT_EQ(first->Kind, ZMODEL_QUEUE_PRESS);
    EXPECT_EQ(first->GetNextEntry()->Kind, ZMODEL_QUEUE_RELEASE);
}
