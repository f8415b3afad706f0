/*
 * Binds the property pages to hand-made nodes and follows the values in both directions. Bind
 * fills a page's fields and merges those of several objects, marking disagreement; ApplyTo carries
 * edited fields back to a node once the page has a window. ReadProperties and WriteProperties move
 * values between a node and the text of a property set and work on the node they are given. Change
 * notices go to one host shared by all pages, so tests that count posts create a CRecordingHost
 * before they apply anything.
 */
#include "zentrapages.h"

#include "containers.h"
#include "exporter.h"
#include "exportnodes.h"
#include "materialnode.h"
#include "meshnode.h"
#include "propertyfile.h"
#include "reductionsettings.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldnodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

class CRecordingHost : public CPageHost
{
  public:
    // The host pointer is static, so one recorder at a time can be registered. The destructor
    // clears it, which keeps later pages from posting to a dead object.
    CRecordingHost() { CZentraProperties::SetHost(this); }
    ~CRecordingHost() override { CZentraProperties::SetHost(nullptr); }
    void PostPageMessage(uint32_t message, uintptr_t a, uintptr_t b) override
    {
        Posts.emplace_back(message, a, b);
    }
    CZentraExporter *GetExporter() override { return Exporter; }
    std::vector<std::tuple<uint32_t, uintptr_t, uintptr_t>> Posts;
    // Stays null until a test supplies an exporter, which must then outlive the pages' use of it.
    CZentraExporter *Exporter = nullptr;
};

std::unique_ptr<CPropertySection> Section(const std::string &set,
                                          std::initializer_list<std::pair<const char *, const char *>> values)
{
    auto section = std::make_unique<CPropertySection>("Object", ZEXPORT_SECTION_NODE);
    // The section owns the set; the plain pointer is good for as long as the section lives.
    CPropertySet *added = section->AddSet(std::make_unique<CPropertySet>(set));
    for (const auto &[key, value] : values)
        added->AddValue(key, value);
    return section;
}

std::string Value(const CPropertySet &set, const char *key)
{
    const CPropertyValue *value = set.FindValue(key);
    // The marker tells a missing key apart from one whose value is empty.
    return value ? value->Value : "<none>";
}

std::vector<uint8_t> Pixels(uint32_t width, uint32_t height)
{
    // Four bytes per pixel. The width is widened first so that the product is computed in size_t.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7);
    return pixels;
}

// A mesh node of n triangles over n + 2 vertices.
std::unique_ptr<CMeshNode> Mesh(const char *name, int32_t triangles)
{
    auto mesh = std::make_unique<CMeshNode>();
    mesh->SetName(name);
    std::vector<float> vertices(static_cast<size_t>(triangles + 2) * 3);
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = static_cast<float>(i % 7);
    mesh->SetVertices(vertices.data(), triangles + 2);
    // Keeps ownership of the whole chain; SetPolygons below is lent the pointer, and the chain is
    // freed on return.
    std::unique_ptr<CMeshPolygon> chain;
    for (int32_t t = 0; t < triangles; ++t) {
        // A strip in which each triangle shares two vertices with the one before: triangle 0 uses
        // 0, 1, 2 and triangle 1 uses 1, 2, 3, hence n + 2 vertices.
        const uint32_t v[3] = {static_cast<uint32_t>(t), static_cast<uint32_t>(t + 1),
                               static_cast<uint32_t>(t + 2)};
        auto *polygon = new CMeshPolygon(3, false, v, nullptr, 0, nullptr, true);
        if (chain)
            chain->Append(polygon);
        else
            chain.reset(polygon);
    }
    mesh->SetPolygons(chain.get());
    return mesh;
}

TEST(PropertyPages, BindOnlyObjectsOfThePagesTag)
{
    CZentraNodeProperties node;
    CZentraMaterialProperties material;
    CZentraEmptyProperties empty;
    CSceneNode scene;
    CMaterialNode matn;
    EXPECT_EQ(material.Bind(&scene, nullptr), nullptr);
    EXPECT_EQ(empty.Bind(&scene, nullptr), nullptr) << "the page without a tag never binds";
    EXPECT_EQ(node.Bind(&scene, nullptr), &node);
    CSceneNode second;
    EXPECT_EQ(node.Bind(&second, nullptr), nullptr) << "only the first bind returns the page";
    // The second object was refused as a return value but still belongs to the selection.
    EXPECT_EQ(node.GetBoundCount(), 2);
    node.ResetSelection();
    EXPECT_EQ(node.GetBoundCount(), 0);
    // A mesh node is a scene node too.
    auto mesh = Mesh("M", 1);
    // After the reset this is a first bind again, so the page is returned.
    EXPECT_EQ(node.Bind(mesh.get(), nullptr), &node);
}

