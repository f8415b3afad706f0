#pragma once
// The export dialog's logic without its window: the conversation between
// the dialog's thread (the caller's), the extractor thread that converts
// model objects into world nodes, and the writer that saves the world. The
// dialog keeps the job queue and feeds the extractor one job at a time
// (scene objects queued next to each other go as one run),
// swaps each result into the world under the world lock, reads the
// objects' property sets, keeps the header's counts and decides when the
// export ends. Window code drives the same object through its commands.
// What belongs to the export itself (speech, skeleton, camera, object
// numbers) the dialog is handed in the export's context.

#include "checkedpointer.h"
#include "reductionthread.h"
#include "sceneconversion.h"
#include "worldwriter.h"
#include "zentraapp.h"
#include "zentrapages.h"
#include "zentraproperties.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class CExportContext;
class CPropertyFile;
class CSceneObjectList;
class CSceneObjectRef;
class CWorldContainer;
class CZentraExporter;

// A queue of work items run one at a time on the thread that pumps it.
class CMessageQueue
{
  public:
    void Post(std::function<void()> item);
    // Runs items until Quit; false when quit.
    void Run();
    // Runs what is queued now without waiting; false once quit.
    bool RunPending();
    // Waits for one item at most the given time and runs it.
    bool RunOne(int milliseconds);
    void Quit();
    bool IsQuit() const { return FQuit; }
    // Waits at most the given time until an item is queued, the queue is
    // quit or done() holds; done() is tested under the queue's lock, so a
    // Wake() after what it reads changed is never missed.
    void WaitFor(int milliseconds, const std::function<bool()> &done);
    void Wake();
    bool IsEmpty();
    // Called (on the posting thread) after every Post and Quit, so that a
    // window's event loop learns that items wait; set before any thread posts.
    void SetNotify(std::function<void()> notify) { FNotify = std::move(notify); }

  private:
    // After an item, a thread that waits briefly for the next one before it
    // sleeps; see RunOne.
    bool AwaitSoon();

    std::function<void()> FNotify;
    std::mutex FLock;
    std::condition_variable FReady;
    std::deque<std::function<void()>> FItems;
    std::atomic<size_t> FCount{0};
    std::atomic<bool> FQuit{false};
    std::atomic<bool> FRanItem{false};
};

enum class CExtractJobKind
{
    Background = 0,
    Material = 1,
    SceneObject = 2,
    Texture = 3,
    Sound = 4,
    Finish = 5
};

struct CExtractJob
{
    CExtractJobKind Kind;
    void *Argument;
};

// Asks the user for the default author and organization; a window sets it.
using CDefaultAuthorAsker = std::function<void(CDefaultAuthor &)>;
void SetDefaultAuthorAsker(CDefaultAuthorAsker asker);

// Where the dialog opens: centred for a negative remembered position, the
// remembered one when the window then ends inside the desktop, else where
// the system put it.
struct CDialogPosition
{
    int32_t Left;
    int32_t Top;
};
CDialogPosition ChooseDialogPosition(int32_t left, int32_t top, int32_t width, int32_t height,
                                     int32_t desktopWidth, int32_t desktopHeight, int32_t systemLeft,
                                     int32_t systemTop);

enum : int32_t
{
    ZSESSION_IDOK = 1,
    ZSESSION_IDCANCEL = 2
};

// What the dialog tells an open preview: fit the view to the world, or take
// the world's new background.
enum : int32_t
{
    ZSESSION_PREVIEW_FIT = 1280,
    ZSESSION_PREVIEW_BACKGROUND = 1281
};

