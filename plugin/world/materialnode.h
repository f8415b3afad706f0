#pragma once
// The surface description of a world: shading type, flags, three colours with
// their intensities, factors, a name and up to three texture names, and the
// lookup tables and packed colours the preview draws with.

#include "chunknode.h"
#include "texturenodes.h"

#include <cstdint>
#include <memory>
#include <string>

// The colour ramps a material prepares for drawing.
struct CMaterialRamps
{
    uint32_t Lit[256] = {};
    uint32_t Specular[256] = {};
    uint32_t Diffuse[256] = {};
    uint32_t Reflection[256] = {};
    float SpecularF[256][4] = {};
    float DiffuseF[256][4] = {};
    float ReflectionF[256][4] = {};
};

// What a material makes for drawing, made by its first update (or the first
// bump map): a world holds many materials that are never drawn (an export
// fills one with thousands), which need none of it.
struct CMaterialDrawing
{
    CMaterialRamps Ramps;
    std::unique_ptr<CTextureNode> Highlight;
    float HighlightSize = 0;
    float HighlightScale = 0;
    // The map made from the bump texture, the bump strength and the bump
    // texture's change counter it was made for (-1: never).
    std::unique_ptr<CRgbaImageNode> BumpMap;
    float BumpInUse = 0;
    int32_t BumpCounter = -1;
    uint32_t PackedAmbient = 0;
    uint32_t PackedTextureWeight = 0;
    uint32_t PackedReflection = 0;
};

constexpr uint32_t ZWORLD_TAG_MATERIAL = ChunkTag("MATN");

// Shading types of the material page; flat shading makes every edge hard.
constexpr uint32_t ZWORLD_SHADING_CONSTANT = 2;
constexpr uint32_t ZWORLD_SHADING_FLAT = 3;
constexpr uint32_t ZWORLD_SHADING_GOURAUD = 4;
constexpr uint32_t ZWORLD_SHADING_PHONG = 5;

// Side of the highlight texture.
constexpr int32_t ZWORLD_HIGHLIGHT_SIZE = 32;

// The material binds its textures by name from the world it is in. A
// texture that goes (deleted, or left behind in another world) leaves the
// material as if it had never had it; one of the name arriving, or still in
// the world, is bound again.
class CMaterialNode : public CChunkNode, private CNodeLinkListener
{
  public:
    CMaterialNode();
    ~CMaterialNode() override;

    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

    void Invalidate() { FPrepared = 0; }
    void Update();
    void SetupBlending();
    void ResolveTexture(CTextureNode *texture);
    uint32_t ComputeRenderState();

    void SetShadingType(uint32_t type);
    uint32_t GetShadingType() const { return FShadingType; }
    // The shading type in effect since the last Update.
    uint32_t GetEffectiveShading() const { return FEffectiveShading; }
    void SetFlags(uint32_t flags) { FFlags = flags; }
    uint32_t GetFlags() const { return FFlags; }
    void SetIndex(uint32_t index) { FIndex = index; }
    uint32_t GetIndex() const { return FIndex; }
    void SetColorA(float i, float r, float g, float b) { SetColour(FAmbient, i, r, g, b); }
    void SetColorB(float i, float r, float g, float b) { SetColour(FDiffuse, i, r, g, b); }
    void SetColorC(float i, float r, float g, float b) { SetColour(FSpecular, i, r, g, b); }
    const float *GetColorA() const { return FAmbient; }
    const float *GetColorB() const { return FDiffuse; }
    const float *GetColorC() const { return FSpecular; }
    void SetFactorA(float value) { FFactorA = value; }
    void SetFactorB(float value);
    void SetFactorC(float value) { FFactorC = value; }
    void SetFactorF(float value);
    void SetFactorG(float value) { FFactorG = value; }
    void SetFactorD(float value) { FFactorD = value; }
    void SetFactorE(float value) { FFactorE = value; }
    void SetFactorH(float value) { FFactorH = value; }
    float GetFactorA() const { return FFactorA; }
    float GetFactorB() const { return FFactorB; }
    float GetFactorC() const { return FFactorC; }
    float GetFactorD() const { return FFactorD; }
    float GetFactorE() const { return FFactorE; }
    float GetFactorH() const { return FFactorH; }
    float GetFactorF() const { return FFactorF; }
    float GetFactorG() const { return FFactorG; }
    const float *GetFurther() const { return FFurther; }
    void SetFurther(float first, float second)
    {
        FFurther[0] = first;
        FFurther[1] = second;
    }
    // The bump strength and the bump texture's change counter that the bump
    // map was last made for (-1: never).
    float GetBumpFactorInUse() const { return FDrawing ? FDrawing->BumpInUse : 0.0f; }
    int32_t GetBumpCounter() const { return FDrawing ? FDrawing->BumpCounter : -1; }
    void SetBumpCounter(int32_t counter) { Drawing().BumpCounter = counter; }
    void SetName(const char *text);
    const std::string &GetName() const { return FName; }
    void SetTextureName(const char *text);
    const std::string &GetTextureName() const { return FTextureName; }
    void SetSecondTextureName(const char *text);
    const std::string &GetSecondTextureName() const { return FBumpName; }
    void SetThirdTextureName(const char *text);
    const std::string &GetThirdTextureName() const { return FReflectionName; }

