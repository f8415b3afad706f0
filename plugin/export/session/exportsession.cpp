#include "exportsession.h"

#include "containers.h"
#include "exportcontext.h"
#include "exporter.h"
#include "exportnodes.h"
#include "lock.h"
#include "materialnode.h"
#include "meshnode.h"
#include "meshobject.h"
#include "propertyfile.h"
#include "scenenode.h"
#include "speechnode.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldnodes.h"
#include "zentraproperties.h"

#include "smpolygonmesh.h"
#include "smskeleton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_map>

namespace {

using CWorldLockGuard = CWorldLockScope;

CDefaultAuthorAsker DEFAULT_AUTHOR_ASKER;

// Scene objects that wait next to each other in the job queue go to the
// extractor as one run, and their nodes come back together: a thread
// hand-off for every object made filling a world of many small objects
// wait mostly on wake-ups.
constexpr size_t ZSESSION_CONVERSION_RUN = 64;

// The dialog's thread and the extractor question and answer each other in a
// few microseconds while both are awake, far less than a sleep and a wake-up
// cost (more still on a loaded machine): a thread that has just been busy, or
// waits for an answer, looks again for this long before it sleeps.
constexpr std::chrono::microseconds ZSESSION_AWAKE_SPIN{50};

// Waits up to ZSESSION_AWAKE_SPIN for ready() without sleeping; true when it
// held. The thread yields meanwhile, so a busy machine loses nothing.
template <typename CReady> bool SpinFor(const CReady &ready)
{
    const auto end = std::chrono::steady_clock::now() + ZSESSION_AWAKE_SPIN;
    do {
        if (ready())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < end);
    return ready();
}

// One synchronous question's answer, shared by the asking thread and the item
// that answers it (which may outlive an asker given up on a closed dialog).
struct CSendAnswer
{
    std::atomic<bool> Done{false};
    std::mutex Lock;
    std::condition_variable Ready;
};

// The dialog's answers to one run of conversions: each material name is
// asked for once a run, not once a mesh. World materials are only ever
// added while the extractor runs (none is renamed or removed), so an
// answer holds for the run.
class CRunMaterials : public CExtractHost
{
  public:
    explicit CRunMaterials(CExtractHost &host) : FHost(host) {}

    CMaterialNode *FindMaterial(const std::string &name) override
    {
        const auto known = FKnown.find(name);
        if (known != FKnown.end())
            return known->second;
        CMaterialNode *found = FHost.FindMaterial(name);
        if (found)
            FKnown.emplace(name, found);
        return found;
    }
    CMaterialNode *AddMaterial(const CMaterialNode &material) override
    {
        const auto known = FKnown.find(material.GetName());
        if (known != FKnown.end())
            return known->second;
        CMaterialNode *added = FHost.AddMaterial(material);
        if (added)
            FKnown.emplace(material.GetName(), added);
        return added;
    }
    void PostTextureInfo(CTextureInfo *record) override { FHost.PostTextureInfo(record); }
    void ShowStatus(const std::string &text) override { FHost.ShowStatus(text); }

  private:
    CExtractHost &FHost;
    std::unordered_map<std::string,
                       TCheckedPtr<CMaterialNode, "(anonymous namespace)::CRunMaterials::FKnown">>
        FKnown;
};

// Object numbers are the link values nodes refer to each other by.
void SetObjectNumber(CChunkNode *node, uint32_t number)
{
    if (auto *link = dynamic_cast<CMovableLink *>(node))
        link->Link = static_cast<int32_t>(number);
}

// A page's new set replaces the old one but keeps the values the page does
// not write, such as the mesh's counts before reduction that its
// conversion stored.
void KeepUnwrittenValues(CPropertySection &section, CPropertySet &set)
{
    std::lock_guard<std::recursive_mutex> guard(section.GetLock());
    const CPropertySet *old = section.FindSet(set.GetName());
    if (!old)
        return;
    for (const CPropertyValue &value : old->GetValues())
        if (!set.FindValue(value.Key))
            set.AddValue(value.Key, value.Value);
}

} // namespace

void SetDefaultAuthorAsker(CDefaultAuthorAsker asker)
{
    DEFAULT_AUTHOR_ASKER = std::move(asker);
}

CDialogPosition ChooseDialogPosition(int32_t left, int32_t top, int32_t width, int32_t height,
                                     int32_t desktopWidth, int32_t desktopHeight, int32_t systemLeft,
                                     int32_t systemTop)
{
    if (left < 0 || top < 0)
        return {(desktopWidth - width) / 2, (desktopHeight - height) / 2};
    if (left + width < desktopWidth && top + height < desktopHeight)
        return {left, top};
    return {systemLeft, systemTop};
}

void CMessageQueue::Post(std::function<void()> item)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FItems.push_back(std::move(item));
        FCount.store(FItems.size(), std::memory_order_release);
    }
    FReady.notify_one();
    if (FNotify)
        FNotify();
}

void CMessageQueue::Run()
{
    while (RunOne(-1)) {
    }
}

bool CMessageQueue::RunPending()
{
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FQuit)
                return false;
            if (FItems.empty())
                return true;
            item = std::move(FItems.front());
            FItems.pop_front();
            FCount.store(FItems.size(), std::memory_order_release);
        }
        item();
    }
}

bool CMessageQueue::AwaitSoon()
{
    if (!FRanItem.exchange(false, std::memory_order_relaxed))
        return false;
    return SpinFor([this] { return FQuit.load() || FCount.load(std::memory_order_acquire) != 0; });
}

