#pragma once
// The span stages of the software rasteriser: lookups of interpolated
// shading values in colour tables, constant fills, index expansion,
// combiners that mix channels into the frame, and the texture samplers.
//
// Stages with several outputs take their tables or constants as (first,
// second, third): output 1 uses the second, output 2 the first, output 3
// the third; a stage with one output uses the first. A missing table reads
// as black.
#include "spanpipeline.h"

class CTableStage : public CSpanStage
{
  public:
    void SetTables(const uint32_t *first, const uint32_t *second = nullptr, const uint32_t *third = nullptr);

  protected:
    const uint32_t *FTable[3] = {};
    int32_t FOutputs = 1;
};

// Two planes p and q (the first two of four attribute floats, scaled to the
// unit disc); the squared radius indexes the disc ramp.
class CDiscLookupStage : public CTableStage
{
  public:
    explicit CDiscLookupStage(int32_t outputs) { FOutputs = outputs; }
    void Process(int32_t spanCount, const int32_t *records) override;
    void Setup(const float *gradients, const float *attributes) override;
    uint32_t GetRequirements(int32_t &vertexFloats) override;

  private:
    float FP[3] = {}, FQ[3] = {};
};

// One cosine per vertex, turned into a 16.16 ramp index through the angle
// table and walked in fixed point.
class CAngleLookupStage : public CTableStage
{
  public:
    explicit CAngleLookupStage(int32_t outputs) { FOutputs = outputs; }
    void Process(int32_t spanCount, const int32_t *records) override;
    void Setup(const float *gradients, const float *attributes) override;
    uint32_t GetRequirements(int32_t &vertexFloats) override;

  private:
    float FPlane[3] = {};
};

class CConstantStage : public CSpanStage
{
  public:
    explicit CConstantStage(int32_t outputs) : FOutputs(outputs) {}
    void SetConstants(uint32_t first, uint32_t second = 0, uint32_t third = 0);
    void Process(int32_t spanCount, const int32_t *records) override;
    uint32_t GetRequirements(int32_t &vertexFloats) override;

  private:
    uint32_t FValue[3] = {};
    int32_t FOutputs;
};

// Outputs, then the input whose byte 0 indexes the tables.
class CIndexLookupStage : public CTableStage
{
  public:
    explicit CIndexLookupStage(int32_t outputs) { FOutputs = outputs; }
    void Process(int32_t spanCount, const int32_t *records) override;
    uint32_t GetRequirements(int32_t &vertexFloats) override;
};

// Stages that only combine channels: (out, inputs...).
class CCombineStage : public CSpanStage
{
  public:
    uint32_t GetRequirements(int32_t &vertexFloats) override;
};

class CCopyStage : public CCombineStage
{
  public:
    void Process(int32_t spanCount, const int32_t *records) override;
};

// out = a scaled by the constant colour k, plus b. The wide form keeps the
// arithmetic of the packed-multiply code: a halved, products shifted by 7,
// all four bytes.
class CScaleAddStage : public CCombineStage
{
  public:
    explicit CScaleAddStage(bool wide) : FWide(wide) {}
    void Process(int32_t spanCount, const int32_t *records) override;
    void SetColour(uint32_t k) { FK = k; }
    bool IsWide() const { return FWide; }

  private:
    uint32_t FK = 0;
    bool FWide;
};

// out = a × b + c, per byte; the wide form as for CScaleAddStage.
class CModulateAddStage : public CCombineStage
{
  public:
    explicit CModulateAddStage(bool wide) : FWide(wide) {}
    void Process(int32_t spanCount, const int32_t *records) override;
    bool IsWide() const { return FWide; }

  private:
    bool FWide;
};

// out = a × f + b with f = 255 - alpha (inverse) or alpha; list (out, alpha
// source, a, b).
class CInverseAlphaBlendStage : public CCombineStage
{
  public:
    void Process(int32_t spanCount, const int32_t *records) override;
};
class CAlphaBlendStage : public CCombineStage
{
  public:
    void Process(int32_t spanCount, const int32_t *records) override;
};

class CModulateStage : public CCombineStage
{
  public:
    void Process(int32_t spanCount, const int32_t *records) override;
};

// a: two signed bytes and a signed 16-bit value (a normal), b: three signed
// bytes (a direction); the clamped dot product's angle ramp value goes to
// all four bytes.
class CDotProductStage : public CCombineStage
{
  public:
    void Process(int32_t spanCount, const int32_t *records) override;
};

// Takes two attribute floats and does nothing else.
class CPassStage : public CSpanStage
{
  public:
    void Process(int32_t, const int32_t *) override {}
    uint32_t GetRequirements(int32_t &vertexFloats) override
    {
        vertexFloats = 2;
        return 0;
    }
};

// Texture samplers: two attribute floats (u, v; 1.0 is one texture width or
// height), wrapping in both directions. Sizes must be powers of two from 1
// to 65536; any other size (or no texels) samples as opaque white, which
// leaves the colour untextured.
class CTextureStage : public CSpanStage
{
  public:
    void SetTexels(const uint32_t *texels, uint32_t width, uint32_t height);
    void Setup(const float *gradients, const float *attributes) override;
    uint32_t GetRequirements(int32_t &vertexFloats) override;

  protected:
    explicit CTextureStage(float offset) : FOffset(offset) {}
    template <typename Sample> void Walk(int32_t spanCount, const int32_t *records, Sample sample);
    float FU[3] = {}, FV[3] = {};
    const uint32_t *FTexels = nullptr;
    uint32_t FUMask = 0;
    uint32_t FVMask = 0;
    int32_t FVShift = 16;
    float FUScale = 65536.0f;
    float FVScale = 65536.0f;
    uint32_t FRowStride = 1;
    float FOffset;
};

class CPointTextureStage : public CTextureStage
{
  public:
    CPointTextureStage() : CTextureStage(0.0f) {}
    void Process(int32_t spanCount, const int32_t *records) override;
};

class CBilinearTextureStage : public CTextureStage
{
  public:
    explicit CBilinearTextureStage(bool wide) : CTextureStage(-32768.0f), FWide(wide) {}
    void Process(int32_t spanCount, const int32_t *records) override;
    bool IsWide() const { return FWide; }

  private:
    bool FWide;
};

// Weights of the integer bilinear form: entry a × 16 + b holds
// ((16 - a)(16 - b), a(16 - b), (16 - a)b, ab).
const uint16_t *BilinearWeights();
