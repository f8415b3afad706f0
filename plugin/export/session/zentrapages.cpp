/*
 * Carries settings between the nodes of an export world, the fields of the property pages and the
 * sections of a property file. Binding loads the first object and merges further ones into it, so
 * a field the objects disagree on ends as a mixed marker or an open range. ApplyTo writes the
 * fields back to one object at a time and passes over mixed ones, which lets each object keep its
 * own value. WriteProperties and ReadProperties bypass the page fields and translate directly
 * between node and text. Some settings live in parameter blocks or attachments fetched for the
 * node, not in the node itself.
 */
#include "zentrapages.h"

#include "boundingbox.h"
#include "containers.h"
#include "exporter.h"
#include "exportnodes.h"
#include "exportsound.h"
#include "materialnode.h"
#include "meshobject.h"
#include "propertyfile.h"
#include "reductionsettings.h"
#include "reductionthread.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldnodes.h"

#include "smskeleton.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Swaps the red and blue bytes: 0xRRGGBB to the red-lowest order and back.
uint32_t SwapRedBlue(uint32_t colour)
{
    // Green stays in place while the outer bytes trade places: 0x112233 becomes 0x332211. Bits
    // above the low 24 are dropped. Applying it twice restores the colour, so BindFirst and
    // ApplyTo share it.
    return (colour & 0x00FF00u) | (colour >> 16 & 0xFFu) | (colour & 0xFFu) << 16;
}

// Joins the numbers with single spaces: {255, 128, 0} gives "255 128 0". The 64-bit element type
// lets callers mix signed and unsigned 32-bit values in one list without a narrowing error.
std::string Integers(std::initializer_list<int64_t> values)
{
    std::string text;
    for (int64_t value : values) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(value);
    }
    return text;
}

std::string Float(float value)
{
    // The stream's default of six significant digits applies: 0.25 is written as "0.25", one third
    // as "0.333333". A value read back can therefore differ slightly from the one saved.
    std::ostringstream out;
    out << value;
    return out.str();
}

// The set of the section, or null.
CPropertySet *FindSet(CPropertySection *section, const char *name)
{
    return section ? section->FindSet(name) : nullptr;
}

// Null means that the set or the key is missing, which callers keep apart from a key with an empty
// text. The result points at the stored value, not at a copy.
const std::string *FindText(CPropertySet *set, const char *key)
{
    const CPropertyValue *value = set ? set->FindValue(key) : nullptr;
    return value ? &value->Value : nullptr;
}

bool Differs(const CPageValue<int32_t> &value)
{
    return value.Modified;
}

// The merged fields hold 0 or 1 while the meshes agree and 2 once they differ. Callers pass 0 or
// 1, so a 2 can't match again and the mixed state sticks: 1, 1, 0, 1 ends as 2.
void CheckMerge(CPageValue<int32_t> &value, int32_t further)
{
    if (value.Value != further)
        value.Value = 2;
}

std::string Resolution(const CTextureNode *texture)
{
    return std::to_string(texture->GetWidth()) + "x" + std::to_string(texture->GetHeight());
}

// Turns shading types 2, 4 and 5 into list positions 0, 1 and 2. Another type leaves the position
// the page already has.
int32_t ShadingIndex(uint32_t type, int32_t current)
{
    switch (type) {
    case 2:
        return 0;
    case 4:
        return 1;
    case 5:
        return 2;
    default:
        return current;
    }
}

// The inverse of ShadingIndex. An index outside 0 to 2, such as the mixed marker -1, gives 0,
// which equals none of the listed types.
uint32_t ShadingType(int32_t index)
{
    static const uint32_t TYPES[3] = {2, 4, 5};
    return index >= 0 && index < 3 ? TYPES[index] : 0;
}

// The counts the mesh had before any reduction: "OriginalInfo" when the
// section has it, else the current ones.
void CountsBeforeReduction(CMeshObject &mesh, CPropertySection *section, int32_t &polygons, int32_t &vertices)
{
    polygons = mesh.GetPolygonCount();
    vertices = mesh.GetVertexCount();
    if (CPropertySet *set = FindSet(section, "Mesh")) {
        int32_t info[2];
        // Both numbers must be readable, otherwise the current counts stay; polygons and vertices
        // thus come from the same source.
        if (ReadPropertyIntegers(*set, "OriginalInfo", info, 2) == 2) {
            polygons = info[0];
            vertices = info[1];
        }
    }
}

} // namespace

CReductionSettings &GetReductionSettings(CChunkNode &mesh)
{
    // Found by tag or created with defaults on first use, so binding, applying, saving and loading
    // a mesh can all count on having settings to work with.
    auto *settings = dynamic_cast<CReductionSettings *>(mesh.FindAttachment(ZREDUCTION_TAG_SETTINGS));
    if (!settings) {
        settings = new CReductionSettings();
        mesh.AddAttachment(settings);
    }
    return *settings;
}

// Goes by the node's tag, that is, by the image as it is now, not by the kind chosen on the page.
// Whatever is neither palette nor wavelet counts as RGB.
int32_t ActualImageKind(const CChunkNode &texture)
{
    const uint32_t tag = texture.GetTag();
    if (tag == ZWORLD_TAG_PALETTE_IMAGE)
        return ZEXPORT_IMAGE_PALETTE;
    if (tag == ZWORLD_TAG_WAVELET_IMAGE)
        return ZEXPORT_IMAGE_WAVELET;
    return ZEXPORT_IMAGE_RGB;
}

// Background ---------------------------------------------------------------

uint32_t CZentraBackgroundProperties::GetTag() const
{
    return ZWORLD_TAG_BACKGROUND;
}

void CZentraBackgroundProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    auto *background = dynamic_cast<CBackgroundNode *>(object);
    if (!background)
        return;
    // The node keeps red in the high byte, the page in the low one.
    FColour.Value = SwapRedBlue(background->GetColour());
    // Reset before looking for an image, so that a page bound again to a background without one
    // does not keep the earlier flags.
    FHasImage = FHasWaveletImage = false;
    CTextureNode *image = background->GetImage();
    if (!image)
        return;
    FHasImage = true;
    FImageSetting.Value = static_cast<int32_t>(background->GetImageMode());
    // Slot 0 of the background block is the quality. A wavelet image overwrites it with its own
    // quality, so the page starts from what the image really has; for other images the stored
    // number is shown.
    std::vector<int32_t> &block = GetExportParams(*image, CExportParamsLayout::Background);
    if (auto *wavelet = dynamic_cast<CWaveletImageNode *>(image)) {
        block[0] = static_cast<int32_t>(wavelet->GetQuality());
        FHasWaveletImage = true;
    }
    InitRange(FQuality.Value, block[0], FQualityRange.Low, FQualityRange.High);
}

// Snapshot, IsModified and ClearModified name the same fields on each page. A new editable field
// has to go into all three of them, or its changes are missed or stay marked.
void CZentraBackgroundProperties::Snapshot()
{
    FColour.Take();
    FImageSetting.Take();
    FQuality.Take();
}

bool CZentraBackgroundProperties::IsModified() const
{
    return FColour.Modified || FImageSetting.Modified || FQuality.Modified;
}

void CZentraBackgroundProperties::ClearModified()
{
    FColour.Modified = FImageSetting.Modified = FQuality.Modified = false;
}

void CZentraBackgroundProperties::ApplyTo(CChunkNode *object)
{
    auto *background = dynamic_cast<CBackgroundNode *>(object);
    if (!background)
        return;
    CTextureNode *image = background->GetImage();
    std::vector<int32_t> *block = image ? &GetExportParams(*image, CExportParamsLayout::Background) : nullptr;
    // A cast of a null image gives null again, so a background without an image still takes colour
    // and mode and ends in the plain change message below.
    auto *wavelet = dynamic_cast<CWaveletImageNode *>(image);
    if (!ApplyPrologue())
        return;
    background->SetColor(SwapRedBlue(FColour.Value));
    // A negative setting is not a mode and is left out. The node is marked as changed only when
    // the mode really differs.
    if (FImageSetting.Value >= 0 &&
        static_cast<uint32_t>(FImageSetting.Value) != background->GetImageMode()) {
        background->SetImageMode(static_cast<uint32_t>(FImageSetting.Value));
        background->SetChanged(true);
    }
    // A new quality means work on the image, so it is stored in the block and the job message goes
    // out. With a wavelet of quality 50 and 80 on the page, slot 0 becomes 80 while the node
    // itself still reports 50. In the other cases the change message suffices.
    if (wavelet && block && static_cast<int32_t>(wavelet->GetQuality()) != FQuality.Value) {
        (*block)[0] = FQuality.Value;
        Post(ZSESSION_MSG_BACKGROUND_JOB);
    } else {
        Post(ZSESSION_MSG_BACKGROUND_CHANGED);
    }
}

CPropertySet *CZentraBackgroundProperties::WriteProperties(CChunkNode *object)
{
    auto *background = dynamic_cast<CBackgroundNode *>(object);
    if (!background)
        return nullptr;
    // Written when the background has no image, so that the settings line has two numbers in
    // either case.
    int32_t quality = 50;
    if (CTextureNode *image = background->GetImage())
        quality = GetExportParams(*image, CExportParamsLayout::Background)[0];
    const uint32_t colour = background->GetColour();
    auto *set = new CPropertySet("Background");
    // Taken in the node's own byte order, without the swap the page needs: 0xFF8000 is written as
    // "255 128 0".
    set->AddValue("Color", Integers({colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF}));
    set->AddValue("Image settings", Integers({background->GetImageMode(), quality}));
    return set;
}

void CZentraBackgroundProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    auto *background = dynamic_cast<CBackgroundNode *>(object);
    CPropertySet *set = FindSet(section, "Background");
    if (!background || !set)
        return;
    int32_t rgb[3];
    // A colour with fewer than three readable numbers is ignored as a whole. Each component is
    // limited before the shift, because a negative or oversized one would spill into its
    // neighbours' bits.
    if (ReadPropertyIntegers(*set, "Color", rgb, 3) == 3) {
        for (int32_t &c : rgb)
            c = ClampPropertyValue(c, 0, ZEXPORT_COLOUR_MAX);
        background->SetColor(static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 |
                             static_cast<uint32_t>(rgb[2]));
    }
    int32_t mode = 0;
    // Only the first number of the line, the mode, is taken, and it is limited to 0 or 1.
    if (ReadPropertyIntegers(*set, "Image settings", &mode, 1) == 1)
        background->SetImageMode(static_cast<uint32_t>(ClampPropertyValue(mode, 0, 1)));
}

// Header -------------------------------------------------------------------

uint32_t CZentraHeaderProperties::GetTag() const
{
    return ZWORLD_TAG_HEADER;
}

void CZentraHeaderProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    auto *header = dynamic_cast<CHeaderNode *>(object);
    if (!header)
        return;
    FName.Value = header->GetName();
    FAuthor.Value = header->GetAuthor();
    FOrganization.Value = header->GetOrganization();
    FPolygons = static_cast<int32_t>(header->GetTriangleTotal());
    FVertices = static_cast<int32_t>(header->GetVertexTotal());
    FMaterials = static_cast<int32_t>(header->GetMaterialCount());
    FObjects = static_cast<int32_t>(header->GetOptions());
    // The header keeps no texture or hidden count: the world it belongs to
    // has them.
    FTextures = 0;
    FHidden = 0;
    // Climbs from the header to the nearest enclosing world and stops there. A header outside any
    // world leaves both counts at 0.
    for (CChunkNode *up = header->GetParent(); up; up = up->GetParent())
        if (auto *world = dynamic_cast<CWorldContainer *>(up)) {
            for (CChunkNode *t = world->GetFirstTexture(); t; t = t->FindNextSibling(ZWORLD_TAG_TEXTURE))
                ++FTextures;
            if (CChunkNode *objects = world->GetObjectContainer()) {
                CChunkNode *first = objects->GetFirstChild();
                for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
                    if (auto *scene = dynamic_cast<CSceneNode *>(n); scene && scene->IsHidden())
                        ++FHidden;
            }
            break;
        }
}

