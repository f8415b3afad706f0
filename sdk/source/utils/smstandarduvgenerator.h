#pragma once
// Bakes photographs into the head's standard texture layout. The layout
// mesh's UV set 0 places every polygon in the texture; baking draws polygon
// i of a head mesh at the place of layout polygon i, filled with the source
// photograph's pixels at the head polygon's own coordinates in it (one of
// its UV sets), through the software rasteriser.

#include <cstdint>
#include <vector>

class SMBitmap;
class SMPolygonMesh;
struct SMUV;

// Pixels no polygon covers: red and blue full, green and alpha 0.
inline constexpr uint32_t SMSTANDARDUV_BACKGROUND = 0x00FF00FFu;

// x - floor(x) for x above -10000, kept in 0 .. 1.
float SMUVFraction(float x);

class SMStandardUVGenerator
{
  public:
    // The layout is not owned; its UV set 0 is fixed at the layout's seams
    // here, once.
    explicit SMStandardUVGenerator(SMPolygonMesh *layout);
    SMStandardUVGenerator(const SMStandardUVGenerator &) = delete;
    SMStandardUVGenerator &operator=(const SMStandardUVGenerator &) = delete;
    virtual ~SMStandardUVGenerator() = default;

    void SetScale(const float scale[2]);
    void SetWrap(bool wrap) { FWrap = wrap; }
    bool GetWrap() const { return FWrap; }
    // The target pixel of a layout coordinate pair.
    void UVToPixel(const SMBitmap *target, const float uv[2], float &x, float &y) const;
    // Clears the target to the background colour and draws polygons first
    // to last (clamped to the polygons the mesh and the layout both have).
    // Target and source are 32-bit bitmaps.
    void Bake(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet, int first, int last);
    void BakeAll(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet);
    // As BakeAll, drawing only the polygons whose entry in selected (one
    // per mesh polygon) is non-zero; the others keep the background.
    void BakeSelected(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet,
                      const std::vector<uint8_t> &selected);
    // Draws a value of 0 .. 1 given at each mesh vertex, interpolated across
    // every polygon, as 0 .. 255 in all four bytes of the target's pixels;
    // vertices past the end of weights count as 0.
    void BakeWeights(SMBitmap *target, SMPolygonMesh *mesh, const std::vector<float> &weights);
    // As BakeAll, each corner's source coordinates moved by the shift given
    // for its vertex; vertices past the end of shifts are not moved.
    void BakeShifted(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet,
                     const std::vector<SMUV> &shifts);

    SMPolygonMesh *GetLayout() const { return FLayout; }

  private:
    void FixSeams();
    void Draw(SMBitmap *target, SMPolygonMesh *mesh, const SMBitmap *source, int uvSet, int first, int last,
              const std::vector<uint8_t> *selected, const std::vector<float> *weights = nullptr,
              const std::vector<SMUV> *shifts = nullptr);

    SMPolygonMesh *FLayout;
    bool FWrap = true;
    float FScale[2] = {1.0f, 1.0f};
    uint32_t FBackground = SMSTANDARDUV_BACKGROUND;
};
