#pragma once
// Procedural images ("CIPR"): textures whose pixels a generator computes from
// a few parameters (linear or radial gradient, checkerboard, four-corner
// gradient). The file carries the name, the size and the parameters only.

#include "checkedpointer.h"
#include "texturenodes.h"

#include <cstdint>
#include <memory>

constexpr uint32_t ZWORLD_TAG_PROCEDURAL_IMAGE = ChunkTag("CIPR");

constexpr uint16_t ZWORLD_GENERATOR_LINEAR = 5;
constexpr uint16_t ZWORLD_GENERATOR_RADIAL = 6;
constexpr uint16_t ZWORLD_GENERATOR_CHECKER = 7;
constexpr uint16_t ZWORLD_GENERATOR_CORNERS = 8;

class CProceduralImage;

// Red, green, blue in 0..1 packed as 0xRRGGBB, each rounded to a byte.
uint32_t PackColour(const float colour[3]);

class CImageGenerator
{
  public:
    explicit CImageGenerator(uint16_t type) : FType(type) {}
    virtual ~CImageGenerator() = default;
    CImageGenerator(const CImageGenerator &) = delete;
    CImageGenerator &operator=(const CImageGenerator &) = delete;

    // Fills the owner's pixels; nothing without an owner.
    virtual void Generate() {}
    // The generator's sub-chunk with its "7475" parameters.
    virtual bool Write(CChunkStream &stream) = 0;
    virtual bool Read(CChunkStream &) { return true; }

    uint16_t GetType() const { return FType; }
    CProceduralImage *GetOwner() const { return FOwner; }

  private:
    // Only the image that holds the generator names itself its owner.
    friend class CProceduralImage;
    void SetOwner(CProceduralImage *image) { FOwner = image; }

  protected:
    uint16_t FType;
    TCheckedPtr<CProceduralImage, "CImageGenerator::FOwner"> FOwner;
};

class CColourGenerator : public CImageGenerator
{
  public:
    using CImageGenerator::CImageGenerator;

    float A[3] = {0, 0, 1};
    float B[3] = {0, 0, 0.3f};
    float C[3] = {0, 0, 0.15f};
    float Ratio = 0.5f;
    uint8_t Flag = 0;
};

class CLinearGradientGenerator : public CColourGenerator
{
  public:
    CLinearGradientGenerator() : CColourGenerator(ZWORLD_GENERATOR_LINEAR) {}
    void Generate() override;
    bool Write(CChunkStream &stream) override;

    float Angle = 4.712389f;
};

class CRadialGradientGenerator : public CColourGenerator
{
  public:
    CRadialGradientGenerator() : CColourGenerator(ZWORLD_GENERATOR_RADIAL) {}
    void Generate() override;
    bool Write(CChunkStream &stream) override;

    float Centre[2] = {0.5f, 0.5f};
};

class CCheckerGenerator : public CColourGenerator
{
  public:
    CCheckerGenerator();
    void Generate() override;
    bool Write(CChunkStream &stream) override;

    float Cell[2] = {0.1f, 0.1f};
    float Angle = 1.5707964f;
};

class CCornerGradientGenerator : public CColourGenerator
{
  public:
    CCornerGradientGenerator();
    void Generate() override;
    bool Write(CChunkStream &stream) override;

    float D[3] = {0, 0, 1};
    float E[3] = {1, 1, 1};
};

// A new generator of type 5 to 8, or none for another type.
CImageGenerator *CreateImageGenerator(uint16_t type);
// The generator itself when it has the type; else a new one of the type
// (without owner) and the old one deleted; the old one for a type outside
// 5 to 8.
CImageGenerator *ReplaceImageGenerator(CImageGenerator *generator, uint16_t type);
// A copy of the type and parameters, without owner; none for none.
CImageGenerator *CloneImageGenerator(const CImageGenerator *generator);

class CProceduralImage : public CTextureNode
{
  public:
    CProceduralImage();
    // Pixels are allocated here and computed by Regenerate; a type outside
    // 5 to 8 gives an image without generator.
    CProceduralImage(const char *name, uint32_t width, uint32_t height, uint16_t type);
    ~CProceduralImage() override;

    static CChunkNode *Create();
    CProceduralImage *Clone() const;
    void Regenerate();

    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &stream) override;

    CImageGenerator *GetGenerator() const { return FGenerator; }
    // Takes the generator (may be none), deleting the current one, and makes
    // this image its owner.
    void SetGenerator(CImageGenerator *generator);
    // The pixels for the generators to fill.
    uint8_t *PixelData() { return FPixels.empty() ? nullptr : FPixels.data(); }

  private:
    CImageGenerator *FGenerator = nullptr;
};