void CZentraHeaderProperties::Snapshot()
{
    FName.Take();
    FAuthor.Take();
    FOrganization.Take();
}

bool CZentraHeaderProperties::IsModified() const
{
    return FName.Modified || FAuthor.Modified || FOrganization.Modified;
}

void CZentraHeaderProperties::ClearModified()
{
    FName.Modified = FAuthor.Modified = FOrganization.Modified = false;
}

void CZentraHeaderProperties::ApplyTo(CChunkNode *object)
{
    auto *header = dynamic_cast<CHeaderNode *>(object);
    // The cast comes first, so ApplyPrologue runs only for an object this page can handle; when it
    // refuses, the node stays untouched.
    if (!header || !ApplyPrologue())
        return;
    header->SetName(FName.Value.c_str());
    header->SetAuthor(FAuthor.Value.c_str());
    header->SetOrganization(FOrganization.Value.c_str());
}

CPropertySet *CZentraHeaderProperties::WriteProperties(CChunkNode *object)
{
    auto *header = dynamic_cast<CHeaderNode *>(object);
    if (!header)
        return nullptr;
    auto *set = new CPropertySet("Header");
    // The name follows each export's file unless the user gave another:
    // only that one is kept for the next export (empty: the file's name).
    CPageHost *host = GetHost();
    CZentraExporter *exporter = host ? host->GetExporter() : nullptr;
    // Without an exporter there is no name to compare with, so the header's name is kept. A name
    // equal to the exporter's object name is saved empty, and ReadProperties skips an empty name,
    // which leaves the next header with the name it already has.
    const bool given = !exporter || header->GetName() != exporter->GetObjectName();
    set->AddValue("Name", given ? header->GetName() : std::string());
    set->AddValue("Author", header->GetAuthor());
    set->AddValue("Organization", header->GetOrganization());
    return set;
}

void CZentraHeaderProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    auto *header = dynamic_cast<CHeaderNode *>(object);
    CPropertySet *set = FindSet(section, "Header");
    if (!header || !set)
        return;
    // A name that is a whole path is not one the user gave: earlier exports
    // stored their output path here.
    if (const std::string *text = FindText(set, "Name"); text && !text->empty() && (*text)[0] != '/')
        header->SetName(text->c_str());
    // Unlike the name, an empty author or organization is taken over, so a field the user cleared
    // stays cleared in the next export.
    if (const std::string *text = FindText(set, "Author"))
        header->SetAuthor(text->c_str());
    if (const std::string *text = FindText(set, "Organization"))
        header->SetOrganization(text->c_str());
}

// Material -----------------------------------------------------------------

uint32_t CZentraMaterialProperties::GetTag() const
{
    return ZWORLD_TAG_MATERIAL;
}

void CZentraMaterialProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    auto *material = dynamic_cast<CMaterialNode *>(object);
    if (!material)
        return;
    FName = material->GetName();
    // Passing the current value keeps the page's old position when the material has a type the
    // list doesn't show.
    FShading.Value = ShadingIndex(material->GetShadingType(), FShading.Value);
    // Bit 0 of the flags is double-sided and bit 3 bilinear filtering: flags of 9 switch both on,
    // 8 only the filtering.
    FDoubleSided.Value = material->GetFlags() & 1u;
    FBilinear.Value = material->GetFlags() >> 3 & 1u;
    // Names and nodes are paired by position, and the order is not the numeric one: the third name
    // belongs to the reflection texture and the second to the bump texture. Both arrays must be
    // changed together.
    const std::string *names[3] = {&material->GetTextureName(), &material->GetThirdTextureName(),
                                   &material->GetSecondTextureName()};
    const CTextureNode *nodes[3] = {material->GetTexture(), material->GetReflectionTexture(),
                                    material->GetBumpTexture()};
    for (int i = 0; i < 3; ++i) {
        // A slot counts as used only when it has a name and a node, since the resolution is read
        // from the node.
        if (!names[i]->empty() && nodes[i]) {
            FTextures[i] = *names[i];
            FResolutions[i] = Resolution(nodes[i]);
        } else {
            FTextures[i] = "Not used";
            FResolutions[i].clear();
        }
    }
}

void CZentraMaterialProperties::BindMore(CChunkNode *object, CPropertySection *)
{
    auto *material = dynamic_cast<CMaterialNode *>(object);
    if (!material)
        return;
    FName = ZSESSION_MULTIPLE;
    // Once set to -1 the field stays there for the rest of the objects, because neither outcome of
    // the comparison changes it back.
    if (material->GetShadingType() != ShadingType(FShading.Value))
        FShading.Value = -1;
    // The flag is 0 or 1, so 2 can't equal it and the mixed state lasts through all further
    // materials.
    if (FDoubleSided.Value != static_cast<int32_t>(material->GetFlags() & 1u))
        FDoubleSided.Value = 2;
    if (FBilinear.Value != static_cast<int32_t>(material->GetFlags() >> 3 & 1u))
        FBilinear.Value = 2;
    // Texture names are not compared: with more than one material each slot shows the multiple
    // marker, even if the names are the same.
    for (int i = 0; i < 3; ++i) {
        FTextures[i] = ZSESSION_MULTIPLE;
        FResolutions[i].clear();
    }
}

void CZentraMaterialProperties::Snapshot()
{
    FShading.Take();
    FDoubleSided.Take();
    FBilinear.Take();
}

bool CZentraMaterialProperties::IsModified() const
{
    return FShading.Modified || FDoubleSided.Modified || FBilinear.Modified;
}

void CZentraMaterialProperties::ClearModified()
{
    FShading.Modified = FDoubleSided.Modified = FBilinear.Modified = false;
}

