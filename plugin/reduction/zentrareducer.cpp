/*
 * Reduces the polygon count of a scene's meshes in groups that share the same settings and writes
 * the results back into the meshes. AddJob cleans and records a mesh, BuildLevels sorts the
 * records and numbers the groups, and RunLevels then makes one reducer for each group, so they
 * have to be called in that order. Within a run, BuildModel feeds the meshes of all jobs into one
 * engine model, PinVertices marks what must not move, and WriteBack rebuilds the meshes from the
 * triangles that are left. A job's Sources carries vertex identities from one run to the next.
 */
#include "zentrareducer.h"

#include "materialnode.h"
#include "meshobject.h"
#include "worldcontainer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

// ---------------------------------------------------------------- job list

CReductionJobList::~CReductionJobList()
{
    // The job owns its two polygon lists but not its mesh. WriteBack sets both lists to null when
    // it is done with them, so what is left to delete here comes from a run that ended before
    // that.
    for (CReductionJob *job : FJobs) {
        delete job->Output;
        delete job->Input;
        delete job;
    }
}

void CReductionJobList::AddJob(CMeshObject *mesh, float ratio, float limit, uint32_t option)
{
    if (!mesh)
        return;
    // Cleaning comes before anything is recorded: kept gives, for each remaining vertex, its index
    // before the removal, and FPolygonTotal counts the mesh as the runs will find it.
    mesh->ValidatePolygons();
    std::vector<int32_t> kept;
    mesh->RemoveUnusedVertices(&kept);
    mesh->RemoveUnusedUVs();
    mesh->Update();
    FPolygonTotal += mesh->GetPolygonCount();
    auto *job = new CReductionJob;
    job->Sources = std::move(kept);
    job->Mesh = mesh;
    job->Ratio = ratio;
    job->Limit = limit;
    job->Option = option;
    FJobs.insert(FJobs.begin(), job);
}

int32_t CReductionJobList::BuildLevels()
{
    // Ascending (ratio, option, limit); adjacent swaps keep equal jobs in
    // their order.
    for (bool swapped = true; swapped;) {
        // A pass without a swap ends the sort. Only a strictly greater pair is exchanged, as
        // swapping equals would never come to rest.
        swapped = false;
        for (size_t i = 0; i + 1 < FJobs.size(); ++i) {
            const CReductionJob &a = *FJobs[i], &b = *FJobs[i + 1];
            if (a.Ratio > b.Ratio || (a.Ratio == b.Ratio && a.Option > b.Option) ||
                (a.Ratio == b.Ratio && a.Option == b.Option && a.Limit > b.Limit)) {
                std::swap(FJobs[i], FJobs[i + 1]);
                swapped = true;
            }
        }
    }
    // The number goes up only between neighbours whose settings differ, which relies on the sort
    // having put equal jobs side by side. Ratios 0, 0.5, 0.5 and 0.8 with the same limit and
    // option get levels 0, 1, 1 and 2, and the count is 2. Level 0 marks a mesh that no run
    // reduces, though BuildModel still feeds it in.
    int32_t level = 1;
    bool anyRatio = false;
    for (size_t i = 0; i < FJobs.size(); ++i) {
        CReductionJob &job = *FJobs[i];
        if (job.Ratio == 0.0f) {
            job.Level = 0;
            continue;
        }
        anyRatio = true;
        job.Level = level;
        if (i + 1 < FJobs.size()) {
            const CReductionJob &next = *FJobs[i + 1];
            if (next.Limit != job.Limit || next.Ratio != job.Ratio || next.Option != job.Option)
                ++level;
        }
    }
    FCurrentLevel = 1;
    FLevelCount = anyRatio ? level : 0;
    FLevels.clear();
    if (FLevelCount != 0) {
        FLevels.assign(static_cast<size_t>(FLevelCount), CReductionLevel());
        int32_t previous = 0;
        for (CReductionJob *job : FJobs) {
            if (job->Level == 0)
                continue;
            CReductionLevel &record = FLevels[static_cast<size_t>(job->Level - 1)];
            // The first job of a level stores the settings they all share and starts the count at
            // zero; the others only add their polygons.
            if (job->Level != previous)
                record = CReductionLevel{job->Ratio, job->Limit, job->Option, 0};
            record.PolygonCount += job->Mesh->GetPolygonCount();
            previous = job->Level;
        }
    }
    return FLevelCount;
}

