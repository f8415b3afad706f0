#pragma once
// Collects the triangles of one run for the Direct3D device in up to four
// parallel passes ("slots"). Each slot has its own vertex format, buffer and
// lists of render states, texture-stage states and textures; every active
// slot receives the same triangles. A flush sets each active slot's states
// and textures and draws its buffer in one call, so that a material of
// several passes costs one draw per pass and flush, not per triangle.
//
// The state lists are static tables of the caller, each ended by
// 0xFFFFFFFF: render states as (state, value) pairs, stage states as
// (stage, type, value) triples, textures as (stage, texture handle) pairs.
// Bit 31 in an entry's first word takes its value (or texture handle) from
// the slot's values list instead, read in order across the three lists; the
// values list must stay unchanged until the batch is flushed.

#include "smplugindirectdraw.h"

#include <cstdint>
#include <memory>

constexpr int32_t ZRENDER_D3D_SLOTS = 4;
constexpr uint32_t ZRENDER_D3D_LIST_END = 0xFFFFFFFFu;
constexpr uint32_t ZRENDER_D3D_FROM_VALUES = 0x80000000u;

// What SetSlot takes: triangle size is three times the vertex size in words.
struct D3DSlotDesc
{
    uint32_t primitive = SMD3DPT_TRIANGLELIST;
    uint32_t fvf = 0;
    int32_t triangleWords = 0;
    const uint32_t *renderStates = nullptr;
    const uint32_t *stageStates = nullptr;
    const uint32_t *textures = nullptr;
};

class CD3DStateBatch
{
  public:
    CD3DStateBatch();
    ~CD3DStateBatch();
    CD3DStateBatch(const CD3DStateBatch &) = delete;
    CD3DStateBatch &operator=(const CD3DStateBatch &) = delete;

    // Keeps (and references) the device and its Direct3D object and makes
    // the four buffers of capacityWords each; false when they cannot be had.
    bool Init(SMD3DDevice3 *device, int32_t capacityWords);
    // Activates slot index with the description and values list; false for a
    // bad index or a triangle larger than a buffer.
    bool SetSlot(int32_t index, const D3DSlotDesc &desc, const uint32_t *values);
    // Makes room for one more triangle in every active slot (flushing first
    // when the buffers are full); then each active slot's words are written
    // at TakeTriangle(slot).
    void AppendTriangle();
    // The place for this triangle's words in the slot (triangle size words),
    // advanced past them.
    uint32_t *TakeTriangle(int32_t slot);
    // Sets each active slot's states and textures and draws its triangles.
    bool Flush();
    // Flush, then every slot inactive.
    bool Reset();

    bool IsActive(int32_t slot) const { return FSlots[slot].triangleWords != 0; }
    int32_t GetUsed() const { return FUsed; }
    int32_t GetMaxTriangleWords() const { return FMaxTriangleWords; }
    int32_t GetCapacity() const { return FCapacity; }
    int32_t GetVertexCount() const { return FVertexCount; }

  private:
    struct Slot
    {
        uint32_t *write = nullptr;
        int32_t triangleWords = 0;
        uint32_t primitive = SMD3DPT_TRIANGLELIST;
        uint32_t fvf = 0;
        const uint32_t *renderStates = nullptr;
        const uint32_t *stageStates = nullptr;
        const uint32_t *textures = nullptr;
        const uint32_t *values = nullptr;
        std::unique_ptr<uint32_t[]> buffer;
    };
    void Release();

    int32_t FUsed = 0;
    int32_t FMaxTriangleWords = 0;
    int32_t FCapacity = 0;
    int32_t FVertexCount = 0;
    Slot FSlots[ZRENDER_D3D_SLOTS];
    SMD3DDevice3 *FDevice = nullptr;
    SMDirect3D *FDirect3D = nullptr;
};