void CZentraMaterialProperties::ApplyTo(CChunkNode *object)
{
    auto *material = dynamic_cast<CMaterialNode *>(object);
    if (!material || !ApplyPrologue())
        return;
    // The mixed marker -1 fails this test, so each material keeps its own shading.
    if (FShading.Value >= 0 && FShading.Value < 3)
        material->SetShadingType(ShadingType(FShading.Value));
    uint32_t flags = material->GetFlags();
    // Only the bit in question is replaced and the other flags survive; 2 means mixed and changes
    // nothing. Flags of 16 with both boxes ticked become 16 + 1 + 8 = 25.
    if (FDoubleSided.Value < 2)
        flags = (flags & ~1u) | static_cast<uint32_t>(FDoubleSided.Value != 0);
    if (FBilinear.Value < 2)
        flags = (flags & ~8u) | static_cast<uint32_t>(FBilinear.Value != 0) << 3;
    material->SetFlags(flags);
}

CPropertySet *CZentraMaterialProperties::WriteProperties(CChunkNode *object)
{
    auto *material = dynamic_cast<CMaterialNode *>(object);
    if (!material)
        return nullptr;
    auto *set = new CPropertySet("Material");
    // Saves the material's type number (2, 4 or 5 for the listed ones), not the list position, so
    // the file does not depend on the order of the page's list.
    set->AddValue("Shading Type", std::to_string(material->GetShadingType()));
    set->AddValue("Double Sided", std::to_string(material->GetFlags() & 1u));
    set->AddValue("Bilinear Filtering", std::to_string(material->GetFlags() >> 3 & 1u));
    return set;
}

void CZentraMaterialProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    auto *material = dynamic_cast<CMaterialNode *>(object);
    CPropertySet *set = FindSet(section, "Material");
    if (!material || !set)
        return;
    int32_t value = 0;
    // Limited to the range of the known types: 0 becomes 2 and 9 becomes 5.
    if (ReadPropertyIntegers(*set, "Shading Type", &value, 1) == 1)
        material->SetShadingType(static_cast<uint32_t>(ClampPropertyValue(value, 2, 5)));
    // Both switches read the flags afresh, so the second does not undo the first. A missing key
    // leaves its bit alone, and a number other than 0 counts as on.
    if (ReadPropertyIntegers(*set, "Double Sided", &value, 1) == 1)
        material->SetFlags((material->GetFlags() & ~1u) | static_cast<uint32_t>(value != 0));
    if (ReadPropertyIntegers(*set, "Bilinear Filtering", &value, 1) == 1)
        material->SetFlags((material->GetFlags() & ~8u) | static_cast<uint32_t>(value != 0) << 3);
}

// Mesh ---------------------------------------------------------------------

uint32_t CZentraMeshProperties::GetTag() const
{
    return ZWORLD_TAG_MESH;
}

void CZentraMeshProperties::BindMesh(CChunkNode *object, CPropertySection *section, bool first)
{
    auto *mesh = dynamic_cast<CMeshObject *>(object);
    if (!mesh)
        return;
    GetExportParams(*mesh, CExportParamsLayout::Mesh);
    int32_t unreducedPolygons = 0, unreducedVertices = 0;
    CountsBeforeReduction(*mesh, section, unreducedPolygons, unreducedVertices);
    uint32_t first0 = 0, second0 = 0;
    const int32_t compression = mesh->GetGeometryCompression(first0, second0) ? 1 : 0;
    // The page's levels run against the stored numbers: stored 3 and 2 show as levels 5 and 4, and
    // a stored 0 shows as the top level, 8 or 6.
    const int32_t vertexLevel = 8 - static_cast<int32_t>(first0);
    const int32_t uvLevel = 6 - static_cast<int32_t>(second0);
    CReductionSettings &settings = GetReductionSettings(*mesh);
    const int32_t reduction = settings.GetUseRatio() ? 1 : 0;
    // Ratio and limit are stored as fractions and shown in thousandths: a ratio of 0.25 appears as
    // 250. ApplyTo multiplies by 0.001 to go back.
    const float amount = settings.GetRatio() * 1000.0f;
    const int32_t highQuality = settings.GetOption() > 0 ? 1 : 0;
    const int32_t join = settings.GetUseLimit() ? 1 : 0;
    const float factor = settings.GetLimit() * 1000.0f;
    // The first mesh overwrites whatever an earlier binding left, including the sum of reducible
    // polygons; further meshes add their counts and merge their settings. Binding a further mesh
    // without a first one would add to stale totals.
    if (first) {
        FUnreducedPolygons = unreducedPolygons;
        FUnreducedVertices = unreducedVertices;
        FReduciblePolygons = 0;
        FPolygons = mesh->GetPolygonCount();
        FVertices = mesh->GetVertexCount();
        FCompression.Value = compression;
        InitRange(FVertexLevel.Value, vertexLevel, FVertexLevelRange.Low, FVertexLevelRange.High);
        InitRange(FUVLevel.Value, uvLevel, FUVLevelRange.Low, FUVLevelRange.High);
        FReduction.Value = reduction;
        InitRangeF(FAmount.Value, amount, FAmountRange.Low, FAmountRange.High);
        FHighQuality.Value = highQuality;
        FJoin.Value = join;
        InitRangeF(FFactor.Value, factor, FFactorRange.Low, FFactorRange.High);
    } else {
        FUnreducedPolygons += unreducedPolygons;
        FUnreducedVertices += unreducedVertices;
        FPolygons += mesh->GetPolygonCount();
        FVertices += mesh->GetVertexCount();
        CheckMerge(FCompression, compression);
        MergeRange(FVertexLevel.Value, vertexLevel, FVertexLevelRange.Low, FVertexLevelRange.High);
        MergeRange(FUVLevel.Value, uvLevel, FUVLevelRange.Low, FUVLevelRange.High);
        CheckMerge(FReduction, reduction);
        MergeRangeF(FAmount.Value, amount, FAmountRange.Low, FAmountRange.High);
        CheckMerge(FHighQuality, highQuality);
        CheckMerge(FJoin, join);
        MergeRangeF(FFactor.Value, factor, FFactorRange.Low, FFactorRange.High);
    }
    // Only meshes with reduction switched on count towards the total that the amount refers to.
    // With 1000 polygons reduced and 500 not, the unreduced sum is 1500 but FPolygonTotal is 1000.
    if (reduction)
        FReduciblePolygons += unreducedPolygons;
    FPolygonTotal = FReduciblePolygons;
}

