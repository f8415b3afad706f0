#pragma once
// Caligari object and scene files (".cob", ".scn"), binary little-endian
// only. Import builds the polygon meshes of a file with their materials and
// texture references; export writes the scene's polygon meshes and
// materials. Caligari's second and third axes are exchanged against ours in
// both directions, so an exported file imports as the scene it came from.

#include "smfilehandler.h"

#include <cstdint>

class SMScene;
class SMStream;

class SMCOBHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    int IdentifyFile(const char *fileName) override;
    int LoadFromFile(const char *fileName, void *object) override;
    // Through a temporary file: a failed save leaves the old file as it was.
    int SaveToFile(const char *fileName, void *object) override;

    int ImportScene(const char *fileName, SMScene *scene);
    int ExportScene(const char *fileName, SMScene *scene);

    // The same on streams. Texture maps are looked for in the folder of
    // the file name (which may be empty). A failed import leaves the scene
    // as it was.
    static int ImportFromStream(SMStream *stream, const char *fileName, SMScene *scene);
    static int ExportToStream(SMStream *stream, SMScene *scene);
};
