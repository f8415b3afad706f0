/*
 * Reduces the polygons of a world's meshes while holding the world lock, and reports to its target
 * through posted messages and status texts. RunReduction saves each mesh's geometry, makes a job
 * of it, builds the levels and runs them; the callbacks turn the reducer's reports into progress
 * and pass a cancel back to it. A cancel restores the saved geometry, while any other end records
 * which original vertex each remaining one came from. That record lets vertex lists made before
 * the reduction be translated by ReducedVertices.
 */
#include "reductionthread.h"

#include "exportnodes.h"
#include "itemlists.h"
#include "meshnode.h"
#include "meshobject.h"
#include "reducer.h"
#include "reductionsettings.h"
#include "worldcontainer.h"
#include "zentrareducer.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

// Posts only the growth in whole tenths of the summed weights, so rounding does not add up: from
// 0, two weights of 0.25 post 2 (total 0.25, 2 tenths) and then 3 (total 0.5, 5 tenths).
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
    // The next step counts from 0 again; with 80 left here, its first report of 5 percent would
    // post an advance of -75.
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
    // Read before the share is looked at and returned on every path, so a step that has no share
    // to show can still be cancelled.
    const bool go = !progress->Target->IsReductionCancelled();
    // A step without a total has no share to show.
    if (!(total > 0.0f))
        return go;
    const double share = 100.0 * double(done) / double(total);
    // Also turns away infinities and NaN, whose conversion to an integer is undefined.
    if (!(share > -1e6 && share < 1e6))
        return go;
    // With done 45 and total 200 the share 22.5 is cut to 22; if 20 was shown before, an advance
    // of 2 is posted.
    const auto percent = static_cast<int32_t>(share);
    if (percent != progress->StepPercent) {
        progress->Target->PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE, percent - progress->StepPercent,
                                               0);
        progress->StepPercent = percent;
    }
    return go;
}

namespace {

// The engine's own messages are not shown during an export.
void QuietHandler(int32_t, const char *) {}

bool IsIdentity(const std::vector<int32_t> &sources)
{
    for (size_t v = 0; v < sources.size(); ++v)
        if (sources[v] != static_cast<int32_t>(v))
            return false;
    return true;
}

} // namespace

// A null node or one without the mesh tag gets default values, so callers need not test first.
CReductionJobValues ReductionValuesOf(const CChunkNode *node)
{
    if (!node || !node->HasTag(ZWORLD_TAG_MESH))
        return {};
    return GetReductionJobValues(
        dynamic_cast<const CReductionSettings *>(node->FindAttachment(ZREDUCTION_TAG_SETTINGS)));
}

// sources[v] is the old number of the vertex now numbered v. The settings attachment stores this
// map, and it is created here for a mesh that has none.
void KeepVertexSources(CMeshObject &mesh, const std::vector<int32_t> &sources)
{
    if (IsIdentity(sources) && static_cast<int32_t>(sources.size()) == mesh.GetVertexCount())
        return;
    // The sources so far count the vertices of the mesh as it was handed
    // over; a mesh reduced before keeps counting from its converted form.
    auto *settings = dynamic_cast<CReductionSettings *>(mesh.FindAttachment(ZREDUCTION_TAG_SETTINGS));
    if (!settings) {
        settings = new CReductionSettings();
        mesh.AddAttachment(settings);
    }
    std::vector<int32_t> composed = sources;
    const std::vector<int32_t> &before = settings->GetVertexSources();
    // Chains the two maps: with {0, 2, 5} stored and {2, 0} new, the result is {5, 0}. A source
    // outside the stored map becomes -1, meaning no original vertex.
    if (!before.empty())
        for (int32_t &source : composed)
            source = source >= 0 && static_cast<size_t>(source) < before.size()
                         ? before[static_cast<size_t>(source)]
                         : -1;
    auto *node = dynamic_cast<CMeshNode *>(&mesh);
    if (node) {
        // Each morph target keeps the offsets of the vertices that remain,
        // under their new numbers.
        CMorphTargetList &morphs = node->GetMorphTargets();
        for (CListItem *item = morphs.GetFirst(); item;) {
            auto *target = dynamic_cast<CMorphTarget *>(item);
            // Read before the target is replaced, so the walk neither touches the removed item nor
            // visits the new one.
            CListItem *next = item->GetNext();
            if (!target) {
                item = next;
                continue;
            }
            std::unordered_map<uint32_t, CVector3> offsets;
            for (int32_t i = 0; i < target->GetCount(); ++i)
                offsets.emplace(target->GetEntry(i)->Vertex, target->GetEntry(i)->Offset);
            std::vector<CMorphEntry> kept;
            // Uses sources, not composed: morph entries carry the numbers the mesh had just before
            // this reduction, not those of its converted form. With sources {0, 2}, an offset on
            // vertex 2 moves to vertex 1. An old vertex that several new ones come from gives its
            // offset to each.
            for (size_t v = 0; v < sources.size(); ++v) {
                const auto found =
                    sources[v] >= 0 ? offsets.find(static_cast<uint32_t>(sources[v])) : offsets.end();
                if (found != offsets.end())
                    kept.push_back(CMorphEntry{static_cast<uint32_t>(v), found->second});
            }
            auto *renumbered = new CMorphTarget();
            renumbered->SetName(target->GetName().c_str());
            renumbered->SetIndex(target->GetIndex());
            renumbered->Allocate(static_cast<int32_t>(kept.size()));
            for (size_t k = 0; k < kept.size(); ++k)
                *renumbered->GetEntry(static_cast<int32_t>(k)) = kept[k];
            // Inserting before removing keeps the target's place in the list.
            morphs.InsertAfter(renumbered, target);
            morphs.Remove(target);
            item = next;
        }
    }
    settings->SetVertexSources(std::move(composed));
}

