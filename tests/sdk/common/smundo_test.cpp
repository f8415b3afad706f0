/*
 * Exercises the undo history and the document that owns one, with records that write to a journal
 * when they are applied or deleted. Each test adds records, steps back and forth, then compares
 * the journal and the two stacks with what it expects. The journal must outlive the history,
 * because records still write to it from their destructors, so the tests declare it first. The
 * document tests show that its modified state follows the undo stack.
 */
#include "smdocument.h"
#include "smundo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Journal
{
    std::vector<std::string> Applied;
    std::vector<std::string> Deleted;
};

class Change : public SMUndo
{
  public:
    Change(Journal &journal, const char *name) : FJournal(journal), FName(name)
    {
        SetDescription(SMString(name));
    }
    ~Change() override { FJournal.Deleted.push_back(FName); }
    // An undo of B logs "-B" and a redo logs "+B", so one list shows both the order and the
    // direction.
    void Apply(bool redo) override { FJournal.Applied.push_back((redo ? "+" : "-") + FName); }
    Journal &FJournal;
    std::string FName;
};

std::string Undo(const SMUndoHistory &history)
{
    return history.GetUndoDescription().c_str();
}

std::string Redo(const SMUndoHistory &history)
{
    return history.GetRedoDescription().c_str();
}

} // namespace

TEST(Undo, RecordsMoveBetweenTheStacks)
{
    Journal journal;
    SMUndoHistory history;
    history.Add(new Change(journal, "A"));
    history.Add(new Change(journal, "B"));
    history.Undo();
    EXPECT_EQ(journal.Applied, (std::vector<std::string>{"-B"}));
    EXPECT_EQ(Undo(history), "A");
    EXPECT_EQ(Redo(history), "B");
    history.Redo();
    EXPECT_EQ(journal.Applied, (std::vector<std::string>{"-B", "+B"}));
    EXPECT_EQ(Undo(history), "B");
    EXPECT_FALSE(history.CanRedo());

    // B goes back to the redo stack, and adding C then deletes it, since a new change drops what
    // could be redone.
    history.Undo();
    history.Add(new Change(journal, "C"));
    EXPECT_EQ(journal.Deleted, (std::vector<std::string>{"B"}));
    ASSERT_EQ(history.GetUndoCount(), 2);
    EXPECT_EQ(history.GetUndo(0)->GetDescription(), SMString("A"));
    EXPECT_EQ(history.GetUndo(1)->GetDescription(), SMString("C"));
    EXPECT_EQ(history.GetUndo(2), nullptr);

    history.Undo();
    EXPECT_EQ(history.GetRedoCount(), 1);
    // The redo stack by index, the oldest first.
    history.Undo();
    ASSERT_EQ(history.GetRedoCount(), 2);
    EXPECT_EQ(history.GetRedo(0)->GetDescription(), SMString("C"));
    EXPECT_EQ(history.GetRedo(1)->GetDescription(), SMString("A"));
    EXPECT_EQ(history.GetRedo(2), nullptr);
    EXPECT_EQ(history.GetRedo(-1), nullptr);
    history.Redo();
    // The redo above took A back and left C waiting. Adding null stores no record but still
    // empties the redo stack, so C is deleted and A stays.
    history.Add(nullptr);
    EXPECT_EQ(history.GetUndoCount(), 1);
    EXPECT_EQ(history.GetRedoCount(), 0);
    EXPECT_EQ(journal.Deleted, (std::vector<std::string>{"B", "C"}));
}

TEST(Undo, EmptyStacksDoNothing)
{
    SMUndoHistory history;
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    history.Undo();
    history.Redo();
    EXPECT_TRUE(history.GetUndoDescription() == SMString());
    EXPECT_TRUE(history.GetRedoDescription() == SMString());
    SMUndo plain;
    plain.Redo();
    plain.Undo();
    EXPECT_TRUE(plain.GetDescription() == SMString());
}

TEST(Undo, ClearingDeletesOldestFirstUndoStackFirst)
{
    Journal journal;
    {
        SMUndoHistory history;
        for (const char *name : {"A", "B", "C", "D"})
            history.Add(new Change(journal, name));
        // The two undos push D and then C, leaving A and B on the undo stack. Hence the order A,
        // B, D, C.
        history.Undo();
        history.Undo();
    }
    EXPECT_EQ(journal.Deleted, (std::vector<std::string>{"A", "B", "D", "C"}));
}

TEST(Document, ModifiedWhileSomethingCanBeUndone)
{
    Journal journal;
    SMDocument document;
    EXPECT_FALSE(document.IsModified());
    EXPECT_FALSE(document.IsReadOnly());
    EXPECT_TRUE(document.GetTitle() == SMString());
    document.SetTitle(SMString("x"));
    EXPECT_TRUE(document.GetTitle() == SMString());
    document.GetUndoHistory()->Add(new Change(journal, "A"));
    EXPECT_TRUE(document.IsModified());
    // A now waits on the redo stack, which does not count as a modification.
    document.GetUndoHistory()->Undo();
    EXPECT_FALSE(document.IsModified());
    EXPECT_TRUE(document.GetUndoHistory()->CanRedo());
    document.GetUndoHistory()->Redo();
    EXPECT_TRUE(document.IsModified());
    document.GetUndoHistory()->Clear();
    EXPECT_FALSE(document.IsModified());
}
