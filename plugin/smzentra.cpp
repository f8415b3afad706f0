// The plug-in module: the two entry points through which the program learns
// the one export format, and the export function they hand out.

#include "exportrun.h"
#include "exportwindows.h"
#include "smplugininfo.h"
#include "zentraapp.h"

#include <cstring>

namespace {

void CopyText(char *target, const char *text)
{
    std::strncpy(target, text, SMEXPORTPLUGIN_TEXTSIZE - 1);
    target[SMEXPORTPLUGIN_TEXTSIZE - 1] = '\0';
}

int32_t ExportScene(const char *fileName, const void *data, uint32_t size)
{
    return ZentraExportScene(fileName, data, size);
}

// The application object starts when the module is loaded and ends when it
// is unloaded; exports show their windows where a display allows.
__attribute__((constructor)) void StartModule()
{
    ZentraApp().InitInstance();
    InstallExportWindows();
}

__attribute__((destructor)) void EndModule()
{
    ZentraApp().ExitInstance();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t SMGetExportPlugInCount()
{
    return 1;
}

// Every index describes the same exporter.
__attribute__((visibility("default"))) int32_t SMGetExportPlugIn(int32_t, SMExportPlugInInfo *info)
{
    if (!info)
        return 0;
    info->FType = SMEXPORTPLUGIN_SCENE;
    CopyText(info->FExtension, ZSESSION_EXTENSION);
    CopyText(info->FDescription, ZSESSION_DESCRIPTION);
    info->FExport = ExportScene;
    return 1;
}
}
