#pragma once
// One export: the exporter with its output path, world and lists, the scene
// object list built from the model before the dialog opens (meshes and
// bones, the speech node and the speech-sound warning), and the export
// function that the plug-in hands to the program.

#include "sceneconversion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CExportContext;
class CExportDialog;
class CWorldContainer;
class SMScene;

// A channel count in words: "mono", "stereo", else "n channels".
std::string SpeechChannelText(int32_t channels);
// The notice about a speech sound in another format than the written
// speech's (rate in Hz, channel count): the export converts it itself.
std::string SpeechConversionNotice(uint32_t sourceRate, int32_t sourceChannels);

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

class CZentraExporter
{
  public:
    CZentraExporter();
    ~CZentraExporter();

    // Runs one export, in windows when a factory gives them, else without
    // a window: the session then saves as soon as the extractor is idle.
    // The export's context lives as long as the call. The result of the
    // world file's write, or true after a cancel.
    bool Export(const char *path, SMScene &scene);
    // The step before the dialog: the world, and the scene object list with
    // the speech and the camera's field of view in the export's context.
    void Prepare(const char *path, SMScene &scene, CExportContext &job);

    void SetOutputPath(const char *text);
    void SetTitle(const char *text);
    void SetAuthor(const char *text);
    void SetOrganization(const char *text);
    const std::string &GetOutputPath() const { return FOutputPath; }
    const std::string &GetTitle() const { return FTitle; }
    const std::string &GetAuthor() const { return FAuthor; }
    const std::string &GetOrganization() const { return FOrganization; }
    // The name the world's header takes unless the user gives it one: the
    // output file's name without its folders, so that no local path goes
    // out with the file.
    std::string GetObjectName() const;

    CWorldContainer *GetWorld() const { return FWorld.get(); }
    CSceneObjectList *GetSceneObjects() const { return FSceneObjects.get(); }
    CTextureInfoList &GetTextures() { return FTextures; }
    CSoundList &GetSounds() { return FSounds; }

    // Where "props.set" lies; the per-user config folder by default.
    static std::string PropertyFilePath();

  private:
    std::string FOutputPath;
    std::unique_ptr<CWorldContainer> FWorld;
    std::unique_ptr<CSceneObjectList> FSceneObjects;
    CTextureInfoList FTextures;
    CSoundList FSounds;
    std::string FTitle;
    std::string FAuthor;
    std::string FOrganization;
};

// The export function: 1 after an export (also a cancelled one), -107 for a
// block that is null, empty or not a model file, and SM_ERROR_CREATE when
// the world file could not be written.
int32_t ZentraExportScene(const char *path, const void *data, uint32_t size);
