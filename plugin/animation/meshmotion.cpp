/*
 * Moves the vertices of a mesh through a set of vertex keys, with an optional lead-in from the
 * pose the mesh has at Reset. Reset stores each vertex and its distance to the first key; Apply
 * scales that distance during the lead-in and, for the key-playing kind, copies whole keys into
 * the mesh afterwards. Reset must therefore come before Apply for a lead-in to show. Setters that
 * alter the kind, key range or timing recompute the total length held in the base class.
 */
#include "meshmotion.h"

#include "chunkregistry.h"
#include "meshmovable.h"
#include "vertexkeys.h"
#include "worldstream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

int32_t MotionKeyAt(float time, float start, int32_t first, int32_t last, uint8_t useDuration, float duration)
{
    // The half millisecond lifts a time just short of a frame onto it: at 0.03 frames per ms, 99.9
    // ms becomes 100.4 * 0.03 = 3.01, frame 3 instead of 2.
    const float dt = (time - start) + 0.5f;
    float n;
    if (useDuration)
        n = static_cast<float>(std::abs(last - first)) * dt / duration;
    else
        n = dt * 0.03f;
    // Out-of-range quotients (a zero duration) count as no frames.
    const int32_t frames = std::isfinite(n) && std::fabs(n) < 2.0e9f ? static_cast<int32_t>(n) : 0;
    // A backward range starts one below first: first 10 with 3 frames passed gives 6.
    return first <= last ? first + frames : first - 1 - frames;
}

float MotionRangeLength(float start, int32_t first, int32_t last, uint8_t useDuration, float duration)
{
    if (useDuration)
        return start + duration;
    // Subtracting as double avoids integer overflow. Keys 0 to 30 with a start of 500 give 1000 +
    // 500 = 1500 ms.
    return static_cast<float>(std::abs(static_cast<double>(last) - first) * 33.333333333333336 + start);
}

CMeshObject *CMeshMotion::GetOwnerMesh() const
{
    return FOwner ? dynamic_cast<CMeshObject *>(FOwner->GetShape()) : nullptr;
}

CVertexKeyMotion::CVertexKeyMotion(uint8_t kind)
{
    // Puts a valid kind in place first, since SetKind ignores one it does not know; the closing
    // UpdateDuration covers that case too.
    CMotion::SetKind(ZANIMATION_KIND_VERTEX_KEYS);
    SetKind(kind);
    UpdateDuration();
}

void CVertexKeyMotion::SetKind(uint8_t kind)
{
    if (kind == ZANIMATION_KIND_VERTEX_KEYS || kind == ZANIMATION_KIND_VERTEX_BLEND) {
        CMotion::SetKind(kind);
        UpdateDuration();
    }
}

void CVertexKeyMotion::UpdateDuration()
{
    // The blend kind ends with its lead-in, so the start is its whole length. The base setter is
    // called directly because this class's own would overwrite FDuration and call back here.
    if (GetKind() == ZANIMATION_KIND_VERTEX_BLEND)
        CAnimated::SetDuration(FStart);
    else
        CAnimated::SetDuration(MotionRangeLength(FStart, FFirstKey, FLastKey, FUseDuration, FDuration));
}

void CVertexKeyMotion::SetFirstKey(int32_t key)
{
    FFirstKey = key;
    UpdateDuration();
}

void CVertexKeyMotion::SetLastKey(int32_t key)
{
    FLastKey = key;
    UpdateDuration();
}

void CVertexKeyMotion::SetDuration(float ms)
{
    // This is the length of the key part, without the start, and it counts only while FUseDuration
    // is set.
    FDuration = ms;
    UpdateDuration();
}

void CVertexKeyMotion::SetUseDuration(uint8_t flag)
{
    FUseDuration = flag;
    UpdateDuration();
}

void CVertexKeyMotion::SetStart(float ms)
{
    FStart = ms;
    UpdateDuration();
}

int32_t CVertexKeyMotion::KeyAt(float time) const
{
    int32_t key = MotionKeyAt(time, FStart, FFirstKey, FLastKey, FUseDuration, FDuration);
    if (FKeys && key >= FKeys->GetKeyCount())
        key = FKeys->GetKeyCount() - 1;
    return key;
}

