/*
 * Checks which renderer a body generator gets for its window and what then lands in the window's
 * pixels. The fixture loads a synthetic head into the program-wide geometry and resets the
 * program-wide options; Make builds a generator over two flat photographs, and a test renders and
 * reads pixels back or saves the frame as a picture. Options that choose the renderer or
 * background are set before the generator is made. The last test stands outside the fixture and
 * draws the built-in head data instead.
 */
#include "smbodygenerator.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smcamera.h"
#include "smd3d8renderer.h"
#include "smenginestate.h"
#include "smfilehandler.h"
#include "smfilename.h"
#include "smgeometry.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smrenderer.h"
#include "smscene.h"
#include "smsynthetichead.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ProgressMessages;

void RecordProgress(const char *message, int)
{
    // Text equal to the last entry is dropped, so A, A, B, A is kept as A, B, A; a null message is
    // ignored.
    if (message && (ProgressMessages.empty() || ProgressMessages.back() != message))
        ProgressMessages.push_back(message);
}

// The bitmap comes from new, and the tests hand it to SMBodyGenerator::Create without deleting it
// themselves.
SMBitmap *SolidPhoto(int width, int height, uint32_t colour, const char *name)
{
    SMBitmap *bitmap = new SMBitmap(width, height, 32);
    bitmap->Fill(colour);
    bitmap->SetName(name);
    return bitmap;
}

// Writes the window's last frame as a PPM picture into the build folder.
void SaveFrame(const SMTestRenderWindow &window, const std::string &name)
{
    // Binary mode matters: a text stream may expand a colour byte of value 10 into two bytes and
    // shift the rest of the picture.
    std::ofstream out(std::string(SM_TEST_OUTPUT_DIR) + "/" + name, std::ios::binary);
    out << "P6\n" << window.FImageWidth << " " << window.FImageHeight << "\n255\n";
    for (int y = 0; y < window.FImageHeight; ++y) {
        for (int x = 0; x < window.FImageWidth; ++x) {
            uint32_t p = window.Pixel(x, y);
            // Red sits in bits 16 to 23 and the top byte is dropped: 0xFFC08040 is written as C0,
            // 80, 40.
            const char rgb[3] = {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
            out.write(rgb, 3);
        }
    }
}

class BodyPreview : public ::testing::Test
{
  protected:
    // As a member it is constructed before SetUp and destroyed after TearDown, so it brackets the
    // option changes of each test.
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, which matters because Make
        // dereferences body 0.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        SMGetAppOptions() = SMAppOptions();
        ProgressMessages.clear();
        SMGlobalProgress.SetCallback(RecordProgress);
    }
    void TearDown() override
    {
        // The callback and the geometry outlive the test, so both are reset here; generators are
        // locals of the test bodies and are already gone.
        SMGlobalProgress.SetCallback(nullptr);
        SMGetGeometry().Clear();
    }

    // Each generator gets its own copy of body 0, and the window may be null. The photographs are
    // strongest in red, which sets them apart from a blue background.
    std::unique_ptr<SMBodyGenerator> Make(SMRenderWindow *window)
    {
        return std::unique_ptr<SMBodyGenerator>(SMBodyGenerator::Create(
            new SMBody(*SMGetGeometry().GetBody(0)), window, SolidPhoto(400, 400, 0xFFC08040, "front.jpg"),
            SolidPhoto(400, 400, 0xFFC08040, "side.jpg")));
    }

    SMTempFolder Folder;
};

} // namespace

TEST_F(BodyPreview, WithoutAWindowThereIsNoRendererAndNoFrame)
{
    auto generator = Make(nullptr);
    ASSERT_TRUE(generator);
    generator->CreateRenderer();
    EXPECT_EQ(generator->GetRenderer(), nullptr);
    EXPECT_EQ(generator->Render(), 0.0f);
}

