/*
 * Cuts one triangle against the depth and side planes and writes what is left back as projected
 * triangles. ClipPrimitive copies the three vertices into one of two work areas, undoing the
 * projection of the inside ones, and has ClipAxis cut the polygon by depth, then y, then x,
 * swapping the areas after each cut. The remaining polygon is projected again and split into a
 * fan. The areas are members, so a clipper handles one triangle at a time.
 */
#include "clipper.h"

#include "renderqueue.h"

#include <cstring>

namespace {
constexpr uint8_t ZRENDER_AXIS_MASK[3] = {ZRENDER_OUT_NEAR | ZRENDER_OUT_FAR,
                                          ZRENDER_OUT_Y_LOW | ZRENDER_OUT_Y_HIGH,
                                          ZRENDER_OUT_X_LOW | ZRENDER_OUT_X_HIGH};

// The x and y bits of a vertex in view space (z already within its planes).
uint8_t SideCodes(const float *p, bool withY)
{
    uint8_t code = 0;
    if (p[0] < p[2])
        code |= ZRENDER_OUT_X_LOW;
    if (p[0] > -p[2])
        code |= ZRENDER_OUT_X_HIGH;
    // After the y cut only x is tested: the new point lies on a y plane, and rounding could mark
    // it outside again.
    if (withY) {
        if (p[1] < p[2])
            code |= ZRENDER_OUT_Y_LOW;
        if (p[1] > -p[2])
            code |= ZRENDER_OUT_Y_HIGH;
    }
    return code;
}

// Only the neighbours change; the node keeps its own links, so a walk standing on it can still go
// on.
void UnlinkNode(RenderNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
}
} // namespace

int32_t CPrimitiveClipper::ClipAxis(const Area &from, int32_t count, Area &to, int32_t axis, int32_t n) const
{
    const uint8_t mask = ZRENDER_AXIS_MASK[axis];
    // With 8 floats per vertex 225 vertices fit; emit drops further ones.
    const int32_t capacity = ZRENDER_CLIP_WORDS / n;
    int32_t out = 0;
    auto emit = [&](const float *words, uint8_t code) {
        if (out >= capacity)
            return;
        std::memcpy(&to.words[out * n], words, sizeof(float) * static_cast<size_t>(n));
        to.codes[out++] = code;
    };
    // The intersection of edge P -> C with the plane that `bit` names.
    auto emitCut = [&](const float *P, const float *C, uint8_t bit) {
        float t;
        const int32_t k = axis == 1 ? 1 : 0; // y or x for the side planes
        if (bit == ZRENDER_OUT_NEAR || bit == ZRENDER_OUT_FAR) {
            const float plane = bit == ZRENDER_OUT_NEAR ? FNearZ : -1.0f;
            t = (plane - P[2]) / (C[2] - P[2]);
        } else if (bit == ZRENDER_OUT_X_LOW || bit == ZRENDER_OUT_Y_LOW) {
            // Solves x = z (or y = z) along the edge: from x -3 to 1 at constant z -1, t is (-1 +
            // 3) / 4 = 0.5, which gives x -1.
            t = (P[2] - P[k]) / ((C[k] - P[k]) - (C[2] - P[2]));
        } else {
            t = (-P[2] - P[k]) / ((C[k] - P[k]) + (C[2] - P[2]));
        }
        float v[32];
        for (int32_t i = 0; i < n; ++i)
            v[i] = P[i] + t * (C[i] - P[i]);
        // Set exactly, as the interpolated z may be off by a rounding error.
        if (axis == 0)
            v[2] = bit == ZRENDER_OUT_NEAR ? FNearZ : -1.0f;
        // A cut point can still lie beyond the planes of later axes, so it gets fresh codes for
        // them.
        uint8_t code = axis == 0 ? SideCodes(v, true) : axis == 1 ? SideCodes(v, false) : 0;
        emit(v, code ? code : ZRENDER_INSIDE);
    };
    auto planeBit = [&](uint8_t code) {
        const uint8_t bits = code & mask;
        return static_cast<uint8_t>(bits & (~bits + 1)); // the lowest one
    };
    for (int32_t i = 0; i < count; ++i) {
        // The polygon is closed: the edge into vertex 0 starts at the last vertex.
        const int32_t p = i == 0 ? count - 1 : i - 1;
        const float *P = &from.words[p * n];
        const float *C = &from.words[i * n];
        const uint8_t cp = from.codes[p], cc = from.codes[i];
        if (!(cp & mask) && !(cc & mask)) {
            emit(C, cc);
        } else if (cp & cc & mask) {
            continue;
        } else {
            // With its ends beyond opposite planes an edge yields two cuts, the one on P's plane
            // first, which keeps the vertex order.
            if (cp & mask)
                emitCut(P, C, planeBit(cp));
            if (cc & mask)
                emitCut(P, C, planeBit(cc));
            else
                emit(C, cc);
        }
    }
    return out;
}

