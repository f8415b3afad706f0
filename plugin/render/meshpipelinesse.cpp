/*
 * Culls, transforms and lights mesh batches four triangles or four vertices at a time, working on
 * copies regrouped so that one SSE register holds the same quantity for four items. RebuildBatches
 * makes the mesh batches first and their copies second; a batch without a copy goes through the
 * scalar functions of the base class. For a given batch CullBatch has to run before
 * TransformBatch, because it fills the vertexBits that decide which vertex blocks are worked on.
 * TransformBatch turns the batch flags into an index into a table of template instances, and the
 * chosen one writes the vertex records and, on request, the clip outcodes.
 */
#include "meshpipelinesse.h"

#include "clipper.h"
#include "materialnode.h"
#include "renderdevice.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

namespace {

// Added to a squared length so that a vertex exactly at the eye does not feed zero to
// ReciprocalSqrt.
constexpr float ZRENDER_VECTOR_TINY = 1.1754944e-38f;
constexpr float ZRENDER_VECTOR_RING_GUARD = 1e-9f;
constexpr float ZRENDER_VECTOR_ENV_SCALE = 0.375f;
// Both the plane normals and the plane distance carry this factor, so it leaves the sign of the
// culling test alone.
constexpr float ZRENDER_PLANE_SCALE = 32760.0f;

// Blocks are 96 bytes long, a multiple of 16, so each one in the array stays aligned for
// _mm_load_ps, which faults on other addresses. A request for 100 bytes is rounded to 128. The
// memory has to be released with std::free.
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

// a0 b0 + a1 b1 + a2 b2 and m0 x + m1 y + m2 z + m3 in the scalar pipeline's
// order, the constants spread over the lanes.
__m128 Dot4(__m128 x, __m128 y, __m128 z, const __m128 *b)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, b[0]), _mm_mul_ps(y, b[1])), _mm_mul_ps(z, b[2]));
}

__m128 Row4(const __m128 *m, __m128 x, __m128 y, __m128 z)
{
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], x), _mm_mul_ps(m[1], y)), _mm_mul_ps(m[2], z)),
                      m[3]);
}

void SplatAll(const float *v, int32_t n, __m128 *out)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = Splat(v[i]);
}

// One Newton step on the rough estimate r0: 2 r0 - x r0 r0. For x = 0 the estimate is infinite and
// the result is NaN, so callers keep zero out or replace such lanes afterwards.
__m128 Reciprocal(__m128 x)
{
    __m128 r0 = _mm_rcp_ps(x);
    return _mm_sub_ps(_mm_add_ps(r0, r0), _mm_mul_ps(_mm_mul_ps(x, r0), r0));
}

// The Newton step here is 0.5 r0 (3 - x r0 r0). As with Reciprocal, x = 0 gives NaN, so x has to
// be positive.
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

// -0.0f has only the sign bit set, so clearing that bit gives the magnitude.
__m128 Abs(__m128 v)
{
    return _mm_andnot_ps(Splat(-0.0f), v);
}

__m128i Bits(uint8_t v)
{
    return _mm_set1_epi32(v);
}

