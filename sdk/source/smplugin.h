#pragma once
// Export plug-ins: the loader that binds a plug-in library's formats, and
// the export handler that stands for one such format in the scene-file
// registry. Exporting hands the plug-in the scene as a model file of
// format version 3 in memory.

#include "smfilehandler.h"
#include "smlibrary.h"
#include "smplugininfo.h"

#include <cstdint>

class SMExportPlugInHandler : public SMFileHandler
{
  public:
    // Keeps a copy of the record; its texts are cut to fit, terminator included.
    SMExportPlugInHandler(SMLibraryHandle module, const SMExportPlugInInfo &info);

    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // Writes the scene as a version-3 model file into memory and calls the
    // plug-in's export function with the file name and the block; returns
    // its result unchanged, the model writer's result when the scene
    // cannot be written, or SM_ERROR_INTERNAL without an export function.
    int SaveToFile(const char *fileName, void *object) override;

    // The library stays loaded for the rest of the process; the handler
    // never frees it.
    SMLibraryHandle FModule;
    SMExportPlugInInfo FInfo;
};

// Loads the library at the given full path and registers every format it
// offers; returns how many. A library that offers nothing usable is freed
// again; otherwise it stays loaded until the process ends.
int32_t SMLoadExportPlugIns(const char *libraryPath);
// Registers one format in the scene-file registry. False for a record that
// is not a scene exporter or has no export function.
bool SMRegisterExportPlugIn(SMLibraryHandle module, const SMExportPlugInInfo *info);
