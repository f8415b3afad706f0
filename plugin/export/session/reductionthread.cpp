#include "reductionthread.h"

#include "exportnodes.h"
#include "meshobject.h"
#include "reducer.h"
#include "reductionsettings.h"
#include "worldcontainer.h"
#include "zentrareducer.h"

#include <thread>

void ReductionStepCallback(uintptr_t user, const char *text, float weight)
{
    auto *progress = reinterpret_cast<CReductionProgress *>(user);
    progress->Total += weight;
    const auto tenths = static_cast<int32_t>(progress->Total * 10.0f);
    if (tenths > progress->Tenths) {
        progress->Target->PostReductionMessage(ZREDUCTION_MSG_PROGRESS_STEP, tenths - progress->Tenths, 0);
        progress->Tenths = tenths;
    }
    progress->Target->PostReductionStatus(text ? text : "");
    progress->StepPercent = 0;
    progress->Target->PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE, 100, 0);
    progress->Target->PostReductionMessage(ZREDUCTION_MSG_STEP_TOTAL, 100, 0);
}

void ReductionDoneCallback(uintptr_t user)
{
    reinterpret_cast<CReductionProgress *>(user)->Target->PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE,
                                                                               100, 0);
}

bool ReductionProgressCallback(uintptr_t user, float done, float total)
{
    auto *progress = reinterpret_cast<CReductionProgress *>(user);
    // A step without a total has no share to show.
    if (!(total > 0.0f))
        return true;
    const double share = 100.0 * double(done) / double(total);
    if (!(share > -1e6 && share < 1e6))
        return true;
    const auto percent = static_cast<int32_t>(share);
    if (percent != progress->StepPercent) {
        progress->Target->PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE, percent - progress->StepPercent,
                                               0);
        progress->StepPercent = percent;
    }
    return true;
}

namespace {

// The engine's own messages are not shown during an export.
void QuietHandler(int32_t, const char *) {}

} // namespace

void RunReduction(CWorldContainer &world, CReductionTarget &target)
{
    CReductionProgress progress;
    progress.Target = &target;
    PrMessenger::SetHandler(QuietHandler);
    {
        CWorldLockScope lock(world);
        CReductionJobList jobs(&world);
        CReductionCallbacks callbacks;
        callbacks.Progress = ReductionStepCallback;
        callbacks.Check = ReductionProgressCallback;
        callbacks.Done = ReductionDoneCallback;
        callbacks.User = reinterpret_cast<uintptr_t>(&progress);
        jobs.SetCallbacks(callbacks);

        CChunkNode *objects = world.GetObjectContainer();
        CChunkNode *first = objects ? objects->GetFirstChild() : nullptr;
        int32_t visited = 0;
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
            ++visited;
            if (!n->HasTag(ZWORLD_TAG_MESH))
                continue;
            auto *mesh = static_cast<CMeshObject *>(n);
            if (mesh->GetPolygonCount() < 1)
                continue;
            const CReductionJobValues values = GetReductionJobValues(
                dynamic_cast<const CReductionSettings *>(n->FindAttachment(ZREDUCTION_TAG_SETTINGS)));
            jobs.AddJob(mesh, values.Ratio, values.Limit, values.Option);
        }
        const int32_t levels = jobs.BuildLevels();
        if (levels < 1) {
            target.PostReductionMessage(ZREDUCTION_MSG_REDUCED, 0, 0);
        } else {
            target.PostReductionMessage(ZREDUCTION_MSG_ENABLE_BUTTONS, 0, 0);
            target.PostReductionMessage(ZREDUCTION_MSG_PROGRESS_ADD, levels * 10 + 1, 0);
            target.PostReductionStatus("Preparing to reduce object");
            target.PostReductionMessage(ZREDUCTION_MSG_REDUCED, 1, 0);
            jobs.RunLevels();
            target.PostReductionMessage(ZREDUCTION_MSG_STEP_TOTAL, visited, 0);
            target.PostReductionStatus("Retrieving reduced object");
            for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
                if (n->HasTag(ZWORLD_TAG_MESH))
                    static_cast<CMeshObject *>(n)->RecomputeBoundingBox();
                target.PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE, 1, 0);
            }
            target.PostReductionMessage(ZREDUCTION_MSG_PROGRESS_STEP, 100, 0);
        }
    }
    target.PostReductionMessage(ZREDUCTION_MSG_ENABLE_BUTTONS, 1, 1);
    target.PostReductionMessage(ZREDUCTION_MSG_DONE, 0, 0);
}

void StartReductionThread(CWorldContainer &world, CReductionTarget &target)
{
    std::thread([&world, &target] { RunReduction(world, target); }).detach();
}