TEST(PropertyPages, ControlRules)
{
    // Agreeing objects toggle; after disagreement the box cycles.
    EXPECT_EQ(CZentraProperties::NextCheckState(0, 0), 1);
    // The second argument is the state the box started with. Only a start at 2 puts the mixed
    // state into the cycle, 0 to 1 to 2 to 0, so the user can return to leaving the objects as
    // they are.
    EXPECT_EQ(CZentraProperties::NextCheckState(1, 1), 0);
    EXPECT_EQ(CZentraProperties::NextCheckState(0, 2), 1);
    EXPECT_EQ(CZentraProperties::NextCheckState(1, 2), 2);
    EXPECT_EQ(CZentraProperties::NextCheckState(2, 2), 0);

    int32_t value = 0, low = 0, high = 0;
    CZentraProperties::InitRange(value, 8, low, high);
    CZentraProperties::MergeRange(value, 10, low, high);
    CZentraProperties::MergeRange(value, 9, low, high);
    // Merging widens the band but leaves the shown value at that of the first object.
    EXPECT_EQ(value, 8);
    EXPECT_EQ(low, 8);
    EXPECT_EQ(high, 10);
    // Moving the slider back to the first value still counts once the band was open.
    int32_t snapshot = 8;
    EXPECT_TRUE(CZentraProperties::SliderMoved(8, snapshot, low, high));
    // Reporting the move also closes the band, with -1 as its mark, so the objects now count as
    // having one value.
    EXPECT_EQ(high, -1);
    float fsnapshot = 250.0f, flow = 100.0f, fhigh = 250.0f;
    EXPECT_TRUE(CZentraProperties::SliderMovedF(250, fsnapshot, flow, fhigh));
    float fvalue = 0;
    // Sets both ends of the band to 250 again. With the band closed and the value equal to the
    // snapshot, the same call reports no move.
    CZentraProperties::InitRangeF(fvalue, 250.0f, flow, fhigh);
    fsnapshot = 250.0f;
    EXPECT_FALSE(CZentraProperties::SliderMovedF(250, fsnapshot, flow, fhigh));

    CDefaultAuthor author;
    EXPECT_FALSE(author.IsOkEnabled());
    author.Author = "Ann";
    EXPECT_TRUE(author.IsOkEnabled()) << "the organization may stay empty";
}

TEST(PropertyPages, Background)
{
    CRecordingHost host;
    CZentraBackgroundProperties page;
    CBackgroundNode background(0xFF8000u);
    ASSERT_EQ(page.Bind(&background, nullptr), &page);
    // The node keeps red in the highest of the three bytes and the page in the lowest, so the
    // order is reversed on the way in and again on the way out.
    EXPECT_EQ(page.FColour.Value, 0x0080FFu) << "red in the lowest byte";
    EXPECT_FALSE(page.FHasImage);
    std::unique_ptr<CPropertySet> set(page.WriteProperties(&background));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->GetName(), "Background");
    EXPECT_EQ(Value(*set, "Color"), "255 128 0");
    EXPECT_EQ(Value(*set, "Image settings"), "0 50");

    auto read = Section("Background", {{"Color", "1 2 300"}, {"Image settings", "1 80"}});
    page.ReadProperties(&background, read.get());
    // 300 is held at 255, so the bytes are 01, 02 and FF. Reading writes to the node directly and
    // needs no window.
    EXPECT_EQ(background.GetColour(), 0x0102FFu) << "colour bytes are held within 0..255";
    EXPECT_EQ(background.GetImageMode(), 1u);

    // Without a window nothing is applied; with one the edited colour is.
    page.FColour.Value = 0x000010u;
    page.ApplyTo(&background);
    EXPECT_EQ(background.GetColour(), 0x0102FFu);
    page.SetHasWindow(true);
    page.ApplyTo(&background);
    EXPECT_EQ(background.GetColour(), 0x100000u);
    // One post in all: neither the read nor the apply without a window sent any.
    ASSERT_EQ(host.Posts.size(), 1u);
    EXPECT_EQ(std::get<0>(host.Posts[0]), ZSESSION_MSG_BACKGROUND_CHANGED);
}

