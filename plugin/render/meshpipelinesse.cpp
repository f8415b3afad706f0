#include "meshpipelinesse.h"

#include "clipper.h"
#include "materialnode.h"
#include "renderdevice.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {

constexpr float ZRENDER_VECTOR_TINY = 1.1754944e-38f;
constexpr float ZRENDER_VECTOR_RING_GUARD = 1e-9f;
constexpr float ZRENDER_VECTOR_ENV_SCALE = 0.375f;
constexpr float ZRENDER_PLANE_SCALE = 32760.0f;

void *AllocateBlocks(size_t bytes)
{
    // aligned_alloc wants a multiple of the alignment; an empty array still
    // gets a block so that null means "out of memory".
    size_t rounded = (bytes + 31) & ~size_t(31);
    return std::aligned_alloc(32, rounded ? rounded : 32);
}

__m128 Splat(float v)
{
    return _mm_set1_ps(v);
}

// a0 b0 + a1 b1 + a2 b2 in the scalar pipeline's order.
__m128 Dot4(__m128 x, __m128 y, __m128 z, const float *b)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, Splat(b[0])), _mm_mul_ps(y, Splat(b[1]))),
                      _mm_mul_ps(z, Splat(b[2])));
}

// m[r0] x + m[r0 + 1] y + m[r0 + 2] z + m[r0 + 3] in the scalar order.
__m128 Row4(const float *m, __m128 x, __m128 y, __m128 z)
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(Splat(m[0]), x), _mm_mul_ps(Splat(m[1]), y)),
                                 _mm_mul_ps(Splat(m[2]), z)),
                      Splat(m[3]));
}

__m128 Reciprocal(__m128 x)
{
    __m128 r0 = _mm_rcp_ps(x);
    return _mm_sub_ps(_mm_add_ps(r0, r0), _mm_mul_ps(_mm_mul_ps(x, r0), r0));
}

__m128 ReciprocalSqrt(__m128 x)
{
    __m128 r0 = _mm_rsqrt_ps(x);
    __m128 t = _mm_sub_ps(Splat(3.0f), _mm_mul_ps(_mm_mul_ps(x, r0), r0));
    return _mm_mul_ps(_mm_mul_ps(Splat(0.5f), r0), t);
}

// Chooses b where the mask is set, else a.
__m128 Select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
}

int16_t PlaneNormal(float n)
{
    float scaled = ZRENDER_PLANE_SCALE * n;
    // Unit normals stay inside the 16-bit range; anything else is pinned.
    if (!(scaled > -32768.0f))
        return scaled != scaled ? 0 : -32768;
    if (scaled > 32767.0f)
        return 32767;
    return static_cast<int16_t>(scaled);
}

void BuildTriangleBlocks(const CMeshBatch *batch, uint8_t *blocks, int32_t blockCount)
{
    for (int32_t k = 0; k < blockCount; ++k) {
        uint8_t *block = blocks + static_cast<size_t>(k) * ZRENDER_TRIANGLE_BLOCK_BYTES;
        std::memset(block, 0, ZRENDER_TRIANGLE_BLOCK_BYTES);
        for (int32_t lane = 0; lane < 4; ++lane) {
            int32_t i = 4 * k + lane;
            bool spare = i >= batch->triangleCount;
            const MeshTriangle &t = batch->triangles[spare ? batch->triangleCount - 1 : i];
            float d = ZRENDER_PLANE_SCALE * t.d - 3.0f;
            std::memcpy(block + 4 * lane, &d, 4);
            const int16_t n[3] = {PlaneNormal(t.nx), PlaneNormal(t.ny), PlaneNormal(t.nz)};
            for (int32_t c = 0; c < 3; ++c)
                std::memcpy(block + 16 + 8 * c + 2 * lane, &n[c], 2);
            uint8_t *corners = block + 40 + 12 * lane;
            if (spare) {
                // Every corner on the first one: never covers a pixel.
                for (int32_t c = 0; c < 3; ++c)
                    std::memcpy(corners + 4 * c, t.corners[0], 4);
            } else {
                std::memcpy(corners, t.corners, 12);
            }
        }
    }
}

