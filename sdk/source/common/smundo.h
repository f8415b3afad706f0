#pragma once
// Undoable changes. A record applies itself forwards or backwards and
// carries a description for menus; the history keeps two stacks of them
// and owns every record on either.

#include "smlist.h"
#include "smstring.h"

#include <cstdint>

class SMUndo
{
  public:
    SMUndo();
    SMUndo(const SMUndo &) = delete;
    SMUndo &operator=(const SMUndo &) = delete;
    virtual ~SMUndo();

    SMString GetDescription() const { return FDescription; }
    virtual void SetDescription(const SMString &description);
    // Performs the change forwards (true) or backwards (false).
    virtual void Apply(bool redo);
    virtual void Redo();
    virtual void Undo();

    SMString FDescription;
};

class SMUndoHistory
{
  public:
    SMUndoHistory();
    SMUndoHistory(const SMUndoHistory &) = delete;
    SMUndoHistory &operator=(const SMUndoHistory &) = delete;
    virtual ~SMUndoHistory();

    // Pushes a record (null pushes nothing) and clears the redo stack.
    void Add(SMUndo *record);
    bool CanUndo() const { return FUndo.FCount > 0; }
    bool CanRedo() const { return FRedo.FCount > 0; }
    // The record is applied before it moves to the other stack.
    void Undo();
    void Redo();
    // Of the newest record, empty when the stack is.
    SMString GetUndoDescription() const;
    SMString GetRedoDescription() const;
    // Index 0 is the oldest record.
    int32_t GetUndoCount() const { return FUndo.FCount; }
    SMUndo *GetUndo(int32_t index) const;
    int32_t GetRedoCount() const { return FRedo.FCount; }
    SMUndo *GetRedo(int32_t index) const;
    void ClearUndo();
    void ClearRedo();
    void Clear();

    SMList FUndo;
    SMList FRedo;
};
