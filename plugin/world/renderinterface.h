#pragma once
// What the world's nodes ask of the preview renderer. The renderer derives
// from these classes; until it exists the defaults stand in for it: a
// target that records nothing and a mesh renderer that draws nothing.

#include "matrix4.h"

#include <cstdint>

class CMeshObject;

// A line or a quadrilateral handed to the target, in pixels (x, y) and depth.
struct CRenderPrimitive
{
    float X[4] = {0, 0, 0, 0};
    float Y[4] = {0, 0, 0, 0};
    float Z[4] = {0, 0, 0, 0};
    float U[4] = {0, 0, 0, 0};
    float V[4] = {0, 0, 0, 0};
    int32_t Corners = 0; // 2 for a line, 4 for a quadrilateral
    uint32_t Colour = 0xFFFFFFFFu;
    float Width = 1.0f;
    bool Blend = false;
    const void *Texture = nullptr; // the CTextureNode that fills a quadrilateral
};

class CRenderTarget
{
  public:
    virtual ~CRenderTarget() = default;
    virtual int32_t GetWidth() const { return 0; }
    virtual int32_t GetHeight() const { return 0; }
    // The view matrix of the frame (identity without a camera).
    virtual const CMatrix4 &GetViewMatrix() const { return FView; }
    virtual void BeginPass2D() {}
    virtual void BeginPass3D() {}
    virtual void Emit(const CRenderPrimitive &) {}
    virtual void Flush() {}

  protected:
    CMatrix4 FView;
};

class CMeshRenderer
{
  public:
    virtual ~CMeshRenderer() = default;
    virtual bool Draw(CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c);
    virtual void SetOwner(CMeshObject *mesh) { FOwner = mesh; }
    // Whether a material group changed its flat-shading state since asked.
    virtual bool NeedsNormals() { return false; }

  protected:
    CMeshObject *FOwner = nullptr;
};

using CMeshRendererFactory = CMeshRenderer *(*)();
// The renderer installs its factory; without one meshes get the default.
void SetMeshRendererFactory(CMeshRendererFactory factory);
CMeshRenderer *CreateMeshRenderer();
