#pragma once
// Cuts a triangle that crosses the view volume into the triangles of its
// visible part. Every producer that appends triangles to a render layer
// passes each one through ClipPrimitive with the outcodes of its vertices.
//
// A triangle's command words start with a header whose bits 0-4 give n, the
// floats per vertex, and bits 5-7 e, the per-primitive words before the
// three vertices. Outcode bits per vertex: 1 x < z, 2 x > -z, 4 y < z,
// 8 y > -z, 16 z > zNear, 32 z < -1; 64 means inside, the vertex then stored
// projected as (x / z, y / z, 1 / z).

#include <cstdint>

class CRenderDevice;
class CRenderPool;
struct RenderNode;

constexpr uint8_t ZRENDER_OUT_X_LOW = 1;
constexpr uint8_t ZRENDER_OUT_X_HIGH = 2;
constexpr uint8_t ZRENDER_OUT_Y_LOW = 4;
constexpr uint8_t ZRENDER_OUT_Y_HIGH = 8;
constexpr uint8_t ZRENDER_OUT_NEAR = 16;
constexpr uint8_t ZRENDER_OUT_FAR = 32;
constexpr uint8_t ZRENDER_OUT_ANY = 63;
constexpr uint8_t ZRENDER_INSIDE = 64;

constexpr int32_t ZRENDER_CLIP_WORDS = 1800;

class CPrimitiveClipper
{
  public:
    virtual ~CPrimitiveClipper() = default;

    void Attach(CRenderDevice *device) { FDevice = device; }
    void SetNearZ(float z) { FNearZ = z; }
    float GetNearZ() const { return FNearZ; }

    // Returns node. With no outside bit among the three outcodes it does
    // nothing. Otherwise the node keeps the first triangle of the visible
    // part, further triangles are appended to layer (sharing the node's
    // command words), and when nothing is visible the node is unlinked from
    // its list.
    RenderNode *ClipPrimitive(RenderNode *node, const uint8_t *outcodes, CRenderPool *layer);

  private:
    struct Area
    {
        uint8_t codes[ZRENDER_CLIP_WORDS];
        float words[ZRENDER_CLIP_WORDS];
    };

    // Clips the polygon in `from` against one axis into `to`; returns the
    // new vertex count.
    int32_t ClipAxis(const Area &from, int32_t count, Area &to, int32_t axis, int32_t n) const;

    CRenderDevice *FDevice = nullptr;
    float FNearZ = -0.001f;
    Area FArea[2];
};
