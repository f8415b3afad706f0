// The head that leaves the program, built from the shipped head data and
// the example photographs: photo alphas, the composite texture, the UV
// head, the glasses fit, and the head and export scenes, saved as a model
// file and judged by ImageMagick.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smcamera.h"
#include "smenginestate.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smgeometry.h"
#include "smjpghandler.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smplugin.h"
#include "smpolygonmesh.h"
#include "smprojectfile.h"
#include "smrasteriser.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsoltestscene.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smspeechscript.h"
#include "smstandarduvgenerator.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string BS_DATA = std::string(SM_TEST_SOURCE_DIR) + "/data/";

SMBitmap *LoadPhoto(const char *name)
{
    SMBitmap *bitmap = new SMBitmap;
    EXPECT_EQ(bitmap->LoadFromFile((BS_DATA + name).c_str()), SM_OK);
    return bitmap;
}

// The shipped head data, and a document over the example photographs with
// its head boxes where the photographs show the head.
class BodyScenes : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    static void SetUpTestSuite() { SMInitialiseLibrary(SMVERSION_LIBRARY); }
    void SetUp() override
    {
        ASSERT_EQ(SMGetGeometry().LoadFromFile((BS_DATA + "Data/0.dat").c_str()), SM_OK);
    }
    void TearDown() override { SMGetGeometry().Clear(); }

    std::unique_ptr<SMBodyGenerator> Make(SMBitmap *front, SMBitmap *side)
    {
        return std::unique_ptr<SMBodyGenerator>(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
    }

    std::unique_ptr<SMBodyGenerator> MakeExample()
    {
        return PlaceHead(Make(LoadPhoto("example_front.jpg"), LoadPhoto("example_side.jpg")));
    }

    static std::unique_ptr<SMBodyGenerator> PlaceHead(std::unique_ptr<SMBodyGenerator> generator)
    {
        // 480 x 600 photographs, 600 pixels over 0.34 m, centred 0.023 m
        // below the template's origin; the side one 0.019 m behind it.
        const float scale = 600 / 0.34f, rowAtOrigin = 300 + 0.023f * scale;
        SMBox3 bounds = generator->GetHeadBounds();
        generator->SetHeadBox(0, SMBox2({240 - bounds.FMax.x * scale, rowAtOrigin + bounds.FMin.y * scale},
                                        {240 - bounds.FMin.x * scale, rowAtOrigin + bounds.FMax.y * scale}));
        generator->SetHeadBox(
            1, SMBox2({240 + (bounds.FMin.z + 0.019f) * scale, rowAtOrigin + bounds.FMin.y * scale},
                      {240 + (bounds.FMax.z + 0.019f) * scale, rowAtOrigin + bounds.FMax.y * scale}));
        return generator;
    }

    std::string Output(const std::string &name)
    {
        std::string folder = std::string(SM_TEST_OUTPUT_DIR) + "/head-review/";
        std::filesystem::create_directories(folder);
        return folder + name;
    }

    SMTempFolder Folder;
};

void SaveJPEG(SMBitmap &bitmap, const std::string &path)
{
    SMFile file;
    ASSERT_TRUE(file.OpenWrite(path.c_str(), "wb"));
    SMJPGHandler handler;
    ASSERT_EQ(handler.SaveToStream(&file, &bitmap, 90), SM_OK);
    ASSERT_TRUE(file.Close());
}

uint8_t Alpha(SMBitmap *bitmap, int x, int y)
{
    return static_cast<uint8_t>(bitmap->GetPixel(x, y) >> 24);
}

int ChannelDistance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return worst;
}

TEST_F(BodyScenes, PhotoAlphasFollowOpacityAndTheBlendBand)
{
    const struct
    {
        const char *Name;
        float Opacity, Position, Width;
        int SideWidth;
        // Column and the alpha it gets.
        std::vector<std::pair<int, int>> Expected;
    } cases[] = {
        {"half opacity", 0.5f, 0.5f, 0.25f, 128, {{0, 127}, {31, 127}, {96, 0}, {127, 0}}},
        {"no band", 1.0f, 0.5f, 0.0f, 100, {{0, 255}, {49, 255}, {50, 0}, {99, 0}}},
        {"band of ten", 1.0f, 0.125f, 0.0390625f, 128, {{10, 255}, {11, 255}, {16, 128}, {21, 0}}},
        {"band at half opacity", 0.5f, 0.125f, 0.0390625f, 128, {{10, 127}, {16, 63}, {21, 0}}},
    };
    for (const auto &c : cases) {
        auto generator = Make(new SMBitmap(64, 48, 32), new SMBitmap(c.SideWidth, 40, 32));
        generator->SetBlend(c.Position, c.Width);
        generator->SetImageOpacity(c.Opacity);
        EXPECT_FALSE(generator->IsFrontAlphaValid()) << c.Name;
        generator->UpdateFrontAlpha();
        generator->UpdateSideAlpha();
        EXPECT_EQ(Alpha(generator->GetFrontImage(), 5, 7), int(c.Opacity * 255)) << c.Name;
        for (auto [column, alpha] : c.Expected) {
            EXPECT_EQ(Alpha(generator->GetSideImage(), column, 0), alpha) << c.Name << " column " << column;
            EXPECT_EQ(Alpha(generator->GetSideImage(), column, 39), alpha) << c.Name << " column " << column;
        }
        // The same opacity again leaves the alphas valid.
        generator->SetImageOpacity(c.Opacity);
        EXPECT_TRUE(generator->IsFrontAlphaValid()) << c.Name;
        EXPECT_TRUE(generator->IsSideAlphaValid()) << c.Name;
    }
    // Photographs loaded at 24 bits gain an alpha channel.
    auto generator = Make(new SMBitmap(8, 8, 24), new SMBitmap(8, 8, 24));
    generator->SetImageOpacity(0.5f);
    generator->UpdateFrontAlpha();
    EXPECT_EQ(generator->GetFrontImage()->GetPixelSize(), 4);
    EXPECT_EQ(Alpha(generator->GetFrontImage(), 1, 1), 127);
}

