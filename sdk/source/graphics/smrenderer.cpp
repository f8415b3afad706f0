/*
 * Provides the do-nothing renderer that real ones derive from. Composite drawing calls break down
 * into the virtual DrawPoint, DrawLine, DrawTriangle and DrawVertexTriangle, so overriding those
 * makes the composites work too. State is not stored: a setter has no effect on what its getter
 * returns. SetTexture runs through AcquireTexture, which looks in the cache, calls CreateTexture
 * on a miss and records the handle, then passes the result to BindTexture. A derived class must
 * call FlushTextures before its own destruction completes, as the base destructor releases no
 * handles.
 */
#include "smrenderer.h"

SMRenderer::SMRenderer() = default;

SMRenderer::~SMRenderer()
{
    // DeleteTexture is not called here: during base destruction a virtual call reaches the empty
    // base version, not the derived one.
    for (int i = FTextures.FCount - 1; i >= 0; i--)
        delete static_cast<SMTextureEntry *>(FTextures.FItems[i]);
    FTextures.Clear();
}

bool SMRenderer::IsValid()
{
    return false;
}

int SMRenderer::GetHardwareLevel()
{
    return SMHARDWARE_SOFTWARE;
}

// Follows the virtual GetHardwareLevel, so a derived renderer that overrides the level need not
// override this.
bool SMRenderer::IsHardwareAccelerated()
{
    return GetHardwareLevel() != SMHARDWARE_SOFTWARE;
}

void SMRenderer::GetSize(int &width, int &height)
{
    width = 0;
    height = 0;
}

// GetWidth and GetHeight both go through the virtual GetSize, whose overrides must set both values
// because the locals start uninitialised.
int SMRenderer::GetWidth()
{
    int width, height;
    GetSize(width, height);
    return width;
}

int SMRenderer::GetHeight()
{
    int width, height;
    GetSize(width, height);
    return height;
}

bool SMRenderer::Resize()
{
    return true;
}

bool SMRenderer::BeginScene()
{
    return true;
}

void SMRenderer::EndScene() {}

void SMRenderer::Clear(const SMVector3 &, bool, bool) {}

// Goes through the virtual Clear, so one override serves both calls.
void SMRenderer::ClearAll(const SMVector3 &colour)
{
    Clear(colour, true, true);
}

SMMatrix3 SMRenderer::GetWorldMatrix()
{
    return SMMatrix3();
}

void SMRenderer::SetWorldMatrix(const SMMatrix3 &) {}

SMMatrix3 SMRenderer::GetViewMatrix()
{
    return SMMatrix3();
}

void SMRenderer::SetViewMatrix(const SMMatrix3 &) {}

SMMatrix3 SMRenderer::GetProjectionMatrix()
{
    return SMMatrix3();
}

void SMRenderer::SetProjectionMatrix(const SMMatrix3 &) {}

int SMRenderer::GetAlphaRef()
{
    return 0;
}

void SMRenderer::SetAlphaRef(int) {}

// A test that passes nothing has no effect while GetAlphaTest reports false.
SMCompareFunction SMRenderer::GetAlphaFunc()
{
    return SMCMP_NEVER;
}

void SMRenderer::SetAlphaFunc(SMCompareFunction) {}

bool SMRenderer::GetAlphaTest()
{
    return false;
}

void SMRenderer::SetAlphaTest(bool) {}

// One for the source and zero for the destination means the new colour replaces the old, which
// agrees with blending being reported as off.
SMBlendFactor SMRenderer::GetSrcBlend()
{
    return SMBLEND_ONE;
}

SMBlendFactor SMRenderer::GetDestBlend()
{
    return SMBLEND_ZERO;
}

void SMRenderer::SetBlendFunc(SMBlendFactor, SMBlendFactor) {}

bool SMRenderer::GetBlending()
{
    return false;
}

void SMRenderer::SetBlending(bool) {}

bool SMRenderer::GetCulling()
{
    return true;
}

void SMRenderer::SetCulling(bool) {}

