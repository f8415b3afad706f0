// What the renderer keeps from frame to frame names nodes it does not own:
// the displays keep the background they were handed, a mesh's render
// batches their materials. When such a node is deleted the next frame
// follows nothing freed: the displays clear to no background, a batch
// without its material draws nothing.

#include "d3ddevice.h"
#include "d3ddisplay.h"
#include "d3dtestsupport.h"
#include "frameblitter.h"
#include "renderscene.h"
#include "texturenodes.h"

#include "smprocessstate.h"
#include "smtestrenderwindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A background over a 4 x 4 image of one colour.
CBackgroundNode *ImageBackground(uint32_t texel, uint32_t mode)
{
    std::vector<uint8_t> pixels(4 * 4 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // Bytes go in lowest first: 0x00336699 is stored as 0x99, 0x66, 0x33, followed by an
        // opaque 0xFF.
        pixels[i] = static_cast<uint8_t>(texel);
        pixels[i + 1] = static_cast<uint8_t>(texel >> 8);
        pixels[i + 2] = static_cast<uint8_t>(texel >> 16);
        pixels[i + 3] = 0xFF;
    }
    return new CBackgroundNode(new CTextureNode(4, 4, std::move(pixels)), mode);
}

TEST(RenderRefs, TheFrameBlitterClearsToNothingOnceItsBackgroundIsDeleted)
{
    constexpr int32_t w = 8, h = 4;
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        // The frame starts with a colour that is neither the image's nor zero, so both results
        // below have to be written by the blitter.
        std::vector<uint32_t> frame(w * h, 0x00ABCDEFu), dest(w * h, 0);
        FrameBlitterFrame f;
        // Frame and target are one buffer of one size, so no reduction stands between the clear
        // and the pixels checked. Pitches are in bytes: 8 pixels of 4 bytes make 32.
        f.frame = f.target = frame.data();
        f.width = f.targetWidth = w;
        f.height = f.targetHeight = h;
        f.pitch = f.targetPitch = w * 4;
        f.blockShift = f.targetBlockShift = 2;
        CFrameBlitter blitter;
        blitter.SetFrame(f);
        blitter.SetTarget(32, 0xFF0000, 0xFF00, 0xFF, 0, reinterpret_cast<uint8_t *>(dest.data()), w * 4, 0,
                          0);
        CBackgroundNode *background = ImageBackground(0x00336699u, mode);
        blitter.SetBackground(background);
        blitter.Present(0, 0, w, h, 0);
        ASSERT_TRUE(blitter.ClearTarget(0));
        EXPECT_EQ(frame[0] & 0xFFFFFFu, 0x336699u);

        // The blitter gets no SetBackground(nullptr); the deletion alone has to make it forget the
        // node.
        delete background;
        blitter.Present(0, 0, w, h, 0);
        ASSERT_TRUE(blitter.ClearTarget(0));
        // The first clear left the image's colour here, so these zeros show that the later calls
        // rewrote the whole frame instead of leaving it alone.
        EXPECT_EQ(frame, std::vector<uint32_t>(w * h, 0));
    }
}

// The factory lambda captures nothing, so it reaches the running test's recorder through this
// pointer, which must be set before the factory is called.
SMDDRecorder *GRefsRecorder = nullptr;

TEST(RenderRefs, TheDirect3DDisplayPaintsNoBackgroundOnceItsBackgroundIsDeleted)
{
    SMDDRecorder recorder;
    GRefsRecorder = &recorder;
    SMScopedDirectDrawFactory layer([] { return SMDirectDrawCreate(GRefsRecorder, true); });
    {
        // The inner block makes the window and display go first, while the factory and the
        // recorder declared outside it still exist.
        SMTestRenderWindow window{100, 60};
        CD3DDisplay display;
        auto *device = new CD3DDevice;
        ASSERT_TRUE(device->Init());
        ASSERT_TRUE(display.AttachDevice(device));
        ASSERT_TRUE(display.SetWindow(&window));
        ASSERT_TRUE(display.Resize(100, 60));
        CBackgroundNode *background = ImageBackground(0x00336699u, 1);
        display.SetBackground(background);
        ASSERT_TRUE(display.ClearFrame());
        EXPECT_TRUE(display.PaintBackground());
        ASSERT_TRUE(display.BeginFrame());
        ASSERT_TRUE(display.RenderQueued());
        ASSERT_TRUE(display.Present());

        delete background;
        // False here means that no background was painted. It is not a broken frame: the full
        // sequence after it must still succeed.
        EXPECT_FALSE(display.PaintBackground());
        ASSERT_TRUE(display.ClearFrame());
        ASSERT_TRUE(display.BeginFrame());
        ASSERT_TRUE(display.RenderQueued());
        EXPECT_TRUE(display.Present());
    }
}

TEST(RenderRefs, AMeshBatchLetsItsDeletedMaterialGo)
{
    CRenderScene scene;
    CMaterialNode *kept = scene.AddMaterial(4);
    CMaterialNode *gone = scene.AddMaterial(3);
    kept->Update();
    gone->Update();
    // The last argument gives each triangle its own material and overrides the null one, so the
    // mesh splits into the two batches asserted below.
    scene.SetMesh({FacingTriangle(0, 0, -5), FacingTriangle(0.1f, 0, -5)}, nullptr, false, {kept, gone});
    CMeshRendererX87 renderer;
    renderer.SetOwner(scene.mesh);
    renderer.BuildBatches();
    ASSERT_NE(renderer.GetBatches(), nullptr);
    ASSERT_NE(renderer.GetBatches()->next, nullptr);

    gone->Detach();
    delete gone;
    // The batches are not rebuilt after the deletion, so the pointer has to be cleared inside the
    // existing batch. A stale one would still count and make this 2.
    int withMaterial = 0;
    for (CMeshBatch *b = renderer.GetBatches(); b; b = b->next)
        withMaterial += b->material ? 1 : 0;
    EXPECT_EQ(withMaterial, 1);
    // Taking the flags again reads only the material that is left.
    renderer.UpdateFlatFlags();
}

} // namespace