bool CReductionJobList::RunLevels()
{
    FRunResults.clear();
    bool cancelled = false;
    // Each level takes the blocks the one before gave back.
    PrBlockKeep keep;
    for (int32_t l = FCurrentLevel; l <= FLevelCount; ++l) {
        const CReductionLevel &record = FLevels[static_cast<size_t>(l - 1)];
        auto *parameters = new PrParameters;
        // Options 1 and 2 form separate levels but run in the same mode, as only zero or non-zero
        // counts here.
        parameters->SetMode(record.Option != 0);
        parameters->AmalgamationDistance = record.Limit;
        // The fraction is cut off: ratio 0.25 over 1000 polygons gives 750. PolygonCount covers
        // the level's own meshes, not the others that are fed in with them.
        parameters->SetTarget(static_cast<int32_t>((1.0 - record.Ratio) * record.PolygonCount));
        CZentraReducer reducer(parameters, FWorld);
        reducer.SetBlockKeep(&keep);
        reducer.SetCallbacks(FCallbacks.Progress, FCallbacks.Check, FCallbacks.Done, FCallbacks.User);
        reducer.SetJob(&FJobs, &FLevels, FPolygonTotal, l);
        // Stored before the check for cancelling, so a cancelled run has an entry too and the
        // levels after it have none.
        FRunResults.push_back(reducer.Run());
        if (reducer.IsCancelled()) {
            cancelled = true;
            break;
        }
    }
    // With the records gone, BuildLevels has to be called again before another RunLevels.
    FLevels.clear();
    return !cancelled;
}

// ---------------------------------------------------------------- triangles

void CZentraTriangle::Init(int32_t c0, int32_t c1, int32_t c2, uintptr_t userData)
{
    // The Info is a local of BuildModel's loop, so its pointers are copied out here. The corners
    // are positions within the source polygon, not vertex indices: triangle 0, 2, 3 of a quad
    // reads UVs[0], UVs[2] and UVs[3].
    const auto *info = reinterpret_cast<const Info *>(userData);
    FHasTexCoords = 0;
    FPolygon = info->Polygon;
    FMesh = info->Mesh;
    FJob = info->Job;
    const int32_t corners[3] = {c0, c1, c2};
    const float *uvs = FMesh ? FMesh->GetUVs() : nullptr;
    const int32_t uvCount = FMesh ? FMesh->GetUVCount() : 0;
    if (FPolygon->HasUVs && FPolygon->UVs && uvs && uvCount > 0) {
        // One index out of range leaves the whole triangle untextured, since FHasTexCoords speaks
        // for all three corners.
        bool inRange = true;
        for (int32_t corner : corners)
            inRange = inRange && FPolygon->UVs[corner] < static_cast<uint32_t>(uvCount);
        if (inRange) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = FPolygon->UVs[corners[k]];
                FTexCoords[k][0] = uvs[i * 2];
                // V is turned over on the way in and turned back by WriteBack: 0.25 is held as
                // 0.75 and written out as 0.25 again.
                FTexCoords[k][1] = 1.0f - uvs[i * 2 + 1];
            }
            FHasTexCoords = 1;
        }
    }
    for (int k = 0; k < 3; ++k) {
        // Smooth is read as one bit per polygon corner. Corners from 32 on have no bit and count
        // as not hard, which also keeps the shift within its defined range. The edges must already
        // be in E when Init is called.
        const bool hard = corners[k] < 32 && ((FPolygon->Smooth >> corners[k]) & 1u) != 0;
        E[k]->Flags = hard ? E[k]->Flags | PR_EDGE_HARD : E[k]->Flags & static_cast<uint16_t>(~PR_EDGE_HARD);
    }
}

void CZentraTriangle::AddTexCoord(int32_t corner, float du, float dv)
{
    // Without texture coordinates, or with a corner outside 0 to 2, nothing happens, so callers
    // need not ask first. SetTexCoord follows the same rule, and GetTexCoord answers 0.
    if (FHasTexCoords && corner >= 0 && corner < 3) {
        FTexCoords[corner][0] += du;
        FTexCoords[corner][1] += dv;
    }
}

float CZentraTriangle::GetTexCoord(int32_t corner, int32_t k) const
{
    return FHasTexCoords && corner >= 0 && corner < 3 && (k == 0 || k == 1) ? FTexCoords[corner][k] : 0.0f;
}

void CZentraTriangle::SetTexCoord(int32_t corner, float u, float v)
{
    if (FHasTexCoords && corner >= 0 && corner < 3) {
        FTexCoords[corner][0] = u;
        FTexCoords[corner][1] = v;
    }
}

