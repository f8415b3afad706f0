/*
 * Stores and looks up vertex positions per key, with the base shape filling most gaps. Reads and
 * writes by key number go through SlotOf, which turns the key into a storage slot, directly or
 * through the key table. Allocate must run before SetVertex has any effect. Nothing here enters
 * the set's lock, so callers that share the set between threads hold it themselves.
 */
#include "vertexkeys.h"

#include "meshobject.h"

#include <algorithm>

// Null removes the name, while an empty text is kept as a name. The text is copied before the old
// name goes, so it may point into that name.
void CVertexKeys::SetName(const char *text)
{
    if (text)
        FName = std::string(text);
    else
        FName.reset();
}

bool CVertexKeys::Allocate(int32_t keyCount, int32_t vertexCount, const int32_t *keyTable,
                           int32_t keyTableCount)
{
    if (keyCount < 0 || vertexCount < 0 || keyTableCount < 0 || (keyTableCount > 0 && !keyTable))
        return false;
    for (int32_t i = 0; i < keyTableCount; ++i)
        if (keyTable[i] < 0 || keyTable[i] >= keyCount)
            return false;
    const int32_t stored = keyTable ? keyTableCount : keyCount;
    const size_t floats = static_cast<size_t>(vertexCount) * 3;
    // The new arrays are built aside, so the old keys stay in place if an allocation throws. Once
    // replaced, pointers from GetStoredKey are dangling.
    std::vector<std::unique_ptr<float[]>> keys(static_cast<size_t>(stored));
    for (auto &key : keys)
        key = std::make_unique<float[]>(floats);
    FKeys = std::move(keys);
    FKeyTable.assign(keyTable, keyTable + (keyTable ? keyTableCount : 0));
    FKeyCount = keyCount;
    FVertexCount = vertexCount;
    return true;
}

float *CVertexKeys::GetStoredKey(int32_t slot) const
{
    return slot >= 0 && static_cast<size_t>(slot) < FKeys.size() ? FKeys[static_cast<size_t>(slot)].get()
                                                                 : nullptr;
}

void CVertexKeys::DropStoredKey(int32_t slot)
{
    if (slot >= 0 && static_cast<size_t>(slot) < FKeys.size())
        FKeys[static_cast<size_t>(slot)].reset();
}

// Callers clamp negative keys to 0 first. With the table {0, 10, 20}, key 10 gives slot 1 and key
// 5 gives -1; for a duplicate entry the first slot wins.
int32_t CVertexKeys::SlotOf(int32_t key) const
{
    if (FKeys.empty() || key >= FKeyCount)
        return -1;
    if (FKeyTable.empty())
        return key;
    const auto at = std::find(FKeyTable.begin(), FKeyTable.end(), key);
    return at == FKeyTable.end() ? -1 : static_cast<int32_t>(at - FKeyTable.begin());
}

CVector3 CVertexKeys::BaseVertex(int32_t vertex) const
{
    const float *vertices = FBaseShape ? FBaseShape->GetVertices() : nullptr;
    if (!vertices || vertex < 0 || vertex >= FBaseShape->GetVertexCount())
        return CVector3(0.0f, 0.0f, 0.0f);
    const float *v = vertices + 3 * static_cast<size_t>(vertex);
    return CVector3(v[0], v[1], v[2]);
}

CVector3 CVertexKeys::GetVertex(int32_t key, int32_t vertex) const
{
    key = std::max(key, 0);
    if (FKeys.empty() || key >= FKeyCount || vertex < 0 || vertex >= FVertexCount)
        return BaseVertex(vertex);
    const int32_t slot = SlotOf(key);
    if (slot < 0)
        return CVector3(0.0f, 0.0f, 0.0f);
    const float *stored = FKeys[static_cast<size_t>(slot)].get();
    // A dropped slot still has its key in range, so it reads as the base shape and not as zero.
    if (!stored)
        return BaseVertex(vertex);
    const float *v = stored + 3 * static_cast<size_t>(vertex);
    return CVector3(v[0], v[1], v[2]);
}

void CVertexKeys::SetVertex(int32_t key, int32_t vertex, float x, float y, float z)
{
    key = std::max(key, 0);
    if (vertex < 0 || vertex >= FVertexCount)
        return;
    const int32_t slot = SlotOf(key);
    // A dropped slot is not allocated again; the write is ignored.
    float *stored = slot < 0 ? nullptr : FKeys[static_cast<size_t>(slot)].get();
    if (!stored)
        return;
    float *v = stored + 3 * static_cast<size_t>(vertex);
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

const float *CVertexKeys::GetKeyVertices(int32_t key, int32_t *count) const
{
    key = std::max(key, 0);
    const float *base = FBaseShape ? FBaseShape->GetVertices() : nullptr;
    const int32_t baseCount = base ? FBaseShape->GetVertexCount() : 0;
    const float *found = base;
    // The count travels with the array, because the base shape may hold a different number of
    // vertices than the set.
    int32_t n = baseCount;
    if (!FKeys.empty() && key < FKeyCount) {
        const int32_t slot = SlotOf(key);
        if (slot < 0) {
            found = nullptr;
            n = 0;
        } else if (const float *stored = FKeys[static_cast<size_t>(slot)].get()) {
            found = stored;
            n = FVertexCount;
        }
    }
    if (count)
        *count = found ? n : 0;
    return found;
}

// FWasDisabled is 1 just while FEnabled is 0: disabling sets it and the next enabling clears it.
void CVertexKeys::SetEnabled(uint8_t flag)
{
    if (flag == 0 && FEnabled == 0)
        return;
    FEnabled = flag;
    if (flag == 0)
        FWasDisabled = 1;
    else if (FWasDisabled)
        FWasDisabled = 0;
}
