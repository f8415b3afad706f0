// Connectivity graph shared by the topology coder and every property coder:
// one record per vertex (real or dummy) with its neighbour slots in
// counter-clockwise order. Slot i of a vertex stands for the triangle
// (vertex, neighbour i, neighbour i + 1). The slots of all vertices live in
// three pooled arrays, so a graph of many vertices is a handful of blocks.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t TC_KIND_INTERIOR = 1;
constexpr uint8_t TC_KIND_BOUNDARY = 2;
constexpr uint8_t TC_KIND_DUMMY = 3;

// Edge flag of a slot the decoder has not settled yet.
constexpr int16_t TC_FLAG_UNDECIDED = 255;

// 32 bytes, so that finding a vertex by index is a shift.
struct alignas(32) TCGraphVertex
{
    uint32_t Index = 0;
    int32_t VertexId = -1; // source vertex (encoder) or output vertex (decoder)
    int32_t Order = -1;    // position in the vertex order, -1 when not in it
    int32_t Valence = 0;
    uint8_t Kind = TC_KIND_INTERIOR;
    uint8_t Mark = 1;
    uint32_t First = 0;   // first slot in the pooled arrays
    int32_t Primary = -1; // for a split copy, the first vertex with its vertex id
};

// First of `valence` slots holding w, -1 when none does. With `padded` (at
// least eight slots readable from `slots`) a ring of up to eight slots is
// compared at once, which spares a scan's hard-to-predict exit.
inline int32_t TCFindInRing(const int32_t *slots, int32_t valence, bool padded, int32_t w)
{
    if (padded && uint32_t(valence) <= 8) {
        const __m128i wanted = _mm_set1_epi32(w);
        const __m128i low =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots)), wanted);
        const __m128i high =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots + 4)), wanted);
        const uint32_t mask = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(low)) |
                                       (_mm_movemask_ps(_mm_castsi128_ps(high)) << 4)) &
                              ((1u << valence) - 1u);
        return mask != 0 ? __builtin_ctz(mask) : -1;
    }
    for (int32_t k = 0; k < valence; ++k)
        if (slots[k] == w)
            return k;
    return -1;
}

class TCGraph
{
  public:
    std::vector<TCGraphVertex> Vertices;
    std::vector<int32_t> Neighbours; // vertex indices, -1 while unknown
    std::vector<int32_t> Corners;    // corner id of each slot's triangle, -1 for none
    std::vector<int16_t> Flags;      // 1 polygon edge, 0 diagonal or dummy edge

    // Appends a vertex with `valence` empty slots and returns its index.
    int32_t AddVertex(int32_t valence, uint8_t kind, int32_t vertexId, int16_t flag);
    // Room for `slots` slots in the pooled arrays, made once.
    void ReserveSlots(size_t slots);
    // Reserves a record without slots (for decoders that place vertices out of order).
    void SetSlots(int32_t v, int32_t valence, int16_t flag);

    int32_t Valence(int32_t v) const { return Vertices[v].Valence; }
    int32_t &Neighbour(int32_t v, int32_t k) { return Neighbours[Vertices[v].First + k]; }
    int32_t Neighbour(int32_t v, int32_t k) const { return Neighbours[Vertices[v].First + k]; }
    int32_t &Corner(int32_t v, int32_t k) { return Corners[Vertices[v].First + k]; }
    int32_t Corner(int32_t v, int32_t k) const { return Corners[Vertices[v].First + k]; }
    int16_t &Flag(int32_t v, int32_t k) { return Flags[Vertices[v].First + k]; }
    int16_t Flag(int32_t v, int32_t k) const { return Flags[Vertices[v].First + k]; }
    // Slot k taken cyclically (k may be negative or past the valence).
    int32_t Wrap(int32_t v, int32_t k) const
    {
        const int32_t n = Vertices[v].Valence;
        if (k >= n)
            k -= n;
        else if (k < 0)
            k += n;
        if (k >= 0 && k < n)
            return k;
        k %= n;
        return k < 0 ? k + n : k;
    }
    bool IsDummy(int32_t v) const { return Vertices[v].Kind == TC_KIND_DUMMY; }
    bool IsReal(int32_t v) const { return v >= 0 && Vertices[v].Kind != TC_KIND_DUMMY; }
    // First slot of v whose neighbour is w, -1 when there is none. Every
    // stage asks this per slot or per triangle, so it stays inline.
    int32_t SlotOf(int32_t v, int32_t w) const
    {
        const TCGraphVertex &vertex = Vertices[v];
        const int32_t *slots = Neighbours.data() + vertex.First;
        for (int32_t k = 0; k < vertex.Valence; ++k)
            if (slots[k] == w)
                return k;
        return -1;
    }
    // Turns v's slots (neighbour, corner and flag together) so that slot k becomes slot 0.
    void Rotate(int32_t v, int32_t k);
};

// What the connectivity stage hands to every later stage, per model.
struct TCTopologyRef
{
    TCGraph Graph;
    std::vector<int32_t> Order; // vertex indices in visiting order
};
