/*
 * Splits a mesh into batches that each use one material and number their own vertices and texture
 * coordinates from zero, and computes tangent frames for their corners. BuildBatches throws the
 * old list away and builds a new one, so pointers to earlier batches become invalid. It has to run
 * before UpdateFlatFlags and BuildTangentFrames, which work on its result. The mesh's change
 * counter, reduced to a version number, tells whether batches and frames still fit the geometry.
 */
#include "meshrenderer.h"

#include "materialnode.h"
#include "meshobject.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {
constexpr float ZRENDER_TINY = 1.1754944e-38f;
// Added to the texture determinant. When all three texture coordinates coincide, the tangents
// become 0 / 1e-19 = 0 where a plain division would give NaN.
constexpr float ZRENDER_DET_GUARD = 1e-19f;
constexpr float ZRENDER_SEAM_DISTANCE = 1e-5f;

// Whether every index of the triangle addresses the mesh's arrays.
bool TriangleUsable(const CMeshTriangle &t, const CMeshObject &m, bool withUVs)
{
    if (!t.Index || !t.Material)
        return false;
    // Index holds three point indices, then three shading vertex indices, then three texture
    // coordinate indices. The last three are checked only when they will be used.
    for (int c = 0; c < 3; ++c) {
        if (t.Index[c] >= static_cast<uint32_t>(m.GetVertexCount()) ||
            t.Index[3 + c] >= static_cast<uint32_t>(m.GetVertexNormalCount()))
            return false;
        if (withUVs && t.Index[6 + c] >= static_cast<uint32_t>(m.GetUVCount()))
            return false;
    }
    return true;
}

void NormaliseRows(float *frame)
{
    for (int r = 0; r < 3; ++r)
        NormaliseGuarded(frame + 3 * r);
}
} // namespace

// The small term under the root keeps the length above zero, so a zero vector stays zero and does
// not become NaN.
void NormaliseGuarded(float *v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + ZRENDER_TINY);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

// Dropping the top bit keeps the result non-negative. Versions are compared only for equality.
int32_t MeshGeometryVersion(const CMeshObject *mesh)
{
    return static_cast<int32_t>(mesh->GetChangeCounter() & 0x7FFFFFFFu);
}

// The material and the next batch are not released here; DeleteBatches walks the list.
CMeshBatch::~CMeshBatch()
{
    delete[] vertices;
    delete[] uvs;
    delete[] visibleCorners;
    delete[] visibleTriangles;
    delete[] triangles;
    delete[] cornerFrames;
}

void CMeshRenderer::SetOwner(CMeshObject *owner)
{
    mesh = owner;
}

CMeshRenderer::~CMeshRenderer()
{
    DeleteBatches();
}

void CMeshRenderer::DeleteBatches()
{
    while (batches) {
        // The link is read before the batch that holds it is deleted.
        CMeshBatch *next = batches->next;
        delete batches;
        batches = next;
    }
}

// Returns true only when a flag differs from its old value. False can also mean that there are no
// batches or that they are out of date. A batch without a material counts as not flat.
bool CMeshRenderer::UpdateFlatFlags()
{
    if (!mesh || !batches || batchVersion != MeshGeometryVersion(mesh))
        return false;
    bool changed = false;
    for (CMeshBatch *b = batches; b; b = b->next) {
        const uint8_t flat = b->material && b->material->GetEffectiveShading() == ZWORLD_SHADING_FLAT ? 1 : 0;
        changed |= flat != b->flat;
        b->flat = flat;
    }
    return changed;
}