// Less-or-equal lets a surface drawn again at the same depth pass.
SMCompareFunction SMRenderer::GetDepthFunc()
{
    return SMCMP_LESSEQUAL;
}

void SMRenderer::SetDepthFunc(SMCompareFunction) {}

bool SMRenderer::GetDepthTest()
{
    return true;
}

void SMRenderer::SetDepthTest(bool) {}

bool SMRenderer::GetDepthWrite()
{
    return true;
}

void SMRenderer::SetDepthWrite(bool) {}

bool SMRenderer::GetTextureFiltering()
{
    return false;
}

void SMRenderer::SetTextureFiltering(bool) {}

bool SMRenderer::GetMipMapping()
{
    return false;
}

void SMRenderer::SetMipMapping(bool) {}

// Stays 256 whatever SetMaxTextureSize is given, unless a derived class overrides it.
int SMRenderer::GetMaxTextureSize()
{
    return 256;
}

void SMRenderer::SetMaxTextureSize(int) {}

bool SMRenderer::GetDithering()
{
    return false;
}

void SMRenderer::SetDithering(bool) {}

bool SMRenderer::GetLighting()
{
    return false;
}

void SMRenderer::SetLighting(bool) {}

SMVector3 SMRenderer::GetAmbientLight()
{
    return SMVector3(0, 0, 0);
}

void SMRenderer::SetAmbientLight(const SMVector3 &) {}

// With zero lights there is no valid index for SetLight.
int SMRenderer::GetMaxLights()
{
    return 0;
}

void SMRenderer::SetLight(int, const SMLight *) {}

SMFogMode SMRenderer::GetFogMode()
{
    return SMFOG_LINEAR;
}

void SMRenderer::SetFogMode(SMFogMode) {}

SMVector3 SMRenderer::GetFogColour()
{
    return SMVector3(0, 0, 0);
}

void SMRenderer::SetFogColour(const SMVector3 &) {}

// Start 0 and end 1 differ, so a linear fog formula that divides by end minus start stays defined.
float SMRenderer::GetFogStart()
{
    return 0.0f;
}

void SMRenderer::SetFogStart(float) {}

float SMRenderer::GetFogEnd()
{
    return 1.0f;
}

void SMRenderer::SetFogEnd(float) {}

float SMRenderer::GetFogDensity()
{
    return 1.0f;
}

void SMRenderer::SetFogDensity(float) {}

bool SMRenderer::GetFog()
{
    return false;
}

void SMRenderer::SetFog(bool) {}

// Returning 0 reports failure to AcquireTexture, so the cache stays empty until a derived class
// supplies real handles.
SMTextureHandle SMRenderer::CreateTexture(SMTexture *)
{
    return 0;
}

void SMRenderer::DeleteTexture(SMTextureHandle) {}

// Handle 0 arrives here when SetTexture gets null or cannot obtain a texture; overrides should
// take it as unbinding.
void SMRenderer::BindTexture(SMTextureHandle) {}

SMVector3 SMRenderer::GetColour()
{
    return SMVector3(1, 1, 1);
}

void SMRenderer::SetColour(const SMVector3 &) {}

// Callers must be ready for null, since the base holds no material.
SMMaterial *SMRenderer::GetMaterial()
{
    return nullptr;
}

void SMRenderer::SetMaterial(SMMaterial *) {}

void SMRenderer::SetPointSize(float) {}

void SMRenderer::DrawPoint(const SMVector3 &) {}

void SMRenderer::DrawPoints(int count, const SMVector3 *points)
{
    if (!points)
        return;
    for (int i = 0; i < count; i++)
        DrawPoint(points[i]);
}

void SMRenderer::DrawLine(const SMVector3 &, const SMVector3 &) {}

void SMRenderer::DrawPolyline(int count, const SMVector3 *points, bool closed)
{
    if (!points)
        return;
    // Four points give the segments 0-1, 1-2 and 2-3; a single point draws nothing.
    for (int i = 0; i < count - 1; i++)
        DrawLine(points[i], points[i + 1]);
    // Closing needs at least three points, as with two it would draw the same segment again.
    if (closed && count > 2)
        DrawLine(points[count - 1], points[0]);
}

