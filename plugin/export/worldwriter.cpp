/*
 * Completes a world for export and saves it, either on the calling thread or on a thread of its
 * own. The camera and the skin are changed in the world itself and stay so, while the speech,
 * sound, head and event nodes hang in the tree only during the write. The thread class wraps the
 * same function: Start launches it, Cancel raises a flag and aborts the world's write, and Wait
 * joins and hands out the result.
 */
#include "worldwriter.h"

#include "exportnodes.h"
#include "exportstatus.h"
#include "meshnode.h"
#include "speechnode.h"
#include "worldcontainer.h"
#include "worldevents.h"
#include "worldnodes.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// The distance comes from the farthest corner as seen from the origin, not from the box's centre.
// A box reaching 1, 2 and 2 units along the axes has its corner at 3, so d is 6 and the camera
// goes to 21.
void PlaceCamera(CWorldContainer &world, float fieldOfView)
{
    auto *camera = dynamic_cast<CCameraNode *>(world.FindNode(ZEXPORT_STANDARD_CAMERA));
    if (!camera)
        return;
    CBoundingBox box;
    world.GetSceneBounds(box);
    // An empty world has no size to keep the camera away from: one unit.
    float d = 1.0f;
    if (box.xMax >= box.xMin) {
        const double ax = std::max(std::fabs(box.xMin), std::fabs(box.xMax));
        const double ay = std::max(std::fabs(box.yMin), std::fabs(box.yMax));
        const double az = std::max(std::fabs(box.zMin), std::fabs(box.zMax));
        d = static_cast<float>(2.0 * std::sqrt(ax * ax + ay * ay + az * az));
    }
    CMatrix4 matrix;
    matrix.m[11] = 3.5f * d;
    camera->SetMatrix(matrix.m);
    if (fieldOfView > 0.0f)
        camera->SetFieldOfView(fieldOfView);
}

void BuildSkin(CWorldContainer &world, const CExportSkeleton &skeleton)
{
    if (skeleton.MeshName.empty())
        return;
    auto *mesh = dynamic_cast<CMeshNode *>(world.FindNode(skeleton.MeshName.c_str()));
    if (!mesh)
        return;
    // The skin of an earlier export is still in the mesh, so it is cleared before the bones are
    // entered again.
    mesh->ClearSkin();
    CSkinTable *skin = mesh->GetSkin(true);
    for (const CExportBone &bone : skeleton.Bones) {
        CChunkNode *target = bone.Name.empty() ? nullptr : world.FindNode(bone.Name.c_str());
        // A bone without a node in the world is passed over together with its vertices.
        if (!target)
            continue;
        for (int32_t vertex : bone.Vertices) {
            // Each vertex follows its bone with full weight; one listed under two bones is entered
            // for both.
            auto *entry = new CSkinEntry;
            entry->Target = target;
            entry->Weight = 1.0f;
            entry->Kind = 1;
            // Vertices the mesh does not have are dropped by the table.
            skin->Add(vertex, entry);
        }
    }
    // Comes last, once all the entries are in the table.
    skin->UpdateMode();
}
} // namespace

bool WriteExportWorld(const std::string &path, CWorldContainer &world, const CExportGlobals &globals,
                      const std::atomic<bool> *cancel)
{
    // Declared first, so it is destroyed last: the nodes below are detached and destroyed while
    // the lock is still held.
    CWorldLockScope lock(world);
    PlaceCamera(world, globals.CameraFieldOfView);
    std::unique_ptr<CExportSoundNode> sound;
    if (globals.Sound && globals.Sound->Data && globals.Sound->Size) {
        // An unusable sound does not stop the export; the world is written without it and the
        // status says so.
        if (CExportSoundNode::IsUsable(*globals.Sound))
            sound = std::make_unique<CExportSoundNode>(*globals.Sound);
        else
            SetExportStatus("The speech sound has no channels or no sample size; it is left out");
    }
    if (globals.Skeleton)
        BuildSkin(world, *globals.Skeleton);
    CHeadNode head;
    head.CameraLink = -1;
    CWorldEventsNode events(globals.Speech);

    // The nodes added for the write leave the tree again however it ends,
    // and while the lock is still held: a preview may walk the tree.
    struct CTemporaryNodes
    {
        std::vector<CChunkNode *> Nodes;
        void Add(CChunkRoot &root, CChunkNode *node)
        {
            if (!node)
                return;
            // The speech node may already hang under another parent. It is not put back there
            // afterwards.
            node->Detach();
            root.AddChild(node);
            Nodes.push_back(node);
        }
        ~CTemporaryNodes()
        {
            for (CChunkNode *node : Nodes)
                node->Detach();
        }
    } added;
    // The sound, head and event objects are declared before this helper, so they still exist when
    // its destructor detaches them. A missing speech or sound node is null and is skipped.
    added.Add(world, globals.Speech);
    added.Add(world, sound.get());
    added.Add(world, &head);
    added.Add(world, &events);

    // A voice that cannot be coded fails the export before the file is
    // touched, rather than leaving a silent head behind a reported success.
    if (sound && !(cancel && cancel->load()) && !sound->Code()) {
        SetExportStatus(sound->GetFailure());
        return false;
    }
    const bool cancelled = cancel && cancel->load();
    const bool ok = !cancelled && world.SaveToFile(path, ZWORLD_FILE_VERSION, ZWORLD_FILE_TAG);
    // The flag is read again because a cancel during the save also makes it return false, and that
    // is no failure to report.
    if (!ok && !cancelled && !(cancel && cancel->load()))
        SetExportStatus("The world file could not be written: " + path);
    return ok;
}

// Destroying a std::thread that is still joinable would end the program.
CWriterThread::~CWriterThread()
{
    Wait();
}

bool CWriterThread::Start(const std::string &path, CWorldContainer &world, const CExportGlobals &globals,
                          std::function<void()> finished)
{
    // A finished write also counts until Wait has joined it, so Wait has to come between two
    // starts.
    if (FThread.joinable())
        return false;
    FWorld = &world;
    FDone = false;
    FCancel = false;
    FResult = false;
    // The path and the globals are copied, but the pointers inside the globals and the world are
    // not. The result is stored before FDone is raised. The callback must not call Wait, as the
    // thread would then join itself.
    FThread = std::thread([this, path, &world, globals, finished = std::move(finished)] {
        FResult = WriteExportWorld(path, world, globals, &FCancel);
        FDone = true;
        if (finished)
            finished();
    });
    return true;
}

void CWriterThread::Cancel()
{
    if (!FWorld || !FThread.joinable())
        return;
    // The flag is raised before the abort, so the writer already sees a cancel when its save fails
    // and reports no error.
    FCancel = true;
    FWorld->Abort();
}

bool CWriterThread::Wait()
{
    if (FThread.joinable())
        FThread.join();
    // With the world forgotten, a later Cancel does nothing; the result stays readable until the
    // next Start.
    FWorld = nullptr;
    return FResult;
}
