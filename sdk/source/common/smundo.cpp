/*
 * Moves owned records between two stacks: Add pushes onto the undo stack and empties the redo
 * stack, while Undo and Redo run the newest record and carry it over to the other stack. The lists
 * hold plain pointers, so ownership lies in what this code deletes: clearing a stack or failing to
 * push a record destroys it.
 */
#include "smundo.h"

namespace {

// For an empty stack FCount - 1 is -1, which gives null here, so callers test the result instead
// of the count.
SMUndo *At(const SMList &list, int32_t index)
{
    if (index < 0 || index >= list.FCount)
        return nullptr;
    return static_cast<SMUndo *>(list.FItems[index]);
}

void DeleteAll(SMList &list)
{
    for (int32_t i = 0; i < list.FCount; ++i)
        delete static_cast<SMUndo *>(list.FItems[i]);
    list.Clear();
}

} // namespace

SMUndo::SMUndo() = default;

SMUndo::~SMUndo() = default;

void SMUndo::SetDescription(const SMString &description)
{
    FDescription = description;
}

void SMUndo::Apply(bool) {}

void SMUndo::Redo()
{
    Apply(true);
}

void SMUndo::Undo()
{
    Apply(false);
}

SMUndoHistory::SMUndoHistory() = default;

SMUndoHistory::~SMUndoHistory()
{
    Clear();
}

void SMUndoHistory::Add(SMUndo *record)
{
    if (record != nullptr) {
        int32_t count = FUndo.FCount;
        FUndo.Add(record);
        // The history owns the record even when it could not be kept.
        if (FUndo.FCount == count)
            delete record;
    }
    ClearRedo();
}

void SMUndoHistory::Undo()
{
    SMUndo *record = At(FUndo, FUndo.FCount - 1);
    if (record == nullptr)
        return;
    record->Undo();
    FUndo.Delete(FUndo.FCount - 1);
    FRedo.Add(record);
    // A push that failed leaves another record, or none, on top; this one is then on neither stack
    // and must be deleted here.
    if (FRedo.FCount == 0 || FRedo.FItems[FRedo.FCount - 1] != record)
        delete record;
}

void SMUndoHistory::Redo()
{
    SMUndo *record = At(FRedo, FRedo.FCount - 1);
    if (record == nullptr)
        return;
    record->Redo();
    FRedo.Delete(FRedo.FCount - 1);
    FUndo.Add(record);
    if (FUndo.FCount == 0 || FUndo.FItems[FUndo.FCount - 1] != record)
        delete record;
}

SMString SMUndoHistory::GetUndoDescription() const
{
    SMUndo *record = At(FUndo, FUndo.FCount - 1);
    return record != nullptr ? record->GetDescription() : SMString();
}

SMString SMUndoHistory::GetRedoDescription() const
{
    SMUndo *record = At(FRedo, FRedo.FCount - 1);
    return record != nullptr ? record->GetDescription() : SMString();
}

SMUndo *SMUndoHistory::GetUndo(int32_t index) const
{
    return At(FUndo, index);
}

SMUndo *SMUndoHistory::GetRedo(int32_t index) const
{
    return At(FRedo, index);
}

void SMUndoHistory::ClearUndo()
{
    DeleteAll(FUndo);
}

void SMUndoHistory::ClearRedo()
{
    DeleteAll(FRedo);
}

void SMUndoHistory::Clear()
{
    ClearUndo();
    ClearRedo();
}