TEST_F(BodyScenes, CompositeTextureBakesThePhotographsIntoTheLayout)
{
    auto generator = MakeExample();
    generator->SetImageOpacity(0.5f);
    std::unique_ptr<SMBitmap> composite(generator->CompositeTexture(512));
    ASSERT_EQ(composite->GetWidth(), 512);
    ASSERT_EQ(composite->GetHeight(), 512);
    EXPECT_EQ(composite->GetPixelSize(), 3);
    // The preview's opacity is back, and its alphas stale again.
    EXPECT_EQ(generator->GetImageOpacity(), 0.5f);
    EXPECT_FALSE(generator->IsFrontAlphaValid());
    // Uncovered texels are black; the bottom-left corner is never covered.
    EXPECT_EQ(composite->GetPixel(0, 511), 0u);
    SaveJPEG(*composite, Output("composite-512.jpg"));

    // The face sits where the layout puts it: at the layout centre of each
    // face polygon that the side photograph leaves to the front one, the
    // texel is the front photograph's at that polygon's centre.
    SMPolygonMesh *head = generator->GetHeadMesh();
    SMPolygonMesh *layout = generator->GetTemplateMesh();
    SMBitmap *front = generator->GetFrontImage();
    int32_t l, c, r;
    generator->GetBlendColumns(l, c, r);
    const SMVector3 *side = generator->GetPhotoPositions(1);
    int checked = 0, close = 0;
    for (int p = 0; p < head->GetPolygonCount(); p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        float lu = 0, lv = 0, fu = 0, fv = 0;
        bool frontOnly = true;
        for (int k = 0; k < 4; k++) {
            lu += layout->GetPolygon(p)->GetUV(k, 0)->u / 4;
            lv += layout->GetPolygon(p)->GetUV(k, 0)->v / 4;
            fu += polygon->GetUV(k, 0)->u / 4;
            fv += polygon->GetUV(k, 0)->v / 4;
            frontOnly &= side[polygon->GetVertexIndex(k)].z >= r + 2;
        }
        if (!frontOnly)
            continue;
        checked++;
        uint32_t texel = composite->GetPixel(int(lu * 2 * 512), int(lv * 2 * 512));
        uint32_t photo = front->GetPixel(int(fu * front->GetWidth()), int(fv * front->GetHeight()));
        close += ChannelDistance(texel, photo) < 48;
    }
    ASSERT_GT(checked, 50);
    EXPECT_GT(close, checked * 9 / 10) << close << " of " << checked;
}

TEST_F(BodyScenes, CompositeSeamFillGrowsRegionsByTwoTexels)
{
    // Flat green photographs: every texel is the green of a covered texel
    // when one lies two texels away along an axis (or under it), else black.
    auto generator = Make(new SMBitmap(64, 64, 32), new SMBitmap(64, 64, 32));
    generator->GetFrontImage()->Fill(0xFF00C000u);
    generator->GetSideImage()->Fill(0x0000C000u);
    const int size = 256;
    std::unique_ptr<SMBitmap> composite(generator->CompositeTexture(size));
    // The covered texels, from a bake of the same layout.
    SMStandardUVGenerator layout(generator->GetTemplateMesh());
    const float scale[2] = {2.0f, 2.0f};
    layout.SetScale(scale);
    SMBitmap cover(size, size, 32), white(1, 1, 32);
    white.Fill(0xFFFFFFFFu);
    layout.BakeAll(&cover, generator->GetHeadMesh(), &white, 0);
    auto covered = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < size && y < size && cover.GetPixel(x, y) != SMSTANDARDUV_BACKGROUND;
    };
    int grown = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            uint32_t p = composite->GetPixel(x, y);
            bool near = covered(x, y) || covered(x, y + 2) || covered(x, y - 2) || covered(x + 2, y) ||
                        covered(x - 2, y);
            grown += near && !covered(x, y);
            if (near)
                ASSERT_TRUE((p & 0xFF00FFu) == 0 && ((p >> 8) & 0xFF) >= 0xBE) << x << "," << y;
            else
                ASSERT_EQ(p, 0u) << x << "," << y;
        }
    EXPECT_GT(grown, 0);
    EXPECT_EQ(composite->GetPixel(0, size - 1), 0u);
}

// A polygon's layout centre in texels of a composite of the given size, and
// its normal's direction in the generated head.
struct LayoutPolygon
{
    int X, Y;
    SMVector3 Centre, Normal;
    // The centre and the points two thirds of the way to each corner.
    std::vector<std::pair<int, int>> Inside;
};

