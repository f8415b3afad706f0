/*
 * Draws a mesh by working out the frame's matrices, eye and light in object space and then running
 * its batches through culling, transformation and output. CullBatch collects the triangles facing
 * the eye and marks their vertices, TransformBatch computes position, outcode and shading values
 * for the vertices in use, and EmitBatch or EmitTriangles passes the result on. These steps share
 * members such as eye, light, stride, visibleCount and transformed, so they must run in the order
 * Render gives them. BatchFlags decides which values a vertex carries and thereby the stride.
 */
#include "meshpipeline.h"

#include "camera.h"
#include "clipper.h"
#include "materialnode.h"
#include "meshobject.h"
#include "renderdevice.h"

#include <cmath>
#include <cstring>

namespace {
constexpr float ZRENDER_RING_GUARD = 1e-9f;
constexpr float ZRENDER_ENV_SCALE = 0.375f;
constexpr float ZRENDER_LIGHT_UP = 600.0f;
constexpr float ZRENDER_LIGHT_AHEAD = 3000.0f;

float Dot(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The result is built in locals first, so out may be the same array as a or b.
void Cross(const float *a, const float *b, float *out)
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Uses the upper three rows with the translation in the fourth column; the bottom row is ignored
// and there is no division.
void ApplyPoint(const CMatrix4 &m, const float *p, float *out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.m[4 * r] * p[0] + m.m[4 * r + 1] * p[1] + m.m[4 * r + 2] * p[2] + m.m[4 * r + 3];
}

// Normals facing away from the light land on the ring between radius 1 and 2.
void PushOntoRing(float &a, float &b)
{
    // The guard keeps r above zero, so a normal pointing straight away from the light does not
    // divide by zero.
    const float r = std::sqrt(a * a + b * b + ZRENDER_RING_GUARD);
    const float k = (2.0f - r) / r;
    a *= k;
    b *= k;
}

// Gives a device without a camera one default camera, created on first use and kept until the
// program ends.
const CCamera &CameraOf(const CRenderDevice &device)
{
    static const CCamera defaultCamera;
    return device.GetCamera() ? *device.GetCamera() : defaultCamera;
}
} // namespace

uint32_t CMeshRendererX87::BatchFlags(const CMaterialNode &material, bool bump) const
{
    const uint32_t render = material.GetRenderState();
    const uint32_t shading = material.GetEffectiveShading();
    uint32_t flags = material.GetFlags() & 1u;
    if (render & 2u)
        flags |= ZRENDER_BATCH_ENVIRONMENT;
    // A bump batch gets neither intensity nor light coordinates per vertex, because EmitTriangles
    // writes its light coordinates per corner.
    if (!bump && (shading == ZWORLD_SHADING_FLAT || shading == ZWORLD_SHADING_GOURAUD))
        flags |= ZRENDER_BATCH_INTENSITY;
    if (!bump && shading == ZWORLD_SHADING_PHONG)
        flags |= ZRENDER_BATCH_LIGHTSPACE;
    // The threshold is 1/256, so a smaller factor still counts as opaque.
    if (material.GetFactorB() > 0.00390625f)
        flags |= ZRENDER_BATCH_TRANSPARENT;
    flags |= (material.GetFlags() & 1u) << 7;
    // The low byte of the render state moves to bits 8 to 15, and bit 15 is then extended through
    // the upper half as in a signed 16-bit value: 0x80 becomes 0xFFFF8000.
    flags |= (render & 0xFFu) << 8;
    if (flags & 0x8000u)
        flags |= 0xFFFF0000u;
    return flags;
}

// Keeps the triangles whose plane has the eye on its front side and packs their corners at the
// start of visibleCorners. The eye must be in object space, like the planes.
void CMeshRendererX87::CullBatch(CMeshBatch *batch, const float *e)
{
    vertexBits.assign(static_cast<size_t>(batch->vertexCount >> 5) + 1, 0u);
    visibleCount = 0;
    int32_t *visibleList = batch->visibleTriangles;
    for (int32_t i = 0; i < batch->triangleCount; ++i) {
        const MeshTriangle &t = batch->triangles[i];
        const float v = e[2] * t.nz + e[1] * t.ny + e[0] * t.nx - t.d;
        // The sign bit is tested instead of comparing with zero, so a result of -0.0 is culled
        // while +0.0 is kept.
        if (std::signbit(v))
            continue;
        std::memcpy(batch->visibleCorners + 6 * static_cast<size_t>(visibleCount), t.corners, 12);
        for (int c = 0; c < 3; ++c) {
            const uint32_t vertex = t.corners[c][1];
            // One bit per vertex: vertex 70 sets bit 6 of word 2. Vertices of culled triangles
            // alone stay unmarked and need no transformation.
            vertexBits[vertex >> 5] |= 1u << (vertex & 31);
        }
        // Records the original triangle number, which BumpLightCoordinates needs to find the
        // corner frames.
        if (visibleList)
            visibleList[visibleCount] = i;
        ++visibleCount;
    }
}

// Fills stride floats for each used vertex; slots of unused ones are left unwritten. Passing null
// for codes means the mesh is known to lie inside the view, so vertices are projected without
// tests.
void CMeshRendererX87::TransformBatch(const CMeshBatch *batch, float *out, uint8_t *codes)
{
    const float *m = clipFromObject.m;
    const float zNear = device->GetZNear();
    const uint32_t flags = batch->flags;
    const float s = device->GetLightCoordScale();
    const float o = device->GetLightCoordOffset();
    const float S = batch->material->GetHighlightSize();
    const float O = batch->material->GetHighlightScale();
    for (int32_t v = 0; v < batch->vertexCount; ++v) {
        if (!IsVertexUsed(v))
            continue;
        const float *p = batch->vertices + 6 * static_cast<size_t>(v);
        const float *N = p + 3;
        float *r = out + static_cast<size_t>(v) * stride;
        const float x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
        const float y = m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7];
        const float z = m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11];
        uint8_t code = ZRENDER_INSIDE;
        if (codes) {
            // Inside means that x and y do not exceed z in size and z lies between -1 and zNear.
            // The codes combine: x = 2, y = -3, z = -1 is out both at high x and at low y.
            if (std::fabs(z) < std::fabs(x))
                code = x >= 0 ? ZRENDER_OUT_X_HIGH : ZRENDER_OUT_X_LOW;
            if (std::fabs(z) < std::fabs(y))
                code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) |
                                            (y < 0 ? ZRENDER_OUT_Y_LOW : ZRENDER_OUT_Y_HIGH));
            if (z > zNear)
                code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) | ZRENDER_OUT_NEAR);
            else if (z < -1.0f)
                code = static_cast<uint8_t>((code & ~ZRENDER_INSIDE) | ZRENDER_OUT_FAR);
            codes[v] = code;
        }
        // Inside vertices are stored divided, with 1/z in the third place. The others keep plain
        // x, y, z, so the outcode tells which form a slot holds.
        if (code == ZRENDER_INSIDE) {
            const float w = 1.0f / z;
            r[0] = x * w;
            r[1] = y * w;
            r[2] = w;
        } else {
            r[0] = x;
            r[1] = y;
            r[2] = z;
        }
        int32_t next = 3;
        const float facing = Dot(N, light);
        // Order and size of the values from here on must match the stride Render computed from the
        // same flags.
        if (flags & ZRENDER_BATCH_INTENSITY)
            r[next++] = facing < 0 ? 0.0f : facing;
        if (flags & ZRENDER_BATCH_LIGHTSPACE) {
            float a = Dot(N, lightAxis1);
            float b = Dot(N, lightAxis0);
            if (facing < 0)
                PushOntoRing(a, b);
            // The same position on the light plane is stored twice, first with the device's scale
            // and offset and then with the material's highlight values.
            r[next++] = a * s + o;
            r[next++] = b * s + o;
            r[next++] = a * S + O;
            r[next++] = b * S + O;
        }
        if (flags & ZRENDER_BATCH_ENVIRONMENT) {
            float d[3] = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
            NormaliseGuarded(d);
            // Adds the unit direction from the eye to the normal. For a unit normal the sum is no
            // longer than 2, so the coordinates lie between -0.25 and 1.25.
            const float R[3] = {d[0] + N[0], d[1] + N[1], d[2] + N[2]};
            r[envOffset] = Dot(R, viewX) * ZRENDER_ENV_SCALE + 0.5f;
            r[envOffset + 1] = Dot(R, viewY) * ZRENDER_ENV_SCALE + 0.5f;
        }
    }
}

