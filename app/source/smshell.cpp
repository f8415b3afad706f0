#include "smshell.h"

namespace {

SMDocumentWindow *activeDocumentWindow = nullptr;

} // namespace

SMAppOptions &SMGetAppOptions()
{
    static SMAppOptions options;
    return options;
}

SMDocumentWindow *SMGetActiveDocumentWindow()
{
    return activeDocumentWindow;
}

void SMSetActiveDocumentWindow(SMDocumentWindow *window)
{
    activeDocumentWindow = window;
}