void BuildVertexBlocks(const CMeshBatch *batch, float *blocks, int32_t blockCount)
{
    for (int32_t k = 0; k < blockCount; ++k) {
        float *block = blocks + static_cast<size_t>(k) * 24;
        for (int32_t lane = 0; lane < 4; ++lane) {
            int32_t v = 4 * k + lane;
            if (v >= batch->vertexCount)
                v = batch->vertexCount - 1;
            const float *p = batch->vertices + 6 * static_cast<size_t>(v);
            for (int32_t c = 0; c < 6; ++c)
                block[4 * c + lane] = p[c];
        }
    }
}

} // namespace

CMeshRendererSSE::~CMeshRendererSSE()
{
    FreeVectorBatches();
}

void CMeshRendererSSE::FreeVectorBatches()
{
    for (VectorBatch &v : vectorBatches) {
        std::free(v.vertexBlocks);
        std::free(v.triangleBlocks);
    }
    vectorBatches.clear();
}

void CMeshRendererSSE::RebuildBatches()
{
    FreeVectorBatches();
    BuildBatches();
    BuildVectorBatches();
}

void CMeshRendererSSE::BuildVectorBatches()
{
    FreeVectorBatches();
    for (CMeshBatch *batch = batches; batch; batch = batch->next) {
        VectorBatch v;
        v.batch = batch;
        v.vertexBlockCount = (batch->vertexCount + 3) / 4;
        v.triangleBlockCount = (batch->triangleCount + 3) / 4;
        v.vertexBlocks = static_cast<float *>(AllocateBlocks(static_cast<size_t>(v.vertexBlockCount) * 96));
        v.triangleBlocks = static_cast<uint8_t *>(
            AllocateBlocks(static_cast<size_t>(v.triangleBlockCount) * ZRENDER_TRIANGLE_BLOCK_BYTES));
        if (!v.vertexBlocks || !v.triangleBlocks) {
            std::free(v.vertexBlocks);
            std::free(v.triangleBlocks);
            continue; // the batch falls back to the scalar stages
        }
        BuildVertexBlocks(batch, v.vertexBlocks, v.vertexBlockCount);
        BuildTriangleBlocks(batch, v.triangleBlocks, v.triangleBlockCount);
        vectorBatches.push_back(v);
    }
}

const VectorBatch *CMeshRendererSSE::FindVectorBatch(const CMeshBatch *batch) const
{
    for (const VectorBatch &v : vectorBatches)
        if (v.batch == batch)
            return &v;
    return nullptr;
}

