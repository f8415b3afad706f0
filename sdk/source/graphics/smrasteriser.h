#pragma once
// A software rasteriser that fills flat polygons into a 32-bit bitmap, each
// pixel taken from a source bitmap at interpolated texture coordinates
// (nearest texel, repeat wrap). It bakes textures: every polygon of a head
// is drawn at its place in a texture layout with a photograph as source.
// Works in memory only; the depth buffer is kept the size of the target but
// filling does not test it.

#include "smbitmap.h"

#include <cstdint>

// One polygon corner: x, y in target pixels, depth, and s, t on the source
// (0..1 spans the source once).
struct SMRasterVertex
{
    float x = 0;
    float y = 0;
    float z = 0;
    float s = 0;
    float t = 0;
};

// One row of the span table; an empty row has left > right.
struct SMRasterSpan
{
    int32_t Left = 0;
    int32_t Right = 0;
    float LeftZ = 0;
    float RightZ = 0;
    float LeftS = 0;
    float LeftT = 0;
    float RightS = 0;
    float RightT = 0;
};

inline constexpr int32_t SMRASTER_EMPTY_LEFT = 2147483647;
inline constexpr int32_t SMRASTER_EMPTY_RIGHT = -2147483647 - 1;

// Nearest whole number, halves away from zero, without overflow for any
// float (values beyond the int range saturate).
int32_t SMRoundRaster(float value);

// Walks polygon edges into a per-row table of span ends.
class SMScanConverter
{
  public:
    SMScanConverter();
    SMScanConverter(const SMScanConverter &) = delete;
    SMScanConverter &operator=(const SMScanConverter &) = delete;
    virtual ~SMScanConverter();

    // Rows the table holds; the contents are undefined until the next scan.
    void SetHeight(int rows);
    int GetCapacity() const { return FCapacity; }
    // False, doing nothing else, for no corners or corners that round to one
    // pixel position.
    bool ScanPolygon(int count, const SMRasterVertex *vertices);

    SMRasterSpan *GetSpans() const { return FSpans; }
    int GetMinX() const { return FMinX; }
    int GetMinY() const { return FMinY; }
    int GetMaxX() const { return FMaxX; }
    int GetMaxY() const { return FMaxY; }

  private:
    bool ComputeBounds(int count, const SMRasterVertex *vertices);
    void ResetSpans();
    void ScanEdges(int count, const SMRasterVertex *vertices);
    void AddPoint(int32_t x, int32_t y, float z, float s, float t);

    int FCapacity = 0;
    SMRasterSpan *FSpans = nullptr;
    int32_t FMinX = 0;
    int32_t FMinY = 0;
    int32_t FMaxX = 0;
    int32_t FMaxY = 0;
};

// A depth buffer: a 32-bit bitmap whose pixels hold floats.
class SMZBuffer : public SMBitmap
{
  public:
    SMZBuffer() = default;

    // Every element becomes 2^31, farther than anything drawn.
    void Clear();
    // Row y, or null outside 0 .. height - 1.
    float *GetRow(int y) const;
};

class SMRasteriser
{
  public:
    // The target is not owned; it must be a 32-bit bitmap.
    explicit SMRasteriser(SMBitmap *target);
    SMRasteriser(const SMRasteriser &) = delete;
    SMRasteriser &operator=(const SMRasteriser &) = delete;
    virtual ~SMRasteriser();

    void SetTarget(SMBitmap *target);
    SMBitmap *GetTarget() const { return FTarget; }
    SMZBuffer *GetZBuffer() const { return FZBuffer; }
    // Every target pixel becomes colour (0xAARRGGBB); the depth buffer is cleared.
    void Clear(uint32_t colour);
    // Fills the polygon with texels of the source (whole 32-bit values,
    // alpha included), or with 0 without a source; rows from the top corner
    // down to, not including, the bottom one. False for a degenerate polygon.
    bool DrawPolygon(int count, const SMRasterVertex *vertices, const SMBitmap *source);

  private:
    SMBitmap *FTarget = nullptr;
    SMScanConverter *FScanConverter = nullptr;
    SMZBuffer *FZBuffer = nullptr;
};