TEST(PropertyPages, Header)
{
    CZentraHeaderProperties page;
    CHeaderNode header;
    header.SetName("Title");
    header.SetAuthor("Ann");
    header.SetOrganization("Org");
    header.SetTriangleTotal(12);
    header.SetVertexTotal(8);
    header.SetMaterialCount(2);
    header.SetOptions(5);
    page.Bind(&header, nullptr);
    EXPECT_EQ(page.FName.Value, "Title");
    EXPECT_EQ(page.FPolygons, 12);
    EXPECT_EQ(page.FVertices, 8);
    EXPECT_EQ(page.FMaterials, 2);
    // The number shown as objects is the header's options value.
    EXPECT_EQ(page.FObjects, 5);

    // The set names just the author, so the other fields of the header must keep their values.
    auto read = Section("Header", {{"Author", "Bee"}});
    page.ReadProperties(&header, read.get());
    EXPECT_EQ(header.GetAuthor(), "Bee");
    EXPECT_EQ(header.GetName(), "Title");
    EXPECT_EQ(header.GetOrganization(), "Org");
    std::unique_ptr<CPropertySet> set(page.WriteProperties(&header));
    EXPECT_EQ(Value(*set, "Name"), "Title");
    EXPECT_EQ(Value(*set, "Author"), "Bee");
    EXPECT_EQ(Value(*set, "Organization"), "Org");
}

TEST(PropertyPages, Material)
{
    CZentraMaterialProperties page;
    CMaterialNode phong;
    phong.SetName("Skin");
    phong.SetShadingType(5);
    phong.SetTextureName("Photo");
    const std::vector<uint8_t> pixels = Pixels(256, 128);
    CRgbImageNode photo("Photo", 256, 128, pixels.data());
    // Links the image to the material by hand; the page takes the resolution text from it.
    phong.ResolveTexture(&photo);
    page.Bind(&phong, nullptr);
    EXPECT_EQ(page.FName, "Skin");
    // Shading type 5 corresponds to radio 2, and the same pair is used in the other direction
    // further down.
    EXPECT_EQ(page.FShading.Value, 2);
    EXPECT_EQ(page.FTextures[0], "Photo");
    EXPECT_EQ(page.FResolutions[0], "256x128");
    EXPECT_EQ(page.FTextures[1], "Not used");
    EXPECT_EQ(page.FResolutions[1], "");
    EXPECT_EQ(page.FTextures[2], "Not used");

    // A constant and a Gouraud material agree on nothing.
    CZentraMaterialProperties both;
    CMaterialNode constant, gouraud;
    constant.SetShadingType(2);
    gouraud.SetShadingType(4);
    // Flag 8 is the bilinear bit. The other material lacks it, so the merged box shows 2.
    gouraud.SetFlags(8);
    both.Bind(&constant, nullptr);
    both.Bind(&gouraud, nullptr);
    EXPECT_EQ(both.FShading.Value, -1);
    EXPECT_EQ(both.FBilinear.Value, 2);
    EXPECT_EQ(both.FName, ZSESSION_MULTIPLE);
    both.SetHasWindow(true);
    // The merged fields hold -1 and 2, which mean no common value, so applying them must leave
    // each material as it was.
    both.ApplyTo(&constant);
    both.ApplyTo(&gouraud);
    EXPECT_EQ(constant.GetShadingType(), 2u);
    EXPECT_EQ(gouraud.GetShadingType(), 4u);
    EXPECT_EQ(gouraud.GetFlags(), 8u);
    // Choosing a radio ends the disagreement, and both materials take type 5.
    both.FShading.Value = 2;
    both.ApplyTo(&constant);
    both.ApplyTo(&gouraud);
    EXPECT_EQ(constant.GetShadingType(), 5u);
    EXPECT_EQ(gouraud.GetShadingType(), 5u);

    // Type 3 is written as it is and checks no radio on a new page.
    CMaterialNode three;
    three.SetShadingType(3);
    three.SetFlags(0x11);
    CZentraMaterialProperties fresh;
    fresh.Bind(&three, nullptr);
    EXPECT_EQ(fresh.FShading.Value, -1);
    std::unique_ptr<CPropertySet> set(fresh.WriteProperties(&three));
    EXPECT_EQ(Value(*set, "Shading Type"), std::to_string(three.GetShadingType()));
    EXPECT_EQ(Value(*set, "Double Sided"), "1");
    EXPECT_EQ(Value(*set, "Bilinear Filtering"), "0");
    auto read = Section("Material", {{"Bilinear Filtering", "1"}});
    fresh.ReadProperties(&three, read.get());
    // 0x11 with bit 3 (8) added is 0x19.
    EXPECT_EQ(three.GetFlags(), 0x19u) << "bit 3 set, the others kept";
}