void SMRenderer::DrawLines(int count, const SMVector3 *points)
{
    if (!points)
        return;
    // Points are taken in separate pairs, so five points give two lines and the last is ignored.
    for (int i = 0; i < count - 1; i += 2)
        DrawLine(points[i], points[i + 1]);
}

void SMRenderer::DrawTriangle(const SMVector3 &, const SMVector3 &, const SMVector3 &) {}

namespace {

// The triangle-list fall-back shared by the point and the vertex forms. An
// index that does not name one of the given points skips its triangle rather
// than reading past the array.
template <typename Vertex, typename DrawOne>
void DrawTriangleList(int count, const Vertex *points, int indexCount, const unsigned short *indices,
                      DrawOne drawOne)
{
    if (!points)
        return;
    // With indices, count serves only as the limit for index values; without them the points
    // themselves are taken in threes.
    if (indices) {
        // Stopping two short leaves out an incomplete group: seven indices give two triangles.
        for (int i = 0; i < indexCount - 2; i += 3) {
            // The indices are promoted to int for the comparison, so a zero or negative count
            // rejects every triangle. Later triangles are still drawn after a skipped one.
            if (indices[i] >= count || indices[i + 1] >= count || indices[i + 2] >= count)
                continue;
            drawOne(points[indices[i]], points[indices[i + 1]], points[indices[i + 2]]);
        }
    } else {
        for (int i = 0; i < count - 2; i += 3)
            drawOne(points[i], points[i + 1], points[i + 2]);
    }
}

} // namespace

void SMRenderer::DrawTriangles(int count, const SMVector3 *points, int indexCount,
                               const unsigned short *indices)
{
    // The lambda calls the virtual DrawTriangle, so each triangle reaches the derived renderer.
    DrawTriangleList(
        count, points, indexCount, indices,
        [this](const SMVector3 &a, const SMVector3 &b, const SMVector3 &c) { DrawTriangle(a, b, c); });
}

void SMRenderer::DrawQuad(const SMVector3 &a, const SMVector3 &b, const SMVector3 &c, const SMVector3 &d)
{
    // Splits along the diagonal a-c. Both halves keep the corner order, so they face the same way
    // when culling is on; the quad should be convex.
    DrawTriangle(a, b, c);
    DrawTriangle(a, c, d);
}

void SMRenderer::DrawPolygon(int count, const SMVector3 *points)
{
    if (!points)
        return;
    // A fan around the first corner: five corners give 0-1-2, 0-2-3 and 0-3-4. This suits convex
    // polygons, and fewer than three corners draw nothing.
    for (int i = 1; i < count - 1; i++)
        DrawTriangle(points[0], points[i], points[i + 1]);
}

void SMRenderer::DrawVertexTriangle(const SMRenderVertex &, const SMRenderVertex &, const SMRenderVertex &) {}

void SMRenderer::DrawVertexTriangles(int count, const SMRenderVertex *vertices, int indexCount,
                                     const unsigned short *indices)
{
    DrawTriangleList(count, vertices, indexCount, indices,
                     [this](const SMRenderVertex &a, const SMRenderVertex &b, const SMRenderVertex &c) {
                         DrawVertexTriangle(a, b, c);
                     });
}

void SMRenderer::DrawVertexQuad(const SMRenderVertex &a, const SMRenderVertex &b, const SMRenderVertex &c,
                                const SMRenderVertex &d)
{
    // Same a-c split as DrawQuad, with normals, colours and texture coordinates carried along in
    // the vertices.
    DrawVertexTriangle(a, b, c);
    DrawVertexTriangle(a, c, d);
}

void SMRenderer::DrawVertexPolygon(int count, const SMRenderVertex *vertices)
{
    if (!vertices)
        return;
    // The same fan as DrawPolygon, so the corners must again form a convex outline in order.
    for (int i = 1; i < count - 1; i++)
        DrawVertexTriangle(vertices[0], vertices[i], vertices[i + 1]);
}