// The result is that of UpdateFlatFlags, so false does not mean that building failed.
bool CMeshRenderer::BuildBatches()
{
    DeleteBatches();
    if (!mesh)
        return false;
    batchVersion = MeshGeometryVersion(mesh);
    const CMeshObject &m = *mesh;
    const CMeshTriangle *polygons = m.GetPolygons();
    const int32_t polygonCount = m.GetPolygonCount();
    const float *points = m.GetVertices();
    const float *uvs = m.GetUVs();
    // Without usable texture coordinates every corner refers to entry 0, so the batch counts one
    // coordinate but gets no uvs array.
    const bool withUVs = uvs && m.HasTextureWords() && m.GetUVCount() > 0;
    const float *faceNormals = m.GetFaceNormals();
    const float *vertexNormals = m.GetVertexNormals();
    const int32_t shadingCount = m.GetVertexNormalCount();
    if (!polygons || polygonCount <= 0 || !points || !faceNormals || !vertexNormals ||
        m.GetFaceNormalCount() < polygonCount)
        return UpdateFlatFlags();

    // Shading vertex -> point; a later polygon overwrites an earlier one.
    std::vector<uint32_t> pointOf(static_cast<size_t>(shadingCount), 0);
    // Unusable polygons are marked as taken at once, which keeps their indices out of all the
    // loops below.
    std::vector<uint8_t> taken(static_cast<size_t>(polygonCount), 0);
    for (int32_t p = 0; p < polygonCount; ++p) {
        if (!TriangleUsable(polygons[p], m, withUVs)) {
            taken[p] = 1;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            pointOf[polygons[p].Index[3 + c]] = polygons[p].Index[c];
    }

    // Maps a mesh index to its number within the current batch, with -1 for not yet used.
    std::vector<int32_t> localVertex(static_cast<size_t>(shadingCount), -1);
    std::vector<int32_t> localUV(static_cast<size_t>(withUVs ? m.GetUVCount() : 1), -1);
    std::vector<int32_t> usedVertices, usedUVs, members;
    // Each pass collects one batch for the material of the first polygon still free. Materials A,
    // B, A give the batches {0, 2} and {1}, and a third pass finds nothing and stops. Only the
    // entries used by the previous pass are reset, so the cost does not grow with the whole mesh.
    for (;;) {
        for (int32_t v : usedVertices)
            localVertex[v] = -1;
        for (int32_t t : usedUVs)
            localUV[t] = -1;
        usedVertices.clear();
        usedUVs.clear();
        members.clear();
        CMaterialNode *material = nullptr;
        for (int32_t p = 0; p < polygonCount; ++p) {
            if (taken[p])
                continue;
            const CMeshTriangle &t = polygons[p];
            if (!material)
                material = t.Material;
            if (t.Material != material)
                continue;
            taken[p] = 1;
            members.push_back(p);
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = t.Index[3 + c];
                if (localVertex[v] < 0) {
                    localVertex[v] = static_cast<int32_t>(usedVertices.size());
                    usedVertices.push_back(static_cast<int32_t>(v));
                }
                const uint32_t uv = withUVs ? t.Index[6 + c] : 0;
                if (localUV[uv] < 0) {
                    localUV[uv] = static_cast<int32_t>(usedUVs.size());
                    usedUVs.push_back(static_cast<int32_t>(uv));
                }
            }
            // The test follows the insertion, so a count can pass the limit by up to 3. Corner
            // indices are 16 bits wide, so the limit plus 3 must not exceed 65536. Remaining
            // polygons of this material go into a later batch.
            if (static_cast<int32_t>(usedVertices.size()) > ZRENDER_BATCH_LIMIT ||
                static_cast<int32_t>(usedUVs.size()) > ZRENDER_BATCH_LIMIT)
                break;
        }
        // TriangleUsable rejects polygons without a material, so null here means that none is
        // left.
        if (!material)
            break;

        auto *batch = new CMeshBatch;
        batch->material = material;
        batch->triangleCount = static_cast<int32_t>(members.size());
        batch->vertexCount = static_cast<int32_t>(usedVertices.size());
        batch->uvCount = static_cast<int32_t>(usedUVs.size());
        batch->triangles = new MeshTriangle[members.size() + 4]();
        for (size_t i = 0; i < members.size(); ++i) {
            const CMeshTriangle &t = polygons[members[i]];
            MeshTriangle &out = batch->triangles[i];
            const float *n = faceNormals + static_cast<size_t>(members[i]) * 3;
            const float *p0 = points + static_cast<size_t>(t.Index[0]) * 3;
            out.nx = n[0];
            out.ny = n[1];
            out.nz = n[2];
            // The plane distance, taken from the first corner: normal (0, 0, 1) and point (5, 2,
            // 3) give 3. Culling compares the eye's own distance along the normal with it.
            out.d = n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2];
            for (int c = 0; c < 3; ++c) {
                out.corners[c][0] = static_cast<uint16_t>(localUV[withUVs ? t.Index[6 + c] : 0]);
                out.corners[c][1] = static_cast<uint16_t>(localVertex[t.Index[3 + c]]);
            }
        }
        // Each vertex is its position followed by its normal, six floats in all.
        batch->vertices = new float[usedVertices.size() * 6];
        for (size_t i = 0; i < usedVertices.size(); ++i) {
            const float *p = points + static_cast<size_t>(pointOf[usedVertices[i]]) * 3;
            const float *n = vertexNormals + static_cast<size_t>(usedVertices[i]) * 3;
            std::memcpy(batch->vertices + 6 * i, p, 3 * sizeof(float));
            std::memcpy(batch->vertices + 6 * i + 3, n, 3 * sizeof(float));
        }
        if (withUVs) {
            batch->uvs = new float[usedUVs.size() * 2];
            for (size_t i = 0; i < usedUVs.size(); ++i) {
                batch->uvs[2 * i] = uvs[static_cast<size_t>(usedUVs[i]) * 2];
                batch->uvs[2 * i + 1] = uvs[static_cast<size_t>(usedUVs[i]) * 2 + 1];
            }
        }
        // Batches go to the front, so the list runs opposite to the order of creation.
        batch->next = batches;
        batches = batch;
    }
    return UpdateFlatFlags();
}

