#pragma once
// The property pages' values as plain data: what each page binds from one
// or several objects, applies back, and reads from and writes to the
// object's property set. Their windows bind controls to these members.

#include "zentraproperties.h"

#include <cstdint>
#include <string>

class CReductionSettings;

// Three copies of an edited value: current, snapshot, modified.
template <class T> struct CPageValue
{
    T Value{};
    T Snapshot{};
    bool Modified = false;
    void Take() { Snapshot = Value; }
};

// A value with a slider band over several objects (low = high: closed).
template <class T> struct CPageRange
{
    T Low{-1};
    T High{-1};
    bool Closed() const { return Low == High; }
};

class CZentraBackgroundProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    // Red in the lowest byte, as colour dialogs keep it.
    CPageValue<uint32_t> FColour;
    CPageValue<int32_t> FImageSetting{-1, -1, false};
    CPageValue<int32_t> FQuality;
    CPageRange<int32_t> FQualityRange;
    bool FHasImage = false;
    bool FHasWaveletImage = false;
};

class CZentraEmptyProperties : public CZentraProperties
{
};

class CZentraHeaderProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    CPageValue<std::string> FName;
    CPageValue<std::string> FAuthor;
    CPageValue<std::string> FOrganization;
    int32_t FMaterials = 0;
    int32_t FTextures = 0;
    int32_t FObjects = 0;
    int32_t FPolygons = 0;
    int32_t FVertices = 0;
    // Scene nodes of the world that are hidden.
    int32_t FHidden = 0;
};

// The "Default Author/Organization" dialog's values: OK only with an author.
struct CDefaultAuthor
{
    std::string Author;
    std::string Organization;
    bool IsOkEnabled() const { return !Author.empty(); }
};

class CZentraMaterialProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    // 0 constant (type 2), 1 Gouraud (4), 2 Phong (5); -1 none.
    CPageValue<int32_t> FShading{-1, -1, false};
    CPageValue<int32_t> FDoubleSided;
    CPageValue<int32_t> FBilinear;
    std::string FName;
    // "Texture:", "Reflection texture:", "Bump texture:" and their sizes.
    std::string FTextures[3];
    std::string FResolutions[3];
};

class CZentraMeshProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    // The polygons that remain of the total for the amount removed.
    int32_t GetRemainingPolygons() const;
    // The amount (per mille) for a number of remaining polygons; 0 while
    // there is no total.
    float AmountForRemaining(int32_t remaining) const;

    int32_t FPolygons = 0;
    int32_t FVertices = 0;
    CPageValue<int32_t> FCompression;
    CPageValue<int32_t> FVertexLevel;
    CPageRange<int32_t> FVertexLevelRange;
    CPageValue<int32_t> FUVLevel;
    CPageRange<int32_t> FUVLevelRange;
    CPageValue<int32_t> FReduction;
    CPageValue<float> FAmount;
    CPageRange<float> FAmountRange;
    CPageValue<int32_t> FHighQuality;
    CPageValue<int32_t> FJoin;
    CPageValue<float> FFactor;
    CPageRange<float> FFactorRange;
    int32_t FUnreducedVertices = 0;
    int32_t FUnreducedPolygons = 0;
    int32_t FReduciblePolygons = 0;
    int32_t FPolygonTotal = 0;

  private:
    void BindMesh(CChunkNode *object, CPropertySection *section, bool first);
};

class CZentraNodeProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    std::string FName;
    CPageValue<int32_t> FHidden;
    std::string FType;
    float FPosition[3] = {0, 0, 0};
    // The size of the box round the node and everything below it, in the
    // node's own axes; 0 for several nodes and for nodes without geometry.
    float FDimension[3] = {0, 0, 0};
};

// Pages that only show values: their sets carry nothing.
class CZentraSoundProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    uint32_t GetTag() const override;
    void ApplyTo(CChunkNode *) override { ApplyPrologue(); }
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    // The export's speech: its name, the format the model gave, its
    // length and the format the world file carries.
    std::string FName;
    std::string FSource;
    std::string FLength;
    std::string FSaved;
};

class CZentraBoneProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    uint32_t GetTag() const override;
    void ApplyTo(CChunkNode *) override { ApplyPrologue(); }
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    // The model's bone behind the node: its name, parent bone, the mesh
    // its skeleton moves, its child bones and the vertices it carries
    // (for several bones the sums, the texts "Not available").
    std::string FName;
    std::string FParent;
    std::string FMesh;
    int32_t FChildren = 0;
    int32_t FVertices = 0;

  private:
    void BindBone(CChunkNode *object, bool first);
};

class CZentraTextureProperties : public CZentraProperties
{
  public:
    void BindFirst(CChunkNode *object, CPropertySection *section) override;
    void BindMore(CChunkNode *object, CPropertySection *section) override;
    void Snapshot() override;
    uint32_t GetTag() const override;
    bool IsModified() const override;
    void ClearModified() override;
    void ApplyTo(CChunkNode *object) override;
    CPropertySet *WriteProperties(CChunkNode *object) override;
    void ReadProperties(CChunkNode *object, CPropertySection *section) override;

    CPageValue<int32_t> FMethod{-1, -1, false};
    CPageValue<int32_t> FImageKind{-1, -1, false};
    CPageValue<int32_t> FWidthExponent;
    CPageRange<int32_t> FWidthRange;
    CPageValue<int32_t> FHeightExponent;
    CPageRange<int32_t> FHeightRange;
    CPageValue<int32_t> FQuality;
    CPageRange<int32_t> FQualityRange;
};

// A mesh's reduction settings, attached with their defaults when missing.
CReductionSettings &GetReductionSettings(CChunkNode &mesh);
// The image kind of a texture node: "CI24" 0, "CIMG" 1, "WAVL" 2, else 0.
int32_t ActualImageKind(const CChunkNode &texture);
