/*
 * Holds the one options record and the active document window pointer behind accessor functions.
 */
#include "smshell.h"

namespace {

SMDocumentWindow *activeDocumentWindow = nullptr;

} // namespace

SMAppOptions &SMGetAppOptions()
{
    static SMAppOptions options;
    return options;
}

SMString SMAppOptions::GetVersionString() const
{
    // The default 0x01000025 gives "1.0.37": the top byte is 1, the next 0, and 0x25 is 37.
    SMString text(static_cast<int>(Version >> 24));
    text += ".";
    text += SMString(static_cast<int>((Version >> 16) & 0xFF));
    text += ".";
    text += SMString(static_cast<int>(Version & 0xFFFF));
    return text;
}

SMDocumentWindow *SMGetActiveDocumentWindow()
{
    return activeDocumentWindow;
}

void SMSetActiveDocumentWindow(SMDocumentWindow *window)
{
    activeDocumentWindow = window;
}