template <bool SSE2> void CMeshRendererSSE::CullBlocks(CMeshBatch *batch, const float *e)
{
    const VectorBatch *vb = FindVectorBatch(batch);
    if (!vb) {
        CMeshRendererX87::CullBatch(batch, e);
        return;
    }
    vertexBits.assign(static_cast<size_t>(batch->vertexCount >> 5) + 1, 0u);
    visibleCount = 0;
    int32_t *visibleList = batch->visibleTriangles;
    const __m128 ex = Splat(e[0]), ey = Splat(e[1]), ez = Splat(e[2]);
    const int32_t last = batch->triangleCount - 1;
    for (int32_t k = 0; k < vb->triangleBlockCount; ++k) {
        const uint8_t *block = vb->triangleBlocks + static_cast<size_t>(k) * ZRENDER_TRIANGLE_BLOCK_BYTES;
        _mm_prefetch(reinterpret_cast<const char *>(block + ZRENDER_TRIANGLE_BLOCK_BYTES), _MM_HINT_T0);
        __m128 nx, ny, nz;
        if constexpr (SSE2) {
            __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16));
            __m128i packedZ = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(block + 32));
            nx = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
            ny = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16));
            nz = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packedZ, packedZ), 16));
        } else {
            int16_t n[12];
            std::memcpy(n, block + 16, 24);
            nx = _mm_setr_ps(n[0], n[1], n[2], n[3]);
            ny = _mm_setr_ps(n[4], n[5], n[6], n[7]);
            nz = _mm_setr_ps(n[8], n[9], n[10], n[11]);
        }
        const __m128 d = _mm_load_ps(reinterpret_cast<const float *>(block));
        const __m128 v =
            _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, ex), _mm_mul_ps(ny, ey)), _mm_mul_ps(nz, ez)), d);
        const int32_t hidden = _mm_movemask_ps(v);
        for (int32_t lane = 0; lane < 4; ++lane) {
            if ((hidden >> lane) & 1)
                continue;
            const uint8_t *corners = block + 40 + 12 * lane;
            std::memcpy(batch->visibleCorners + 6 * static_cast<size_t>(visibleCount), corners, 12);
            for (int32_t c = 0; c < 3; ++c) {
                uint16_t vertex;
                std::memcpy(&vertex, corners + 4 * c + 2, 2);
                vertexBits[vertex >> 5] |= 1u << (vertex & 31);
            }
            // A spare lane stands for the last triangle (its bump frames).
            int32_t index = 4 * k + lane;
            if (visibleList)
                visibleList[visibleCount] = index > last ? last : index;
            ++visibleCount;
        }
    }
}

void CMeshRendererSSE::CullBatch(CMeshBatch *batch, const float *eyePoint)
{
    CullBlocks<false>(batch, eyePoint);
}

void CMeshRendererSSE2::CullBatch(CMeshBatch *batch, const float *eyePoint)
{
    CullBlocks<true>(batch, eyePoint);
}