TEST(PropertyPages, MeshCountsAndReduction)
{
    CRecordingHost host;
    CZentraMeshProperties page;
    auto mesh = Mesh("Head", 1000);
    GetReductionSettings(*mesh).SetUseRatio(1);
    GetReductionSettings(*mesh).SetRatio(0.25f);
    // The first number is the polygon count before reduction. It takes precedence over the 1000
    // triangles the mesh holds now.
    auto section = Section("Mesh", {{"OriginalInfo", "1200 900 0"}});
    ASSERT_EQ(page.Bind(mesh.get(), section.get()), &page);
    EXPECT_EQ(page.FPolygons, 1000);
    EXPECT_EQ(page.FUnreducedPolygons, 1200);
    EXPECT_EQ(page.FPolygonTotal, 1200);
    // The slider works in thousandths of the polygons to remove, so a ratio of 0.25 is 250.
    EXPECT_FLOAT_EQ(page.FAmount.Value, 250.0f);
    // 1200 less a quarter is 900.
    EXPECT_EQ(page.GetRemainingPolygons(), 900);
    // To keep 300 of 1200, 900 must go, which is 750 thousandths.
    EXPECT_FLOAT_EQ(page.AmountForRemaining(300), 750.0f);

    // Two meshes, reduction on and off.
    auto other = Mesh("Other", 10);
    page.Bind(other.get(), nullptr);
    EXPECT_EQ(page.FReduction.Value, 2);
    EXPECT_EQ(page.FPolygons, 1010);
    // The second mesh has no record of an earlier count, so its present 10 polygons are added to
    // 1200.
    EXPECT_EQ(page.FUnreducedPolygons, 1210);
    EXPECT_EQ(page.FPolygonTotal, 1200) << "only the mesh whose reduction is on";
    EXPECT_EQ(page.FAmountRange.Low, 250.0f);
    // The second mesh was given no ratio; its default of 0.5 sets the upper end even though its
    // reduction is off.
    EXPECT_EQ(page.FAmountRange.High, 500.0f);

    // Switching reduction off asks for the mesh to be converted again.
    CZentraExporter exporter;
    host.Exporter = &exporter;
    // A new page, so that the values come from this one mesh and not from the merged pair.
    CZentraMeshProperties single;
    single.Bind(mesh.get(), section.get());
    single.SetHasWindow(true);
    single.FReduction.Value = 0;
    single.ApplyTo(mesh.get());
    EXPECT_EQ(GetReductionSettings(*mesh).GetUseRatio(), 0);
    ASSERT_GE(host.Posts.size(), 1u);
    EXPECT_EQ(std::get<0>(host.Posts[0]), ZSESSION_MSG_APPLY_ENABLE);

    std::unique_ptr<CPropertySet> set(single.WriteProperties(mesh.get()));
    // The fields are the ratio switch, the ratio, the option, the limit switch and the limit, in
    // that order.
    EXPECT_EQ(Value(*set, "Polygon reduction"), "0 0.25 1 1 0.1");
    auto read = Section("Mesh", {{"Polygon reduction", "1 0.5 1 1 0.1"}});
    single.ReadProperties(mesh.get(), read.get());
    CReductionSettings &settings = GetReductionSettings(*mesh);
    EXPECT_EQ(settings.GetUseRatio(), 1);
    EXPECT_FLOAT_EQ(settings.GetRatio(), 0.5f);
    EXPECT_EQ(settings.GetOption(), 1);
    EXPECT_EQ(settings.GetUseLimit(), 1);
    EXPECT_FLOAT_EQ(settings.GetLimit(), 0.1f);
    // Number parsers commonly accept "nan", so it has to be refused explicitly; otherwise the
    // ratio would become unusable.
    auto damaged = Section("Mesh", {{"Polygon reduction", "1 nan 1 1 x"}});
    single.ReadProperties(mesh.get(), damaged.get());
    EXPECT_FLOAT_EQ(settings.GetRatio(), 0.5f) << "a damaged value changes nothing";
    CZentraMeshProperties none;
    // With a total of 0 the share cannot be computed by division, so the result is 0.
    EXPECT_EQ(none.AmountForRemaining(5), 0.0f) << "no total, nothing removed";
}

