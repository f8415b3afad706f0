#pragma once
// The base of the program's document model. It owns one undo history, and
// the history alone decides whether the document counts as modified: it is
// modified exactly while something can be undone.

#include "smstring.h"
#include "smundo.h"

class SMDocument
{
  public:
    SMDocument();
    SMDocument(const SMDocument &) = delete;
    SMDocument &operator=(const SMDocument &) = delete;
    virtual ~SMDocument();

    virtual bool IsReadOnly();
    virtual SMString GetTitle();
    virtual void SetTitle(const SMString &title);

    SMUndoHistory *GetUndoHistory() { return &FUndoHistory; }
    bool IsModified() const { return FUndoHistory.CanUndo(); }

    SMUndoHistory FUndoHistory;
};