bool CMessageQueue::RunOne(int milliseconds)
{
    std::function<void()> item;
    AwaitSoon();
    {
        std::unique_lock<std::mutex> guard(FLock);
        auto ready = [this] { return FQuit || !FItems.empty(); };
        if (milliseconds < 0)
            FReady.wait(guard, ready);
        else
            FReady.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
        if (FQuit)
            return false;
        if (FItems.empty())
            return true;
        item = std::move(FItems.front());
        FItems.pop_front();
        FCount.store(FItems.size(), std::memory_order_release);
    }
    item();
    FRanItem.store(true, std::memory_order_relaxed);
    return true;
}

bool CMessageQueue::IsEmpty()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.empty();
}

void CMessageQueue::Quit()
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQuit = true;
    }
    FReady.notify_all();
    if (FNotify)
        FNotify();
}

void CMessageQueue::WaitFor(int milliseconds, const std::function<bool()> &done)
{
    std::unique_lock<std::mutex> guard(FLock);
    FReady.wait_for(guard, std::chrono::milliseconds(milliseconds),
                    [&] { return FQuit || !FItems.empty() || done(); });
}

void CMessageQueue::Wake()
{
    {
        std::lock_guard<std::mutex> guard(FLock);
    }
    FReady.notify_all();
}

CExportDialog::CExportDialog(CZentraExporter &exporter, CExportContext &job, CExtractContext &context,
                             CPropertyFile &properties)
    : FExporter(exporter), FJob(job), FContext(context), FProperties(properties), FWorld(exporter.GetWorld())
{
    FContext.FHost = this;
    FContext.FExport = &FJob;
    // Without a default author the user is asked (when someone can ask);
    // what the asker holds afterwards is kept, however it was closed.
    CZentraProfile &profile = ZentraApp().GetProfile();
    CDefaultAuthor defaults;
    defaults.Author = profile.GetProfileString("Exporter", "Author", "");
    defaults.Organization = profile.GetProfileString("Exporter", "Organization", "");
    if (defaults.Author.empty() && DEFAULT_AUTHOR_ASKER) {
        CDefaultAuthor asked;
        DEFAULT_AUTHOR_ASKER(asked);
        profile.WriteProfileString("Exporter", "Author", asked.Author.c_str());
        profile.WriteProfileString("Exporter", "Organization", asked.Organization.c_str());
        defaults = asked;
    }
    FExporter.SetAuthor(defaults.Author.c_str());
    FExporter.SetOrganization(defaults.Organization.c_str());
}

CExportDialog::~CExportDialog()
{
    CancelReduction();
    JoinReducer();
    StopExtractor();
    FWriter.reset();
    if (CZentraProperties::GetHost() == this)
        CZentraProperties::SetHost(nullptr);
    if (ZentraApp().GetDialog() == this)
        ZentraApp().SetDialog(nullptr);
    FContext.FHost = nullptr;
    FContext.FExport = nullptr;
}

int32_t CExportDialog::RunModal(bool headless)
{
    Start(headless);
    return RunToClose();
}

void CExportDialog::Start(bool headless)
{
    FHeadless = headless;
    FDialogThread = std::this_thread::get_id();
    OnInitDialog();
}

bool CExportDialog::PumpUntilIdle(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!FQueue.RunOne(10))
            return false;
        if (FSaveEnabled && FJobs.empty() && !FJobBusy && FFinishReached && !FReducing &&
            !FReductionPending && FQueue.IsEmpty())
            return true;
    }
    return false;
}

int32_t CExportDialog::RunToClose()
{
    FQueue.Run();
    JoinReducer();
    ZentraApp().SetDialog(nullptr);
    CZentraProperties::SetHost(nullptr);
    StopExtractor();
    if (FWriter)
        FWriteResult = FWriter->Wait();
    return FResult;
}

void CExportDialog::Send(const std::function<void()> &fn)
{
    if (std::this_thread::get_id() == FDialogThread) {
        fn();
        return;
    }
    auto answer = std::make_shared<CSendAnswer>();
    Post([fn, answer] {
        fn();
        {
            std::lock_guard<std::mutex> guard(answer->Lock);
            answer->Done.store(true, std::memory_order_release);
        }
        answer->Ready.notify_one();
    });
    if (SpinFor([&] { return answer->Done.load(std::memory_order_acquire); }))
        return;
    // A dialog that closes meanwhile runs no more items: the extractor then
    // gets no answer rather than waiting for ever.
    std::unique_lock<std::mutex> guard(answer->Lock);
    while (
        !answer->Ready.wait_for(guard, std::chrono::milliseconds(20), [&] { return answer->Done.load(); })) {
        if (FQueue.IsQuit())
            return;
    }
}

void CExportDialog::PostExtractor(std::function<void()> fn)
{
    FExtractorQueue.Post(std::move(fn));
}

void CExportDialog::ShowStatus(const std::string &text)
{
    std::lock_guard<std::mutex> guard(FStatusLock);
    FStatus = text;
    FStatusHistory.push_back(text);
    if (FStatusListener)
        FStatusListener(text);
}