RenderNode *CPrimitiveClipper::ClipPrimitive(RenderNode *node, const uint8_t *outcodes, CRenderPool *layer)
{
    if (!node || !outcodes || !node->commands || !node->vertices)
        return node;
    if (!((outcodes[0] | outcodes[1] | outcodes[2]) & ZRENDER_OUT_ANY))
        return node;
    const uint32_t header = node->commands[0];
    const int32_t n = static_cast<int32_t>(header & 31);
    const int32_t e = static_cast<int32_t>((header >> 5) & 7);
    if (n < 3)
        return node;

    Area *from = &FArea[0];
    Area *to = &FArea[1];
    float *vertexWords = reinterpret_cast<float *>(node->vertices + e);
    for (int32_t k = 0; k < 3; ++k) {
        float *v = &from->words[k * n];
        std::memcpy(v, vertexWords + k * n, sizeof(float) * static_cast<size_t>(n));
        // Cuts interpolate linearly in view space, so a projected vertex is turned back: a stored
        // x of -0.5 with 1 / z = -0.5 gives z -2 and x 1.
        if (outcodes[k] & ZRENDER_INSIDE) {
            const float z = 1.0f / v[2];
            v[0] *= z;
            v[1] *= z;
            v[2] = z;
        }
        from->codes[k] = outcodes[k];
    }
    int32_t count = 3;
    for (int32_t axis = 0; axis < 3 && count > 0; ++axis) {
        // Gathered anew for each axis, since earlier cuts drop vertices and add new codes.
        uint8_t any = 0;
        for (int32_t k = 0; k < count; ++k)
            any |= from->codes[k];
        if (!(any & ZRENDER_AXIS_MASK[axis]))
            continue;
        count = ClipAxis(*from, count, *to, axis, n);
        Area *swap = from;
        from = to;
        to = swap;
    }
    if (count < 3) {
        UnlinkNode(node);
        return node;
    }
    for (int32_t k = 0; k < count; ++k) {
        float *v = &from->words[k * n];
        const float w = 1.0f / v[2];
        v[0] *= w;
        v[1] *= w;
        v[2] = w;
    }
    std::memcpy(vertexWords, from->words, sizeof(float) * static_cast<size_t>(3 * n));
    if (!layer)
        return node;
    // A polygon of 5 vertices leaves 0 1 2 in the node and adds 0 2 3 and 0 3 4.
    for (int32_t k = 2; k + 1 < count; ++k) {
        RenderNode *extra = layer->Alloc(1);
        layer->Append(extra);
        uint32_t *words = layer->TakeWords(3 * n + e);
        std::memcpy(words, node->vertices, sizeof(uint32_t) * static_cast<size_t>(e));
        float *corners = reinterpret_cast<float *>(words + e);
        std::memcpy(corners, &from->words[0], sizeof(float) * static_cast<size_t>(n));
        std::memcpy(corners + n, &from->words[k * n], sizeof(float) * static_cast<size_t>(2 * n));
        extra->commands = node->commands;
        extra->vertices = words;
    }
    return node;
}