TEST(PropertyPages, MeshApplyKeepsEachMeshsAmountWhileTheyDisagree)
{
    CRecordingHost host;
    auto first = Mesh("First", 20);
    auto second = Mesh("Second", 20);
    for (auto [mesh, ratio, limit] :
         {std::tuple{first.get(), 0.25f, 0.1f}, std::tuple{second.get(), 0.5f, 0.3f}}) {
        CReductionSettings &settings = GetReductionSettings(*mesh);
        settings.SetUseRatio(1);
        settings.SetRatio(ratio);
        settings.SetUseLimit(1);
        settings.SetLimit(limit);
    }
    CZentraMeshProperties page;
    page.Bind(first.get(), nullptr);
    page.Bind(second.get(), nullptr);
    page.SetHasWindow(true);
    // The page shows the first mesh's 250 over a band of 250 to 500. As long as that band is open,
    // the shown amount must not be written to either mesh.
    page.ApplyTo(first.get());
    page.ApplyTo(second.get());
    EXPECT_FLOAT_EQ(GetReductionSettings(*first).GetRatio(), 0.25f);
    EXPECT_FLOAT_EQ(GetReductionSettings(*second).GetRatio(), 0.5f) << "not the first mesh's amount";
    EXPECT_FLOAT_EQ(GetReductionSettings(*second).GetLimit(), 0.3f);
    EXPECT_TRUE(host.Posts.empty()) << "nothing changed";

    // Once the slider moved, the one amount goes to both.
    page.FAmount.Modified = CZentraProperties::SliderMovedF(400, page.FAmount.Snapshot, page.FAmountRange.Low,
                                                            page.FAmountRange.High);
    // The move was reported first, which set Modified and closed the band. The value 400 then
    // becomes the ratio 0.4 in both meshes.
    page.FAmount.Value = 400.0f;
    page.ApplyTo(first.get());
    page.ApplyTo(second.get());
    EXPECT_FLOAT_EQ(GetReductionSettings(*first).GetRatio(), 0.4f);
    EXPECT_FLOAT_EQ(GetReductionSettings(*second).GetRatio(), 0.4f);
}

TEST(PropertyPages, Node)
{
    CZentraNodeProperties page;
    auto mesh = Mesh("Head", 2);
    // The translation sits in the fourth column, at indices 3, 7 and 11, and appears as the
    // position.
    float matrix[16] = {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5, 0, 0, 0, 1};
    mesh->SetMatrix(matrix);
    page.Bind(mesh.get(), nullptr);
    EXPECT_EQ(page.FType, "MMES");
    EXPECT_EQ(page.FName, "Head");
    EXPECT_EQ(page.FPosition[0], 3.0f);
    EXPECT_EQ(page.FPosition[1], 4.0f);
    EXPECT_EQ(page.FPosition[2], 5.0f);

    CZentraNodeProperties two;
    CDummyNode a, b;
    b.SetHidden(true, true);
    two.Bind(&a, nullptr);
    EXPECT_EQ(two.FType, "DMMY");
    two.Bind(&b, nullptr);
    EXPECT_EQ(two.FHidden.Value, 2);
    EXPECT_EQ(two.FName, ZSESSION_NOT_AVAILABLE);
    EXPECT_EQ(two.FType, ZSESSION_NOT_AVAILABLE);
    // A position cannot be shown for several nodes, so it falls back to 0.
    EXPECT_EQ(two.FPosition[0], 0.0f);
    two.SetHasWindow(true);
    // The box stands at 2, so each node keeps its own hidden state.
    two.ApplyTo(&a);
    two.ApplyTo(&b);
    EXPECT_FALSE(a.IsHidden());
    EXPECT_TRUE(b.IsHidden());

    auto read = Section("Node", {{"Hidden", "1"}});
    // The page is bound to the mesh, yet the node passed in is the one that changes.
    page.ReadProperties(&a, read.get());
    EXPECT_TRUE(a.IsHidden());
    EXPECT_FALSE(a.IsVisible());
    std::unique_ptr<CPropertySet> set(page.WriteProperties(&a));
    EXPECT_EQ(Value(*set, "Hidden"), "1");
}