void CZentraMeshProperties::BindFirst(CChunkNode *object, CPropertySection *section)
{
    BindMesh(object, section, true);
}

void CZentraMeshProperties::BindMore(CChunkNode *object, CPropertySection *section)
{
    BindMesh(object, section, false);
}

void CZentraMeshProperties::Snapshot()
{
    FCompression.Take();
    FVertexLevel.Take();
    FUVLevel.Take();
    FReduction.Take();
    FAmount.Take();
    FHighQuality.Take();
    FJoin.Take();
    FFactor.Take();
}

bool CZentraMeshProperties::IsModified() const
{
    return FCompression.Modified || FVertexLevel.Modified || FUVLevel.Modified || FReduction.Modified ||
           FAmount.Modified || FHighQuality.Modified || FJoin.Modified || FFactor.Modified;
}

void CZentraMeshProperties::ClearModified()
{
    FCompression.Modified = FVertexLevel.Modified = FUVLevel.Modified = FReduction.Modified = false;
    FAmount.Modified = FHighQuality.Modified = FJoin.Modified = FFactor.Modified = false;
}

int32_t CZentraMeshProperties::GetRemainingPolygons() const
{
    // The amount is in thousandths: 250 of 1000 polygons leaves 750. The removed part is cut to a
    // whole number, so 999 polygons at 500 lose 499 and keep 500. The limits below catch amounts
    // outside 0 to 1000.
    const int32_t removed = static_cast<int32_t>(std::trunc(FPolygonTotal * FAmount.Value * 0.001f));
    int32_t remaining = FPolygonTotal - removed;
    if (remaining < 0)
        remaining = 0;
    if (remaining > FPolygonTotal)
        remaining = FPolygonTotal;
    return remaining;
}

// The inverse of GetRemainingPolygons, for a count entered directly: 750 left of 1000 gives an
// amount of 250. The count is first limited to 0 up to the total, so the result stays between 0
// and 1000.
float CZentraMeshProperties::AmountForRemaining(int32_t remaining) const
{
    // Without polygons to refer to, nothing can be removed.
    if (FPolygonTotal <= 0)
        return 0.0f;
    if (remaining < 0)
        remaining = 0;
    if (remaining > FPolygonTotal)
        remaining = FPolygonTotal;
    return static_cast<float>(FPolygonTotal - remaining) / static_cast<float>(FPolygonTotal) * 1000.0f;
}

void CZentraMeshProperties::ApplyTo(CChunkNode *object)
{
    auto *mesh = dynamic_cast<CMeshObject *>(object);
    if (!mesh || !ApplyPrologue())
        return;
    GetExportParams(*mesh, CExportParamsLayout::Mesh);
    CReductionSettings &settings = GetReductionSettings(*mesh);
    bool changed = false;
    bool switchedOff = false;
    // A mixed switch leaves each mesh's own setting; the steps below then go by what this mesh
    // has, not by the page.
    if (FReduction.Value != 2) {
        const uint8_t on = FReduction.Value != 0 ? 1 : 0;
        if (on != settings.GetUseRatio()) {
            changed = true;
            switchedOff = !on;
        }
        settings.SetUseRatio(on);
    }
    // With reduction off the remaining fields are not applied, so the mesh keeps its earlier
    // ratio, option and limit for when it is switched on again.
    if (settings.GetUseRatio()) {
        // An open band means the meshes disagree: each keeps its own amount.
        const float ratio = FAmount.Value * 0.001f;
        if (FAmountRange.Closed() && settings.GetRatio() != ratio) {
            changed = true;
            settings.SetRatio(ratio);
        }
        if (FHighQuality.Value != 2) {
            const uint8_t on = FHighQuality.Value != 0 ? 1 : 0;
            if (on != settings.GetOption())
                changed = true;
            settings.SetOption(on);
        }
        if (FJoin.Value != 2) {
            const uint8_t on = FJoin.Value != 0 ? 1 : 0;
            if (on != settings.GetUseLimit())
                changed = true;
            settings.SetUseLimit(on);
        }
        // Asked of the settings, after the switch above has been applied, so a mixed join still
        // updates the factor on those meshes that use it.
        if (settings.GetUseLimit()) {
            const float limit = FFactor.Value * 0.001f;
            if (FFactorRange.Closed() && settings.GetLimit() != limit) {
                changed = true;
                settings.SetLimit(limit);
            }
        }
    }
    if (changed)
        Post(ZSESSION_MSG_APPLY_ENABLE, 1);
    // True only for a mesh that went from on to off in this call, not for one that was off
    // already. Without a host or a scene entry no message is sent.
    if (switchedOff) {
        // This mesh's own object, not the first of its name.
        CPageHost *host = GetHost();
        CSceneObjectRef *entry = host ? host->FindSceneObject(mesh) : nullptr;
        if (entry)
            Post(ZSESSION_MSG_SCENE_OBJECT, reinterpret_cast<uintptr_t>(entry));
    }
}

CPropertySet *CZentraMeshProperties::WriteProperties(CChunkNode *object)
{
    auto *mesh = dynamic_cast<CMeshObject *>(object);
    if (!mesh)
        return nullptr;
    GetExportParams(*mesh, CExportParamsLayout::Mesh);
    CReductionSettings &settings = GetReductionSettings(*mesh);
    uint32_t first = 0, second = 0;
    const bool on = mesh->GetGeometryCompression(first, second);
    auto *set = new CPropertySet("Mesh");
    set->AddValue("Geometry compression", Integers({on ? 1 : 0, first, second}));
    // Five numbers in a fixed order: use ratio, ratio, option, use limit, limit, for example "1
    // 0.25 0 0 0.01". ReadProperties extracts them in the same order, so both must change
    // together.
    set->AddValue("Polygon reduction",
                  std::to_string(settings.GetUseRatio()) + " " + Float(settings.GetRatio()) + " " +
                      std::to_string(settings.GetOption()) + " " + std::to_string(settings.GetUseLimit()) +
                      " " + Float(settings.GetLimit()));
    return set;
}

void CZentraMeshProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    auto *mesh = dynamic_cast<CMeshObject *>(object);
    if (!mesh)
        return;
    GetExportParams(*mesh, CExportParamsLayout::Mesh);
    CReductionSettings &settings = GetReductionSettings(*mesh);
    CPropertySet *set = FindSet(section, "Mesh");
    const std::string *text = FindText(set, "Polygon reduction");
    if (!text)
        return;
    // The compression value is read by nobody: the mesh keeps its own.
    std::istringstream in(*text);
    int32_t useRatio = 0, option = 0, useLimit = 0;
    float ratio = 0.0f, limit = 0.0f;
    // All five values must parse before any is stored, so a damaged line leaves the settings as
    // they were. The finite check has to precede the limiting: fmax would turn a NaN into 0, and
    // an infinite limit would pass.
    if (!(in >> useRatio >> ratio >> option >> useLimit >> limit) || !std::isfinite(ratio) ||
        !std::isfinite(limit))
        return;
    settings.SetUseRatio(useRatio != 0);
    // The ratio is held between 0 and 1, the limit only from below: "1 1.5 1 0 -2" stores a ratio
    // of 1 and a limit of 0.
    settings.SetRatio(std::fmin(std::fmax(ratio, 0.0f), 1.0f));
    settings.SetOption(option != 0);
    settings.SetUseLimit(useLimit != 0);
    settings.SetLimit(std::fmax(limit, 0.0f));
}

// Node ---------------------------------------------------------------------

uint32_t CZentraNodeProperties::GetTag() const
{
    return ZWORLD_TAG_NODE;
}

void CZentraNodeProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    auto *node = dynamic_cast<CSceneNode *>(object);
    if (!node)
        return;
    FName = node->GetName();
    FHidden.Value = node->IsHidden() ? 1 : 0;
    const uint32_t tag = node->GetTag();
    FType.clear();
    // Spells out the tag's four bytes as characters, lowest byte first: 0x44434241 gives "ABCD".
    for (int i = 0; i < 4; ++i)
        FType += static_cast<char>(tag >> (8 * i) & 0xFF);
    // Rows 1 to 3 of column 4: the translation.
    const CMatrix4 &local = node->LocalMatrix();
    FPosition[0] = local.Get(1, 4);
    FPosition[1] = local.Get(2, 4);
    FPosition[2] = local.Get(3, 4);
    CBoundingBox box;
    // An empty box counts as none; merging it would distort the size.
    bool any = node->CopyBoundingBox(box) && !box.IsEmpty();
    CBoundingBox below;
    // Adds the bounds of everything below the node, so a node without geometry still gets the size
    // of its children. An own box from 0 to 2 and children from -1 to 1 along x give a width of 3.
    // With neither, all sizes are 0.
    if (CSceneNode::GetChainBounds(node->GetFirstChild(), below, CMatrix4())) {
        if (any) {
            CBoundingBox merged;
            box.Union(merged, below);
            box = merged;
        } else {
            box = below;
        }
        any = true;
    }
    FDimension[0] = any ? box.xMax - box.xMin : 0.0f;
    FDimension[1] = any ? box.yMax - box.yMin : 0.0f;
    FDimension[2] = any ? box.zMax - box.zMin : 0.0f;
}

void CZentraNodeProperties::BindMore(CChunkNode *object, CPropertySection *)
{
    auto *node = dynamic_cast<CSceneNode *>(object);
    if (!node)
        return;
    FName = ZSESSION_NOT_AVAILABLE;
    FType = ZSESSION_NOT_AVAILABLE;
    // Compared with 0 or 1 only, so a 2 from an earlier mismatch remains. Position and size have
    // no merged form and are set to zero.
    if (FHidden.Value != (node->IsHidden() ? 1 : 0))
        FHidden.Value = 2;
    FPosition[0] = FPosition[1] = FPosition[2] = 0.0f;
    FDimension[0] = FDimension[1] = FDimension[2] = 0.0f;
}

void CZentraNodeProperties::Snapshot()
{
    FHidden.Take();
}

bool CZentraNodeProperties::IsModified() const
{
    return Differs(FHidden);
}

void CZentraNodeProperties::ClearModified()
{
    FHidden.Modified = false;
}

void CZentraNodeProperties::ApplyTo(CChunkNode *object)
{
    auto *node = dynamic_cast<CSceneNode *>(object);
    if (!node || !ApplyPrologue())
        return;
    // With the mixed value 2 each node keeps its own visibility.
    if (FHidden.Value < 2)
        node->SetHidden(FHidden.Value != 0, true);
}

CPropertySet *CZentraNodeProperties::WriteProperties(CChunkNode *object)
{
    auto *node = dynamic_cast<CSceneNode *>(object);
    if (!node)
        return nullptr;
    auto *set = new CPropertySet("Node");
    set->AddValue("Hidden", node->IsHidden() ? "1" : "0");
    return set;
}

void CZentraNodeProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    auto *node = dynamic_cast<CSceneNode *>(object);
    CPropertySet *set = FindSet(section, "Node");
    int32_t hidden = 0;
    if (node && set && ReadPropertyIntegers(*set, "Hidden", &hidden, 1) == 1)
        node->SetHidden(hidden != 0, true);
}

// Sound and bone -----------------------------------------------------------

