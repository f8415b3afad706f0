/*
 * Links a movable node's vertex keys to the world's compression methods. The node stores no keys
 * itself: it reaches them, and the mesh, through its movable link on each call. Write temporarily
 * permutes the keys in place around the method call, so the mesh's coder map must already be
 * filled when it runs. PackPaths separately fills the packed data and key list.
 */
#include "vertexanimation.h"

#include "event.h"
#include "meshnode.h"
#include "movable.h"
#include "pathwavelet.h"
#include "vertexkeys.h"

#include <algorithm>
#include <cstring>
#include <memory>

CNodeVEBK::CNodeVEBK()
{
    AddTag(ZRUNTIME_TAG_VEBK);
    SetPersistent(true);
    SetWritePriority(ZRUNTIME_VEBK_PRIORITY);
}

CMeshNode *CNodeVEBK::GetMesh() const
{
    CChunkNode *shape = FMovable ? FMovable->GetShape() : nullptr;
    // The tag check is what makes the static_cast valid; a shape of another kind gives null, and
    // Write then leaves the key order alone.
    return shape && shape->HasTag(ZWORLD_TAG_MESH_NODE) ? static_cast<CMeshNode *>(shape) : nullptr;
}

CVertexKeys *CNodeVEBK::GetKeys() const
{
    return FMovable ? FMovable->GetVertexKeys() : nullptr;
}

uint32_t CNodeVEBK::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    // Only the world link drops. The keys stay reachable through the movable, but Write skips the
    // method until SetWorld is called again.
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        FWorld = nullptr;
    return CChunkNode::OnMessage(msg, a, b, sender);
}

CMethodSlot *CNodeVEBK::GetMethodSlot(uint8_t kind)
{
    CVertexKeys *keys = GetKeys();
    if (kind != ZWORLD_METHOD_VERTEX_ANIMATION || !keys)
        return nullptr;
    return &keys->Method;
}

bool CNodeVEBK::Write(CChunkStream &stream)
{
    // The coded mesh lists its vertices in the coder's order; the keys must
    // follow it. Map entries beyond the key set are skipped, and the keys
    // are put back from a copy, so a bad map cannot move them for good.
    CMeshNode *mesh = GetMesh();
    CVertexKeys *keys = GetKeys();
    // The stored keys as they were, slot by slot (empty for a missing one).
    std::vector<std::vector<float>> original;
    if (mesh && keys && !mesh->GetCoderMap().empty()) {
        const std::vector<uint32_t> &map = mesh->GetCoderMap();
        // A negative count becomes 0, as it would otherwise wrap to a huge unsigned value.
        const auto vertices = static_cast<uint32_t>(std::max(keys->GetVertexCount(), 0));
        const size_t n = std::min<size_t>(map.size(), vertices);
        original.resize(static_cast<size_t>(std::max(keys->GetKeyCount(), 0)));
        for (size_t slot = 0; slot < original.size(); ++slot) {
            float *row = keys->GetStoredKey(static_cast<int32_t>(slot));
            if (!row)
                continue;
            original[slot].assign(row, row + static_cast<size_t>(vertices) * 3);
            // Reading from the copy keeps overwritten vertices from being read again. With map {2,
            // 0, 1}, a row A B C becomes C A B.
            const float *old = original[slot].data();
            for (size_t i = 0; i < n; ++i)
                if (map[i] < vertices)
                    std::memcpy(row + i * 3, old + static_cast<size_t>(map[i]) * 3, 3 * sizeof(float));
        }
    }
    if (CCompressionMethodList *methods = FWorld ? FWorld->GetCompressionMethods() : nullptr)
        methods->WriteWith(ZWORLD_METHOD_VERTEX_ANIMATION, stream, this, 0);
    // A non-empty original implies keys is not null, so the dereference holds.
    for (size_t slot = 0; slot < original.size(); ++slot)
        if (float *row = keys->GetStoredKey(static_cast<int32_t>(slot)); row && !original[slot].empty())
            std::memcpy(row, original[slot].data(), original[slot].size() * sizeof(float));
    if (mesh)
        mesh->ClearCoderMap();
    return true;
}

bool CNodeVEBK::PackPaths(const char *methodName, int32_t quality)
{
    PackedData.clear();
    SelectedKeys.clear();
    CVertexPaths paths;
    // Results gather in a local first, so a failed run leaves no partial output in the members.
    if (!OptimizeVertexPaths(FMovable, dynamic_cast<const CEventRegistry *>(FWorld.Get()), methodName,
                             quality, paths))
        return false;
    PackedData = std::move(paths.Packed);
    SelectedKeys = std::move(paths.SelectedKeys);
    return true;
}