void CExportDialog::OnInitDialog()
{
    ZentraApp().SetDialog(this);
    CZentraProperties::SetHost(this);
    AddToTree(nullptr);
    FExtractor = std::thread([this] { ExtractorMain(); });
    FExtractorRunning = true;
    CSceneObjectList *list = FExporter.GetSceneObjects();
    PostExtractor([this, list] { BuildBoneHierarchy(list); });
    {
        auto *background = new CBackgroundNode(0u);
        CWorldLockGuard lock(*FWorld);
        AddToTree(background);
        FWorld->SetBackground(background);
    }
    CExportSpeechSound speech;
    if (FJob.GetSpeechSound(speech) && CExportSoundNode::IsUsable(speech)) {
        FSpeechItem = std::make_unique<CExportSoundNode>(speech);
        AddToTree(FSpeechItem.get());
    }
    RefreshHeader();
    Post([this] {
        QueueJob(CExtractJobKind::Background, nullptr);
        AddProgressTotal(1);
    });
}

void CExportDialog::QueueJob(CExtractJobKind kind, void *argument)
{
    FJobs.push_back({kind, argument});
    Post([this] { OnIdleJob(); });
}

void CExportDialog::OnIdleJob()
{
    if (!FExtractorRunning)
        return;
    // One job (or one run of scene objects) at a time: the next is handed
    // on when the last one's result has come back.
    if (FJobBusy || FReducing)
        return;
    if (!FJobs.empty()) {
        FSaveEnabled = false;
        const CExtractJob job = FJobs.front();
        FJobs.pop_front();
        switch (job.Kind) {
        case CExtractJobKind::Background:
            FJobBusy = true;
            PostExtractor([this] { ExtractBackground(); });
            break;
        case CExtractJobKind::SceneObject: {
            std::vector<CSceneObjectRef *> run{static_cast<CSceneObjectRef *>(job.Argument)};
            while (run.size() < ZSESSION_CONVERSION_RUN && !FJobs.empty() &&
                   FJobs.front().Kind == CExtractJobKind::SceneObject) {
                run.push_back(static_cast<CSceneObjectRef *>(FJobs.front().Argument));
                FJobs.pop_front();
            }
            CSceneObjectList *list = FExporter.GetSceneObjects();
            FJobBusy = true;
            PostExtractor([this, run = std::move(run), list] { ConvertSceneObjects(run, list); });
            break;
        }
        case CExtractJobKind::Texture: {
            auto *record = static_cast<CTextureInfo *>(job.Argument);
            FJobBusy = true;
            PostExtractor([this, record] { ExtractTexture(record); });
            break;
        }
        case CExtractJobKind::Finish:
            FFinishReached = true;
            Post([this] { OnIdleJob(); });
            break;
        case CExtractJobKind::Sound: {
            auto *record = static_cast<CResourceInfo *>(job.Argument);
            FJobBusy = true;
            PostExtractor([this, record] { ExtractSound(record); });
            break;
        }
        case CExtractJobKind::Material:
            // Nothing produces material jobs; the extractor has nothing to do for one.
            Post([this] { OnIdleJob(); });
            break;
        }
        return;
    }
    if (FReductionPending) {
        StartReduction();
        return;
    }
    UpdateStaleHeaderCounts();
    FSaveEnabled = true;
    ShowStatus("Idle");
    // Headless, Save is pressed once every scene object has been queued
    // and converted.
    if (FHeadless && FFinishReached && !FSaved)
        OnSave();
}

void CExportDialog::AddProgress(int32_t amount)
{
    FProgressPosition += amount;
    if (FProgressPosition >= FProgressTotal) {
        FProgressPosition = 0;
        FProgressTotal = 0;
    }
}

void CExportDialog::OnSceneRoot(CChunkNode *root, const std::vector<CChunkNode *> &placeholders)
{
    auto *camera = new CCameraNode();
    camera->SetName("Standard Camera");
    SetObjectNumber(camera, FJob.TakeObjectNumber());
    auto *headRoot = new CDummyNode();
    headRoot->SetName("HeadRoot");
    SetObjectNumber(headRoot, FJob.TakeObjectNumber());
    // Half a turn about the Y axis: the model looks down -z, the world's
    // viewer down +z.
    const float c = std::cos(3.1415927f);
    const float s = std::sin(3.1415927f);
    const float turn[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    headRoot->SetMatrix(turn);
    {
        CWorldLockGuard lock(*FWorld);
        FWorld->AddNode(camera);
        FWorld->AddNode(headRoot);
        if (root)
            headRoot->AddChild(root);
    }
    RefreshHeader();
    CSceneObjectList *list = FExporter.GetSceneObjects();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
        CSceneObjectRef *entry = list->Get(i);
        Post([this, entry] {
            QueueJob(CExtractJobKind::SceneObject, entry);
            AddProgressTotal(1);
        });
        // Its own placeholder, not the first node of its name.
        CChunkNode *placeholder =
            static_cast<size_t>(i) < placeholders.size() ? placeholders[size_t(i)] : nullptr;
        SetEntryNode(entry, placeholder);
        AddToTree(placeholder);
    }
    Post([this] { OnFinishMessage(); });
}

void CExportDialog::OnFinishMessage()
{
    // After a reduction every mesh is converted again from the model.
    if (FReduced) {
        // Each mesh is converted again from its own scene object.
        if (CChunkNode *objects = FWorld->GetObjectContainer()) {
            CChunkNode *first = objects->GetFirstChild();
            for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
                CSceneObjectRef *entry = n->HasTag(ZWORLD_TAG_MESH) ? EntryOfNode(n) : nullptr;
                if (entry) {
                    QueueJob(CExtractJobKind::SceneObject, entry);
                    AddProgressTotal(1);
                }
            }
        }
        FReduced = false;
    }
    QueueJob(CExtractJobKind::Finish, nullptr);
}

