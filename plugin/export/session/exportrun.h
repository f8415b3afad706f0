#pragma once
// Running one export: the scene object list built from the model before the
// dialog opens (meshes and bones, with the speech and the speech-sound
// warning going into the export's context), the windows an export may
// show, and the export function that the plug-in hands to the program.
// CZentraExporter::Prepare and Export are defined beside them, since they
// start the application object and the dialog.

#include "sceneconversion.h"

#include <cstdint>
#include <memory>

class CExportContext;
class CExportDialog;
class SMScene;

// Builds the list from the scene; sets the speech node, speech clip and
// camera field of view of the export's context. A speech sound that the
// export must convert is told about once per session.
std::unique_ptr<CSceneObjectList> BuildSceneObjectList(SMScene &scene, CExportContext &job);

// The windows of one export. A factory made by the window library answers
// null where no window can be shown (no display, or a host application on
// another thread); the export then runs headless. The object lives from
// before the scene object list (whose speech warning it may show) until the
// export ends.
class CExportWindows
{
  public:
    virtual ~CExportWindows() = default;
    // Runs the dialog in a window: IDOK after a write, else IDCANCEL.
    virtual int32_t RunDialog(CExportDialog &dialog) = 0;
};
using CExportWindowsFactory = std::unique_ptr<CExportWindows> (*)();
void SetExportWindowsFactory(CExportWindowsFactory factory);

// The export function: 1 after an export (also a cancelled one), -107 for a
// block that is null, empty or not a model file, and SM_ERROR_CREATE when
// the world file could not be written; the export dialog has then told the
// user why in its own box, so that the program need not say it again.
int32_t ZentraExportScene(const char *path, const void *data, uint32_t size);