// Computes a frame per triangle, sums the frames at each vertex, then gives corners the shared sum
// unless the vertex lies on a texture seam. Returns early when the frames already match the mesh
// version.
void CMeshRenderer::BuildTangentFrames(CMeshBatch *batch)
{
    if (!mesh || !batch)
        return;
    const int32_t version = MeshGeometryVersion(mesh);
    if (batch->frameVersion == version && batch->cornerFrames)
        return;
    batch->frameVersion = version;
    delete[] batch->visibleTriangles;
    delete[] batch->cornerFrames;
    // The culling may report up to 3 spare lanes beyond triangleCount, and the 8 extra entries
    // have room for them. The frames take 3 corners of 9 floats per triangle.
    batch->visibleTriangles = new int32_t[static_cast<size_t>(batch->triangleCount) + 8]();
    batch->cornerFrames = new float[static_cast<size_t>(batch->triangleCount) * 27]();

    const size_t vertexCount = static_cast<size_t>(batch->vertexCount);
    std::vector<float> accumulated(vertexCount * 9, 0.0f);
    std::vector<int32_t> owner(vertexCount, -1);
    std::vector<uint8_t> seam(vertexCount, 0);
    const float *uvs = batch->uvs;
    auto uvOf = [&](int32_t index, int k) { return uvs ? uvs[2 * index + k] : 0.0f; };

    for (int32_t i = 0; i < batch->triangleCount; ++i) {
        const MeshTriangle &t = batch->triangles[i];
        const float *p[3];
        float tu[3], tv[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = batch->vertices + 6 * static_cast<size_t>(t.corners[c][1]);
            tu[c] = uvOf(t.corners[c][0], 0);
            tv[c] = uvOf(t.corners[c][0], 1);
        }
        float e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = p[1][k] - p[0][k];
            e2[k] = p[2][k] - p[0][k];
        }
        const float du1 = tu[1] - tu[0], dv1 = tv[1] - tv[0];
        const float du2 = tu[2] - tu[0], dv2 = tv[2] - tv[0];
        const float det = dv2 * du1 - du2 * dv1;
        float T[3], B[3];
        for (int k = 0; k < 3; ++k) {
            // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B. Edges along x and y with texture
            // steps (1, 0) and (0, 1) give det = 1, T = (1, 0, 0) and B = (0, 1, 0).
            T[k] = (e1[k] * dv2 - e2[k] * dv1) / (det + ZRENDER_DET_GUARD);
            B[k] = (e2[k] * du1 - e1[k] * du2) / (det + ZRENDER_DET_GUARD);
        }
        NormaliseGuarded(T);
        NormaliseGuarded(B);
        float N[3] = {T[1] * B[2] - T[2] * B[1], T[2] * B[0] - T[0] * B[2], T[0] * B[1] - T[1] * B[0]};
        NormaliseGuarded(N);
        float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
        NormaliseGuarded(face);
        // Mirrored texture coordinates turn T x B away from the face. With a first step of (-1, 0)
        // in the same example, T is (-1, 0, 0) and N is (0, 0, -1), which is flipped to agree with
        // the winding.
        if (N[0] * face[0] + N[1] * face[1] + N[2] * face[2] < 0)
            for (float &v : N)
                v = -v;
        // T, B and N are the columns, so each row holds one object axis seen in tangent space, and
        // it is the rows that are normalised.
        float frame[9] = {T[0], B[0], N[0], T[1], B[1], N[1], T[2], B[2], N[2]};
        NormaliseRows(frame);
        for (int c = 0; c < 3; ++c) {
            std::memcpy(batch->cornerFrames + (static_cast<size_t>(i) * 3 + c) * 9, frame, sizeof frame);
            const int32_t v = t.corners[c][1];
            const int32_t uv = t.corners[c][0];
            // The first coordinate index seen at a vertex is its reference. A different one makes
            // a seam only if the coordinates differ by more than whole repeats: u = 0.25 and 1.25
            // match, 0 and 0.5 do not.
            if (owner[v] < 0) {
                owner[v] = uv;
            } else if (!seam[v] && owner[v] != uv) {
                float du = uvOf(owner[v], 0) - uvOf(uv, 0);
                float dv = uvOf(owner[v], 1) - uvOf(uv, 1);
                du -= std::trunc(du);
                dv -= std::trunc(dv);
                if (std::sqrt(du * du + dv * dv) > ZRENDER_SEAM_DISTANCE)
                    seam[v] = 1;
            }
            for (int k = 0; k < 9; ++k)
                accumulated[static_cast<size_t>(v) * 9 + k] += frame[k];
        }
    }
    // This waits until all triangles are done, because a late triangle can still add to a sum or
    // mark a seam. Corners on a seam keep the frame of their own triangle.
    for (size_t v = 0; v < vertexCount; ++v)
        NormaliseRows(&accumulated[v * 9]);
    for (int32_t i = 0; i < batch->triangleCount; ++i)
        for (int c = 0; c < 3; ++c) {
            float *frame = batch->cornerFrames + (static_cast<size_t>(i) * 3 + c) * 9;
            const int32_t v = batch->triangles[i].corners[c][1];
            if (!seam[v])
                std::memcpy(frame, &accumulated[static_cast<size_t>(v) * 9], 9 * sizeof(float));
            NormaliseRows(frame);
        }
}