void CExportDialog::OnSoundRecord(CResourceInfo *record)
{
    if (!record)
        return;
    if (record->GetName() && FExporter.GetSounds().FindByName(record->GetName())) {
        delete record;
        return;
    }
    FExporter.GetSounds().Append(record);
    QueueJob(CExtractJobKind::Sound, record);
    AddProgressTotal(1);
}

void CExportDialog::OnSoundReady(CChunkNode *node)
{
    FJobBusy = false;
    AddProgress(1);
    Post([this] { OnIdleJob(); });
    if (!node)
        return;
    CWorldLockGuard lock(*FWorld);
    AddToTree(node);
    FWorld->AddChild(node);
    RefreshHeader();
}

CSceneObjectRef *CExportDialog::EntryOfNode(const CChunkNode *node) const
{
    const auto found = FNodeEntries.find(node);
    if (!node || found == FNodeEntries.end())
        return nullptr;
    const auto standing = FEntryNodes.find(found->second);
    return standing != FEntryNodes.end() && standing->second.Get() == node ? found->second : nullptr;
}

void CExportDialog::SetEntryNode(CSceneObjectRef *entry, CChunkNode *node)
{
    // A link joins its node's list of links, which the viewer's drawing
    // changes too.
    CWorldLockGuard lock(*FWorld);
    TNodeLink<CChunkNode> &slot = FEntryNodes[entry];
    if (slot)
        FNodeEntries.erase(slot.Get());
    slot = node;
    if (node)
        FNodeEntries[node] = entry;
}

CSceneObjectRef *CExportDialog::FindSceneObject(const CChunkNode *node)
{
    if (CSceneObjectRef *entry = EntryOfNode(node))
        return entry;
    return CPageHost::FindSceneObject(node);
}

void CExportDialog::OnConvertedObjects(const std::vector<std::pair<CSceneObjectRef *, CChunkNode *>> &nodes)
{
    FJobBusy = false;
    for (size_t i = 0; i < nodes.size(); ++i)
        AddProgress(1);
    // The extractor starts on the next job while these nodes go into the
    // world; falling idle waits for the posted turn, after them.
    if (!FJobs.empty())
        OnIdleJob();
    Post([this] { OnIdleJob(); });
    bool added = false;
    CWorldLockGuard lock(*FWorld);
    for (const auto &[entry, node] : nodes) {
        if (!node)
            continue;
        if (node->HasTag(ZWORLD_TAG_DUMMY) || node->HasTag(ZWORLD_TAG_MESH_NODE))
            SetObjectNumber(node, FJob.TakeObjectNumber());
        // The node that stands for this very object: its placeholder, or
        // its last conversion.
        const auto standing = FEntryNodes.find(entry);
        auto *old =
            standing != FEntryNodes.end() ? dynamic_cast<CSceneNode *>(standing->second.Get()) : nullptr;
        SetEntryNode(entry, node);
        if (old) {
            FWorld->ReplaceNode(old, node);
            delete old;
        } else if (CSceneNode *headRoot = FWorld->FindNode("HeadRoot")) {
            headRoot->AddChild(node);
        } else {
            FWorld->AddNode(node);
        }
        AddToTree(node);
        NoteReductionSettings(node);
        RefreshHeader();
        added = true;
    }
    if (added && FPreviewListener)
        FPreviewListener(ZSESSION_PREVIEW_FIT);
}

void CExportDialog::OnTextureInfo(CTextureInfo *record)
{
    if (!record->GetName() || FExporter.GetTextures().FindByName(record->GetName())) {
        delete record;
        return;
    }
    FExporter.GetTextures().Append(record);
    ApplyTextureSettings(*record, FProperties.FindSection(record->GetName()));
    AddProgressTotal(1);
    QueueJob(CExtractJobKind::Texture, record);
}

CTextureNode *CExportDialog::FindTexture(const std::string &name) const
{
    for (CTextureNode *texture = FWorld->GetFirstTexture(); texture;
         texture = static_cast<CTextureNode *>(texture->FindNextSibling(ZWORLD_TAG_TEXTURE))) {
        if (texture->GetName() == name)
            return texture;
    }
    return nullptr;
}

void CExportDialog::OnTextureReady(CChunkNode *node)
{
    FJobBusy = false;
    AddProgress(1);
    Post([this] { OnIdleJob(); });
    if (!node)
        return;
    auto *texture = static_cast<CTextureNode *>(node);
    CTextureNode *old = FindTexture(texture->GetName());
    CWorldLockGuard lock(*FWorld);
    if (!old) {
        AddToTree(texture);
        FWorld->AddTexture(texture);
        texture->OnMessage(ZMODEL_MSG_FRAME_UPDATE, 0, 0, nullptr);
        texture->Touch();
    } else {
        old->SwapWith(texture);
        delete old;
        // The tree's item must not keep the freed texture.
        if (FTreeListener)
            FTreeListener(ZEXPORT_SECTION_TEXTURE, texture);
        texture->OnMessage(ZMODEL_MSG_FRAME_UPDATE, 0, 0, nullptr);
    }
    RefreshHeader();
}