LayoutPolygon Describe(SMBodyGenerator &generator, int p, int size)
{
    SMPolygon *layout = generator.GetTemplateMesh()->GetPolygon(p);
    SMPolygonMesh *head = generator.GetHeadMesh();
    SMPolygon *polygon = head->GetPolygon(p);
    const int n = polygon->GetCornerCount();
    float u = 0, v = 0;
    SMVector3 centre(0, 0, 0), normal(0, 0, 0);
    for (int k = 0; k < n; k++) {
        u += layout->GetUV(k, 0)->u / n;
        v += layout->GetUV(k, 0)->v / n;
        SMVector3 a = head->GetVertex(polygon->GetVertexIndex(k));
        SMVector3 b = head->GetVertex(polygon->GetVertexIndex((k + 1) % n));
        centre += a * (1.0f / n);
        normal += SMVector3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    LayoutPolygon result{int(u * 2 * size), int(v * 2 * size), centre, normal.Normalise(), {}};
    result.Inside.push_back({result.X, result.Y});
    for (int k = 0; k < n; k++) {
        float cu = (u + 2 * layout->GetUV(k, 0)->u) / 3, cv = (v + 2 * layout->GetUV(k, 0)->v) / 3;
        result.Inside.push_back({int(cu * 2 * size), int(cv * 2 * size)});
    }
    return result;
}

TEST_F(BodyScenes, FrontPhotographAloneLeavesTheBackOfTheHeadSkinColoured)
{
    // A skin-coloured front photograph whose face (the middle of the head
    // box) is red, and no side photograph.
    const uint32_t skin = 0xFFC08A70u, red = 0xFFFF0000u;
    SMBitmap *front = new SMBitmap(480, 600, 32);
    front->Fill(skin);
    auto generator = PlaceHead(Make(front, nullptr));
    ASSERT_FALSE(generator->GetUseSideImage());
    SMBox2 box = *generator->GetHeadBox(0);
    const float w = box.FMax.x - box.FMin.x, h = box.FMax.y - box.FMin.y;
    for (int y = int(box.FMin.y + h * 0.35f); y < int(box.FMin.y + h * 0.65f); y++)
        for (int x = int(box.FMin.x + w * 0.3f); x < int(box.FMin.x + w * 0.7f); x++)
            front->SetPixel(x, 599 - y, red);
    const int size = 256;
    std::unique_ptr<SMBitmap> composite(generator->CompositeTexture(size));
    SaveJPEG(*composite, Output("composite-front-only.jpg"));

    SMPolygonMesh *head = generator->GetHeadMesh();
    const float middle = head->GetBounds().GetCentre().z;
    int back = 0, faces = 0;
    for (int p = 0; p < head->GetPolygonCount(); p++) {
        LayoutPolygon polygon = Describe(*generator, p, size);
        // The back half: behind the head's middle and turned away.
        if (polygon.Centre.z >= middle || polygon.Normal.z >= 0)
            continue;
        back++;
        uint32_t texel = composite->GetPixel(polygon.X, polygon.Y) | 0xFF000000u;
        EXPECT_LE(ChannelDistance(texel, skin), 8) << "polygon " << p << std::hex << " texel " << texel;
        faces += ChannelDistance(texel, red) < 64;
    }
    EXPECT_GT(back, 100);
    EXPECT_EQ(faces, 0);
}

// Paints the side photograph's background pure blue: a composite texel
// bluer than it is red then has some of it (skin and hair are redder).
void PaintSideBackgroundBlue(SMBodyGenerator &generator)
{
    SMBitmap *side = generator.GetSideImage();
    const uint32_t background = side->GetPixel(2, 2);
    for (int y = 0; y < side->GetHeight(); y++)
        for (int x = 0; x < side->GetWidth(); x++)
            if (ChannelDistance(side->GetPixel(x, y), background) < 24)
                side->SetPixel(x, y, 0xFF0000FFu);
}

bool Bluish(uint32_t texel)
{
    return (texel & 0xFF) > ((texel >> 16) & 0xFF);
}

TEST_F(BodyScenes, UnderTheChinTheCompositeTakesNothingOfTheSidePhotographsBackground)
{
    auto generator = MakeExample();
    PaintSideBackgroundBlue(*generator);
    const int size = 512;
    std::unique_ptr<SMBitmap> composite(generator->CompositeTexture(size));
    SaveJPEG(*composite, Output("composite-blue-background.jpg"));

    // Under the chin: the surfaces that face down and that the front camera
    // sees better than the side one (the underside of the chin, the front
    // of the neck).
    SMPolygonMesh *head = generator->GetHeadMesh();
    int under = 0;
    std::vector<int> blue;
    for (int p = 0; p < head->GetPolygonCount(); p++) {
        LayoutPolygon polygon = Describe(*generator, p, size);
        if (polygon.Normal.y >= 0 || polygon.Normal.z <= std::fabs(polygon.Normal.x))
            continue;
        under++;
        for (auto [x, y] : polygon.Inside) {
            if (Bluish(composite->GetPixel(x, y))) {
                blue.push_back(p);
                break;
            }
        }
    }
    EXPECT_GT(under, 20);
    EXPECT_TRUE(blue.empty()) << blue.size() << " of " << under << ", the first " << blue.front();
}

TEST_F(BodyScenes, OnTheCrownAndTheBackTheCompositeTakesNothingOfTheSidePhotographsBackground)
{
    // The crown's midline and the back of the head and neck are the side
    // photograph's outline; a fit a few pixels too large samples its
    // background there. Every texel that those polygons cover is checked,
    // for the example project's fit and for head boxes alone, at the
    // preview's size and an export size.
    SMBodyGenerator *loaded = nullptr;
    ASSERT_EQ(SMLoadProject((BS_DATA + "Examples/example.orv").c_str(), loaded, nullptr), SM_OK);
    const struct
    {
        const char *Name;
        std::unique_ptr<SMBodyGenerator> Generator;
    } fits[] = {{"example project", std::unique_ptr<SMBodyGenerator>(loaded)}, {"head boxes", MakeExample()}};
    for (const auto &fit : fits) {
        SMBodyGenerator &generator = *fit.Generator;
        PaintSideBackgroundBlue(generator);
        // Facing up (the crown) or back (the back of the head and neck).
        SMPolygonMesh *head = generator.GetHeadMesh();
        std::vector<uint8_t> crown(head->GetPolygonCount()), back(head->GetPolygonCount());
        for (int p = 0; p < head->GetPolygonCount(); p++) {
            SMVector3 normal = Describe(generator, p, 1).Normal;
            crown[p] = normal.y > 0.5f;
            back[p] = !crown[p] && normal.z < -0.5f;
        }
        SMStandardUVGenerator layout(generator.GetTemplateMesh());
        const float scale[2] = {2.0f, 2.0f};
        layout.SetScale(scale);
        SMBitmap white(1, 1, 32);
        white.Fill(0xFFFFFFFFu);
        for (int size : {128, 512}) {
            SCOPED_TRACE(testing::Message() << fit.Name << " at " << size);
            std::unique_ptr<SMBitmap> composite(generator.CompositeTexture(size));
            SaveJPEG(*composite, Output(std::string("composite-crown-") + fit.Name + "-" +
                                        std::to_string(size) + ".jpg"));
            for (const auto &[part, selected] : {std::pair{"crown", &crown}, std::pair{"back", &back}}) {
                SMBitmap cover(size, size, 32);
                layout.BakeSelected(&cover, head, &white, 0, *selected);
                int covered = 0;
                std::vector<std::pair<int, int>> blue;
                for (int y = 0; y < size; y++)
                    for (int x = 0; x < size; x++) {
                        if (cover.GetPixel(x, y) == SMSTANDARDUV_BACKGROUND)
                            continue;
                        covered++;
                        if (Bluish(composite->GetPixel(x, y)))
                            blue.push_back({x, y});
                    }
                EXPECT_GT(covered, size * size / 50) << part;
                EXPECT_TRUE(blue.empty())
                    << part << ": " << blue.size() << " of " << covered << " texels, the first at "
                    << blue.front().first << "," << blue.front().second;
            }
        }
    }
}

TEST_F(BodyScenes, ThePhotoPreviewTakesNothingOfTheSidePhotographsBackgroundAtItsOutline)
{
    // The preview's photo mode draws the side photograph through the head's
    // coordinates: from the top (the crown's midline) and from below (under
    // the chin) the head is edge on to the side camera, where the example
    // project's fit reaches a few pixels past the photographed head. Each
    // view is drawn as shipped and with the side photograph's background
    // painted blue: the head must look the same both times.
    SMBodyGenerator *loaded = nullptr;
    ASSERT_EQ(SMLoadProject((BS_DATA + "Examples/example.orv").c_str(), loaded, nullptr), SM_OK);
    std::unique_ptr<SMBodyGenerator> generator(loaded);
    ASSERT_TRUE(generator->GetUseSideImage());
    ASSERT_FALSE(generator->GetCompositeTexture());
    SMPolygonMesh *head = generator->GetHeadMesh();
    std::vector<SMUV> stored;
    for (int p = 0; p < head->GetPolygonCount(); p++)
        for (int k = 0; k < head->GetPolygon(p)->GetCornerCount(); k++)
            stored.push_back(*head->GetPolygon(p)->GetUV(k, 1));

    SMGetAppOptions().RendererType = 0;
    SMGetAppOptions().PreviewBackground = 0x808080;
    const int size = 240;
    SMTestRenderWindow window(size, size);
    const struct
    {
        int View;
        const char *Name;
    } views[] = {{4, "top"}, {5, "bottom"}, {2, "front"}};
    // Every view at both mesh levels, as the window shows them.
    auto draw = [&](const char *photo) {
        std::vector<std::vector<uint32_t>> frames;
        generator->SetWindow(&window);
        EXPECT_NE(generator->GetRenderer(), nullptr);
        for (int level : {0, 1}) {
            generator->SetMeshLevel(level);
            for (const auto &view : views) {
                generator->SetViewDirection(view.View);
                generator->Render();
                EXPECT_EQ(window.FImageWidth, size);
                SMBitmap picture(size, size, 32);
                std::vector<uint32_t> frame(size_t(size) * size);
                for (int y = 0; y < size; y++)
                    for (int x = 0; x < size; x++) {
                        frame[size_t(y) * size + x] = window.Pixel(x, y) | 0xFF000000u;
                        picture.SetPixel(x, y, frame[size_t(y) * size + x]);
                    }
                SaveJPEG(picture, Output(std::string("preview-") + photo + "-" + view.Name + "-" +
                                         std::to_string(level) + ".jpg"));
                frames.push_back(std::move(frame));
            }
        }
        generator->SetWindow(nullptr);
        return frames;
    };
    const auto shipped = draw("photo");
    PaintSideBackgroundBlue(*generator);
    // Painting set the photograph's alpha: have it worked out again.
    const float opacity = generator->GetImageOpacity();
    generator->SetImageOpacity(opacity == 1.0f ? 0.5f : 1.0f);
    generator->SetImageOpacity(opacity);
    const auto painted = draw("blue-background");

    ASSERT_EQ(shipped.size(), painted.size());
    for (size_t f = 0; f < shipped.size(); f++) {
        SCOPED_TRACE(testing::Message() << views[f % 3].Name << " at level " << f / 3);
        int head = 0, blue = 0;
        for (size_t i = 0; i < shipped[f].size(); i++) {
            head += shipped[f][i] != 0xFF808080u;
            blue += ChannelDistance(shipped[f][i], painted[f][i]) > 24;
        }
        EXPECT_GT(head, size * size / 10);
        // A pixel or two where the subdivided head's rounded edge meets the
        // outline; before, the crown showed specks and the chin a band of it.
        EXPECT_LE(blue, 8) << "of " << head;
    }

    // The head's own coordinates are left as they were.
    size_t next = 0;
    bool same = true;
    for (int p = 0; p < head->GetPolygonCount(); p++)
        for (int k = 0; k < head->GetPolygon(p)->GetCornerCount(); k++, next++)
            same = same && std::memcmp(head->GetPolygon(p)->GetUV(k, 1), &stored[next], sizeof(SMUV)) == 0;
    EXPECT_TRUE(same);
}

TEST_F(BodyScenes, UVHeadCarriesTheCompositeAndTheBase)
{
    auto generator = MakeExample();
    // The preview's composite is baked at 128 when the display needs it.
    generator->SetCompositeTexture(true);
    EXPECT_FALSE(generator->IsCompositeValid());
    SMPolygonMesh *display = generator->GetDisplayMesh();
    EXPECT_TRUE(generator->IsCompositeValid());
    EXPECT_EQ(display->GetPolygon(0)->GetMaterial(0)->GetTexture()->GetBitmap()->GetWidth(), 128);
    for (bool withBase : {true, false}) {
        std::unique_ptr<SMScene> scene(generator->CreateUVHead(64, withBase, true));
        EXPECT_EQ(scene->GetMeshCount(), 1);
        SMPolygonMesh *head = scene->FindMesh("Sol_Geo_Head");
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(scene->GetMaterialCount(), withBase ? 2 : 1);
        EXPECT_EQ(scene->GetTextureCount(), withBase ? 2 : 1);
        SMTexture *texture = scene->FindTexture("Sol_UV_Head");
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetBitmap()->GetWidth(), 64);
        SMMaterial *material = scene->FindMaterial("Sol_UV_Material");
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(head->GetPolygon(0)->GetMaterial(0), material);
        EXPECT_EQ(head->GetPolygon(0)->GetMaterial(1), nullptr);
        // The layout doubled.
        EXPECT_FLOAT_EQ(head->GetPolygon(10)->GetUV(2, 0)->u,
                        generator->GetTemplateMesh()->GetPolygon(10)->GetUV(2, 0)->u * 2);
        int extra = head->GetPolygonCount() - generator->GetHeadMesh()->GetPolygonCount();
        if (withBase) {
            EXPECT_GT(extra, 0);
            EXPECT_EQ(head->GetPolygon(head->GetPolygonCount() - 1)->GetMaterial(0),
                      scene->FindMaterial("Sol_Logo_Material"));
        } else {
            EXPECT_EQ(extra, 0);
        }
    }
}

