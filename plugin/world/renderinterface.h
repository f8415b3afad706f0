#pragma once
// What the world's nodes ask of the preview renderer. The render device
// derives from CRenderTarget (whose defaults record nothing) and the mesh
// renderer from CMeshDrawer.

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

// What a mesh object asks of the renderer that draws it. The preview
// renderer (a higher library) installs a factory; without one a mesh has no
// renderer and draws nothing.
class CMeshDrawer
{
  public:
    virtual ~CMeshDrawer() = default;
    virtual void SetOwner(CMeshObject *mesh) = 0;
    // True when a material group changed its flat-shading state since the
    // last call; the mesh then recomputes its normals before Render.
    virtual bool UpdateFlatFlags() = 0;
    // Draws the mesh into target with the frame's opaque and transparent
    // layers and view matrix (pointers the renderer knows the types of).
    virtual bool Render(CRenderTarget *target, uintptr_t opaque, uintptr_t transparent, uintptr_t view) = 0;
};

using CMeshDrawerFactory = CMeshDrawer *(*)();
void SetMeshDrawerFactory(CMeshDrawerFactory factory);
// A new drawer from the installed factory, null when none is installed.
CMeshDrawer *CreateMeshDrawer();