void CExportDialog::OnBackgroundReady(CChunkNode *node)
{
    FJobBusy = false;
    AddProgress(1);
    Post([this] { OnIdleJob(); });
    if (!node)
        return;
    CWorldLockGuard lock(*FWorld);
    AddToTree(node);
    FWorld->SetBackground(static_cast<CBackgroundNode *>(node));
    if (FPreviewListener)
        FPreviewListener(ZSESSION_PREVIEW_BACKGROUND);
}

CMaterialNode *CExportDialog::FindMaterial(const std::string &name)
{
    CMaterialNode *found = nullptr;
    Send([&] { found = FWorld->FindMaterial(name.c_str()); });
    return found;
}

CMaterialNode *CExportDialog::AddMaterial(const CMaterialNode &record)
{
    CMaterialNode *result = nullptr;
    Send([&] {
        if ((result = FWorld->FindMaterial(record.GetName().c_str())))
            return;
        auto *material = new CMaterialNode();
        const float *b = record.GetColorB();
        material->SetColorA(record.GetColorA()[0], record.GetColorA()[1], record.GetColorA()[2],
                            record.GetColorA()[3]);
        material->SetColorB(b[0], b[1], b[2], b[3]);
        material->SetColorC(record.GetColorC()[0], record.GetColorC()[1], record.GetColorC()[2],
                            record.GetColorC()[3]);
        material->SetFactorA(record.GetFactorA());
        material->SetFactorB(record.GetFactorB());
        material->SetFactorC(record.GetFactorC());
        material->SetFactorD(record.GetFactorD());
        material->SetFactorE(record.GetFactorE());
        material->SetShadingType(record.GetShadingType());
        material->SetName(record.GetName().c_str());
        material->SetTextureName(record.GetTextureName().c_str());
        material->SetFlags(record.GetFlags() & 8u);
        {
            CWorldLockGuard lock(*FWorld);
            AddToTree(material);
            FWorld->AddMaterial(material);
            material->Invalidate();
        }
        RefreshHeader();
        result = material;
    });
    return result;
}

void CExportDialog::PostPageMessage(uint32_t message, uintptr_t a, uintptr_t b)
{
    Post([this, message, a, b] { OnPageMessage(message, a, b); });
}

void CExportDialog::OnPageMessage(uint32_t message, uintptr_t a, uintptr_t b)
{
    switch (message) {
    case ZSESSION_MSG_TEXTURE_INFO:
        if (a)
            OnTextureInfo(reinterpret_cast<CTextureInfo *>(a));
        else if (b)
            RequeueTexture(reinterpret_cast<CResourceInfo *>(b));
        break;
    case ZSESSION_MSG_SCENE_OBJECT:
        QueueJob(CExtractJobKind::SceneObject, reinterpret_cast<void *>(a));
        AddProgressTotal(1);
        break;
    case ZSESSION_MSG_SOUND_RECORD:
        OnSoundRecord(reinterpret_cast<CResourceInfo *>(a ? a : b));
        break;
    case ZSESSION_MSG_REDUCED:
        FReduced = a != 0;
        break;
    case ZSESSION_MSG_BACKGROUND_JOB:
        QueueJob(CExtractJobKind::Background, nullptr);
        AddProgressTotal(1);
        break;
    case ZSESSION_MSG_BACKGROUND_CHANGED:
        if (FPreviewListener)
            FPreviewListener(ZSESSION_PREVIEW_BACKGROUND);
        break;
    default:
        // Preview and apply-button notices: this layout has neither.
        break;
    }
}

void CExportDialog::RequeueTexture(CResourceInfo *record)
{
    auto *texture = dynamic_cast<CTextureInfo *>(record);
    if (!texture || !texture->GetName())
        return;
    ApplyTextureSettings(*texture, FProperties.FindSection(texture->GetName()));
    AddProgressTotal(1);
    QueueJob(CExtractJobKind::Texture, texture);
}

void CExportDialog::PostTextureInfo(CTextureInfo *record)
{
    Post([this, record] { OnTextureInfo(record); });
}

bool CExportDialog::SectionOf(const CChunkNode *object, std::string &name, int32_t &kind) const
{
    kind = ZEXPORT_SECTION_EXPORT;
    name = FExporter.GetTitle();
    if (!object)
        return true;
    // Tested in this order, a later match replacing an earlier one.
    bool known = false;
    if (object->HasTag(ZWORLD_TAG_HEADER))
        kind = ZEXPORT_SECTION_HEADER, name = "Header", known = true;
    if (object->HasTag(ZWORLD_TAG_BACKGROUND))
        kind = ZEXPORT_SECTION_BACKGROUND, name = "Background", known = true;
    if (object->HasTag(ZWORLD_TAG_MATERIAL))
        kind = ZEXPORT_SECTION_MATERIAL, name = static_cast<const CMaterialNode *>(object)->GetName(),
        known = true;
    if (object->HasTag(ZWORLD_TAG_NODE))
        kind = ZEXPORT_SECTION_NODE, name = static_cast<const CSceneNode *>(object)->GetName(), known = true;
    if (object->HasTag(ZWORLD_TAG_TEXTURE))
        kind = ZEXPORT_SECTION_TEXTURE, name = static_cast<const CTextureNode *>(object)->GetName(),
        known = true;
    if (object->HasTag(ChunkTag("7403")))
        kind = ZEXPORT_SECTION_SOUND, name = "TmpSound!!", known = true;
    return known;
}