SMSound *SpeechSound(float seconds, float silent)
{
    const int rate = 8000;
    int frames = int(seconds * rate);
    SMSound *sound = new SMSound(1, 16, rate, frames * 2);
    for (int i = 0; i < frames; i++)
        sound->SetSample(i, i < silent * rate ? 0 : int(std::sin(i * 0.3) * 20000));
    sound->SetName("/home/user/speech/hello.wav");
    return sound;
}

void ExpectHeadScene(SMScene &scene, SMBodyGenerator &generator, int level, bool glasses)
{
    SCOPED_TRACE(testing::Message() << "level " << level << (glasses ? " with glasses" : ""));
    SMPolygonMesh *head = scene.FindMesh("Geo_Head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(scene.FindMesh("Sol_Geo_Head"), nullptr);
    EXPECT_EQ(scene.GetMeshCount(), 1);
    // Eight named targets in one morph channel over the head.
    SMMorphChannel *morphs = scene.FindMorphChannel(head);
    ASSERT_NE(morphs, nullptr);
    EXPECT_EQ(morphs->GetFrameCount(), SMBODY_MORPH_TARGET_COUNT);
    EXPECT_GT(morphs->FindFrame("Phoneme_Ox")->GetVertexCount(), 0);
    for (const char *name : SMBODY_MORPH_TARGETS) {
        SMMorphFrame *frame = morphs->FindFrame(name);
        ASSERT_NE(frame, nullptr) << name;
        for (int i = 0; i < frame->GetVertexCount(); i++)
            ASSERT_LT(frame->GetVertex(i)->Index, head->GetVertexCount()) << name;
    }
    SMEntity *found = scene.FindEntity("Geo_Skeleton");
    ASSERT_NE(found, nullptr);
    ASSERT_TRUE(found->IsKindOf(SMCLASSID_SKELETON));
    SMSkeleton *skeleton = static_cast<SMSkeleton *>(found);
    EXPECT_EQ(skeleton->GetMesh(), head);
    ASSERT_EQ(skeleton->GetBoneCount(), 1);
    SMBone *bone = skeleton->GetRoot();
    ASSERT_NE(bone, nullptr);
    EXPECT_STREQ(bone->GetName().c_str(), "Head");
    EXPECT_NE(scene.FindMaterial("Sol_ETT_Material"), nullptr);
    EXPECT_EQ(scene.FindMaterial("Material_Glasses_Frame") != nullptr, glasses);
    EXPECT_EQ(scene.FindMaterial("Material_Glasses_Lens") != nullptr, glasses);
    EXPECT_EQ(scene.FindMaterial("Sol_Logo_Material") != nullptr, level == 0);
    if (level == 0) {
        SMBox3 box = head->GetBoundingBox();
        EXPECT_NEAR(box.GetCentre().x, 0, 1e-5f);
        EXPECT_NEAR(box.GetCentre().y, 0, 1e-5f);
        EXPECT_NEAR(box.GetCentre().z, 0, 1e-5f);
        // The head's own 461 vertices, then every appended one.
        int n = generator.GetHeadMesh()->GetVertexCount();
        int appended = head->GetVertexCount() - n;
        EXPECT_GE(appended, generator.GetEttMesh()->GetVertexCount());
        ASSERT_EQ(bone->GetIndexCount(), 461 + appended);
        EXPECT_EQ(bone->GetIndex(460), 460);
        EXPECT_EQ(bone->GetIndex(461), n);
        EXPECT_EQ(bone->GetIndex(bone->GetIndexCount() - 1), head->GetVertexCount() - 1);
        if (glasses) {
            EXPECT_EQ(appended, generator.GetEttMesh()->GetVertexCount() +
                                    generator.GetGlassesMesh()->GetVertexCount());
        }
    } else {
        SMBox3 box = head->GetBoundingBox();
        float floor = box.FMin.y + 0.1f * box.GetHeight();
        int above = 0;
        for (int i = 0; i < head->GetVertexCount(); i++)
            above += head->GetVertex(i).y > floor;
        EXPECT_EQ(bone->GetIndexCount(), above);
        EXPECT_LT(above, head->GetVertexCount());
    }
}

TEST_F(BodyScenes, HeadScenesAtEachLevel)
{
    auto generator = MakeExample();
    int previous = 0;
    for (int level = 0; level <= 2; level++) {
        std::unique_ptr<SMScene> scene(generator->CreateHeadScene(128, level, true, true, nullptr));
        ExpectHeadScene(*scene, *generator, level, false);
        int polygons = scene->FindMesh("Geo_Head")->GetPolygonCount();
        EXPECT_GT(polygons, previous);
        previous = polygons;
        // The document is left as it was.
        EXPECT_EQ(generator->GetMeshLevel(), 0);
        EXPECT_NE(generator->GetScene()->FindMesh("Geo_Head"), scene->FindMesh("Geo_Head"));
    }
}

TEST_F(BodyScenes, ExportSceneWithGlassesSoundAndBackground)
{
    auto generator = MakeExample();
    generator->SetGlassesVisible(true);
    generator->SetGlassesStyle(3);
    // A visible background with a textured material in the document.
    SMScene *document = generator->GetScene();
    SMTexture *backgroundTexture = new SMTexture(document);
    backgroundTexture->SetBitmap(new SMBitmap(16, 16, 32));
    SMMaterial *backgroundMaterial = new SMMaterial(document, backgroundTexture);
    SMBackground *background = new SMBackground(document);
    background->SetMaterial(backgroundMaterial);

    std::unique_ptr<SMSound> sound(SpeechSound(2.5f, 1.0f));
    std::unique_ptr<SMScene> scene(generator->CreateExportScene(256, sound.get(), true, 0));
    ExpectHeadScene(*scene, *generator, 0, true);
    SMMaterial *copied = scene->FindMaterial("Background_Material");
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->GetTexture(), nullptr);
    EXPECT_EQ(copied->GetTexture(), scene->FindTexture("Background_Texture"));
    EXPECT_EQ(scene->GetBackgroundCount(), 0);

    // The audio clip holds a copy of the sound; the script follows its loudness.
    ASSERT_EQ(scene->GetExtensionCount(), 2);
    SMAudioClip *clip = nullptr;
    SMSpeechScript *script = nullptr;
    for (int i = 0; i < scene->GetExtensionCount(); i++) {
        SMExtension *extension = scene->GetExtension(i);
        if (extension->IsKindOf(SMCLASSID_AUDIOCLIP))
            clip = static_cast<SMAudioClip *>(extension);
        if (extension->IsKindOf(SMCLASSID_SPEECHSCRIPT))
            script = static_cast<SMSpeechScript *>(extension);
    }
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(script, nullptr);
    EXPECT_STREQ(clip->GetName().c_str(), "hello.wav");
    ASSERT_NE(clip->GetSound(), sound.get());
    ASSERT_EQ(clip->GetSound()->GetDataSize(), sound->GetDataSize());
    EXPECT_EQ(std::memcmp(clip->GetSound()->GetData(), sound->GetData(), sound->GetDataSize()), 0);
    EXPECT_STREQ(script->GetName().c_str(), "Script_Speech");
    EXPECT_EQ(script->GetAudioClip(), clip);
    EXPECT_EQ(script->GetFrameRate(), 30);
    SMSpeechTrack *ox = nullptr;
    for (int i = 0; i < script->GetTrackCount(); i++)
        if (script->GetTrack(i)->GetChannel() == SMSPEECH_PHONEME_OX)
            ox = script->GetTrack(i);
    ASSERT_NE(ox, nullptr);
    EXPECT_EQ(ox->GetCount(), 75);
    for (int f = 0; f < 30; f++)
        EXPECT_EQ(ox->GetValue(f), 0.0f) << f;
    float loud = 0;
    for (int f = 35; f < 75; f++)
        loud += ox->GetValue(f) / 40;
    EXPECT_GT(loud, 0.3f);

    // A hidden background adds nothing; no sound, no clip and no script.
    background->SetVisible(0);
    EXPECT_FALSE(generator->AddBackground(scene.get()));
    std::unique_ptr<SMScene> quiet(generator->CreateExportScene(64, nullptr, true, 1));
    EXPECT_EQ(quiet->GetExtensionCount(), 0);
    EXPECT_EQ(quiet->FindMaterial("Background_Material"), nullptr);
}