void CVertexKeyMotion::Reset(bool)
{
    CMeshObject *mesh = GetOwnerMesh();
    float *vertices = mesh ? mesh->GetLiveVertices() : nullptr;
    if (!mesh || FStart <= 0.0f || !FKeys || !vertices)
        return;
    const int32_t n = mesh->GetVertexCount();
    FBase.assign(static_cast<size_t>(n), CVector3(0, 0, 0));
    FDeltas.assign(static_cast<size_t>(n), CVector3(0, 0, 0));
    FKeys->Lock();
    for (int32_t i = 0; i < n; ++i) {
        const float *v = vertices + 3 * static_cast<size_t>(i);
        CVector3 &base = FBase[static_cast<size_t>(i)];
        base = CVector3(v[0], v[1], v[2]);
        // The delta is first key minus present position, so base plus the full delta lands on the
        // key.
        FKeys->GetVertex(FFirstKey, i).Subtract(FDeltas[static_cast<size_t>(i)], base);
    }
    FKeys->Unlock();
}

void CVertexKeyMotion::WriteVertices(CMeshObject &mesh, const float *positions, int32_t count)
{
    float *vertices = mesh.GetLiveVertices();
    CBoundingBox *box = mesh.GetBoundingBox();
    // An empty box is left as it is; a filled one only grows here, never shrinking back to the
    // current pose.
    if (box && box->IsEmpty())
        box = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        float *v = vertices + 3 * static_cast<size_t>(i);
        std::copy(positions + 3 * static_cast<size_t>(i), positions + 3 * static_cast<size_t>(i) + 3, v);
        if (box)
            WidenBox(*box, v);
    }
    mesh.ComputeNormals();
}

void CVertexKeyMotion::Apply()
{
    CMeshObject *mesh = GetOwnerMesh();
    if (!FKeys || !mesh)
        return;
    SetChanged(true);
    const float p = GetPosition();
    const int32_t meshCount = mesh->GetLiveVertices() ? mesh->GetVertexCount() : 0;
    if (GetKind() == ZANIMATION_KIND_VERTEX_KEYS && p >= FStart) {
        const int32_t k = KeyAt(p);
        FKeys->Acquire();
        int32_t keyCount = 0;
        const float *key = FKeys->GetKeyVertices(k, &keyCount);
        // A key set made for another vertex count fills what both have.
        if (key && meshCount > 0)
            WriteVertices(*mesh, key, std::min(keyCount, meshCount));
        FKeys->Unlock();
        return;
    }
    // Zero until Reset has stored deltas, and capped in case the mesh now has fewer vertices than
    // it had then.
    const int32_t n = std::min(static_cast<int32_t>(FDeltas.size()), meshCount);
    if (n < 1)
        return;
    // With start 400 and position 100 the share is 0.25, so base 2 and delta 8 give 4. Without a
    // start the share is 1, which avoids dividing by zero.
    const float share = FStart <= 0.0f ? 1.0f : p / FStart;
    std::vector<float> positions(3 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const CVector3 &base = FBase[static_cast<size_t>(i)];
        const CVector3 &delta = FDeltas[static_cast<size_t>(i)];
        float *out = positions.data() + 3 * static_cast<size_t>(i);
        out[0] = base.x + delta.x * share;
        out[1] = base.y + delta.y * share;
        out[2] = base.z + delta.z * share;
    }
    FKeys->Acquire();
    WriteVertices(*mesh, positions.data(), n);
    FKeys->Unlock();
}

CMotion *CVertexKeyMotion::Clone() const
{
    // The stored base and deltas are not copied: the clone needs its own Reset before it can show
    // a lead-in.
    auto *clone = new CVertexKeyMotion;
    CopyTo(*clone);
    clone->MarkCopy();
    clone->Option = Option;
    clone->Reserved = Reserved;
    clone->FFirstKey = FFirstKey;
    clone->FLastKey = FLastKey;
    clone->FUseDuration = FUseDuration;
    clone->FDuration = FDuration;
    clone->FStart = FStart;
    clone->FKeys = FKeys;
    return clone;
}

bool CVertexKeyMotion::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("7443"), [&](CChunkStream &out) {
        // Both times are widened to double and written as 64-bit patterns; the order of these
        // calls is the chunk's layout.
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FStart)));
        out.WriteUChar(Option);
        out.WriteLong(FFirstKey);
        out.WriteLong(FLastKey);
        out.WriteUChar(FUseDuration);
        out.WriteLongLong(std::bit_cast<uint64_t>(static_cast<double>(FDuration)));
        out.WriteULong(Reserved);
    });
    WriteBase(stream);
    return true;
}
