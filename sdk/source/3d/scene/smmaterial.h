#pragma once
// How surfaces look: materials (colours, shininess, opacity and a texture),
// textures (an image held in memory or loaded from a file on first use) and
// the light record the renderers read.

#include "smchunk.h"
#include "smstring.h"

#include <cstdint>

class SMBitmap;
class SMTexture;

class SMMaterial : public SMChunk
{
  public:
    explicit SMMaterial(SMScene *scene);
    SMMaterial(SMScene *scene, SMTexture *texture);
    SMMaterial(SMScene *scene, const SMMaterial &source);

    int32_t GetClassID() const override { return SMCLASSID_MATERIAL; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_MATERIAL || SMChunk::IsKindOf(id); }

    const float *GetDiffuse() const { return FDiffuse; }
    void SetDiffuse(float red, float green, float blue) { SetColour(FDiffuse, red, green, blue); }
    const float *GetAmbient() const { return FAmbient; }
    void SetAmbient(float red, float green, float blue) { SetColour(FAmbient, red, green, blue); }
    const float *GetSpecular() const { return FSpecular; }
    void SetSpecular(float red, float green, float blue) { SetColour(FSpecular, red, green, blue); }
    const float *GetEmissive() const { return FEmissive; }
    void SetEmissive(float red, float green, float blue) { SetColour(FEmissive, red, green, blue); }

    float GetShininess() const { return FShininess; }
    void SetShininess(float shininess) { FShininess = shininess; }
    // The specular exponent the renderers use.
    float GetShininessExponent() const { return FShininess * 128.0f; }

    // 1 is opaque; transparency is 1 - opacity.
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float opacity) { FOpacity = opacity; }
    float GetTransparency() const { return 1.0f - FOpacity; }
    void SetTransparency(float transparency) { FOpacity = 1.0f - transparency; }

    SMTexture *GetTexture() const { return FTexture; }
    void SetTexture(SMTexture *texture) { FTexture = texture; }

  private:
    static void SetColour(float *colour, float red, float green, float blue);

    float FDiffuse[3] = {1, 1, 1};
    float FAmbient[3] = {0, 0, 0};
    float FSpecular[3] = {0, 0, 0};
    float FEmissive[3] = {0, 0, 0};
    float FShininess = 0;
    float FOpacity = 1;
    SMTexture *FTexture = nullptr;
};

// Texture states.
enum SMTextureState : int32_t
{
    SMTEXTURE_INMEMORY = 0,
    SMTEXTURE_LOADED = 1,
    SMTEXTURE_NOTLOADED = 2,
    SMTEXTURE_FAILED = 3
};

class SMTexture : public SMChunk
{
  public:
    explicit SMTexture(SMScene *scene);
    SMTexture(SMScene *scene, const SMTexture &source);
    ~SMTexture() override;

    int32_t GetClassID() const override { return SMCLASSID_TEXTURE; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_TEXTURE || SMChunk::IsKindOf(id); }

    int32_t GetState() const { return FState; }
    SMString &GetFileName() { return FFileName; }
    // A new name of a loaded file is loaded on next use; a held image stays.
    void SetFileName(const SMString &name);
    // Loads the file when needed; true when the bitmap is there.
    bool LoadBitmap();
    SMBitmap *GetBitmap();
    // Takes ownership; null is refused.
    bool SetBitmap(SMBitmap *bitmap);
    bool IsInMemory() const { return FState == SMTEXTURE_INMEMORY; }
    void SetInMemory(bool inMemory);
    // Makes the image the texture's own, trying a failed file once more.
    bool Load();
    uint8_t GetJPEG() const { return FJPEG; }
    void SetJPEG(uint8_t jpeg) { FJPEG = jpeg; }
    int32_t GetQuality() const { return FQuality; }
    void SetQuality(int32_t quality) { FQuality = quality; }

  private:
    void DeleteBitmap();

    int32_t FState = SMTEXTURE_NOTLOADED;
    SMString FFileName;
    uint8_t FJPEG = 0;
    SMBitmap *FBitmap = nullptr;
    int32_t FQuality = 100;
};

// A light as the renderers read it. The program itself creates none; the
// constructor lists it in the scene's light list.
class SMLight : public SMChunk
{
  public:
    explicit SMLight(SMScene *scene);

    int32_t GetType() const { return FType; }
    void SetType(int32_t type) { FType = type; }
    const float *GetPosition() const { return FPosition; }
    void SetPosition(float x, float y, float z);
    const float *GetDirection() const { return FDirection; }
    void SetDirection(float x, float y, float z);
    const float *GetDiffuse() const { return FDiffuse; }
    void SetDiffuse(float red, float green, float blue);
    const float *GetAmbient() const { return FAmbient; }
    const float *GetSpecular() const { return FSpecular; }
    float GetRange() const { return FRange; }
    float GetAttenuation0() const { return FAttenuation0; }
    float GetAttenuation1() const { return FAttenuation1; }
    float GetAttenuation2() const { return FAttenuation2; }
    float GetFalloff() const { return FFalloff; }
    float GetTheta() const { return FTheta; }
    float GetPhi() const { return FPhi; }
    bool IsEnabled() const { return FEnabled != 0; }
    void SetEnabled(bool enabled) { FEnabled = enabled ? 1 : 0; }

  private:
    int32_t FType = 0;
    float FPosition[3] = {0, 0, 0};
    float FDirection[3] = {0, 0, 1};
    float FDiffuse[3] = {1, 1, 1};
    float FAmbient[3] = {0, 0, 0};
    float FSpecular[3] = {0, 0, 0};
    float FRange = 0;
    float FAttenuation0 = 1;
    float FAttenuation1 = 0;
    float FAttenuation2 = 0;
    float FFalloff = 0;
    float FTheta = 0;
    float FPhi = 0;
    uint8_t FEnabled = 1;
};