void CExportDialog::AddToTree(CChunkNode *object)
{
    std::string name;
    int32_t kind = 0;
    if (!SectionOf(object, name, kind))
        return;
    if (object && FTreeListener)
        FTreeListener(kind, object);
    CPropertySection *section = FProperties.FindSection(name);
    if (!section)
        return;
    // The pages write the stored sets into the objects and attach their
    // parameter blocks while the viewer may be walking the tree.
    CWorldLockGuard lock(*FWorld);
    CZentraApp &app = ZentraApp();
    if (object) {
        for (int32_t depth = 0;; ++depth) {
            const uint32_t tag = object->GetTagAt(depth);
            if (tag == 0)
                break;
            if (CZentraProperties *page = app.FindPage(tag))
                page->ReadProperties(object, section);
        }
        return;
    }
    for (int32_t i = app.GetPageCount() - 1; i >= 0; --i)
        app.GetPage(i)->ReadWorldProperties(FWorld.Get(), section);
}

bool CExportDialog::PageEdits(const CZentraProperties &page, const CChunkNode &object)
{
    const uint32_t tag = page.GetTag();
    if (tag == 0)
        return false;
    for (int32_t depth = 0;; ++depth) {
        const uint32_t at = object.GetTagAt(depth);
        if (at == 0)
            return false;
        if (at == tag)
            return true;
    }
}

std::vector<CZentraProperties *> CExportDialog::BindSelection(const std::vector<CChunkNode *> &objects,
                                                              bool itemWithoutObject, bool &changed)
{
    CZentraApp &app = ZentraApp();
    // The header's page shows its counts.
    UpdateStaleHeaderCounts();
    for (int32_t i = 0; i < app.GetPageCount(); ++i)
        app.GetPage(i)->ResetSelection();
    // Binding reads the objects and attaches parameter blocks and reduction
    // settings the first time an object is shown: the viewer's thread walks
    // the same tree. The selection's links join the objects' lists of links,
    // which the viewer's drawing changes too.
    CWorldLockGuard lock(*FWorld);
    changed = !std::equal(
        objects.begin(), objects.end(), FSelection.begin(), FSelection.end(),
        [](CChunkNode *object, const TNodeLink<CChunkNode> &kept) { return object == kept.Get(); });
    FSelection.assign(objects.begin(), objects.end());
    std::vector<CZentraProperties *> pages;
    for (CChunkNode *object : objects) {
        if (!object)
            continue;
        // The base classes' pages first: from "CONT" down to the most derived tag.
        int32_t top = 0;
        while (object->GetTagAt(top) != 0 && object->GetTagAt(top) != ZMODEL_TAG_CONT)
            ++top;
        CPropertySection *section = nullptr;
        if (object->HasTag(ZWORLD_TAG_NODE))
            section = FProperties.FindSection(static_cast<CSceneNode *>(object)->GetName());
        for (int32_t depth = top; depth >= 0; --depth) {
            const uint32_t tag = object->GetTagAt(depth);
            CZentraProperties *page = tag != 0 ? app.FindPage(tag) : nullptr;
            if (!page || !page->Bind(object, section))
                continue;
            if (itemWithoutObject)
                page->OnWorldSelected(FWorld.Get());
            pages.push_back(page);
        }
    }
    if (pages.empty())
        if (CZentraProperties *empty = app.FindPage(0))
            pages.push_back(empty);
    return pages;
}

bool CExportDialog::OnApply(const std::vector<CZentraProperties *> &pages,
                            const std::vector<CChunkNode *> &objects)
{
    if (!IsApplyAllowed())
        return false;
    // Save waits until whatever the pages queue has been extracted again.
    FSaveEnabled = false;
    ShowStatus("Applying changes");
    bool reductionChanged = false;
    {
        CWorldLockGuard lock(*FWorld);
        std::vector<CReductionJobValues> before;
        for (CChunkNode *object : objects)
            before.push_back(ReductionValuesOf(object));
        for (CZentraProperties *page : pages)
            for (CChunkNode *object : objects)
                if (object && PageEdits(*page, *object))
                    page->ApplyTo(object);
        for (CChunkNode *object : objects) {
            std::string name;
            int32_t kind = 0;
            if (!object || !SectionOf(object, name, kind))
                continue;
            CPropertySection *section = nullptr;
            for (CZentraProperties *page : pages) {
                if (!PageEdits(*page, *object))
                    continue;
                std::unique_ptr<CPropertySet> set(page->WriteProperties(object));
                if (!set)
                    continue;
                if (!section)
                    section = FProperties.FindSection(name);
                if (!section)
                    section = FProperties.AddSection(std::make_unique<CPropertySection>(name, kind));
                KeepUnwrittenValues(*section, *set);
                section->AddSet(std::move(set));
            }
        }
        for (size_t i = 0; i < objects.size(); ++i)
            reductionChanged = reductionChanged || ReductionValuesOf(objects[i]) != before[i];
    }
    if (reductionChanged)
        OnReductionSettingsApplied();
    // After the pages' own messages: "Idle" once nothing is queued.
    Post([this] { OnIdleJob(); });
    return true;
}

void CExportDialog::RefreshHeader()
{
    const bool had = FWorld->GetHeader() != nullptr;
    // The counts walk the whole tree: refreshed after every converted object
    // they would make filling a world quadratic in its objects. They are
    // brought up to date where they are read (the pages, Save) and when the
    // dialog falls idle.
    if (had) {
        FHeaderCountsStale = true;
        return;
    }
    {
        // A new header joins the tree, and the counts walk it.
        CWorldLockGuard lock(*FWorld);
        UpdateHeaderCounts(*FWorld, FExporter.GetObjectName(), FExporter.GetAuthor(),
                           FExporter.GetOrganization());
    }
    if (!had)
        AddToTree(FWorld->GetHeader());
}