void CMeshRendererSSE::TransformBatch(const CMeshBatch *batch, float *out, uint8_t *codes)
{
    const VectorBatch *vb = FindVectorBatch(batch);
    if (!vb) {
        CMeshRendererX87::TransformBatch(batch, out, codes);
        return;
    }
    const float *m = clipFromObject.m;
    const float zNear = device->GetZNear();
    const uint32_t flags = batch->flags;
    const __m128 zero = _mm_setzero_ps();
    const __m128 s = Splat(device->GetLightCoordScale());
    const __m128 o = Splat(device->GetLightCoordOffset());
    const __m128 S = Splat(batch->material->GetHighlightSize());
    const __m128 O = Splat(batch->material->GetHighlightScale());
    alignas(16) float lanes[10][4];
    // Where each computed value goes in a vertex record, in the order below.
    int32_t slots[10];
    int32_t slotCount = 0;
    if (flags & ZRENDER_BATCH_INTENSITY)
        slots[slotCount++] = 3;
    if (flags & ZRENDER_BATCH_LIGHTSPACE)
        for (int32_t k = 0; k < 4; ++k, ++slotCount)
            slots[slotCount] = 3 + slotCount;
    if (flags & ZRENDER_BATCH_ENVIRONMENT) {
        slots[slotCount++] = envOffset;
        slots[slotCount++] = envOffset + 1;
    }
    for (int32_t k = 0; k < vb->vertexBlockCount; ++k) {
        // A whole block is done when any of its vertices is used.
        const int32_t first = 4 * k;
        if (!((vertexBits[static_cast<size_t>(first) >> 5] >> (first & 31)) & 15u))
            continue;
        const float *block = vb->vertexBlocks + static_cast<size_t>(k) * 24;
        const __m128 px = _mm_load_ps(block), py = _mm_load_ps(block + 4), pz = _mm_load_ps(block + 8);
        const __m128 nx = _mm_load_ps(block + 12), ny = _mm_load_ps(block + 16), nz = _mm_load_ps(block + 20);
        const __m128 x = Row4(m, px, py, pz);
        const __m128 y = Row4(m + 4, px, py, pz);
        const __m128 z = Row4(m + 8, px, py, pz);
        const __m128 w = Reciprocal(z);
        alignas(16) float xs[4], ys[4], zs[4], xw[4], yw[4], ws[4];
        _mm_store_ps(xs, x);
        _mm_store_ps(ys, y);
        _mm_store_ps(zs, z);
        _mm_store_ps(xw, _mm_mul_ps(x, w));
        _mm_store_ps(yw, _mm_mul_ps(y, w));
        _mm_store_ps(ws, w);

        int32_t count = 0;
        const __m128 facing = Dot4(nx, ny, nz, light);
        if (flags & ZRENDER_BATCH_INTENSITY)
            _mm_store_ps(lanes[count++], _mm_andnot_ps(_mm_cmplt_ps(facing, zero), facing));
        if (flags & ZRENDER_BATCH_LIGHTSPACE) {
            __m128 a = Dot4(nx, ny, nz, lightAxis1);
            __m128 b = Dot4(nx, ny, nz, lightAxis0);
            const __m128 away = _mm_cmplt_ps(facing, zero);
            if (_mm_movemask_ps(away)) {
                const __m128 r = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)),
                                                        Splat(ZRENDER_VECTOR_RING_GUARD)));
                const __m128 f = _mm_mul_ps(_mm_sub_ps(Splat(2.0f), r), Reciprocal(r));
                a = Select(away, a, _mm_mul_ps(a, f));
                b = Select(away, b, _mm_mul_ps(b, f));
            }
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(a, s), o));
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(b, s), o));
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(a, S), O));
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(b, S), O));
        }
        if (flags & ZRENDER_BATCH_ENVIRONMENT) {
            __m128 dx = _mm_sub_ps(px, Splat(eye[0]));
            __m128 dy = _mm_sub_ps(py, Splat(eye[1]));
            __m128 dz = _mm_sub_ps(pz, Splat(eye[2]));
            const __m128 length2 =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)),
                           Splat(ZRENDER_VECTOR_TINY));
            const __m128 inverse = ReciprocalSqrt(length2);
            const __m128 rx = _mm_add_ps(_mm_mul_ps(dx, inverse), nx);
            const __m128 ry = _mm_add_ps(_mm_mul_ps(dy, inverse), ny);
            const __m128 rz = _mm_add_ps(_mm_mul_ps(dz, inverse), nz);
            const __m128 scale = Splat(ZRENDER_VECTOR_ENV_SCALE), half = Splat(0.5f);
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(Dot4(rx, ry, rz, viewX), scale), half));
            _mm_store_ps(lanes[count++], _mm_add_ps(_mm_mul_ps(Dot4(rx, ry, rz, viewY), scale), half));
        }

        for (int32_t lane = 0; lane < 4; ++lane) {
            const int32_t v = first + lane;
            if (v >= batch->vertexCount)
                break;
            uint8_t code = ZRENDER_INSIDE;
            if (codes) {
                const float cx = xs[lane], cy = ys[lane], cz = zs[lane];
                if (std::fabs(cz) < std::fabs(cx))
                    code = cx >= 0 ? ZRENDER_OUT_X_HIGH : ZRENDER_OUT_X_LOW;
                if (std::fabs(cz) < std::fabs(cy))
                    code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) |
                                                (cy < 0 ? ZRENDER_OUT_Y_LOW : ZRENDER_OUT_Y_HIGH));
                if (cz > zNear)
                    code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) | ZRENDER_OUT_NEAR);
                else if (cz < -1.0f)
                    code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) | ZRENDER_OUT_FAR);
                codes[v] = code;
            }
            float *r = out + static_cast<size_t>(v) * stride;
            if (code == ZRENDER_INSIDE) {
                r[0] = xw[lane];
                r[1] = yw[lane];
                r[2] = ws[lane];
            } else {
                r[0] = xs[lane];
                r[1] = ys[lane];
                r[2] = zs[lane];
            }
            for (int32_t c = 0; c < count; ++c)
                r[slots[c]] = lanes[c][lane];
        }
    }
}
