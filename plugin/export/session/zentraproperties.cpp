/*
 * Fills a property page from the selected nodes and keeps the value rules the pages share. Bind
 * hands the first matching node to BindFirst and later ones to BindMore, with a Snapshot after
 * either, and FBoundCount tells the two cases apart until ResetSelection. Messages go through one
 * host pointer shared by all pages.
 */
#include "zentraproperties.h"

#include "chunknode.h"
#include "exporter.h"
#include "sceneconversion.h"
#include "scenenode.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<CPageHost *> PAGE_HOST{nullptr};

} // namespace

CSceneObjectRef *CPageHost::FindSceneObject(const CChunkNode *node)
{
    const auto *scene = dynamic_cast<const CSceneNode *>(node);
    CZentraExporter *exporter = GetExporter();
    CSceneObjectList *list = exporter ? exporter->GetSceneObjects() : nullptr;
    return scene && list ? list->FindByName(scene->GetName()) : nullptr;
}

void CZentraProperties::SetHost(CPageHost *host)
{
    PAGE_HOST = host;
}

CPageHost *CZentraProperties::GetHost()
{
    return PAGE_HOST;
}

void CZentraProperties::Post(uint32_t message, uintptr_t a, uintptr_t b)
{
    // The pointer is read once, so the null test and the call see the same host.
    if (CPageHost *host = PAGE_HOST)
        host->PostPageMessage(message, a, b);
}

bool CZentraProperties::ApplyPrologue()
{
    if (!FHasWindow)
        return false;
    if (IsModified()) {
        Snapshot();
        ClearModified();
    }
    return true;
}

CZentraProperties *CZentraProperties::Bind(CChunkNode *object, CPropertySection *section)
{
    const uint32_t tag = GetTag();
    if (!object || tag == 0)
        return nullptr;
    bool edits = false;
    // A match at any depth is enough; tag 0 ends the walk, which is why a page with tag 0 is
    // turned away above.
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

// After InitRange with 5, a further 5 leaves the range at -1; 8 then opens it as 5 to 8, and 2
// widens it to 2 to 8. Values must not be negative, since a negative high reads as closed.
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

int32_t CZentraProperties::NextCheckState(int32_t state, int32_t snapshot)
{
    // A snapshot of 2 lets the state run 0, 1, 2, 0; otherwise the xor swaps 0 and 1.
    if (snapshot >= 2)
        return (state + 1) % 3;
    return state ^ 1;
}

bool CZentraProperties::SliderMoved(int32_t position, int32_t &snapshot, int32_t &low, int32_t &high)
{
    if (high >= 0) {
        low = high = -1;
        // No position from 0 upwards equals -1, so even a return to the first value counts as a
        // change.
        snapshot = -1;
    }
    return position != snapshot;
}

bool CZentraProperties::SliderMovedF(int32_t position, float &snapshot, float &low, float &high)
{
    if (high >= 0.0f) {
        low = high = -1.0f;
        snapshot = -1.0f;
    }
    return static_cast<float>(position) != snapshot;
}
