/*
 * Builds and turns the vertex rings of the connectivity graph, whose slots are appended to three
 * parallel pools.
 */
#include "tcgraph.h"

#include <algorithm>

int32_t TCGraph::AddVertex(int32_t valence, uint8_t kind, int32_t vertexId, int16_t flag)
{
    TCGraphVertex vertex;
    vertex.Index = static_cast<uint32_t>(Vertices.size());
    vertex.VertexId = vertexId;
    vertex.Kind = kind;
    Vertices.push_back(vertex);
    // The record must already be in Vertices, because SetSlots looks it up by index.
    SetSlots(static_cast<int32_t>(vertex.Index), valence, flag);
    return static_cast<int32_t>(vertex.Index);
}

void TCGraph::ReserveSlots(size_t slots)
{
    Neighbours.reserve(slots);
    Corners.reserve(slots);
    Flags.reserve(slots);
}

void TCGraph::SetSlots(int32_t v, int32_t valence, int16_t flag)
{
    TCGraphVertex &vertex = Vertices[v];
    // One offset serves all three pools, so they must keep equal lengths; a vertex given slots
    // twice would leave its old run unused.
    const size_t first = Neighbours.size();
    vertex.First = static_cast<uint32_t>(first);
    vertex.Valence = valence;
    Neighbours.resize(first + size_t(valence), -1);
    Corners.resize(first + size_t(valence), -1);
    Flags.resize(first + size_t(valence), flag);
}

// With k = 2 the ring A B C D becomes C D A B; k of 0 or less, or from the valence up, changes
// nothing.
void TCGraph::Rotate(int32_t v, int32_t k)
{
    const TCGraphVertex &vertex = Vertices[v];
    if (k <= 0 || k >= vertex.Valence)
        return;
    const auto first = static_cast<std::ptrdiff_t>(vertex.First);
    std::rotate(Neighbours.begin() + first, Neighbours.begin() + first + k,
                Neighbours.begin() + first + vertex.Valence);
    std::rotate(Corners.begin() + first, Corners.begin() + first + k,
                Corners.begin() + first + vertex.Valence);
    std::rotate(Flags.begin() + first, Flags.begin() + first + k, Flags.begin() + first + vertex.Valence);
}