std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BodyScenes, ExportSceneSavedAsModelFileReadsBackEqual)
{
    auto generator = MakeExample();
    std::unique_ptr<SMSound> sound(SpeechSound(1.5f, 0.5f));
    std::unique_ptr<SMScene> scene(generator->CreateExportScene(256, sound.get(), false, 0));
    std::string path = Folder.File("head.sol");
    ASSERT_EQ(SMScene::SaveToFile(scene.get(), path.c_str()), SM_OK);
    SMScene loaded;
    ASSERT_EQ(SMScene::LoadFromFile(&loaded, path.c_str()), SM_OK);
    // Textures come back through JPEG at the export quality: compared
    // loosely here, and on average below.
    smsoltest::ExpectSameScene(*scene, loaded, 255);
    SMBitmap *saved = scene->FindTexture("Sol_UV_Head")->GetBitmap();
    SMBitmap *read = loaded.FindTexture("Sol_UV_Head")->GetBitmap();
    ASSERT_EQ(read->GetWidth(), 256);
    double difference = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            difference += ChannelDistance(saved->GetPixel(x, y), read->GetPixel(x, y));
    EXPECT_LT(difference / (256 * 256), 12.0);

    // The first JPEG block of the file, written without compression, is
    // the composite texture.
    std::string plain = Folder.File("plain.sol");
    {
        SMFile file;
        ASSERT_TRUE(file.OpenWrite(plain.c_str(), "wb"));
        SMSOLHandler handler;
        ASSERT_EQ(handler.SaveToStreamCompressed(&file, scene.get(), 0), SM_OK);
        ASSERT_TRUE(file.Close());
    }
    std::vector<uint8_t> bytes = FileBytes(plain);
    const uint8_t start[3] = {0xFF, 0xD8, 0xFF};
    auto begin = std::search(bytes.begin(), bytes.end(), start, start + 3);
    ASSERT_NE(begin, bytes.end());
    const uint8_t end[2] = {0xFF, 0xD9};
    auto stop = std::search(begin, bytes.end(), end, end + 2);
    ASSERT_NE(stop, bytes.end());
    std::string jpeg = Folder.File("composite.jpg");
    std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char *>(&*begin), stop + 2 - begin);
    std::string output;
    ASSERT_EQ(SMRunCommand("/usr/bin/identify " + SMShellQuote(jpeg), &output), 0) << output;
    EXPECT_NE(output.find("JPEG 256x256"), std::string::npos) << output;
}