// Translates original vertex numbers into current ones. An empty map means nothing was renumbered,
// so the list comes back as it is. Otherwise the result ascends by new number: sources {4, 7, 4,
// -1} and vertices {4} give {0, 2}.
std::vector<int32_t> ReducedVertices(const std::vector<int32_t> &sources,
                                     const std::vector<int32_t> &vertices)
{
    if (sources.empty())
        return vertices;
    std::unordered_set<int32_t> wanted(vertices.begin(), vertices.end());
    std::vector<int32_t> result;
    for (size_t v = 0; v < sources.size(); ++v)
        if (sources[v] >= 0 && wanted.count(sources[v]))
            result.push_back(static_cast<int32_t>(v));
    return result;
}

void RunReduction(CWorldContainer &world, CReductionTarget &target)
{
    CReductionProgress progress;
    progress.Target = &target;
    PrMessenger::SetHandler(QuietHandler);
    {
        // Held until the meshes and their vertex sources agree again, so no other holder of the
        // lock sees a mesh between levels.
        CWorldLockScope lock(world);
        CReductionJobList jobs(&world);
        CReductionCallbacks callbacks;
        callbacks.Progress = ReductionStepCallback;
        callbacks.Check = ReductionProgressCallback;
        callbacks.Done = ReductionDoneCallback;
        // The callbacks get the address of the local progress, which is declared before the jobs
        // and so outlives them.
        callbacks.User = reinterpret_cast<uintptr_t>(&progress);
        jobs.SetCallbacks(callbacks);

        CChunkNode *objects = world.GetObjectContainer();
        CChunkNode *first = objects ? objects->GetFirstChild() : nullptr;
        int32_t visited = 0;
        // Every job's mesh as it was, for a cancel: adding a job cleans the
        // mesh already, and each level rebuilds every job's mesh.
        std::vector<std::pair<CMeshObject *, CMeshGeometry>> before;
        for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
            // Counts all nodes, not just meshes, because the closing pass posts one advance for
            // each node it walks.
            ++visited;
            if (!n->HasTag(ZWORLD_TAG_MESH))
                continue;
            // The tag is the only check before this cast, so a node bearing it must be a
            // CMeshObject.
            auto *mesh = static_cast<CMeshObject *>(n);
            if (mesh->GetPolygonCount() < 1)
                continue;
            const CReductionJobValues values = GetReductionJobValues(
                dynamic_cast<const CReductionSettings *>(n->FindAttachment(ZREDUCTION_TAG_SETTINGS)));
            before.emplace_back(mesh, mesh->SaveGeometry());
            jobs.AddJob(mesh, values.Ratio, values.Limit, values.Option);
        }
        const int32_t levels = jobs.BuildLevels();
        bool cancelled = false;
        if (levels < 1) {
            target.PostReductionMessage(ZREDUCTION_MSG_REDUCED, 0, 0);
        } else {
            target.PostReductionMessage(ZREDUCTION_MSG_ENABLE_BUTTONS, 0, 0);
            // Three levels, for example, add 31 to the progress total.
            target.PostReductionMessage(ZREDUCTION_MSG_PROGRESS_ADD, levels * 10 + 1, 0);
            target.PostReductionStatus("Preparing to reduce object");
            target.PostReductionMessage(ZREDUCTION_MSG_REDUCED, 1, 0);
            // A cancel that came during the preparation skips the run altogether, and a false
            // result from RunLevels is treated as a cancel too.
            cancelled = target.IsReductionCancelled() || !jobs.RunLevels();
        }
        if (cancelled) {
            for (auto &[mesh, geometry] : before)
                mesh->RestoreGeometry(geometry);
            // The bounds must follow the geometry just put back.
            world.RecomputeBounds();
        } else if (levels >= 1) {
            target.PostReductionMessage(ZREDUCTION_MSG_STEP_TOTAL, visited, 0);
            target.PostReductionStatus("Retrieving reduced object");
            for (CChunkNode *n = first; n; n = n->GetNextInTree(first)) {
                if (n->HasTag(ZWORLD_TAG_MESH))
                    static_cast<CMeshObject *>(n)->RecomputeBoundingBox();
                target.PostReductionMessage(ZREDUCTION_MSG_STEP_ADVANCE, 1, 0);
            }
            target.PostReductionMessage(ZREDUCTION_MSG_PROGRESS_STEP, 100, 0);
        }
        // Every job's mesh was cleaned, and perhaps renumbered, even without
        // a level (not after a cancel, which put them back).
        if (!cancelled)
            for (const CReductionJob *job : jobs.GetJobs())
                KeepVertexSources(*job->Mesh, job->Sources);
    }
    // Posted after the lock is released, so a receiver that locks the world on these messages does
    // not have to wait for this function. They are sent on every outcome, a cancel included.
    target.PostReductionMessage(ZREDUCTION_MSG_ENABLE_BUTTONS, 1, 1);
    target.PostReductionMessage(ZREDUCTION_MSG_DONE, 0, 0);
}
