#pragma once
// The engine's process-wide state as a test finds it, and the options that
// the bytes of an export depend on. Tests of one program run in one process
// in any order: each leaves the process as it found it, and a test that pins
// bytes sets what they depend on instead of taking what an earlier test left.

#include "smprocessstate.h"
#include "smprogress.h"
#include "smshell.h"

// Saves, when made, what of the process a test of the engine may change, and
// puts it back when it goes, whichever road the test left by: the user's
// options (SMGetAppOptions), the environment, the active document window
// and the progress callback. The head data (SMGetGeometry) is cleared again
// when it was not loaded. The speech clock, random generator and random
// sequence cannot be read back: they return to the program's own, as a
// process that has just started has them. A fixture holds one as its first
// member, so that it goes after everything the test made.
class SMSavedEngineState
{
  public:
    SMSavedEngineState();
    ~SMSavedEngineState();
    SMSavedEngineState(const SMSavedEngineState &) = delete;
    SMSavedEngineState &operator=(const SMSavedEngineState &) = delete;

  private:
    SMAppOptions FOptions;
    SMSavedEnvironment FEnvironment;
    SMDocumentWindow *FActiveWindow;
    SMProgressCallback FProgressCallback;
    bool FGeometryLoaded;
};

// Sets the options that the bytes of an export depend on (the texture's
// JPEG quality, the export's texture size and subdivision level, the project
// information a new document copies) to those of a program that has just
// started, as does every other option: a test that pins the bytes of an
// export calls it first, so that they are the same whatever ran before it.
void SMSetPinnedExportOptions();