bool CMeshRendererX87::Render(CRenderTarget *target, uintptr_t opaque, uintptr_t transparent, uintptr_t view)
{
    opaqueLayer = reinterpret_cast<CRenderPool *>(opaque);
    transparentLayer = reinterpret_cast<CRenderPool *>(transparent);
    auto *renderDevice = dynamic_cast<CRenderDevice *>(target);
    const auto *viewMatrix = reinterpret_cast<const float *>(view);
    // The mesh is read once: a renderer kept past its mesh has none.
    CMeshObject *const owner = mesh;
    if (!owner || !renderDevice || !viewMatrix)
        return false;
    if (owner->IsHidden())
        return false;
    // A mesh that was never prepared (one read from a file or built by a
    // host) is prepared by its first frame and drawn in it.
    if (!owner->GetRenderFlag()) {
        owner->Update();
        if (!owner->GetRenderFlag())
            return false;
    }
    device = renderDevice;
    CMatrix4 viewM;
    std::memcpy(viewM.m, viewMatrix, sizeof viewM.m);
    const CMatrix4 &world = owner->WorldMatrix();
    viewM.Multiply(clipFromObject, world);
    const float zNear = device->GetZNear();
    // Tested before batches are rebuilt and matrices inverted, so a mesh out of view costs little.
    if (!owner->IsBoxVisible(clipFromObject, zNear))
        return false;
    // The batches are derived from the geometry and are rebuilt when its version has moved on.
    if (batchVersion != MeshGeometryVersion(owner))
        RebuildBatches();

    clipFromObject.Inverse(objectFromView);
    world.Inverse(objectFromWorld);
    // The translation column of the inverse is the origin of view space, the eye, expressed in
    // object space.
    eye[0] = objectFromView.m[3];
    eye[1] = objectFromView.m[7];
    eye[2] = objectFromView.m[11];
    fullyInside = owner->IsBoxInside(clipFromObject, zNear) ? 1 : 0;

    const CCamera &camera = CameraOf(*device);
    const float *P = camera.GetPosition();
    const float *D = camera.GetDirection();
    const float *U = camera.GetUp();
    const float e = camera.GetEyePoint()[2];
    float lightWorld[3];
    for (int k = 0; k < 3; ++k)
        lightWorld[k] = P[k] + ZRENDER_LIGHT_UP * e * U[k] + ZRENDER_LIGHT_AHEAD * e * D[k];
    // The light moves with the camera: with e = 1 it is 600 units along the up vector and 3000
    // along the view direction from the camera position. Its normalised object-space position then
    // serves as one direction for the whole mesh.
    ApplyPoint(objectFromWorld, lightWorld, lightPosition);
    std::memcpy(light, lightPosition, sizeof light);
    NormaliseGuarded(light);
    float upObject[3];
    ApplyPoint(objectFromWorld, U, upObject);
    // The cross products give two axes at right angles to the light and to each other;
    // TransformBatch measures normals along them.
    Cross(upObject, lightPosition, lightAxis0);
    NormaliseGuarded(lightAxis0);
    Cross(lightAxis0, lightPosition, lightAxis1);
    NormaliseGuarded(lightAxis1);
    const float *mi = objectFromView.m;
    // The first two columns of the inverse are the view's x and y axes in object space. They are
    // negated, and normalised because the matrix may contain scaling.
    viewX[0] = -mi[0];
    viewX[1] = -mi[4];
    viewX[2] = -mi[8];
    viewY[0] = -mi[1];
    viewY[1] = -mi[5];
    viewY[2] = -mi[9];
    NormaliseGuarded(viewX);
    NormaliseGuarded(viewY);

    bool drawn = false;
    for (CMeshBatch *batch = batches; batch; batch = batch->next) {
        CMaterialNode *material = batch->material;
        if (!material || batch->triangleCount <= 0)
            continue;
        // Room for whole blocks of four: the vector pipelines cull four
        // triangles at a time and may report the spare lanes of the last block.
        const size_t listed = (static_cast<size_t>(batch->triangleCount) + 3) & ~size_t(3);
        // Rounded up to a multiple of four: 5 triangles get room for 8, which is 48 indices.
        batch->visibleCorners = new uint16_t[listed * 6];
        // The material is prepared before the bump decision so that the
        // decision and the state block read the same render flags.
        if (!material->IsPrepared())
            material->Update();
        const bool bump =
            batch->uvs && (material->GetRenderState() & ZRENDER_LAYER_BUMP) && device->AcceptsBumpBatches();
        if (bump)
            BuildTangentFrames(batch);
        CullBatch(batch, eye);
        if (visibleCount > 0) {
            batch->flags = BatchFlags(*material, bump);
            stride = 3;
            // Three position floats come first. Intensity adds one, light coordinates four and
            // environment coordinates two, so light plus environment gives a stride of 9 with
            // envOffset 7.
            if (batch->flags & ZRENDER_BATCH_INTENSITY)
                stride = 4;
            if (batch->flags & ZRENDER_BATCH_LIGHTSPACE)
                stride += 4;
            if (batch->flags & ZRENDER_BATCH_ENVIRONMENT) {
                envOffset = stride;
                stride += 2;
            }
            // The indexed form needs the mesh fully inside because EmitBatch does no clipping.
            // Transparent batches go as triangles, since EmitTriangles sorts them into the
            // transparent layer.
            const bool indexed =
                fullyInside && !(batch->flags & ZRENDER_BATCH_TRANSPARENT) && device->AcceptsBatches() &&
                !((batch->flags & ZRENDER_BATCH_BUMP_TEXTURE) && device->AcceptsBumpBatches());
            const size_t words = static_cast<size_t>(batch->vertexCount) * static_cast<size_t>(stride);
            if (indexed) {
                // Allocated afresh because EmitBatch hands the array to the device's batch. The
                // other path borrows the device's scratch buffer, which must not be deleted here.
                transformed = new float[words];
                TransformBatch(batch, transformed, nullptr);
                drawn |= EmitBatch(batch);
            } else {
                transformed =
                    static_cast<float *>(device->GetScratchBuffer(static_cast<int32_t>(words * 4), 0));
                if (transformed) {
                    uint8_t *codes = nullptr;
                    if (!fullyInside) {
                        // Sized for the whole batch because outcodes are looked up by vertex
                        // number, not by visible order.
                        outcodes.assign(static_cast<size_t>(batch->vertexCount), 0);
                        codes = outcodes.data();
                    }
                    TransformBatch(batch, transformed, codes);
                    drawn |= EmitTriangles(batch);
                }
            }
            transformed = nullptr;
        }
        outcodes.clear();
        vertexBits.clear();
        // Frees the corner list after the triangle path or an empty cull; after a successful
        // EmitBatch the pointer is already null.
        delete[] batch->visibleCorners;
        batch->visibleCorners = nullptr;
    }
    return drawn;
}
