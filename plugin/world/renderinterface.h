#pragma once
// What the world's nodes ask of the preview renderer. The render device
// derives from CRenderTarget (whose defaults record nothing) and the mesh
// renderer from CMeshDrawer.

#include "matrix4.h"

#include <cstdint>

class CMeshObject;
class CParticleDevice;
class CSpriteDevice;

// A line, a triangle or a quadrilateral handed to the target: x and y in
// pixels of the target (0, 0 the top-left corner), Z the corner's depth in
// the renderer's clip space (-1 at the far plane, rising towards the eye;
// the overlay draws at -0.5).
struct CRenderPrimitive
{
    float X[4] = {0, 0, 0, 0};
    float Y[4] = {0, 0, 0, 0};
    float Z[4] = {0, 0, 0, 0};
    float U[4] = {0, 0, 0, 0};
    float V[4] = {0, 0, 0, 0};
    int32_t Corners = 0;           // 2 for a line, 3 for a triangle, 4 for a quadrilateral
    uint32_t Colour = 0xFFFFFFFFu; // ARGB; modulates the texture
    float Width = 1.0f;            // of a line, in pixels
    // Blending over what lies below: by the colour's alpha, or, with
    // TextureAlpha, by the texels' own (premultiplied) alpha.
    bool Blend = false;
    bool TextureAlpha = false;
    const void *Texture = nullptr; // the CTextureNode that fills the primitive
};

// What a 3D pass hands to the scene nodes' draw: the mesh drawer's opaque
// and transparent layers and the frame's view matrix, as the renderer
// knows them; all 0 for a target without such a pass.
struct CPassArguments
{
    uintptr_t Opaque = 0;
    uintptr_t Transparent = 0;
    uintptr_t View = 0;
};

class CRenderTarget
{
  public:
    virtual ~CRenderTarget() = default;
    virtual int32_t GetWidth() const { return 0; }
    virtual int32_t GetHeight() const { return 0; }
    // The view matrix of the frame (identity without a camera).
    virtual const CMatrix4 &GetViewMatrix() const { return FView; }
    // A pass opens a place in the frame for what follows: the 3D pass for the
    // scene (depth-tested), the 2D pass for overlays drawn over it in order.
    virtual void BeginPass2D() {}
    virtual void BeginPass3D() {}
    virtual CPassArguments GetPassArguments() const { return {}; }
    virtual void Emit(const CRenderPrimitive &) {}
    // Ends the pass; the frame draws its passes in the order they opened.
    virtual void Flush() {}
    // What particle systems and sprite layers draw through; null for a
    // target that draws neither.
    virtual CParticleDevice *GetParticleDevice() { return nullptr; }
    virtual CSpriteDevice *GetSpriteDevice() { return nullptr; }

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