void CExportDialog::UpdateStaleHeaderCounts()
{
    if (!FHeaderCountsStale)
        return;
    FHeaderCountsStale = false;
    CWorldLockGuard lock(*FWorld);
    UpdateHeaderCounts(*FWorld, FExporter.GetObjectName(), FExporter.GetAuthor(),
                       FExporter.GetOrganization());
}

void CExportDialog::UpdateHeaderCounts(CWorldContainer &world, const std::string &title,
                                       const std::string &author, const std::string &organization)
{
    CHeaderNode *header = world.GetHeader();
    if (!header) {
        header = new CHeaderNode();
        header->SetName(title.c_str());
        header->SetAuthor(author.c_str());
        header->SetOrganization(organization.c_str());
        world.SetHeader(header);
    }
    uint32_t materials = 0;
    for (CChunkNode *m = world.GetFirstMaterial(); m; m = m->FindNextSibling(ZWORLD_TAG_MATERIAL))
        ++materials;
    uint32_t nodes = 0, polygons = 0, vertices = 0;
    if (CChunkNode *objects = world.GetObjectContainer()) {
        CChunkNode *first = objects->GetFirstChild();
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
            ++nodes;
            if (n->HasTag(ZWORLD_TAG_MESH)) {
                polygons += static_cast<uint32_t>(static_cast<CMeshObject *>(n)->GetPolygonCount());
                vertices += static_cast<uint32_t>(static_cast<CMeshObject *>(n)->GetVertexCount());
            }
        }
    }
    header->SetMaterialCount(materials);
    header->SetOptions(nodes);
    header->SetTriangleTotal(polygons);
    header->SetVertexTotal(vertices);
}

void CExportDialog::OnSave()
{
    FSaved = true;
    FSaveEnabled = false;
    FViewerEnabled = false;
    FCancelEnabled = true;
    FExtractorRunning = false;
    StopExtractor();
    UpdateStaleHeaderCounts();
    FProperties.Save();
    // The bar runs over every node of the tree and the two the writer adds.
    int32_t nodes = 0;
    if (CChunkNode *first = FWorld->GetFirstChild())
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
            ++nodes;
    AddProgressTotal(nodes + 2);
    FNodesAtLastTick = 0;
    MakeExportGlobals(FJob, FSound, FSkeleton, FGlobals);
    FollowReducedSkeleton();
    FWriter = std::make_unique<CWriterThread>();
    // The finished writer asks for the next look at once rather than
    // waiting for a poll.
    FWriter->Start(FExporter.GetOutputPath(), *FWorld, FGlobals, [this] { Post([this] { PollWriter(); }); });
    RememberViewer();
    PollWriter();
}

const std::string &CExportDialog::GetOutputPath() const
{
    return FExporter.GetOutputPath();
}

void CExportDialog::OnWriteTick()
{
    // The count falls back to 0 once the file is closed.
    const int32_t written = FWorld->GetWrittenCount();
    if (written > FNodesAtLastTick) {
        AddProgress(written - FNodesAtLastTick);
        FNodesAtLastTick = written;
    }
}

void CExportDialog::PollWriter()
{
    // Called once on Save and again when the writer has finished.
    if (FClosed || (FWriter && !FWriter->IsDone()))
        return;
    if (FWriter)
        FWriteResult = FWriter->Wait();
    FClosed = true;
    Close(FPendingClose ? FPendingClose : ZSESSION_IDOK);
}

void CExportDialog::MakeExportGlobals(const CExportContext &job, CExportSpeechSound &sound,
                                      CExportSkeleton &skeleton, CExportGlobals &globals)
{
    sound = CExportSpeechSound();
    skeleton = CExportSkeleton();
    globals = CExportGlobals();
    globals.Speech = job.GetSpeechNode();
    globals.CameraFieldOfView = job.GetCameraFieldOfView();
    if (job.GetSpeechSound(sound))
        globals.Sound = &sound;
    if (const SMSkeleton *model = job.GetSkeleton()) {
        if (SMEntity *mesh = model->GetMesh())
            skeleton.MeshName = mesh->GetName().c_str();
        for (int b = 0; b < model->GetBoneCount(); ++b) {
            SMBone *bone = model->GetBone(b);
            CExportBone exported;
            exported.Name = bone->GetName().c_str();
            for (int i = 0; i < bone->GetIndexCount(); ++i)
                exported.Vertices.push_back(bone->GetIndex(i));
            skeleton.Bones.push_back(std::move(exported));
        }
        globals.Skeleton = &skeleton;
    }
}

void CExportDialog::RememberViewer()
{
    // The preview's switch is the user's choice; a headless run shows none
    // and leaves it alone.
    if (!FHeadless)
        ZentraApp().GetProfile().WriteProfileInt("Exporter", "Viewer", FPreviewOpen ? 1 : 0);
}

void CExportDialog::OnCancel()
{
    FSaveEnabled = FCancelEnabled = FViewerEnabled = false;
    FExtractorRunning = false;
    StopExtractor();
    RememberViewer();
    if (FWriter)
        FWriter->Cancel();
    CloseWhenWriterEnds(ZSESSION_IDCANCEL);
}

