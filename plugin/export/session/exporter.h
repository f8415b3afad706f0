#pragma once
// One export's exporter: its output path, world, lists and the header's
// names, which the dialog and its pages read and fill. Running the export
// (Prepare and Export, with the dialog and the application object they
// start) lives in exportrun.h and exportrun.cpp, so that the pages can
// reach the exporter without reaching the run.

#include "sceneconversion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CExportContext;
class CWorldContainer;
class SMScene;

// A channel count in words: "mono", "stereo", else "n channels".
std::string SpeechChannelText(int32_t channels);
// The notice about a speech sound in another format than the written
// speech's (rate in Hz, channel count): the export converts it itself.
std::string SpeechConversionNotice(uint32_t sourceRate, int32_t sourceChannels);

class CZentraExporter
{
  public:
    CZentraExporter();
    ~CZentraExporter();

    // Runs one export, in windows when a factory gives them, else without
    // a window: the session then saves as soon as the extractor is idle.
    // The export's context lives as long as the call. The result of the
    // world file's write, or true after a cancel. (exportrun.cpp)
    bool Export(const char *path, SMScene &scene);
    // The step before the dialog: the world, and the scene object list with
    // the speech and the camera's field of view in the export's context.
    // (exportrun.cpp)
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