namespace {

// The model's bone a dummy node was made from, or null.
SMBone *BoneOf(CChunkNode *object)
{
    // Bones are reached through the host's scene entry for this very object, so without a host or
    // an entry the page shows an object with no bone.
    CPageHost *host = CZentraProperties::GetHost();
    CSceneObjectRef *entry = host ? host->FindSceneObject(object) : nullptr;
    return entry ? entry->FBone : nullptr;
}

// The vertices the bone carries in the mesh as it will be written: after a
// reduction, those of the reduced mesh that stand for the bone's own.
int32_t BoneVertexCount(const SMBone &bone, const char *meshName)
{
    const int32_t count = bone.GetIndexCount();
    CPageHost *host = CZentraProperties::GetHost();
    CZentraExporter *exporter = host ? host->GetExporter() : nullptr;
    CWorldContainer *world = exporter ? exporter->GetWorld() : nullptr;
    CSceneNode *mesh = world && meshName ? world->FindNode(meshName) : nullptr;
    const auto *settings =
        mesh ? dynamic_cast<const CReductionSettings *>(mesh->FindAttachment(ZREDUCTION_TAG_SETTINGS))
             : nullptr;
    // The bone's own count is the answer whenever the exporter, world, mesh, settings or vertex
    // sources are missing, which includes a mesh that has not been reduced.
    if (!settings || settings->GetVertexSources().empty())
        return count;
    std::vector<int32_t> vertices;
    // Collects the bone's vertex indices in the unreduced mesh, which ReducedVertices maps through
    // the sources; the size of its result is the count shown.
    for (int32_t i = 0; i < count; ++i)
        vertices.push_back(bone.GetIndex(i));
    return static_cast<int32_t>(ReducedVertices(settings->GetVertexSources(), vertices).size());
}

} // namespace

void CZentraSoundProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    auto *sound = dynamic_cast<CExportSoundNode *>(object);
    if (!sound)
        return;
    // The name may be null, and a std::string must not be built from a null pointer.
    FName = sound->GetName() ? sound->GetName() : "";
    FSource = std::to_string(sound->GetSourceRate()) + " Hz " +
              SpeechChannelText(sound->GetSourceChannels()) + ", " + std::to_string(sound->GetSourceBits()) +
              "-bit";
    std::ostringstream length;
    length.precision(2);
    // Sample count divided by the source rate, with two fixed decimals: 33075 samples at 22050 Hz
    // give "1.50 s". A rate of 0 shows 0.00 instead of dividing by zero.
    length << std::fixed
           << (sound->GetSourceRate() ? double(sound->GetSampleCount()) / sound->GetSourceRate() : 0.0)
           << " s";
    FLength = length.str();
    FSaved = std::to_string(CExportSoundNode::GetCodedRate()) + " Hz " +
             SpeechChannelText(CExportSoundNode::GetCodedChannels()) + ", PV24 speech coding";
}

void CZentraSoundProperties::BindMore(CChunkNode *, CPropertySection *)
{
    // FSaved is left standing: its text comes from the class's fixed coded format and is the same
    // for each sound.
    FName = FSource = FLength = ZSESSION_NOT_AVAILABLE;
}

uint32_t CZentraSoundProperties::GetTag() const
{
    return ChunkTag("7403");
}

CPropertySet *CZentraSoundProperties::WriteProperties(CChunkNode *)
{
    // Only the section's name is saved; the set carries no values.
    return new CPropertySet("Sound");
}

void CZentraSoundProperties::ReadProperties(CChunkNode *, CPropertySection *section)
{
    FindSet(section, "Sound");
}

void CZentraBoneProperties::BindBone(CChunkNode *object, bool first)
{
    SMBone *bone = BoneOf(object);
    // Counted before the branch because the first object stores the numbers and further ones add
    // them. An object without a bone contributes 0 to both.
    const int32_t children = bone ? bone->GetChildCount() : 0;
    SMEntity *skinned = bone && bone->GetSkeleton() ? bone->GetSkeleton()->GetMesh() : nullptr;
    const int32_t vertices =
        bone ? BoneVertexCount(*bone, skinned ? skinned->GetName().c_str() : nullptr) : 0;
    if (!first) {
        FName = FParent = FMesh = ZSESSION_NOT_AVAILABLE;
        FChildren += children;
        FVertices += vertices;
        return;
    }
    auto *node = dynamic_cast<CSceneNode *>(object);
    FName = node ? node->GetName() : std::string();
    // A root bone has no parent and shows "None", as does a bone whose skeleton has no mesh.
    FParent = bone && bone->GetParent() ? bone->GetParent()->GetName().c_str() : "None";
    SMEntity *mesh = bone && bone->GetSkeleton() ? bone->GetSkeleton()->GetMesh() : nullptr;
    FMesh = mesh ? mesh->GetName().c_str() : "None";
    FChildren = children;
    FVertices = vertices;
}

void CZentraBoneProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    BindBone(object, true);
}

void CZentraBoneProperties::BindMore(CChunkNode *object, CPropertySection *)
{
    BindBone(object, false);
}

uint32_t CZentraBoneProperties::GetTag() const
{
    return ZWORLD_TAG_DUMMY;
}

CPropertySet *CZentraBoneProperties::WriteProperties(CChunkNode *)
{
    return new CPropertySet("Dummy");
}

void CZentraBoneProperties::ReadProperties(CChunkNode *, CPropertySection *section)
{
    FindSet(section, "Dummy");
}

// Texture ------------------------------------------------------------------

namespace {

// The texture's block with its kind (and a wavelet's quality) taken from
// the node itself.
std::vector<int32_t> &TextureBlock(CChunkNode &texture)
{
    // Layout of the texture block: 0 size method, 1 width exponent, 2 height exponent, 3 image
    // kind, 4 quality. The node's state is written into the stored block itself, so binding
    // replaces an earlier choice of kind. ApplyTo, WriteProperties and ReadProperties therefore
    // fetch the block directly; going through here, saving would lose a kind that was chosen but
    // not yet carried out.
    std::vector<int32_t> &block = GetExportParams(texture, CExportParamsLayout::Texture);
    block[3] = ActualImageKind(texture);
    if (auto *wavelet = dynamic_cast<CWaveletImageNode *>(&texture))
        block[4] = static_cast<int32_t>(wavelet->GetQuality());
    return block;
}

} // namespace

