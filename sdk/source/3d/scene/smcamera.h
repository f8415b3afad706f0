#pragma once
// A view of the scene: position, three rotation angles, a perspective or
// orthographic projection with its clip distances, and the viewport size.
// The view, camera and projection matrices are rebuilt only after a change.

#include "smbox.h"
#include "smchunk.h"
#include "smmatrix.h"
#include "smvector.h"

#include <cstdint>

enum SMProjectionType : int32_t
{
    SMPROJECTION_PERSPECTIVE = 0,
    SMPROJECTION_ORTHOGRAPHIC = 1
};

class SMCamera : public SMChunk
{
  public:
    explicit SMCamera(SMScene *scene);

    int32_t GetClassID() const override { return SMCLASSID_CAMERA; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_CAMERA || SMChunk::IsKindOf(id); }

    int32_t GetProjectionType() const { return FProjectionType; }
    void SetProjectionType(int32_t type);
    const float *GetPosition() const { return &FPosition.x; }
    void SetPosition(const SMVector3 &position);
    // x turns about the vertical axis, y tilts about the horizontal axis,
    // z rolls about the viewing axis.
    SMVector3 GetRotation() const { return FRotation; }
    void SetRotation(float x, float y, float z);
    float GetFieldOfView() const { return FFieldOfView; }
    void SetFieldOfView(float angle);
    float GetNearClip() const { return FNearClip; }
    void SetNearClip(float distance);
    float GetFarClip() const { return FFarClip; }
    void SetFarClip(float distance);
    float GetZoom() const { return FZoom; }
    void SetZoom(float zoom);
    float GetViewportWidth() const { return FViewportWidth; }
    float GetViewportHeight() const { return FViewportHeight; }
    void SetViewportSize(float width, float height);

    bool IsViewValid() const { return FViewValid != 0; }
    bool IsCameraValid() const { return FCameraValid != 0; }
    bool IsProjectionValid() const { return FProjectionValid != 0; }

    // World to camera.
    const SMMatrix3 &GetViewMatrix();
    // Camera to world.
    const SMMatrix3 &GetCameraMatrix();
    // The projection alone, without the view.
    const SMMatrix3 &GetViewProjectionMatrix();
    const SMMatrix3 &GetViewProjectionMatrix(float width, float height);

    static SMVector3 GetBoxViewPoint(const SMBox3 &box, int view);
    void FitToBox(const SMBox3 &box, int view);
    void Orbit(const SMVector3 &pivot, float yaw, float pitch);
    void Dolly(const SMVector3 &target, float amount);
    void Pan(float dx, float dy);

    static constexpr float SMCAMERA_ZOOM_MINIMUM = 1e-8f;
    static constexpr float SMCAMERA_ZOOM_MAXIMUM = 2147483648.0f;

  private:
    void InvalidateView();

    int32_t FProjectionType = SMPROJECTION_PERSPECTIVE;
    SMVector3 FPosition;
    SMVector3 FRotation;
    uint8_t FViewValid = 0;
    SMMatrix3 FViewMatrix;
    uint8_t FCameraValid = 0;
    SMMatrix3 FCameraMatrix;
    float FFieldOfView = 0.7853982f;
    float FNearClip = 1;
    float FFarClip = 3000;
    float FZoom = 1;
    float FViewportWidth = 1;
    float FViewportHeight = 1;
    uint8_t FProjectionValid = 0;
    SMMatrix3 FProjectionMatrix;
};