// Loads an export plug-in of the build and answers the handler it
// registered for ".zo" (null when none). Another test in this process may
// have loaded another plug-in that claims the extension first, so the
// tests save through the handler just registered, not by the extension.
SMFileHandler *LoadZoPlugIn(const char *module)
{
    if (SMLoadExportPlugIns((std::string(SM_TEST_OUTPUT_DIR) + "/" + module).c_str()) != 1)
        return nullptr;
    SMFormatHandler &handlers = SMScene::GetFileHandlers();
    SMFileHandler *handler = handlers.GetHandler(handlers.GetHandlerCount() - 1);
    return handler && std::string(handler->GetExtension(0)) == ".zo" ? handler : nullptr;
}

// The export handler hands the scene to a plug-in as a model file; the
// stand-in exporter reads it with the plug-in's reader and lists what it saw.
TEST_F(BodyScenes, ExportSceneReachesAPlugInThroughTheExportHandler)
{
    auto generator = MakeExample();
    std::unique_ptr<SMSound> sound(SpeechSound(1.0f, 0.0f));
    std::unique_ptr<SMScene> scene(generator->CreateExportScene(128, sound.get(), false, 0));
    SMFileHandler *handler = LoadZoPlugIn("smtestplugin_export.so");
    ASSERT_NE(handler, nullptr);
    std::string path = Folder.File("head.zo");
    EXPECT_EQ(handler->SaveToFile(path.c_str(), scene.get()), SM_OK);
    std::ifstream in(path);
    std::string report((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(report.find("read " + std::to_string(SM_OK) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("chunks " + std::to_string(scene->GetChunkCount()) + "\n"), std::string::npos)
        << report;
    for (const char *name : {"Geo_Head", "Geo_Skeleton", "Sol_UV_Head", "hello.wav", "Script_Speech"})
        EXPECT_NE(report.find(std::string(" ") + name + "\n"), std::string::npos) << name;
}

// Saves the scene through the Zentra plug-in's handler, registered now.
void SaveThroughZentra(SMScene &scene, const std::string &path)
{
    SMFileHandler *handler = LoadZoPlugIn("smzentra.so");
    ASSERT_NE(handler, nullptr);
    // With a display the plug-in opens its dialog and waits for the user:
    // this takes the road without one.
    SMSavedEnvironment environment;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
    EXPECT_EQ(handler->SaveToFile(path.c_str(), &scene), SM_OK);
}

TEST_F(BodyScenes, ExportSceneReachesTheZentraPlugIn)
{
    auto generator = MakeExample();
    std::unique_ptr<SMSound> sound(SpeechSound(1.0f, 0.0f));
    std::unique_ptr<SMScene> scene(generator->CreateExportScene(128, sound.get(), false, 0));
    std::string path = Folder.File("head.zo");
    SaveThroughZentra(*scene, path);
    std::ifstream in(path, std::ios::binary);
    std::string world((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(world.size(), 8u);
    EXPECT_EQ(world.substr(0, 8), "ZNTF0940");
    SMPolygonMesh *head = scene->FindMesh("Geo_Head");
    ASSERT_NE(head, nullptr);
    // Without the head's mesh the world is a camera and a few headers.
    EXPECT_GT(world.size(), size_t(head->GetVertexCount()) * 3) << world.size();
}

// A world file's records as written (packed), from the one after the
// header record on: the header names the file's own path. Unscrambled with
// the seed the file carries; FNV-1a over the bytes.
uint64_t WorldRecordsHash(const std::vector<unsigned char> &file)
{
    if (file.size() < 20)
        return 0;
    std::vector<uint8_t> logical(file.begin(), file.begin() + 8);
    uint32_t state =
        uint32_t(file[8]) | uint32_t(file[9]) << 8 | uint32_t(file[10]) << 16 | uint32_t(file[11]) << 24;
    for (size_t i = 20; i < file.size(); ++i) {
        state = uint32_t((uint64_t(state) * 1664525u + 1013904223u) % 4294967296u % 4294967291u);
        logical.push_back(uint8_t(file[i] ^ (state & 0xFF)));
    }
    if (logical.size() < 16)
        return 0;
    const size_t header = 8 + 8 +
                          (size_t(logical[12]) | size_t(logical[13]) << 8 | size_t(logical[14]) << 16 |
                           size_t(logical[15]) << 24);
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = std::min(header, logical.size()); i < logical.size(); ++i)
        hash = (hash ^ logical[i]) * 1099511628211ull;
    return hash;
}

// The export at subdivision levels 0 to 2, pinned: the same document gives
// the same world file in any process, whatever ran before it. The speech
// script's idle motion follows the speech clock and the program-wide random
// sequence, the texture's JPEG quality the user's options: all three are set
// here; everything else must not depend on addresses, threads or time. The
// head's triangles carry smooth edges (smooth-edge words 7), so that a
// Gouraud material shades it smoothly.
TEST_F(BodyScenes, ExportedWorldsArePinnedAtEachLevel)
{
    const uint64_t expected[3] = {0x3df023b71a8af3d2ull, 0xd4ce87ffac79b7d3ull, 0x4017debbfa6ffaf7ull};
    SMSetPinnedExportOptions();
    SMSpeechGenerator::SetClock([] { return 0.0; });
    auto generator = MakeExample();
    std::unique_ptr<SMSound> sound(SpeechSound(2.0f, 0.5f));
    for (int level = 0; level <= 2; level++) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        SMSpeechGenerator::ResetState();
        std::unique_ptr<SMScene> scene(generator->CreateExportScene(256, sound.get(), false, level));
        ASSERT_NE(scene, nullptr);
        const std::string path = Folder.File("level" + std::to_string(level) + ".zo");
        SaveThroughZentra(*scene, path);
        const uint64_t hash = WorldRecordsHash(SMReadWholeFile(path));
        EXPECT_EQ(hash, expected[level]) << std::hex << "0x" << hash;
    }
}

TEST_F(BodyScenes, GlassesFitMapsTheTemplateReferenceOntoTheHeadAndStylesOutsideGiveTheSource)
{
    auto generator = MakeExample();
    SMMatrix3 fit;
    generator->GetGlassesTransform(fit);
    SMVector3 t149 = generator->GetTemplateMesh()->GetVertex(149);
    SMVector3 h149 = generator->GetHeadMesh()->GetVertex(149);
    SMVector3 mapped = fit.TransformPoint(t149);
    EXPECT_NEAR(mapped.x, h149.x, 1e-2f);
    EXPECT_NEAR(mapped.y, h149.y, 1e-2f);
    EXPECT_NEAR(mapped.z, h149.z, 1e-2f);
    // Styles outside the channel's frames give the unmorphed source, fitted.
    SMPolygonMesh *source = SMGetGeometry().FDefaultScene->FindMesh("Geo_Glasses");
    ASSERT_NE(source, nullptr);
    for (int style : {-1, 12, 1000}) {
        generator->SetGlassesStyle(style);
        EXPECT_FALSE(generator->IsGlassesValid());
        SMPolygonMesh *glasses = generator->GetGlassesMesh();
        EXPECT_TRUE(generator->IsGlassesValid());
        ASSERT_EQ(glasses->GetVertexCount(), source->GetVertexCount());
        for (int i = 0; i < glasses->GetVertexCount(); i += 7) {
            SMVector3 expected = fit.TransformPoint(source->GetVertex(i));
            EXPECT_NEAR(glasses->GetVertex(i).x, expected.x, 1e-2f) << style << " " << i;
            EXPECT_NEAR(glasses->GetOriginalVertex(i).z, expected.z, 1e-2f) << style << " " << i;
        }
    }
    // A style of its own differs; going back gives the same shape again,
    // however often the glasses are refitted.
    generator->SetGlassesStyle(4);
    SMVector3 styled = generator->GetGlassesMesh()->GetVertex(0);
    generator->SetGlassesStyle(-1);
    generator->GetGlassesMesh();
    generator->SetGlassesStyle(4);
    generator->InvalidateGlasses();
    SMVector3 again = generator->GetGlassesMesh()->GetVertex(0);
    EXPECT_NEAR(again.x, styled.x, 1e-3f);
    EXPECT_NEAR(again.y, styled.y, 1e-3f);
    EXPECT_NEAR(again.z, styled.z, 1e-3f);
}

// Flat-shaded orthographic drawing for review: painter's order by depth.
void DrawMesh(SMBitmap &canvas, SMPolygonMesh *mesh, bool side, const SMVector3 &centre, float scale,
              uint32_t colour, int firstPolygon = 0)
{
    SMRasteriser rasteriser(&canvas);
    SMBitmap ink(1, 1, 32);
    std::vector<std::pair<float, int>> order;
    for (int p = firstPolygon; p < mesh->GetPolygonCount(); p++) {
        SMBox3 box = mesh->GetPolygon(p)->GetBoundingBox();
        order.push_back({side ? box.GetCentre().x : box.GetCentre().z, p});
    }
    std::sort(order.begin(), order.end());
    for (auto [depth, p] : order) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        SMVector3 normal = polygon->GetPlaneNormal();
        float light = 0.35f + 0.65f * std::fabs(side ? normal.x : normal.z);
        uint32_t shaded = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            shaded |= uint32_t(((colour >> shift) & 0xFF) * light) << shift;
        ink.SetPixel(0, 0, shaded);
        SMRasterVertex corners[4];
        for (int k = 0; k < polygon->GetCornerCount(); k++) {
            SMVector3 v = *polygon->GetVertex(k) - centre;
            corners[k] = SMRasterVertex{canvas.GetWidth() / 2 + (side ? -v.z : v.x) * scale,
                                        canvas.GetHeight() / 2 - v.y * scale, 0, 0, 0};
        }
        rasteriser.DrawPolygon(polygon->GetCornerCount(), corners, &ink);
    }
}

TEST_F(BodyScenes, EveryGlassesStyleSitsOnTheNoseAndEars)
{
    auto generator = MakeExample();
    generator->SetGlassesVisible(true);
    SMPolygonMesh *head = generator->GetHeadMesh();
    SMBox3 headBox = head->GetBoundingBox();
    // 149 and 138 sit at the ears, 166 on the nose.
    const SMVector3 ears[2] = {head->GetVertex(149), head->GetVertex(138)};
    const SMVector3 nose = head->GetVertex(166);
    const int tile = 240;
    SMBitmap sheet(tile * 6, tile * 4, 32);
    sheet.Fill(0xFF303840u);
    for (int style = 0; style < 12; style++) {
        SCOPED_TRACE(testing::Message() << "style " << style);
        generator->SetGlassesStyle(style);
        EXPECT_FALSE(generator->IsGlassesValid());
        SMPolygonMesh *glasses = generator->GetGlassesMesh();
        SMBox3 box = glasses->GetBoundingBox();
        // Centred between the ears, as wide as the head, reaching from the
        // nose back to the ears.
        EXPECT_NEAR(box.GetCentre().x, (ears[0].x + ears[1].x) / 2, 0.05f * headBox.GetWidth());
        EXPECT_GT(box.GetWidth(), 0.6f * headBox.GetWidth());
        EXPECT_LT(box.GetWidth(), 1.3f * headBox.GetWidth());
        // The arms end above the ears, a little behind the reference points.
        const float reach[3] = {0.15f, 0.25f, 0.25f};
        const SMVector3 points[3] = {nose, ears[0], ears[1]};
        for (int k = 0; k < 3; k++) {
            const SMVector3 &point = points[k];
            float nearest = 1e9f;
            for (int i = 0; i < glasses->GetVertexCount(); i++) {
                SMVector3 d = glasses->GetVertex(i) - point;
                nearest = std::min(nearest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
            }
            EXPECT_LT(nearest, reach[k] * headBox.GetWidth()) << point.x << " " << point.y << " " << point.z;
        }
        for (int view = 0; view < 2; view++) {
            SMBitmap canvas(tile, tile, 32);
            canvas.Fill(0xFF303840u);
            float scale = tile / (headBox.GetHeight() * 1.2f);
            DrawMesh(canvas, head, view == 1, headBox.GetCentre(), scale, 0xD8A890);
            DrawMesh(canvas, glasses, view == 1, headBox.GetCentre(), scale, 0x202020);
            int column = (style % 3) * 2 + view, row = style / 3;
            sheet.DrawTransparent(column * tile, row * tile, canvas, 0x12345678u);
        }
    }
    SaveJPEG(sheet, Output("glasses-fitted.jpg"));
    EXPECT_TRUE(std::filesystem::exists(Output("glasses-fitted.jpg")));
}

} // namespace