void CExportDialog::OnOK()
{
    FSaveEnabled = FCancelEnabled = FViewerEnabled = false;
    FExtractorRunning = false;
    StopExtractor();
    FProperties.Save();
    RememberViewer();
    CloseWhenWriterEnds(ZSESSION_IDCANCEL);
}

void CExportDialog::CloseWhenWriterEnds(int32_t result)
{
    // A window's thread must not wait for a writer that may be waiting for
    // the world lock it holds: it closes on the writer's finish notice.
    if (FHeadless || !FWriter || FWriter->IsDone()) {
        WaitForWriter(result);
        return;
    }
    FPendingClose = result;
}

void CExportDialog::WaitForWriter(int32_t result)
{
    if (FWriter)
        FWriter->Wait();
    Close(result);
}

void CExportDialog::StopExtractor()
{
    if (!FExtractor.joinable())
        return;
    FExtractorQueue.Quit();
    // The extractor may be asking the dialog something: answer while waiting.
    // What it posted before it finished is taken in before the wait ends,
    // so that no converted node is left in a queue that never runs again.
    while (true) {
        const bool finished = FExtractorFinished;
        if (std::this_thread::get_id() == FDialogThread)
            FQueue.RunPending();
        if (finished)
            break;
        FQueue.WaitFor(20, [this] { return FExtractorFinished.load(); });
    }
    FExtractor.join();
}

void CExportDialog::Close(int32_t result)
{
    // The reduction thread works on the world and reports to this dialog
    // until its end: it is told to stop, and the dialog closes when it has.
    if (FReducing) {
        FCloseAfterReduction = result;
        CancelReduction();
        return;
    }
    FResult = result;
    FQueue.Quit();
}

void CExportDialog::ExtractorMain()
{
    FExtractorQueue.Run();
    FExtractorFinished = true;
    FQueue.Wake();
}

void CExportDialog::BuildBoneHierarchy(CSceneObjectList *list)
{
    // Entries carry no parents: every placeholder joins the root's chain.
    CChunkNode *root = nullptr;
    CChunkNode *last = nullptr;
    std::vector<CChunkNode *> placeholders;
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
        auto *placeholder = new CSceneNode();
        placeholder->SetName(list->Get(i)->FName.c_str());
        // Appending behind the last one, not behind the first, keeps the
        // chain's making linear in its length.
        if (!root)
            root = placeholder;
        else
            last->AppendSiblings(placeholder);
        last = placeholder;
        placeholders.push_back(placeholder);
    }
    Post([this, root, placeholders = std::move(placeholders)] {
        OnSceneRoot(root, placeholders);
        AddProgress(1);
    });
}

void CExportDialog::ConvertSceneObjects(const std::vector<CSceneObjectRef *> &run, CSceneObjectList *list)
{
    CZentraApp &app = ZentraApp();
    std::vector<CObjectConverter *> converters;
    for (int32_t i = 0; i < app.GetConverterCount(); ++i)
        converters.push_back(app.GetConverter(i));
    // The context is the extractor's alone while the dialog runs.
    CRunMaterials materials(*this);
    FContext.FHost = &materials;
    std::vector<std::pair<CSceneObjectRef *, CChunkNode *>> nodes;
    for (CSceneObjectRef *entry : run) {
        // A dialog that stops its extractor wants nothing more of the run,
        // as it wants none of the jobs still queued.
        if (FExtractorQueue.IsQuit())
            break;
        app.SetStatus("Extracting: %s", entry->FName.c_str());
        nodes.emplace_back(entry, ::ConvertSceneObject(converters, FContext, *list, *entry, FProperties));
    }
    FContext.FHost = this;
    Post([this, nodes = std::move(nodes)] { OnConvertedObjects(nodes); });
}

void CExportDialog::ExtractTexture(CTextureInfo *record)
{
    CZentraApp &app = ZentraApp();
    app.SetStatus("Extracting texture: %s Size: %dx%d", record->GetName(), record->GetTargetWidth(),
                  record->GetTargetHeight());
    CChunkNode *node = nullptr;
    for (int32_t i = 0; i < app.GetTextureExtractorCount(); ++i) {
        CTextureExtractorBase *extractor = app.GetTextureExtractor(i);
        if (extractor->Accept(&FContext, record)) {
            if (!extractor->Extract(&FContext, record, &node))
                node = nullptr;
            break;
        }
    }
    Post([this, node] { OnTextureReady(node); });
}

void CExportDialog::ExtractSound(CResourceInfo *record)
{
    CZentraApp &app = ZentraApp();
    // Sound records carry no size of their own: the name is what there is.
    app.SetStatus("Extracting sound: %s Size: %d", record->GetName() ? record->GetName() : "", 0);
    CChunkNode *node = nullptr;
    for (int32_t i = 0; i < app.GetSoundExtractorCount(); ++i) {
        CSoundExtractorBase *extractor = app.GetSoundExtractor(i);
        if (extractor->Accept(&FContext, record)) {
            if (!extractor->Extract(&FContext, record, &node))
                node = nullptr;
            break;
        }
    }
    Post([this, node] { OnSoundReady(node); });
}

void CExportDialog::ExtractBackground()
{
    ZentraApp().SetStatus("Extracting background");
    CChunkNode *background = FContext.CreateBackground();
    Post([this, background] { OnBackgroundReady(background); });
}
