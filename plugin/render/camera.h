#pragma once
// How the preview looks at the world: an off-axis perspective frustum given
// by a window on a projection plane, an eye point, near and far planes and a
// placement. GetViewMatrix turns it into the one matrix that takes world
// coordinates into the renderer's clip space, where a point is inside when
// -z >= |x|, -z >= |y| and -1 <= z <= zNear (the far plane maps to -1).

class CCamera
{
  public:
    CCamera();
    virtual ~CCamera() = default;

    void SetViewWidth(float w);
    void SetViewHeight(float h);
    void SetViewSize(float w, float h);
    float GetViewWidth() const { return FRight - FLeft; }
    float GetLeft() const { return FLeft; }
    void SetHorizontalExtent(float left, float right);
    void SetVerticalExtent(float bottom, float top);
    void GetHorizontalExtent(float &left, float &right) const;
    void GetVerticalExtent(float &bottom, float &top) const;

    float GetNearDistance() const { return FEye[2] - FNearZ; }
    float GetFarDistance() const { return FEye[2] - FFarZ; }
    void SetNearDistance(float d) { FNearZ = FEye[2] - d; }
    void SetFarDistance(float d) { FFarZ = FEye[2] - d; }
    // Moves the eye along z and both planes with it.
    void SetEyeZ(float z);

    void SetPosition(float x, float y, float z);
    void SetDirection(float x, float y, float z);
    void SetUp(float x, float y, float z);
    void SetEyePoint(float x, float y, float z);
    const float *GetPosition() const { return FPosition; }
    const float *GetDirection() const { return FDirection; }
    const float *GetUp() const { return FUp; }
    const float *GetEyePoint() const { return FEye; }

    // Writes the 16 elements (row-major, translation in 3, 7, 11) and
    // returns out. A zero direction or an up vector parallel to it gives a
    // degenerate but finite matrix.
    float *GetViewMatrix(float *out) const;

  private:
    float FLeft = -0.5f;
    float FRight = 0.5f;
    float FBottom = -0.375f;
    float FTop = 0.375f;
    float FNearZ = 0.85f;
    float FFarZ = -49.0f;
    float FPosition[3] = {0, 0, 0};
    float FDirection[3] = {0, 0, 1};
    float FUp[3] = {0, 1, 0};
    float FEye[3] = {0, 0, 1};
};