bool CZentraTriangle::SharesCorner(int32_t c, const CZentraTriangle &other, int32_t oc) const
{
    // Materials are compared by address, so equal materials in two nodes count as different.
    // Coordinates must match exactly.
    const CMaterialNode *mine = FPolygon ? FPolygon->Material : nullptr;
    const CMaterialNode *theirs = other.FPolygon ? other.FPolygon->Material : nullptr;
    if (mine != theirs || FHasTexCoords != other.FHasTexCoords)
        return false;
    return !FHasTexCoords ||
           (FTexCoords[c][0] == other.FTexCoords[oc][0] && FTexCoords[c][1] == other.FTexCoords[oc][1]);
}

namespace {
float ColourDistance(const float *a, const float *b)
{
    // A squared distance with the usual luma weights, which add up to 1. Element 0 of the colours
    // is not looked at.
    const float r = a[1] - b[1], g = a[2] - b[2], bl = a[3] - b[3];
    return 0.299f * r * r + 0.587f * g * g + 0.114f * bl * bl;
}
} // namespace

float ZentraMaterialDifference(const CMaterialNode *a, const CMaterialNode *b)
{
    if (!a && !b)
        return 0.0f;
    if (!a || !b)
        return 1.0f;
    // These weights add up to 1 as well, so for components between 0 and 1 the result stays in
    // that range, and the 1 returned for a single missing material is its upper end. A difference
    // of 1 in element 1 of GetColorB alone gives 0.6 * 0.299, about 0.18.
    return 0.1f * ColourDistance(a->GetColorC(), b->GetColorC()) +
           0.6f * ColourDistance(a->GetColorB(), b->GetColorB()) +
           0.3f * ColourDistance(a->GetColorA(), b->GetColorA());
}

float CZentraTriangle::GetMaterialDifference(const PrTriangle &other) const
{
    const auto &o = static_cast<const CZentraTriangle &>(other);
    return ZentraMaterialDifference(FPolygon ? FPolygon->Material : nullptr,
                                    o.FPolygon ? o.FPolygon->Material : nullptr);
}

// ---------------------------------------------------------------- reducer

CZentraReducer::CZentraReducer(PrParameters *parameters, CWorldContainer *world)
    : PrReducer(parameters, static_cast<int32_t>(sizeof(CZentraTriangle))), FWorld(world)
{
}

CZentraReducer::~CZentraReducer()
{
    // A run that failed before its write-back gives the root back here.
    RestoreRoot();
}

PrTriangle *CZentraReducer::CreateTriangle()
{
    // Built in place in a record whose size the constructor gave to PrReducer as
    // sizeof(CZentraTriangle); a larger class made here would overrun it.
    return new (AllocateTriangleRecord()) CZentraTriangle;
}

void CZentraReducer::SetJob(const std::vector<CReductionJob *> *jobs,
                            const std::vector<CReductionLevel> *levels, int32_t polygonTotal, int32_t level)
{
    // Only the pointers are kept, so both lists must stay in place until the run is over.
    FJobs = jobs;
    FLevels = levels;
    FTrianglesFed = polygonTotal;
    FLevel = level;
}

void CZentraReducer::KeepRoot()
{
    CSceneNode *root = FWorld ? FWorld->GetFirstNode() : nullptr;
    if (!root || FRootKept)
        return;
    // The transform above the root, recovered from its world matrix, so
    // that it comes back with the root's own matrix after the run.
    FRootLocal = root->LocalMatrix();
    CMatrix4 inverse;
    FRootLocal.Inverse(inverse);
    root->WorldMatrix().Multiply(FRootParent, inverse);
    // From here to RestoreRoot the scene is without the root's own placement. BuildModel reads the
    // mesh matrices and WriteBack inverts them within that span, so vertices leave through the
    // same matrices they came in by.
    const CMatrix4 identity;
    root->SetMatrix(identity.m);
    FWorld->SetNodeMatrix(identity.m);
    FRootKept = true;
}

void CZentraReducer::RestoreRoot()
{
    CSceneNode *root = FWorld ? FWorld->GetFirstNode() : nullptr;
    // The flag lets the destructor call this again after WriteBack without moving the root twice.
    if (!root || !FRootKept)
        return;
    root->SetMatrix(FRootLocal.m);
    FWorld->SetNodeMatrix(FRootParent.m);
    FRootKept = false;
}

