/*
 * Queues triangles in parallel vertex buffers and draws them with one call per active slot. Init
 * must succeed first; SetSlot then describes the passes, and for each triangle AppendTriangle
 * comes before one TakeTriangle per active slot. The slots share one vertex count and one fill
 * level, so all active slots must receive the same triangles. Flush leaves the slots active; Reset
 * does not.
 */
#include "d3dstatebatch.h"

#include <algorithm>
#include <new>

CD3DStateBatch::CD3DStateBatch() = default;

CD3DStateBatch::~CD3DStateBatch()
{
    Release();
}

void CD3DStateBatch::Release()
{
    if (FDevice)
        FDevice->Release();
    if (FDirect3D)
        FDirect3D->Release();
    FDevice = nullptr;
    FDirect3D = nullptr;
}

bool CD3DStateBatch::Init(SMD3DDevice3 *device, int32_t capacityWords)
{
    Release();
    if (!device || capacityWords <= 0)
        return false;
    FDevice = device;
    FDevice->AddRef();
    if (FDevice->GetDirect3D(&FDirect3D) != SMDD_OK)
        FDirect3D = nullptr;
    FCapacity = capacityWords;
    for (Slot &slot : FSlots) {
        slot.buffer.reset(new (std::nothrow) uint32_t[static_cast<size_t>(capacityWords)]);
        if (!slot.buffer) {
            // A capacity of zero makes SetSlot refuse every slot, since a triangle needs at least
            // one word.
            FCapacity = 0;
            return false;
        }
        slot.write = slot.buffer.get();
    }
    FUsed = FVertexCount = 0;
    return true;
}

bool CD3DStateBatch::SetSlot(int32_t index, const D3DSlotDesc &desc, const uint32_t *values)
{
    // A triangle larger than a buffer would be written past its end.
    if (index < 0 || index >= ZRENDER_D3D_SLOTS || desc.triangleWords <= 0 || desc.triangleWords > FCapacity)
        return false;
    // Room is counted by the largest triangle: with slots of 24 and 30 words each triangle costs
    // 30, so the smaller slot cannot overrun either.
    FMaxTriangleWords = std::max(FMaxTriangleWords, desc.triangleWords);
    Slot &slot = FSlots[index];
    slot.triangleWords = desc.triangleWords;
    slot.primitive = desc.primitive;
    slot.fvf = desc.fvf;
    slot.renderStates = desc.renderStates;
    slot.stageStates = desc.stageStates;
    slot.textures = desc.textures;
    slot.values = values;
    // Rewinding discards what the slot held, so queued triangles must be flushed before a slot is
    // set again.
    slot.write = slot.buffer.get();
    return true;
}

void CD3DStateBatch::AppendTriangle()
{
    FUsed += FMaxTriangleWords;
    // With 100 words and triangles of 30 the count goes 30, 60, 90; the fourth would make 120, so
    // three are drawn and the count restarts at 30.
    if (FUsed >= FCapacity) {
        Flush();
        FUsed = FMaxTriangleWords;
    }
    FVertexCount += 3;
}

uint32_t *CD3DStateBatch::TakeTriangle(int32_t slot)
{
    Slot &s = FSlots[slot];
    uint32_t *at = s.write;
    s.write += s.triangleWords;
    return at;
}

bool CD3DStateBatch::Flush()
{
    if (FVertexCount == 0)
        return true;
    for (Slot &slot : FSlots) {
        if (slot.triangleWords == 0)
            continue;
        if (FDevice) {
            const uint32_t *value = slot.values;
            // Only a marked entry consumes a value, so the values must follow the order of the
            // three loops below; the mark is removed before the word serves as a state or stage.
            auto take = [&](uint32_t &first, uint32_t given) {
                if (!(first & ZRENDER_D3D_FROM_VALUES))
                    return given;
                first &= ~ZRENDER_D3D_FROM_VALUES;
                return value ? *value++ : 0u;
            };
            for (const uint32_t *p = slot.renderStates; p && *p != ZRENDER_D3D_LIST_END; p += 2) {
                uint32_t state = p[0];
                const uint32_t v = take(state, p[1]);
                FDevice->SetRenderState(state, v);
            }
            for (const uint32_t *p = slot.stageStates; p && *p != ZRENDER_D3D_LIST_END; p += 3) {
                uint32_t stage = p[0];
                const uint32_t v = take(stage, p[2]);
                FDevice->SetTextureStageState(stage, p[1], v);
            }
            for (const uint32_t *p = slot.textures; p && *p != ZRENDER_D3D_LIST_END; p += 2) {
                uint32_t stage = p[0];
                const uint32_t handle = take(stage, p[1]);
                FDevice->SetTexture(stage, FDirect3D ? FDirect3D->GetTexture(handle) : nullptr);
            }
            FDevice->DrawPrimitive(slot.primitive, slot.fvf, slot.buffer.get(),
                                   static_cast<uint32_t>(FVertexCount),
                                   SMD3DDP_DONOTCLIP | SMD3DDP_DONOTUPDATEEXTENTS | SMD3DDP_DONOTLIGHT);
        }
        slot.write = slot.buffer.get();
    }
    FVertexCount = 0;
    FUsed = 0;
    return true;
}

bool CD3DStateBatch::Reset()
{
    // Flush finds the active slots by their triangle size, so it has to run before the sizes are
    // zeroed.
    Flush();
    FMaxTriangleWords = 0;
    for (Slot &slot : FSlots)
        slot.triangleWords = 0;
    return true;
}
