/*
 * Connects export plug-in libraries to the scene-file registry. SMLoadExportPlugIns finds a
 * library's two entry points, asks for one record per format and passes each to
 * SMRegisterExportPlugIn, which wraps it in a handler. When a scene is saved through that handler,
 * it is first written to a memory block, which then goes to the plug-in's function. The function
 * pointer leads into the library, so the library must stay loaded as long as one of its handlers
 * is registered.
 */
#include "smplugin.h"

#include "smformathandler.h"
#include "smmemorystream.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <cstring>
#include <new>

SMExportPlugInHandler::SMExportPlugInHandler(SMLibraryHandle module, const SMExportPlugInInfo &info)
    : FModule(module), FInfo(info)
{
    // The texts come from another library: never trust them to be terminated.
    FInfo.FExtension[SMEXPORTPLUGIN_TEXTSIZE - 1] = 0;
    FInfo.FDescription[SMEXPORTPLUGIN_TEXTSIZE - 1] = 0;
}

int32_t SMExportPlugInHandler::GetExtensionCount()
{
    return 1;
}

// The index is ignored because a record carries exactly one extension.
const char *SMExportPlugInHandler::GetExtension(int32_t)
{
    return FInfo.FExtension;
}

const char *SMExportPlugInHandler::GetDescription()
{
    return FInfo.FDescription;
}

uint32_t SMExportPlugInHandler::GetCapabilities()
{
    return SMCAP_SAVE;
}

int SMExportPlugInHandler::SaveToFile(const char *fileName, void *object)
{
    if (!FInfo.FExport)
        return SM_ERROR_INTERNAL;
    SMMemoryStream block;
    SMSOLHandler writer;
    // The cast is unchecked: object must point to an SMScene.
    int result = writer.SaveToStreamVersion(&block, static_cast<SMScene *>(object), 3);
    if (result != SM_OK)
        return result;
    return FInfo.FExport(fileName, block.GetData(), static_cast<uint32_t>(block.GetSize()));
}

bool SMRegisterExportPlugIn(SMLibraryHandle module, const SMExportPlugInInfo *info)
{
    // Another kind of record, or one without an export function, offers
    // nothing this program can use.
    if (!info || info->FType != SMEXPORTPLUGIN_SCENE || !info->FExport)
        return false;
    // The handler copies the record, so the caller may reuse or discard its own afterwards.
    SMExportPlugInHandler *handler = new (std::nothrow) SMExportPlugInHandler(module, *info);
    if (!handler)
        return false;
    if (!SMScene::GetFileHandlers().RegisterHandler(handler)) {
        delete handler;
        return false;
    }
    return true;
}

int32_t SMLoadExportPlugIns(const char *libraryPath)
{
    if (!libraryPath)
        return 0;
    SMLibraryHandle library = SMLoadLibrary(libraryPath);
    if (!library)
        return 0;
    auto getCount = reinterpret_cast<SMGetExportPlugInCountFunction>(
        SMGetLibrarySymbol(library, SMEXPORTPLUGIN_COUNTNAME));
    auto getPlugIn =
        reinterpret_cast<SMGetExportPlugInFunction>(SMGetLibrarySymbol(library, SMEXPORTPLUGIN_GETNAME));
    // Both entry points are required. No handler refers to the library yet, so it can be freed
    // here.
    if (!getCount || !getPlugIn) {
        SMFreeLibrary(library);
        return 0;
    }
    int32_t count = getCount();
    int32_t registered = 0;
    for (int32_t i = 0; i < count; i++) {
        SMExportPlugInInfo info;
        // Cleared for each index, so that a field the plug-in leaves unset does not keep the
        // previous format's value. An unset FExport stays null and the record is refused.
        std::memset(&info, 0, sizeof info);
        // A refused record is skipped and the rest are still tried: three records with one refused
        // give 2.
        if (getPlugIn(i, &info) != 0 && SMRegisterExportPlugIn(library, &info))
            registered++;
    }
    // Also reached with a count of zero or less. After even one registration the library must
    // stay, because that handler calls into it.
    if (registered == 0)
        SMFreeLibrary(library);
    return registered;
}