bool CZentraReducer::BuildModel()
{
    FTrianglesFed = 0;
    if (!FJobs)
        return false;
    int64_t total = 0;
    for (CReductionJob *job : *FJobs)
        total += job->Mesh->GetVertexCount();
    FSourceVertexTotal = static_cast<int32_t>(total);
    // One map serves all meshes, each with its own stretch starting at base: after a first mesh of
    // 100 vertices, vertex 5 of the second is entry 105.
    FVertexMap.assign(static_cast<size_t>(total), nullptr);
    FOrigins.clear();
    KeepRoot();
    size_t base = 0;
    std::vector<uint32_t> corners;
    for (CReductionJob *job : *FJobs) {
        CMeshObject *mesh = job->Mesh;
        const float *w = mesh->WorldMatrix().m;
        const float *vertices = mesh->GetVertices();
        const int32_t count = vertices ? mesh->GetVertexCount() : 0;
        const auto sourceCount = static_cast<int32_t>(job->Sources.size());
        for (int32_t i = 0; i < count; ++i) {
            const float x = vertices[i * 3], y = vertices[i * 3 + 1], z = vertices[i * 3 + 2];
            PrVertex *vertex =
                AddVertex(w[0] * x + w[1] * y + w[2] * z + w[3], w[4] * x + w[5] * y + w[6] * z + w[7],
                          w[8] * x + w[9] * y + w[10] * z + w[11]);
            // If AddVertex answers a vertex it gave before, emplace below keeps the first origin.
            // The origin holds the index from Sources instead of i, so a later run still names
            // vertices of the mesh as AddJob received it.
            FVertexMap[base + static_cast<size_t>(i)] = vertex;
            if (vertex)
                FOrigins.emplace(
                    vertex, CVertexOrigin{job, i < sourceCount ? job->Sources[static_cast<size_t>(i)] : -1});
        }
        // The new list must live until WriteBack has read the materials, because the triangles
        // point into it.
        delete job->Input;
        job->Input = mesh->BuildPolygonList();
        for (const CMeshPolygon *p = job->Input; p; p = p->GetNext()) {
            if (p->Corners < 3 || !p->Vertices)
                continue;
            corners.resize(p->Corners);
            bool inRange = true;
            // One bad index drops the whole polygon; its corner would otherwise fall into another
            // mesh's stretch or beyond the map.
            for (uint32_t k = 0; k < p->Corners; ++k) {
                inRange = inRange && p->Vertices[k] < static_cast<uint32_t>(count);
                corners[k] = static_cast<uint32_t>(base) + p->Vertices[k];
            }
            if (!inRange)
                continue;
            CZentraTriangle::Info info{mesh, p, job};
            AddPolygon(static_cast<int32_t>(p->Corners), corners.data(), FVertexMap.data(),
                       reinterpret_cast<uintptr_t>(&info), job->Level == FLevel);
            // A polygon of n corners counts as n - 2 triangles, so a quad adds two and a hexagon
            // four.
            FTrianglesFed += static_cast<int32_t>(p->Corners) - 2;
        }
        base += static_cast<size_t>(count);
    }
    return true;
}

void CZentraReducer::PinVertices()
{
    // A collapse moves both ends' texture coordinates to their middle and
    // welds their triangles: where a vertex's triangles show different
    // spots of a texture (a seam) or different materials, or a textured
    // vertex lies on the mesh's border, that would drag one chart or
    // material into another or pull a chart's outline in. Such a vertex
    // stays, and what collapses onto it takes its coordinates.
    for (PrVertex *v : GetVertices()) {
        if (v->Triangles.Count == 0)
            continue;
        bool pin = false;
        // Comparing with the first triangle is enough: if all the others agree with it, they agree
        // with one another.
        const auto *first = static_cast<const CZentraTriangle *>(v->Triangles[0]);
        const int32_t corner = first->CornerOf(v);
        for (int32_t i = 1; i < v->Triangles.Count && !pin; ++i) {
            const auto *t = static_cast<const CZentraTriangle *>(v->Triangles[i]);
            pin = !first->SharesCorner(corner, *t, t->CornerOf(v));
        }
        // A count of 1 is a border and 3 or more a place where several sheets meet. If pin is
        // still false, the triangles agree on having coordinates, so asking the first will do.
        for (int32_t i = 0; i < v->Edges.Count && !pin && first->HasTexCoords(); ++i)
            pin = v->Edges[i]->Triangles.Count != 2;
        if (pin)
            v->Flags |= PR_VERTEX_PINNED;
    }
}

