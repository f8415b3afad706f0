/*
 * Copies the engine's globals in the constructor and writes them back in the destructor, so the
 * object's lifetime brackets what a test changes.
 */
#include "smenginestate.h"

#include "smgeometry.h"
#include "smspeechplayer.h"

SMSavedEngineState::SMSavedEngineState()
    : FOptions(SMGetAppOptions()), FActiveWindow(SMGetActiveDocumentWindow()),
      FProgressCallback(SMGlobalProgress.FCallback), FGeometryLoaded(SMGetGeometry().IsLoaded())
{
}

SMSavedEngineState::~SMSavedEngineState()
{
    SMGetAppOptions() = FOptions;
    SMSetActiveDocumentWindow(FActiveWindow);
    SMGlobalProgress.SetCallback(FProgressCallback);
    // Just a flag was kept, so head data loaded beforehand stays as it is now.
    if (!FGeometryLoaded)
        SMGetGeometry().Clear();
    SMSpeechGenerator::SetClock(nullptr);
    SMSpeechGenerator::SetRandom(nullptr);
    SMSpeechGenerator::ResetState();
}

void SMSetPinnedExportOptions()
{
    SMGetAppOptions() = SMAppOptions();
}