void SMRenderer::DrawBox(const SMVector3 &min, const SMVector3 &max)
{
    // Corners 0 to 3 lie at max.y and corner i + 4 is directly below corner i, which the upright
    // edges rely on. Reordering this table means changing the edge table too.
    const SMVector3 corners[8] = {
        SMVector3(min.x, max.y, max.z), SMVector3(max.x, max.y, max.z), SMVector3(max.x, max.y, min.z),
        SMVector3(min.x, max.y, min.z), SMVector3(min.x, min.y, max.z), SMVector3(max.x, min.y, max.z),
        SMVector3(max.x, min.y, min.z), SMVector3(min.x, min.y, min.z),
    };
    // Top face, bottom face, then the four uprights.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {5, 6}, {6, 7},
                                     {7, 4}, {4, 5}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto &edge : edges)
        DrawLine(corners[edge[0]], corners[edge[1]]);
}

void SMRenderer::SetFont(SMFontHandle) {}

void SMRenderer::DrawText(const SMVector3 &, const char *) {}

// A linear search by address. Release a texture before destroying it, or a new one at the same
// address would be given the old handle.
SMTextureEntry *SMRenderer::FindTextureEntry(SMTexture *texture)
{
    if (!texture)
        return nullptr;
    for (int i = 0; i < FTextures.FCount; i++) {
        auto *entry = static_cast<SMTextureEntry *>(FTextures.FItems[i]);
        if (entry->Texture == texture)
            return entry;
    }
    return nullptr;
}

// A lookup only: 0 means null or not cached, and nothing is created.
SMTextureHandle SMRenderer::GetTextureHandle(SMTexture *texture)
{
    SMTextureEntry *entry = FindTextureEntry(texture);
    return entry ? entry->Handle : 0;
}

// Acquisitions are not counted, so one ReleaseTexture drops the entry however often it was
// acquired.
SMTextureHandle SMRenderer::AcquireTexture(SMTexture *texture)
{
    if (!texture)
        return 0;
    if (SMTextureEntry *entry = FindTextureEntry(texture))
        return entry->Handle;
    SMTextureHandle handle = CreateTexture(texture);
    // A failure is not remembered, so the next acquisition tries to create the texture again.
    if (handle == 0)
        return 0;
    auto *entry = new (std::nothrow) SMTextureEntry{texture, handle};
    if (!entry) {
        // Without an entry the handle would leak on the next acquisition.
        DeleteTexture(handle);
        return 0;
    }
    // An unchanged count shows that Add failed. Both the entry and the handle are then undone,
    // otherwise neither could be found again.
    int before = FTextures.FCount;
    FTextures.Add(entry);
    if (FTextures.FCount == before) {
        delete entry;
        DeleteTexture(handle);
        return 0;
    }
    return handle;
}

void SMRenderer::ReleaseTexture(SMTexture *texture)
{
    SMTextureEntry *entry = FindTextureEntry(texture);
    if (!entry)
        return;
    // The handle is read before the entry is freed, and the pointer leaves the list before it
    // would dangle. A null or uncached texture is ignored.
    DeleteTexture(entry->Handle);
    FTextures.Remove(entry);
    delete entry;
}

// Needs the graphics context still alive, since it calls DeleteTexture for each entry. The cache
// stays usable: later acquisitions create their textures anew.
void SMRenderer::FlushTextures()
{
    for (int i = FTextures.FCount - 1; i >= 0; i--) {
        auto *entry = static_cast<SMTextureEntry *>(FTextures.FItems[i]);
        DeleteTexture(entry->Handle);
        delete entry;
    }
    FTextures.Clear();
}

void SMRenderer::SetTexture(SMTexture *texture)
{
    // A failed acquisition also binds 0, so the previous texture does not stay active for the next
    // drawing.
    BindTexture(texture ? AcquireTexture(texture) : 0);
}