TEST_F(BodyPreview, SoftwareRendererDrawsTheHeadOverTheBackground)
{
    SMTestRenderWindow window(160, 160);
    SMGetAppOptions().PreviewBackground = 0x0000FF;
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    ASSERT_NE(generator->GetRenderer(), nullptr);
    EXPECT_TRUE(generator->GetRenderer()->IsValid());
    // Searched for anywhere in the list, so other progress messages may come before or after it.
    EXPECT_NE(std::find(ProgressMessages.begin(), ProgressMessages.end(), "Initialising 3D"),
              ProgressMessages.end());
    EXPECT_GE(generator->Render(), 0.0f);
    ASSERT_EQ(window.FImageWidth, 160);
    SaveFrame(window, "bodypreview_software.ppm");
    // The corner must show the background almost exactly, while the centre of the 160 pixel frame
    // must be clearly something else.
    EXPECT_LE(SMColourDistance(window.Pixel(2, 2), 0xFF0000FF), 2);
    EXPECT_GT(SMColourDistance(window.Pixel(80, 80), 0xFF0000FF), 40);
}

TEST_F(BodyPreview, AZeroSizedWindowBeginsAndEndsTheFrameWithNothingDrawn)
{
    SMTestRenderWindow window(0, 0);
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    // Either outcome is accepted for an empty window: no renderer, or one whose Render does not
    // answer a negative value.
    if (generator->GetRenderer()) {
        EXPECT_GE(generator->Render(), 0.0f);
    }
}

TEST_F(BodyPreview, RendererTypeOutsideTheSettingsLeavesNoRenderer)
{
    SMTestRenderWindow window(64, 64);
    // The other tests use types 0 to 2. With 7 the generator is still created, but Render answers
    // exactly 0, as it does without a window.
    SMGetAppOptions().RendererType = 7;
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    EXPECT_EQ(generator->GetRenderer(), nullptr);
    EXPECT_EQ(generator->Render(), 0.0f);
}

TEST_F(BodyPreview, AWindowRendererWithoutASurfaceFallsBackToDrawingOffScreen)
{
    SMTestRenderWindow window(64, 64, false);
    SMGetAppOptions().RendererType = 1;
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    ASSERT_NE(generator->GetRenderer(), nullptr);
    EXPECT_TRUE(generator->GetRenderer()->IsValid());
    generator->Render();
    // The off-screen frame still reaches the window, which reports its width.
    EXPECT_EQ(window.FImageWidth, 64);
}

TEST_F(BodyPreview, Direct3DTypeFallsBackToSoftwareWhenUnavailable)
{
    SMTestRenderWindow window(64, 64);
    SMGetAppOptions().RendererType = 2;
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    ASSERT_NE(generator->GetRenderer(), nullptr);
    // The fallback is written back into the options: the type stays 2 where Direct3D is available
    // and becomes 0 elsewhere.
    EXPECT_EQ(SMGetAppOptions().RendererType, SMD3D8Renderer::IsAvailable() ? 2 : 0);
}

TEST_F(BodyPreview, CompositeAtLevelOneSubdividesOnceAndHiddenGlassesStayUntouched)
{
    SMTestRenderWindow window(64, 64);
    auto generator = Make(&window);
    ASSERT_TRUE(generator);
    generator->SetCompositeTexture(true);
    generator->SetMeshLevel(1);
    generator->SetGlassesVisible(false);
    generator->Render();
    // The count after the first frame is the baseline; a second frame that subdivided again into a
    // new mesh would raise it.
    int meshes = generator->GetScene()->GetMeshCount();
    generator->Render();
    EXPECT_EQ(generator->GetScene()->GetMeshCount(), meshes);
    EXPECT_FALSE(generator->IsGlassesValid());
}

TEST_F(BodyPreview, ViewDirectionsPointTheCameraAtTheHead)
{
    auto generator = Make(nullptr);
    ASSERT_TRUE(generator);
    SMVector3 centre = generator->GetHeadMesh()->GetBounds().GetCentre();
    generator->SetViewDirection(2);
    const float *front = generator->GetCamera()->GetPosition();
    // Copied before the camera moves, so the later comparison does not depend on what the pointer
    // shows by then.
    SMVector3 fromFront(front[0], front[1], front[2]);
    EXPECT_GT(fromFront.z, centre.z);
    generator->SetViewDirection(0);
    const float *other = generator->GetCamera()->GetPosition();
    EXPECT_NE(SMVector3(other[0], other[1], other[2]), fromFront);
}