    bool IsPrepared() const { return FPrepared != 0; }
    uint32_t GetRenderState() const { return FRenderState; }
    uint32_t GetLayerMask() const { return FLayerMask; }
    CTextureNode *GetTexture() const { return FTexture; }
    CTextureNode *GetBumpTexture() const { return FBumpTexture; }
    CTextureNode *GetReflectionTexture() const { return FReflectionTexture; }
    CTextureNode *GetHighlight() const { return FDrawing ? FDrawing->Highlight.get() : nullptr; }
    // The map made from the bump texture; none while there is no bump texture.
    CRgbaImageNode *GetBumpMap() const
    {
        return FBumpTexture && FDrawing ? FDrawing->BumpMap.get() : nullptr;
    }
    float GetHighlightSize() const { return FDrawing ? FDrawing->HighlightSize : 0.0f; }
    float GetHighlightScale() const { return FDrawing ? FDrawing->HighlightScale : 0.0f; }
    // The ramps of the last update; all black before the first.
    const uint32_t *GetLitRamp() const;
    const uint32_t *GetSpecularRamp() const;
    const uint32_t *GetDiffuseRamp() const;
    const uint32_t *GetReflectionRamp() const;
    uint32_t GetPackedAmbient() const { return FDrawing ? FDrawing->PackedAmbient : 0; }
    uint32_t GetPackedDiffuse() const { return FPackedDiffuse; }
    uint32_t GetPackedTextureWeight() const { return FDrawing ? FDrawing->PackedTextureWeight : 0; }
    uint32_t GetPackedReflection() const { return FDrawing ? FDrawing->PackedReflection : 0; }

  private:
    static void SetColour(float *colour, float i, float r, float g, float b);
    void ComputeLayerMask();
    void PackDiffuse();
    // A bound texture was deleted: the values that depend on it fall back
    // at once; binding again waits for the next update.
    void LinkedNodeGone(CNodeLink &link) override;
    // Binds the textures of its names that the world it is in holds.
    void BindFromWorld();
    // Drops the bindings to textures of another world than its own.
    void DropForeignTextures();
    // Clears the in-effect flag of a texture no longer bound.
    void NoteUnbound();
    // What depends on the bound textures follows their loss at once.
    void TexturesLost();
    // Makes what drawing takes when it is not there yet.
    CMaterialDrawing &Drawing();

    // In an order that leaves no padding: a world's many materials are
    // loaded and deleted at the pace of their size.
    uint32_t FShadingType = ZWORLD_SHADING_GOURAUD;
    uint32_t FEffectiveShading = ZWORLD_SHADING_GOURAUD;
    uint32_t FFlags = 0;
    uint32_t FIndex = 0;
    float FAmbient[4] = {0, 0, 0, 0};
    float FDiffuse[4] = {0, 0, 0, 0};
    float FSpecular[4] = {0, 0, 0, 0};
    float FFactorA = 1.0f;
    float FFactorB = 0;
    float FFactorC = 0;
    float FFactorF = 0;
    float FFactorG = 0;
    float FFactorD = 0;
    float FFactorE = 0;
    float FFurther[2] = {0, 0};
    float FFactorH = 0;
    std::string FName;
    std::string FTextureName;
    std::string FBumpName;
    std::string FReflectionName;

    TNodeLink<CTextureNode> FTexture{nullptr, this};
    TNodeLink<CTextureNode> FBumpTexture{nullptr, this};
    TNodeLink<CTextureNode> FReflectionTexture{nullptr, this};
    std::unique_ptr<CMaterialDrawing> FDrawing;
    uint32_t FLayerMask = 0;
    uint32_t FRenderState = 0;
    uint32_t FPackedDiffuse = 0;
    // The texture (reflection texture) was bound at the last update and is
    // still bound, as the layer mask and the render state show it: cleared
    // when that texture goes or another takes its place.
    uint8_t FTextureInEffect = 0;
    uint8_t FReflectionInEffect = 0;
    // Set when a bound texture went: the next update looks for another of
    // its name in the world.
    uint8_t FBindAgain = 0;
    uint8_t FPrepared = 0;
};

CChunkNode *CreateMaterialNode();
