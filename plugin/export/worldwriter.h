#pragma once
// The export's writer: completes the world the extractor and the dialog
// built (camera placement, speech node, sound node, the head mesh's skin,
// header and world-events nodes), writes it as a world file and takes its
// temporary nodes out again, all under the world lock. Runs on its own
// thread while the dialog polls the written-node count; Cancel aborts the
// write, which then leaves no file behind.
#include "checkedpointer.h"
#include "exportsound.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CSpeechNode;
class CWorldContainer;

constexpr const char *ZEXPORT_STANDARD_CAMERA = "Standard Camera";

struct CExportBone
{
    std::string Name;
    // The head mesh's vertices the bone carries.
    std::vector<int32_t> Vertices;
};

struct CExportSkeleton
{
    std::string MeshName;
    std::vector<CExportBone> Bones;
};

// What the exporter hands the writer: the speech node, the speech sound, the
// skeleton and the program's camera field of view (0 or less: keep the
// camera's own). Pointers stay the caller's.
struct CExportGlobals
{
    TCheckedPtr<CSpeechNode, "CExportGlobals::Speech"> Speech;
    const CExportSpeechSound *Sound = nullptr;
    const CExportSkeleton *Skeleton = nullptr;
    float CameraFieldOfView = 0.0f;
};

// Writes the world file on the calling thread; false when it could not be
// written, the speech sound could not be coded (a status text says why) or
// the write was aborted (a file at path then stays as it was).
// A set cancel flag stops the write before it starts.
bool WriteExportWorld(const std::string &path, CWorldContainer &world, const CExportGlobals &globals,
                      const std::atomic<bool> *cancel = nullptr);

class CWriterThread
{
  public:
    CWriterThread() = default;
    // Waits for a running write.
    ~CWriterThread();
    CWriterThread(const CWriterThread &) = delete;
    CWriterThread &operator=(const CWriterThread &) = delete;

    // False when a write is already running. The world and the globals must
    // outlive the write.
    // finished, when given, runs on the writer's thread once the write is
    // done and IsDone() answers true.
    bool Start(const std::string &path, CWorldContainer &world, const CExportGlobals &globals,
               std::function<void()> finished = {});
    // Asks the running write to stop; its file is then dropped.
    void Cancel();
    // Waits for the write; its result (false also when none ran).
    bool Wait();
    bool IsDone() const { return FDone.load(); }

  private:
    std::thread FThread;
    TCheckedPtr<CWorldContainer, "CWriterThread::FWorld"> FWorld;
    std::atomic<bool> FDone{false};
    std::atomic<bool> FCancel{false};
    bool FResult = false;
};