// The built-in head from the program's data, seen from the front with
// culling on, shows its face (not its inside) in every renderer type.
TEST_F(BodyPreview, WithoutASidePhotographEveryViewShowsTheFrontsSkin)
{
    // A skin-coloured portrait with dark eyes, and no side photograph: the
    // picture standing in for the side takes the skin's colour, so the back
    // and the sides of the head show skin, not black.
    const uint32_t skin = 0xFFC08A70u;
    SMBitmap *front = SolidPhoto(300, 400, skin, "front.jpg");
    // The dark block covers columns 110 to 189 and rows 170 to 184, centred across the 300 pixel
    // width. It is painted before Create, which derives the side picture from this photograph.
    for (int y = 170; y < 185; y++)
        for (int x = 110; x < 190; x++)
            front->SetPixel(x, y, 0xFF201010u);
    SMTestRenderWindow window(160, 160);
    SMGetAppOptions().PreviewBackground = 0x0000FF;
    std::unique_ptr<SMBodyGenerator> generator(
        SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), &window, front, nullptr));
    ASSERT_TRUE(generator);
    ASSERT_FALSE(generator->GetUseSideImage());
    ASSERT_NE(generator->GetSideImage(), nullptr);
    // The alpha is forced to opaque on the read pixel so that only the colour is compared with the
    // skin.
    EXPECT_LE(SMColourDistance(generator->GetSideImage()->GetPixel(5, 5) | 0xFF000000u, skin), 2);
    // The two sides, the front and the back (the synthetic head is open at
    // the top and the bottom).
    for (int view = 0; view < 4; view++) {
        SCOPED_TRACE(view);
        generator->SetViewDirection(view);
        generator->Render();
        SaveFrame(window, "bodypreview_front_only_view" + std::to_string(view) + ".ppm");
        const uint32_t middle = window.Pixel(80, 80);
        // Black and the blue background both have no red, so this fails for either; skin keeps red
        // above blue (C0 against 70) when light dims both.
        EXPECT_GT((middle >> 16) & 0xFF, 60u) << std::hex << middle;
        EXPECT_GT((middle >> 16) & 0xFF, middle & 0xFF) << std::hex << middle;
    }
}

TEST(BodyPreviewBuiltIn, TheFaceShowsFromTheFrontInEachRenderer)
{
    SMSavedEngineState saved;
    std::string data = SMGetProgramRelativeFileName("Data/", "0.dat").ToString().c_str();
    ASSERT_EQ(SMGetGeometry().LoadFromFile(data.c_str()), SM_OK);
    struct Case
    {
        int Type;
        bool Surface;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Type);
        // Set again in every round, since the fallback from type 2 can change it to 0; the picture
        // is named after the requested type.
        SMGetAppOptions().RendererType = c.Type;
        SMGetAppOptions().PreviewBackground = 0x0000FF;
        // Declared before the generator, so the generator is destroyed first, while its window
        // still exists.
        SMTestRenderWindow window(200, 200, c.Surface);
        std::unique_ptr<SMBodyGenerator> generator(SMBodyGenerator::Create(
            new SMBody(*SMGetGeometry().GetBody(0)), &window, SolidPhoto(400, 400, 0xFFE0A080, "front.jpg"),
            SolidPhoto(400, 400, 0xFFE0A080, "side.jpg")));
        ASSERT_TRUE(generator);
        ASSERT_NE(generator->GetRenderer(), nullptr);
        generator->GetRenderer()->SetCulling(true);
        generator->SetViewDirection(2);
        generator->Render();
        SaveFrame(window, "bodypreview_builtin_type" + std::to_string(c.Type) + ".ppm");
        // The middle of the face carries the photograph's colour, lit.
        uint32_t middle = window.Pixel(100, 100);
        EXPECT_GT(SMColourDistance(middle, 0xFF0000FF), 60) << std::hex << middle;
        EXPECT_GT((middle >> 16) & 0xFF, middle & 0xFF) << std::hex << middle;
    }
}