// The lanes of four clip-space points that lie outside the view, and with
// them the clipper's outcodes, lane by lane as the scalar pipeline decides.
struct OutsideTest
{
    __m128 outX, outY, near, far, outside;
    OutsideTest(__m128 x, __m128 y, __m128 z, __m128 zNear)
    {
        // The view spans |x| <= |z|, |y| <= |z| and -1 <= z <= zNear. The comparisons are strict,
        // so a point exactly on a side plane counts as inside. With z = -0.5, x = 0.6 is outside
        // and x = 0.5 is not.
        const __m128 az = Abs(z);
        outX = _mm_cmplt_ps(az, Abs(x));
        outY = _mm_cmplt_ps(az, Abs(y));
        near = _mm_cmpgt_ps(z, zNear);
        // Lanes already marked near are masked out, so a point gets at most one of the two depth
        // codes.
        far = _mm_andnot_ps(near, _mm_cmplt_ps(z, Splat(-1.0f)));
        outside = _mm_or_ps(_mm_or_ps(outX, outY), _mm_or_ps(near, far));
    }
    __m128i Codes(__m128 x, __m128 y) const
    {
        // A comparison mask is all ones, which reads as the integer -1. Subtracting it from X_LOW
        // therefore adds one where x >= 0, and the static_assert below guards that this lands on
        // X_HIGH.
        const __m128i xHigh = _mm_castps_si128(_mm_cmpge_ps(x, _mm_setzero_ps()));
        const __m128i yLow = _mm_castps_si128(_mm_cmplt_ps(y, _mm_setzero_ps()));
        // X_LOW + (X_HIGH - X_LOW) [x >= 0], Y_HIGH - (Y_HIGH - Y_LOW) [y < 0].
        static_assert(ZRENDER_OUT_X_HIGH - ZRENDER_OUT_X_LOW == 1 &&
                      ZRENDER_OUT_Y_HIGH - ZRENDER_OUT_Y_LOW == 4);
        const __m128i sideX = _mm_sub_epi32(Bits(ZRENDER_OUT_X_LOW), xHigh);
        const __m128i sideY = _mm_sub_epi32(
            Bits(ZRENDER_OUT_Y_HIGH), _mm_and_si128(yLow, Bits(ZRENDER_OUT_Y_HIGH - ZRENDER_OUT_Y_LOW)));
        // Each side code is kept only in lanes that failed that test, so a corner point can
        // collect an x, a y and a depth code together. ZRENDER_INSIDE goes only into lanes that
        // failed none.
        __m128i code = _mm_and_si128(_mm_castps_si128(outX), sideX);
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(outY), sideY));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(near), Bits(ZRENDER_OUT_NEAR)));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(far), Bits(ZRENDER_OUT_FAR)));
        return _mm_or_si128(code, _mm_andnot_si128(_mm_castps_si128(outside), Bits(ZRENDER_INSIDE)));
    }
};

// Writes the first n floats (1 to 4) of v to out.
void StorePart(float *out, __m128 v, int32_t n)
{
    if (n >= 4) {
        _mm_storeu_ps(out, v);
        return;
    }
    // Records are packed without gaps, so a full four-float store here would spill into the next
    // record or past the end of the output.
    if (n >= 2) {
        _mm_storel_pi(reinterpret_cast<__m64 *>(out), v);
        if (n == 3)
            _mm_store_ss(out + 2, _mm_movehl_ps(v, v));
        return;
    }
    _mm_store_ss(out, v);
}

// Scales a normal component and truncates it toward zero: 0.5 becomes 16380 and -1 becomes -32760.
// A component of 2 would give 65520 and is held at 32767. NaN fails the first comparison as well
// and is stored as 0, because converting it to an integer is undefined.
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