TEST(PropertyPages, SoundAndBoneWriteEmptySets)
{
    CZentraSoundProperties sound;
    CZentraBoneProperties bone;
    CDummyNode dummy;
    // Neither page was bound beforehand; writing takes what it needs from its arguments.
    std::unique_ptr<CPropertySet> soundSet(sound.WriteProperties(&dummy));
    std::unique_ptr<CPropertySet> boneSet(bone.WriteProperties(&dummy));
    EXPECT_EQ(soundSet->GetName(), "Sound");
    EXPECT_TRUE(soundSet->GetValues().empty());
    EXPECT_EQ(boneSet->GetName(), "Dummy");
    EXPECT_EQ(sound.GetTag(), ChunkTag("7403"));
    EXPECT_EQ(bone.GetTag(), ChunkTag("DMMY"));
}

TEST(PropertyPages, Texture)
{
    CRecordingHost host;
    const std::vector<uint8_t> pixels = Pixels(16, 16);
    CWaveletImageNode wavelet("W", 16, 16, pixels.data(), 70);
    CZentraTextureProperties page;
    page.Bind(&wavelet, nullptr);
    EXPECT_EQ(page.FMethod.Value, 0);
    // An untouched block has method 0 and exponent 11, that is, a largest side of 2048. Kind and
    // quality come from the node itself.
    EXPECT_EQ(page.FWidthExponent.Value, 11);
    EXPECT_EQ(page.FImageKind.Value, ZEXPORT_IMAGE_WAVELET);
    EXPECT_EQ(page.FQuality.Value, 70);

    CRgbImageNode a("A", 16, 16, pixels.data()), b("B", 16, 16, pixels.data());
    // Index 1 of the block is the width exponent. Differing values here open the band that is
    // checked below.
    GetExportParams(a, CExportParamsLayout::Texture)[1] = 8;
    GetExportParams(b, CExportParamsLayout::Texture)[1] = 10;
    CZentraTextureProperties both;
    both.Bind(&a, nullptr);
    both.Bind(&wavelet, nullptr);
    both.Bind(&b, nullptr);
    EXPECT_EQ(both.FWidthExponent.Value, 8);
    // The wavelet's default of 11 supplies the upper end, while the shown value stays at the 8 of
    // the first texture.
    EXPECT_EQ(both.FWidthRange.Low, 8);
    EXPECT_EQ(both.FWidthRange.High, 11);
    EXPECT_EQ(both.FImageKind.Value, -1);
    both.SetHasWindow(true);
    both.ApplyTo(&a);
    both.ApplyTo(&b);
    EXPECT_EQ(GetExportParams(a, CExportParamsLayout::Texture)[1], 8);
    EXPECT_EQ(GetExportParams(b, CExportParamsLayout::Texture)[1], 10);
    EXPECT_TRUE(host.Posts.empty()) << "values equal to the blocks post nothing";

    // A changed method asks for the texture to be extracted again.
    both.FMethod.Value = 2;
    both.ApplyTo(&a);
    ASSERT_EQ(host.Posts.size(), 1u);
    EXPECT_EQ(std::get<0>(host.Posts[0]), ZSESSION_MSG_TEXTURE_INFO);
    EXPECT_EQ(std::get<1>(host.Posts[0]), 0u);

    auto read = Section("Texture", {{"Image compression", "1 40"}, {"Size selection", "9 3 -1"}});
    page.ReadProperties(&wavelet, read.get());
    // A reference to the node's block, so the checks after the next bind see what that bind wrote.
    std::vector<int32_t> &block = GetExportParams(wavelet, CExportParamsLayout::Texture);
    EXPECT_EQ(block[3], 1);
    EXPECT_EQ(block[4], 40);
    // The block holds the method, the two exponents, the kind and the quality in that order.
    // Method 9 is held at 3 and exponent -1 at 0.
    EXPECT_EQ(block[0], 3) << "damaged values are clamped";
    EXPECT_EQ(block[2], 0);
    CZentraTextureProperties again;
    again.Bind(&wavelet, nullptr);
    EXPECT_EQ(block[3], ZEXPORT_IMAGE_WAVELET) << "the node's own kind wins at the next bind";
    EXPECT_EQ(block[4], 70);
    std::unique_ptr<CPropertySet> set(again.WriteProperties(&wavelet));
    // The bind restored kind and quality, but the sizes that were read stay in the block and are
    // written out in their clamped form.
    EXPECT_EQ(Value(*set, "Size selection"), "3 3 0");
    EXPECT_EQ(Value(*set, "Image compression"), "2 70");
}

} // namespace
