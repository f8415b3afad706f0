#include "zentraproperties.h"

#include "chunknode.h"

#include <algorithm>

CZentraProperties *CZentraProperties::Bind(CChunkNode *object, CPropertySection *section)
{
    const uint32_t tag = GetTag();
    if (!object || tag == 0)
        return nullptr;
    bool edits = false;
    for (int32_t depth = 0;; ++depth) {
        const uint32_t at = object->GetTagAt(depth);
        if (at == 0)
            break;
        if (at == tag) {
            edits = true;
            break;
        }
    }
    if (!edits)
        return nullptr;
    if (FBoundCount == 0) {
        BindFirst(object, section);
        Snapshot();
        ++FBoundCount;
        return this;
    }
    BindMore(object, section);
    Snapshot();
    ++FBoundCount;
    return nullptr;
}

void CZentraProperties::InitRange(int32_t &value, int32_t first, int32_t &low, int32_t &high)
{
    value = first;
    low = high = -1;
}

void CZentraProperties::InitRangeF(float &value, float first, float &low, float &high)
{
    value = first;
    low = high = -1.0f;
}

void CZentraProperties::MergeRange(int32_t value, int32_t further, int32_t &low, int32_t &high)
{
    if (further == value)
        return;
    if (high < 0)
        low = high = value;
    low = std::min(low, further);
    high = std::max(high, further);
}

void CZentraProperties::MergeRangeF(float value, float further, float &low, float &high)
{
    if (further == value)
        return;
    if (high < 0.0f)
        low = high = value;
    low = std::min(low, further);
    high = std::max(high, further);
}