class CExportDialog : public CZentraStatusTarget,
                      public CExtractHost,
                      public CPageHost,
                      public CReductionTarget
{
  public:
    // The exporter, the export's context, the extractor's context and the
    // property file stay the caller's and must outlive the dialog; the
    // extractor's context is pointed at the export's for the dialog's life.
    CExportDialog(CZentraExporter &exporter, CExportContext &job, CExtractContext &context,
                  CPropertyFile &properties);
    ~CExportDialog() override;

    // Runs the export until the dialog closes: IDOK after a write, else
    // IDCANCEL. Headless, Save is pressed as soon as the extractor is idle.
    int32_t RunModal(bool headless);
    // The same in steps, for a window's event loop and for tests: start,
    // handle messages until the extractor is idle with everything queued
    // converted (false on time-out or close), then run until the dialog
    // closes and its threads have ended.
    void Start(bool headless);
    bool PumpUntilIdle(int milliseconds);
    int32_t RunToClose();

    // A window's part: status texts as they come (from any thread), notices
    // for the preview (ZSESSION_PREVIEW_FIT, ZSESSION_PREVIEW_BACKGROUND, on
    // the dialog's thread) and whether the preview is open (remembered as
    // "Viewer" on Save, Enter and Cancel). Set before Start.
    void SetStatusListener(std::function<void(const std::string &)> listener)
    {
        FStatusListener = std::move(listener);
    }
    void SetPreviewListener(std::function<void(int32_t)> listener) { FPreviewListener = std::move(listener); }
    void SetPreviewOpen(bool open) { FPreviewOpen = open; }
    // A window's scene tree: told on the dialog's thread of every object
    // that enters the world or takes an old one's place, with the kind of
    // its property section (ZEXPORT_SECTION_*).
    void SetTreeListener(std::function<void(int32_t, CChunkNode *)> listener)
    {
        FTreeListener = std::move(listener);
    }
    CMessageQueue &GetQueue() { return FQueue; }
    const std::string &GetOutputPath() const;
    CWorldContainer &GetWorld() { return *FWorld; }
    // The export's speech as the scene tree shows it: the sound the writer
    // will add to the world, kept out of the world until then. Null without
    // a speech sound.
    CExportSoundNode *GetSpeechItem() const { return FSpeechItem.get(); }
    // The 250 ms tick while the writer runs: moves the progress by the
    // nodes written since the last tick.
    void OnWriteTick();
    bool IsClosed() const { return FQueue.IsQuit(); }
    bool IsWriting() const { return FWriter && !FWriter->IsDone(); }

    // Commands.
    void OnSave();
    void OnCancel();
    void OnOK();
    // The settings panel's selection: binds the registered pages to the
    // objects (base-class pages first) and answers the pages to show, the
    // empty page when none binds. changed tells whether the objects differ
    // from the last selection.
    std::vector<CZentraProperties *> BindSelection(const std::vector<CChunkNode *> &objects,
                                                   bool itemWithoutObject, bool &changed);
    // Command 12321: every shown page applies its values to the selected
    // objects it edits, and each object's section takes the pages' sets,
    // so that Save keeps them and extraction reads them. Refused once the
    // export is saving or closed.
    bool OnApply(const std::vector<CZentraProperties *> &pages, const std::vector<CChunkNode *> &objects);
    bool IsApplyAllowed() const { return !FSaved && !IsClosed() && !FReducing; }
    CPropertyFile &GetProperties() { return FProperties; }
    // The name and kind of the object's property section; false for
    // objects that have none.
    bool SectionOf(const CChunkNode *object, std::string &name, int32_t &kind) const;
    static bool PageEdits(const CZentraProperties &page, const CChunkNode &object);

    // What the window would show.
    bool IsSaveEnabled() const { return FSaveEnabled; }
    bool IsCancelEnabled() const { return FCancelEnabled; }
    bool IsViewerEnabled() const { return FViewerEnabled; }
    const std::string &GetStatus() const { return FStatus; }
    const std::vector<std::string> &GetStatusHistory() const { return FStatusHistory; }
    int32_t GetProgressPosition() const { return FProgressPosition; }
    int32_t GetProgressTotal() const { return FProgressTotal; }
    bool GetWriteResult() const { return FWriteResult; }
    size_t GetQueuedJobCount() const { return FJobs.size(); }
    // Polygon reduction: asked for (it starts once the job queue is empty),
    // running, and how many runs have ended.
    bool IsReductionPending() const { return FReductionPending; }
    bool IsReducing() const { return FReducing; }
    int32_t GetReductionRuns() const { return FReductionRuns; }

    // CZentraStatusTarget and CExtractHost: safe from any thread.
    void ShowStatus(const std::string &text) override;
    CMaterialNode *FindMaterial(const std::string &name) override;
    CMaterialNode *AddMaterial(const CMaterialNode &material) override;
    void PostTextureInfo(CTextureInfo *record) override;
    // CPageHost: page messages are handled on the dialog's thread.
    void PostPageMessage(uint32_t message, uintptr_t a, uintptr_t b) override;
    CZentraExporter *GetExporter() override { return &FExporter; }
    CSceneObjectRef *FindSceneObject(const CChunkNode *node) override;
    // CReductionTarget: the reduction thread's messages and status texts.
    void PostReductionMessage(uint32_t message, intptr_t a, intptr_t b) override;
    void PostReductionStatus(const std::string &text) override;
    bool IsReductionCancelled() const override { return FReductionCancelled; }

    // Pure rules the dialog follows.
    static void UpdateHeaderCounts(CWorldContainer &world, const std::string &title,
                                   const std::string &author, const std::string &organization);
    // What the writer takes from the export's context: the speech node and
    // sound, the camera's field of view and the skeleton whose bones carry
    // the head mesh's vertices. The sound and skeleton are filled here and
    // must outlive the write.
    static void MakeExportGlobals(const CExportContext &job, CExportSpeechSound &sound,
                                  CExportSkeleton &skeleton, CExportGlobals &globals);

  private:
    // Runs fn on the dialog's thread and waits for it.
    void Send(const std::function<void()> &fn);
    void Post(std::function<void()> fn) { FQueue.Post(std::move(fn)); }
    void PostExtractor(std::function<void()> fn);

    void OnInitDialog();
    void OnIdleJob();
    // The placeholders stand for the scene objects in list order.
    void OnSceneRoot(CChunkNode *root, const std::vector<CChunkNode *> &placeholders);
    // Each converted node with the scene object it was converted from.
    void OnConvertedObjects(const std::vector<std::pair<CSceneObjectRef *, CChunkNode *>> &nodes);
    // Makes node the one that stands for entry in the world.
    // The entry whose node this is (see FNodeEntries); null when none.
    CSceneObjectRef *EntryOfNode(const CChunkNode *node) const;
    void SetEntryNode(CSceneObjectRef *entry, CChunkNode *node);
    void OnTextureInfo(CTextureInfo *record);
    void OnPageMessage(uint32_t message, uintptr_t a, uintptr_t b);
    void OnFinishMessage();
    void OnSoundRecord(CResourceInfo *record);
    void OnSoundReady(CChunkNode *node);
    // A texture record to extract again with its property set's settings.
    void RequeueTexture(CResourceInfo *record);
    void OnTextureReady(CChunkNode *node);
    void OnBackgroundReady(CChunkNode *node);
    void QueueJob(CExtractJobKind kind, void *argument);
    void AddProgressTotal(int32_t amount) { FProgressTotal += amount; }
    void AddProgress(int32_t amount);
    void AddToTree(CChunkNode *object);
    // Makes the header when there is none; otherwise marks its counts for
    // UpdateStaleHeaderCounts.
    void RefreshHeader();
    void UpdateStaleHeaderCounts();
    CTextureNode *FindTexture(const std::string &name) const;
    void StopExtractor();
    void RememberViewer();
    void PollWriter();
    void WaitForWriter(int32_t result);
    void CloseWhenWriterEnds(int32_t result);
    void Close(int32_t result);

    // Polygon reduction (exportreduction.cpp).
    void StartReduction();
    // A close stops a running reduction, which puts the meshes back.
    void CancelReduction();
    void OnReductionMessage(uint32_t message, intptr_t a, intptr_t b);
    void JoinReducer();
    // A converted mesh is numbered as converted; when its settings ask for
    // a reduction, one is pending.
    void NoteReductionSettings(CChunkNode *node);
    // After an apply that changed meshes' reduction settings: reduced meshes
    // are converted again first, and their settings then ask anew.
    void OnReductionSettingsApplied();
    // The bones carry the vertices of the head mesh as the writer gets it.
    void FollowReducedSkeleton();

    // Extractor thread.
    void ExtractorMain();
    void BuildBoneHierarchy(CSceneObjectList *list);
    void ConvertSceneObjects(const std::vector<CSceneObjectRef *> &run, CSceneObjectList *list);
    void ExtractTexture(CTextureInfo *record);
    void ExtractBackground();
    void ExtractSound(CResourceInfo *record);

    CZentraExporter &FExporter;
    CExportContext &FJob;
    CExtractContext &FContext;
    CPropertyFile &FProperties;
    TCheckedPtr<CWorldContainer, "CExportDialog::FWorld"> FWorld;
    std::thread::id FDialogThread;
    CMessageQueue FQueue;
    CMessageQueue FExtractorQueue;
    std::thread FExtractor;
    std::unique_ptr<CWriterThread> FWriter;
    CExportSpeechSound FSound;
    std::unique_ptr<CExportSoundNode> FSpeechItem;
    CExportSkeleton FSkeleton;
    CExportGlobals FGlobals;
    std::atomic<bool> FExtractorFinished{false};
    std::thread FReducer;
    bool FReductionPending = false;
    bool FReducing = false;
    std::atomic<bool> FReductionCancelled{false};
    int32_t FReductionRuns = 0;
    // A close asked for while the reduction runs waits for its end.
    int32_t FCloseAfterReduction = 0;
    bool FClosed = false;
    std::deque<CExtractJob> FJobs;
    // The node that stands for each scene object in the world (its
    // placeholder until it is converted) and the other way round: a
    // conversion takes the place of its own object's node, never of another
    // that bears the same name. The dialog's thread's alone. A node deleted
    // by another road leaves its entry's link clear; the way back counts
    // only where the entry still names the node, so that a new node at a
    // freed address is no one's.
    std::unordered_map<const CSceneObjectRef *, TNodeLink<CChunkNode>> FEntryNodes;
    std::unordered_map<TIdentity<CChunkNode>, CSceneObjectRef *> FNodeEntries;
    bool FExtractorRunning = false;
    bool FHeadless = false;
    bool FSaved = false;
    bool FFinishReached = false;
    bool FJobBusy = false;
    bool FReduced = false;
    bool FHeaderCountsStale = false;
    bool FSaveEnabled = false;
    bool FCancelEnabled = true;
    bool FViewerEnabled = true;
    bool FWriteResult = false;
    int32_t FResult = 0;
    int32_t FProgressPosition = 0;
    int32_t FProgressTotal = 0;
    std::function<void(const std::string &)> FStatusListener;
    std::function<void(int32_t)> FPreviewListener;
    std::function<void(int32_t, CChunkNode *)> FTreeListener;
    std::vector<TNodeLink<CChunkNode>> FSelection;
    bool FPreviewOpen = false;
    int32_t FNodesAtLastTick = 0;
    int32_t FPendingClose = 0;
    std::mutex FStatusLock;
    std::string FStatus;
    std::vector<std::string> FStatusHistory;
};