// Lane 2 of a block has its distance at byte 8, its normal at bytes 20, 28 and 36, and its corners
// at byte 64. CullBlocks reads these same offsets, so the two must change together. A batch with
// no triangles has no blocks, so triangleCount - 1 is not used as an index then.
void BuildTriangleBlocks(const CMeshBatch *batch, uint8_t *blocks, int32_t blockCount)
{
    for (int32_t k = 0; k < blockCount; ++k) {
        uint8_t *block = blocks + static_cast<size_t>(k) * ZRENDER_TRIANGLE_BLOCK_BYTES;
        std::memset(block, 0, ZRENDER_TRIANGLE_BLOCK_BYTES);
        for (int32_t lane = 0; lane < 4; ++lane) {
            int32_t i = 4 * k + lane;
            bool spare = i >= batch->triangleCount;
            const MeshTriangle &t = batch->triangles[spare ? batch->triangleCount - 1 : i];
            // Truncation takes less than one unit from each normal component. For an eye whose
            // coordinates are at most 1 in size the sum loses less than 3, which this offset makes
            // up, so rounding does not cull a triangle that is just visible.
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

// Turns interleaved records of six floats into columns of four. Vertex 5 goes to block 1, lane 1,
// and its y lands at float 24 + 4 + 1 = 29. Repeating the last vertex avoids reading past the
// array and gives the spare lanes the same outside result as a real one.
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

// The copies are plain structs that share their pointers when copied, so the arrays are released
// here and not by a VectorBatch destructor. Clearing the list afterwards keeps a second call from
// freeing them again.
void CMeshRendererSSE::FreeVectorBatches()
{
    for (VectorBatch &v : vectorBatches) {
        std::free(v.vertexBlocks);
        std::free(v.triangleBlocks);
    }
    vectorBatches.clear();
}

// The copies are matched to batches by address. They are dropped before BuildBatches deletes those
// batches, since a new batch could be allocated at an old address and pick up stale data.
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
        // Rounded up to whole blocks: 5 vertices take 2 blocks. The 96 bytes per block are 24
        // floats, six columns of four lanes.
        v.vertexBlockCount = (batch->vertexCount + 3) / 4;
        v.triangleBlockCount = (batch->triangleCount + 3) / 4;
        v.vertexBlocks = static_cast<float *>(AllocateBlocks(static_cast<size_t>(v.vertexBlockCount) * 96));
        v.triangleBlocks = static_cast<uint8_t *>(
            AllocateBlocks(static_cast<size_t>(v.triangleBlockCount) * ZRENDER_TRIANGLE_BLOCK_BYTES));
        if (!v.vertexBlocks || !v.triangleBlocks) {
            // One of the two allocations may have succeeded, so both are released; std::free
            // accepts null.
            std::free(v.vertexBlocks);
            std::free(v.triangleBlocks);
            continue; // the batch falls back to the scalar stages
        }
        BuildVertexBlocks(batch, v.vertexBlocks, v.vertexBlockCount);
        BuildTriangleBlocks(batch, v.triangleBlocks, v.triangleBlockCount);
        vectorBatches.push_back(v);
    }
}

// Searches linearly by address. The returned pointer is good only until the list is next rebuilt
// or freed.
const VectorBatch *CMeshRendererSSE::FindVectorBatch(const CMeshBatch *batch) const
{
    for (const VectorBatch &v : vectorBatches)
        if (v.batch == batch)
            return &v;
    return nullptr;
}

// Tests each triangle plane against the eye, four at a time, then writes the survivors one by one.
// Spare lanes can pass too, so visibleCount may exceed triangleCount by up to 3, and the output
// arrays need room for triangleCount rounded up to a multiple of four.
template <bool SSE2> void CMeshRendererSSE::CullBlocks(CMeshBatch *batch, const float *e)
{
    const VectorBatch *vb = FindVectorBatch(batch);
    if (!vb) {
        CMeshRendererX87::CullBatch(batch, e);
        return;
    }
    // Clears the marks of the batch culled before. A batch of 32 vertices gets 2 words, 31
    // vertices get 1.
    vertexBits.assign(static_cast<size_t>(batch->vertexCount >> 5) + 1, 0u);
    visibleCount = 0;
    int32_t *visibleList = batch->visibleTriangles;
    const __m128 ex = Splat(e[0]), ey = Splat(e[1]), ez = Splat(e[2]);
    const int32_t last = batch->triangleCount - 1;
    for (int32_t k = 0; k < vb->triangleBlockCount; ++k) {
        const uint8_t *block = vb->triangleBlocks + static_cast<size_t>(k) * ZRENDER_TRIANGLE_BLOCK_BYTES;
        // On the last block this points just past the array, which does no harm because a prefetch
        // does not fault.
        _mm_prefetch(reinterpret_cast<const char *>(block + ZRENDER_TRIANGLE_BLOCK_BYTES), _MM_HINT_T0);
        __m128 nx, ny, nz;
        if constexpr (SSE2) {
            // The 16 bytes hold four nx followed by four ny. Interleaving a value with itself puts
            // it in both halves of a 32-bit lane, and the arithmetic shift brings it down with its
            // sign: 0xFFFE becomes 0xFFFEFFFE and then -2.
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
        // Takes the sign bits, so a negative value means hidden. For the plane z = 0 facing +z, d
        // is -3: an eye at z = -0.00005 gives about -1.6 + 3 and stays visible, one at z = -0.0001
        // gives about -3.3 + 3 and is culled.
        const int32_t hidden = _mm_movemask_ps(v);
        for (int32_t lane = 0; lane < 4; ++lane) {
            if ((hidden >> lane) & 1)
                continue;
            const uint8_t *corners = block + 40 + 12 * lane;
            std::memcpy(batch->visibleCorners + 6 * static_cast<size_t>(visibleCount), corners, 12);
            for (int32_t c = 0; c < 3; ++c) {
                uint16_t vertex;
                // The vertex index is the second half of each 4-byte corner. Vertex 37 sets bit 5
                // of word 1.
                std::memcpy(&vertex, corners + 4 * c + 2, 2);
                vertexBits[vertex >> 5] |= 1u << (vertex & 31);
            }
            // A spare lane stands for the last triangle (its bump frames).
            int32_t index = 4 * k + lane;
            // The list exists once BuildTangentFrames has made it; without it only the corners are
            // recorded.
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

// Each instance holds only the work its record layout needs, so the flags are not tested per
// vertex. It relies on the vertexBits left by culling this same batch.
template <bool Codes, bool Intensity, bool LightSpace, bool Environment>
void CMeshRendererSSE::TransformBlocks(const CMeshBatch *batch, const VectorBatch &vb, float *out,
                                       uint8_t *codes)
{
    // A record: x, y, depth, then intensity, light space and environment.
    constexpr int32_t COLUMNS = 3 + (Intensity ? 1 : 0) + (LightSpace ? 4 : 0) + (Environment ? 2 : 0);
    // Rounded up to fours for the transpose: 3 columns become 4, 8 stay 8 and 10 become 12.
    constexpr int32_t PADDED = (COLUMNS + 3) & ~3;
    // Every constant spread over the lanes once: the code stores below may
    // alias the members they come from.
    __m128 m[12], lightV[3], axis0[3], axis1[3], eyeV[3], viewXV[3], viewYV[3];
    // Only the first three rows of the matrix are used, because the projection divides by the
    // transformed z.
    SplatAll(clipFromObject.m, 12, m);
    SplatAll(light, 3, lightV);
    SplatAll(lightAxis0, 3, axis0);
    SplatAll(lightAxis1, 3, axis1);
    SplatAll(eye, 3, eyeV);
    SplatAll(viewX, 3, viewXV);
    SplatAll(viewY, 3, viewYV);
    const __m128 zNearV = Splat(device->GetZNear());
    const __m128 zero = _mm_setzero_ps();
    const __m128 s = Splat(device->GetLightCoordScale());
    const __m128 o = Splat(device->GetLightCoordOffset());
    const __m128 S = Splat(batch->material->GetHighlightSize());
    const __m128 O = Splat(batch->material->GetHighlightScale());
    const int32_t vertexCount = batch->vertexCount;
    const int32_t blockCount = vb.vertexBlockCount;
    const float *vertexBlocks = vb.vertexBlocks;
    const uint32_t *usedBits = vertexBits.data();
    for (int32_t k = 0; k < blockCount; ++k) {
        // A whole block is done when any of its vertices is used.
        const int32_t first = 4 * k;
        // The four bits start at a multiple of 4, so they do not straddle two words. Bits beyond
        // vertexCount were left zero by the culling.
        if (!((usedBits[static_cast<size_t>(first) >> 5] >> (first & 31)) & 15u))
            continue;
        const float *block = vertexBlocks + static_cast<size_t>(k) * 24;
        const __m128 px = _mm_load_ps(block), py = _mm_load_ps(block + 4), pz = _mm_load_ps(block + 8);
        const __m128 nx = _mm_load_ps(block + 12), ny = _mm_load_ps(block + 16), nz = _mm_load_ps(block + 20);
        const __m128 x = Row4(m, px, py, pz);
        const __m128 y = Row4(m + 4, px, py, pz);
        const __m128 z = Row4(m + 8, px, py, pz);
        // Points with z = 0 give NaN here. When codes are wanted, lanes outside the view are
        // replaced below by their clip coordinates.
        const __m128 w = Reciprocal(z);
        __m128 columns[PADDED];
        columns[0] = _mm_mul_ps(x, w);
        columns[1] = _mm_mul_ps(y, w);
        columns[2] = w;
        if constexpr (Codes) {
            const OutsideTest test(x, y, z, zNearV);
            // The multiplication copies the code into all four bytes, so a block wholly inside the
            // view needs no further work.
            uint32_t four = 0x01010101u * ZRENDER_INSIDE;
            if (_mm_movemask_ps(test.outside)) {
                const __m128i code = test.Codes(x, y);
                // Narrows 32-bit lanes to 16 and then 8 bits, leaving the code of lane i in byte
                // i. Codes come from bytes, so the saturation of the packs does not change them.
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(code, code), _mm_setzero_si128());
                four = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
                // Points outside the view keep their clip coordinates for the clipper.
                columns[0] = Select(test.outside, columns[0], x);
                columns[1] = Select(test.outside, columns[1], y);
                columns[2] = Select(test.outside, w, z);
            }
            // A short last block writes codes for real vertices only: with 6 vertices the block
            // starting at 4 writes two bytes.
            if (vertexCount - first >= 4)
                std::memcpy(codes + first, &four, 4);
            else
                for (int32_t lane = 0; lane < vertexCount - first; ++lane)
                    codes[first + lane] = static_cast<uint8_t>(four >> (8 * lane));
        }
        int32_t count = 3;
        const __m128 facing = Dot4(nx, ny, nz, lightV);
        // Negative values become zero, so a normal turned away from the light gets no intensity.
        // There is no upper limit here.
        if constexpr (Intensity)
            columns[count++] = _mm_andnot_ps(_mm_cmplt_ps(facing, zero), facing);
        if constexpr (LightSpace) {
            // The normal is projected onto the two light axes. For unit normals and perpendicular
            // unit axes across the light, the lit side falls within radius 1.
            __m128 a = Dot4(nx, ny, nz, axis1);
            __m128 b = Dot4(nx, ny, nz, axis0);
            const __m128 away = _mm_cmplt_ps(facing, zero);
            if (_mm_movemask_ps(away)) {
                // Normals facing away are moved from radius r to 2 - r, so r = 0.6 becomes 1.4.
                // The unlit side thus fills the ring from 1 to 2 and meets the lit side at r = 1.
                // The guard keeps r above zero, so Reciprocal does not yield NaN.
                const __m128 r = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)),
                                                        Splat(ZRENDER_VECTOR_RING_GUARD)));
                const __m128 f = _mm_mul_ps(_mm_sub_ps(Splat(2.0f), r), Reciprocal(r));
                a = Select(away, a, _mm_mul_ps(a, f));
                b = Select(away, b, _mm_mul_ps(b, f));
            }
            // The same point is mapped twice: first with the device's scale and offset, then with
            // the material's pair for the highlight.
            columns[count++] = _mm_add_ps(_mm_mul_ps(a, s), o);
            columns[count++] = _mm_add_ps(_mm_mul_ps(b, s), o);
            columns[count++] = _mm_add_ps(_mm_mul_ps(a, S), O);
            columns[count++] = _mm_add_ps(_mm_mul_ps(b, S), O);
        }
        if constexpr (Environment) {
            // The unit direction from eye to vertex plus the normal is projected onto the view
            // axes. A normal pointing straight back at the eye cancels the direction and gives
            // 0.5, 0.5. For unit vectors the projection is at most 2 in size, so coordinates stay
            // within -0.25 and 1.25.
            __m128 dx = _mm_sub_ps(px, eyeV[0]);
            __m128 dy = _mm_sub_ps(py, eyeV[1]);
            __m128 dz = _mm_sub_ps(pz, eyeV[2]);
            const __m128 length2 =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)),
                           Splat(ZRENDER_VECTOR_TINY));
            const __m128 inverse = ReciprocalSqrt(length2);
            const __m128 rx = _mm_add_ps(_mm_mul_ps(dx, inverse), nx);
            const __m128 ry = _mm_add_ps(_mm_mul_ps(dy, inverse), ny);
            const __m128 rz = _mm_add_ps(_mm_mul_ps(dz, inverse), nz);
            const __m128 scale = Splat(ZRENDER_VECTOR_ENV_SCALE), half = Splat(0.5f);
            columns[count++] = _mm_add_ps(_mm_mul_ps(Dot4(rx, ry, rz, viewXV), scale), half);
            columns[count++] = _mm_add_ps(_mm_mul_ps(Dot4(rx, ry, rz, viewYV), scale), half);
        }
        // The filler gives the transpose defined input; it is not stored, since the last piece of
        // a record is cut to its real length.
        for (int32_t c = COLUMNS; c < PADDED; ++c)
            columns[c] = zero;

        // Four columns at a time turned into four record pieces.
        float *r = out + static_cast<size_t>(first) * COLUMNS;
        const int32_t lanes = vertexCount - first < 4 ? vertexCount - first : 4;
        for (int32_t c = 0; c < PADDED; c += 4) {
            __m128 r0 = columns[c], r1 = columns[c + 1], r2 = columns[c + 2], r3 = columns[c + 3];
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const int32_t n = COLUMNS - c;
            // Full stores are used only where four real columns and four real vertices remain. A
            // 10-float record takes two such stores, then two floats through StorePart.
            if (n >= 4 && lanes == 4) {
                _mm_storeu_ps(r + c, r0);
                _mm_storeu_ps(r + COLUMNS + c, r1);
                _mm_storeu_ps(r + 2 * COLUMNS + c, r2);
                _mm_storeu_ps(r + 3 * COLUMNS + c, r3);
                continue;
            }
            const __m128 rows[4] = {r0, r1, r2, r3};
            for (int32_t lane = 0; lane < lanes; ++lane)
                StorePart(r + static_cast<size_t>(lane) * COLUMNS + c, rows[lane], n);
        }
    }
}