bool CZentraReducer::WriteBack()
{
    FTrianglesFed = GetTriangleCount();
    // Both tables are shared by all jobs, and InsertOrFind gives triangles that meet at a point
    // the same index.
    PrPointIndex positions(64, 4), coordinates(64, 4);
    std::unordered_map<CReductionJob *, CMeshPolygon *> tails;
    // Per job: the source vertex each position entry its triangles use
    // stands for, from the first of the job's own engine vertices there.
    std::unordered_map<CReductionJob *, std::unordered_map<uint32_t, int32_t>> entrySources;
    for (PrTriangle *t : GetTriangles()) {
        auto *z = static_cast<CZentraTriangle *>(t);
        uint32_t vertex[3], uv[3] = {0, 0, 0};
        uint32_t flags = 0;
        std::unordered_map<uint32_t, int32_t> &sources = entrySources[z->GetJob()];
        for (int k = 0; k < 3; ++k) {
            const float *p = t->V[k]->Pos;
            vertex[k] = static_cast<uint32_t>(positions.InsertOrFind(PrPoint{p[0], p[1], p[2]}, 0));
            // A vertex that came from another job's mesh adds no source, which is how an entry
            // ends up as -1.
            const auto origin = FOrigins.find(t->V[k]);
            if (origin != FOrigins.end() && origin->second.Job == z->GetJob() && origin->second.Vertex >= 0)
                sources.emplace(vertex[k], origin->second.Vertex);
            if (t->HasTexCoords())
                uv[k] = static_cast<uint32_t>(
                    coordinates.InsertOrFind(PrPoint{t->GetTexCoord(k, 0), t->GetTexCoord(k, 1), 0}, 0));
            flags |= (t->E[k]->Flags & PR_EDGE_HARD) ? 1u << k : 0u;
        }
        auto *polygon = new CMeshPolygon(3, t->HasTexCoords(), vertex, uv, flags,
                                         z->GetPolygon() ? z->GetPolygon()->Material : nullptr, true);
        // Appended at each job's own tail: walking the chain every time
        // would be quadratic in the mesh's size.
        CReductionJob *job = z->GetJob();
        CMeshPolygon *&tail = tails[job];
        if (tail)
            tail = tail->Append(polygon);
        else
            job->Output = tail = polygon;
    }
    // No triangle is left. No mesh has been touched yet, so they keep their old polygons and the
    // run reports failure.
    if (positions.GetCount() == 0) {
        RestoreRoot();
        return false;
    }
    std::vector<float> table(static_cast<size_t>(positions.GetCount()) * 3);
    std::vector<float> uvTable(static_cast<size_t>(coordinates.GetCount()) * 2);
    for (int32_t i = 0; i < coordinates.GetCount(); ++i) {
        uvTable[static_cast<size_t>(i) * 2] = coordinates.GetPoint(i).X;
        uvTable[static_cast<size_t>(i) * 2 + 1] = 1.0f - coordinates.GetPoint(i).Y;
    }
    std::vector<float> local(table.size());
    for (CReductionJob *job : *FJobs) {
        CMeshObject *mesh = job->Mesh;
        // A job whose triangles are all gone hands over null here. Input can be freed now, as the
        // loop above has read the last material from it.
        mesh->SetPolygons(job->Output);
        delete job->Output;
        job->Output = nullptr;
        delete job->Input;
        job->Input = nullptr;
        CMatrix4 inverse;
        mesh->WorldMatrix().Inverse(inverse);
        const float *m = inverse.m;
        // Each mesh first receives the full table in its own space, so the shared indices in its
        // polygons fit as they are. The entries it does not use are removed afterwards.
        for (int32_t i = 0; i < positions.GetCount(); ++i) {
            const PrPoint &p = positions.GetPoint(i);
            float *out = &local[static_cast<size_t>(i) * 3];
            out[0] = m[0] * p.X + m[1] * p.Y + m[2] * p.Z + m[3];
            out[1] = m[4] * p.X + m[5] * p.Y + m[6] * p.Z + m[7];
            out[2] = m[8] * p.X + m[9] * p.Y + m[10] * p.Z + m[11];
        }
        mesh->SetVertices(local.data(), positions.GetCount());
        if (!uvTable.empty() && mesh->GetUVCount() > 0)
            mesh->SetUVs(uvTable.data(), coordinates.GetCount());
        mesh->ValidatePolygons();
        std::vector<int32_t> kept;
        mesh->RemoveUnusedVertices(&kept);
        const std::unordered_map<uint32_t, int32_t> &sources = entrySources[job];
        // Here kept holds table indices: if vertex v was entry 17 and sources maps 17 to 4, it
        // stands for vertex 4 of the mesh given to AddJob.
        job->Sources.assign(kept.size(), -1);
        for (size_t v = 0; v < kept.size(); ++v) {
            const auto found = sources.find(static_cast<uint32_t>(kept[v]));
            if (found != sources.end())
                job->Sources[v] = found->second;
        }
        mesh->RemoveUnusedUVs();
        mesh->Update();
    }
    FOrigins.clear();
    // The root goes back before the bounds are computed, or they would describe the scene without
    // its placement.
    RestoreRoot();
    FWorld->RecomputeBounds();
    return true;
}