uint32_t CZentraTextureProperties::GetTag() const
{
    return ZWORLD_TAG_TEXTURE;
}

void CZentraTextureProperties::BindFirst(CChunkNode *object, CPropertySection *)
{
    if (!object)
        return;
    std::vector<int32_t> &block = TextureBlock(*object);
    FMethod.Value = block[0];
    InitRange(FWidthExponent.Value, block[1], FWidthRange.Low, FWidthRange.High);
    InitRange(FHeightExponent.Value, block[2], FHeightRange.Low, FHeightRange.High);
    FImageKind.Value = block[3];
    InitRange(FQuality.Value, block[4], FQualityRange.Low, FQualityRange.High);
}

void CZentraTextureProperties::BindMore(CChunkNode *object, CPropertySection *)
{
    if (!object)
        return;
    std::vector<int32_t> &block = TextureBlock(*object);
    // -1 marks a mixed method or kind and stays once set, as long as the block's own values are
    // not negative.
    if (FMethod.Value != block[0])
        FMethod.Value = -1;
    MergeRange(FWidthExponent.Value, block[1], FWidthRange.Low, FWidthRange.High);
    MergeRange(FHeightExponent.Value, block[2], FHeightRange.Low, FHeightRange.High);
    if (FImageKind.Value != block[3])
        FImageKind.Value = -1;
    MergeRange(FQuality.Value, block[4], FQualityRange.Low, FQualityRange.High);
}

void CZentraTextureProperties::Snapshot()
{
    FMethod.Take();
    FImageKind.Take();
    FWidthExponent.Take();
    FHeightExponent.Take();
    FQuality.Take();
}

bool CZentraTextureProperties::IsModified() const
{
    return FMethod.Modified || FImageKind.Modified || FWidthExponent.Modified || FHeightExponent.Modified ||
           FQuality.Modified;
}

void CZentraTextureProperties::ClearModified()
{
    FMethod.Modified = FImageKind.Modified = FWidthExponent.Modified = false;
    FHeightExponent.Modified = FQuality.Modified = false;
}

void CZentraTextureProperties::ApplyTo(CChunkNode *object)
{
    auto *texture = dynamic_cast<CTextureNode *>(object);
    if (!texture || !ApplyPrologue())
        return;
    CPageHost *host = GetHost();
    CZentraExporter *exporter = host ? host->GetExporter() : nullptr;
    // Looked up by the texture's name; the record is null when there is no exporter or no such
    // entry, and the message below is still sent.
    CResourceInfo *record =
        exporter ? exporter->GetTextures().FindByName(texture->GetName().c_str()) : nullptr;
    std::vector<int32_t> &block = GetExportParams(*texture, CExportParamsLayout::Texture);
    bool changed = false;
    // Compared with the block, not with the bound value, so only textures that really differ are
    // changed. The marker -1 leaves each texture its own method.
    if (FMethod.Value != block[0] && FMethod.Value != -1) {
        block[0] = FMethod.Value;
        changed = true;
    }
    // An open range means the textures disagree, and the value shown is then not meant for all of
    // them.
    if (FWidthExponent.Value != block[1] && FWidthRange.Closed()) {
        block[1] = FWidthExponent.Value;
        changed = true;
    }
    if (FHeightExponent.Value != block[2] && FHeightRange.Closed()) {
        block[2] = FHeightExponent.Value;
        changed = true;
    }
    if (FImageKind.Value != block[3] && FImageKind.Value != -1) {
        block[3] = FImageKind.Value;
        changed = true;
    }
    // Quality matters only when the page shows wavelet. With another kind or a mixed one, the
    // stored quality stays as it is.
    if (FImageKind.Value == ZEXPORT_IMAGE_WAVELET && FQuality.Value != block[4] && FQualityRange.Closed()) {
        block[4] = FQuality.Value;
        changed = true;
    }
    // A single message covers all changes to this texture, and none is sent when the page matched
    // the block.
    if (changed)
        Post(ZSESSION_MSG_TEXTURE_INFO, 0, reinterpret_cast<uintptr_t>(record));
}

CPropertySet *CZentraTextureProperties::WriteProperties(CChunkNode *object)
{
    if (!object)
        return nullptr;
    std::vector<int32_t> &block = GetExportParams(*object, CExportParamsLayout::Texture);
    auto *set = new CPropertySet("Texture");
    // The slots go out in block order, method and exponents in one line, kind and quality in the
    // other; ReadProperties puts them back into the same slots.
    set->AddValue("Size selection", Integers({block[0], block[1], block[2]}));
    set->AddValue("Image compression", Integers({block[3], block[4]}));
    return set;
}

void CZentraTextureProperties::ReadProperties(CChunkNode *object, CPropertySection *section)
{
    if (!object)
        return;
    std::vector<int32_t> &block = GetExportParams(*object, CExportParamsLayout::Texture);
    CPropertySet *set = FindSet(section, "Texture");
    if (!set)
        return;
    int32_t size[3];
    // The three numbers are taken together or not at all, then limited one by one, so that a file
    // edited by hand can't put an out-of-range method or exponent into the block.
    if (ReadPropertyIntegers(*set, "Size selection", size, 3) == 3) {
        block[0] = ClampPropertyValue(size[0], 0, ZEXPORT_SIZE_METHOD_MAX);
        block[1] = ClampPropertyValue(size[1], 0, ZEXPORT_EXPONENT_MAX);
        block[2] = ClampPropertyValue(size[2], 0, ZEXPORT_EXPONENT_MAX);
    }
    int32_t compression[2];
    // Independent of the size line: if one of the two is missing or incomplete, the other still
    // takes effect. Kind and quality have their own limits, and quality also has a lower one.
    if (ReadPropertyIntegers(*set, "Image compression", compression, 2) == 2) {
        block[3] = ClampPropertyValue(compression[0], 0, ZEXPORT_IMAGE_KIND_MAX);
        block[4] = ClampPropertyValue(compression[1], ZEXPORT_QUALITY_MIN, ZEXPORT_QUALITY_MAX);
    }
}