namespace {
using TransformFunction = void (CMeshRendererSSE::*)(const CMeshBatch *, const VectorBatch &, float *,
                                                     uint8_t *);
} // namespace

template <size_t... I> struct CMeshRendererSSE::TransformTable
{
    static constexpr TransformFunction Functions[] = {
        &CMeshRendererSSE::TransformBlocks<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
};

void CMeshRendererSSE::TransformBatch(const CMeshBatch *batch, float *out, uint8_t *codes)
{
    const VectorBatch *vb = FindVectorBatch(batch);
    const uint32_t flags = batch->flags;
    const bool intensity = (flags & ZRENDER_BATCH_INTENSITY) != 0;
    const bool lightSpace = (flags & ZRENDER_BATCH_LIGHTSPACE) != 0;
    const bool environment = (flags & ZRENDER_BATCH_ENVIRONMENT) != 0;
    const int32_t columns = 3 + (intensity ? 1 : 0) + (lightSpace ? 4 : 0) + (environment ? 2 : 0);
    // The records are laid out as Render sized them; anything else is left
    // to the scalar stages.
    if (!vb || stride != columns || (environment && envOffset != columns - 2)) {
        CMeshRendererX87::TransformBatch(batch, out, codes);
        return;
    }
    // With codes and light space the index is 8 + 2 = 10, which selects TransformBlocks<true,
    // false, true, false>.
    const size_t index =
        (codes ? 8u : 0u) | (intensity ? 4u : 0u) | (lightSpace ? 2u : 0u) | (environment ? 1u : 0u);
    using Table = TransformTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>;
    (this->*Table::Functions[index])(batch, *vb, out, codes);
}
