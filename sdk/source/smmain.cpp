/*
 * Checks the SDK version and fills the image, scene and sound registries with the built-in file
 * handlers. SMInitialiseLibrary is the guarded way in: a wrong version ends the process, and only
 * the first call goes on to SMRegisterFileHandlers, which runs the three group functions. Those
 * functions have no guard of their own, so calling one directly offers its handlers to the
 * registry again.
 */
#include "smmain.h"

#include "sm3dshandler.h"
#include "smbitmap.h"
#include "smbmphandler.h"
#include "smcobhandler.h"
#include "smformathandler.h"
#include "smjpghandler.h"
#include "smpsdhandler.h"
#include "smreport.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smtgahandler.h"
#include "smtifhandler.h"
#include "smwavhandler.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::atomic<bool> Started{false};

[[noreturn]] void StopOnFailedCheck(const char *expression, const char *file, int line)
{
    // The report has to come first, because abort ends the process without running destructors or
    // exit handlers.
    SMReportError("Assertion failed",
                  std::string(expression) + ", file " + file + ", line " + std::to_string(line));
    std::abort();
}

// A handler that cannot be allocated, or that the registry refuses, is
// skipped.
template <class Handler> void Register(SMFormatHandler &registry)
{
    Handler *handler = new (std::nothrow) Handler();
    // An accepted handler now belongs to the registry; only a refused one is still ours to delete.
    if (handler && !registry.RegisterHandler(handler))
        delete handler;
}

} // namespace

bool SMInitialiseLibrary(int32_t version)
{
    // This check does not depend on NDEBUG as assert does, so release builds stop here too.
    if (version != SMVERSION_LIBRARY)
        StopOnFailedCheck("version == SMVERSION_LIBRARY", __FILE__, __LINE__);
    // The exchange returns the old value, so when several threads call at once exactly one sees
    // false and registers.
    if (!Started.exchange(true))
        SMRegisterFileHandlers();
    return true;
}

// True does not prove that every handler was registered, since Register skips failures silently.
bool SMRegisterFileHandlers()
{
    SMRegisterImageHandlers();
    SMRegisterSceneHandlers();
    SMRegisterSoundHandlers();
    return true;
}

bool SMRegisterImageHandlers()
{
    Register<SMJPGHandler>(SMBitmap::GetFileHandlers());
    Register<SMBMPHandler>(SMBitmap::GetFileHandlers());
    Register<SMDIBHandler>(SMBitmap::GetFileHandlers());
    Register<SMPSDHandler>(SMBitmap::GetFileHandlers());
    Register<SMTGAHandler>(SMBitmap::GetFileHandlers());
    Register<SMTIFHandler>(SMBitmap::GetFileHandlers());
    return true;
}

bool SMRegisterSceneHandlers()
{
    Register<SM3DSHandler>(SMScene::GetFileHandlers());
    Register<SMSOLHandler>(SMScene::GetFileHandlers());
    Register<SMCOBHandler>(SMScene::GetFileHandlers());
    return true;
}

bool SMRegisterSoundHandlers()
{
    Register<SMWAVHandler>(SMSound::GetFileHandlers());
    return true;
}
