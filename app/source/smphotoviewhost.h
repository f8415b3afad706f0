#pragma once
// What a photo editor view needs of the document window that owns it and
// of the main window beyond SMDocumentWindow. The shell implements it with
// its own document window.

#include "smshell.h"
#include "smstring.h"

class SMPhotoViewHost : public SMDocumentWindow
{
  public:
    // Makes the pane (0 front, 1 side, 2 preview) the active one.
    virtual void SetActiveView(int view) = 0;
    // The main window refreshes its menus and toolbars (Undo and Redo
    // among them).
    virtual void UpdateUI() = 0;
    // Shows the photo views' context menu at a screen position.
    virtual void ShowViewPopup(int screenX, int screenY) = 0;
    // True while the main window is being moved or sized.
    virtual bool IsSizing() const = 0;
    // The one-line hint the status bar shows; empty clears it.
    virtual void SetHint(const SMString &text) = 0;
};
