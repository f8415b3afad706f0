/*
 * Checks the textures that copy an image into a DirectDraw surface with power-of-two sides, and
 * the cache that creates them. An image is given numbered pixels, UpdateFromSource or Rebuild
 * uploads them, and the surface is locked and read back. The image holds a reference to its
 * texture and drops one that has no upload when GetSurface is called, so a test that goes on using
 * such a texture needs its own reference.
 */
#include "d3dtexture.h"

#include "d3dtestsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Pixel (x, y) holds y * w + x + 1 with full alpha. No pixel is zero, so image and padding can be
// told apart and a shifted row is noticed.
std::unique_ptr<CTextureNode> Image(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint32_t p = 0xFF000000u | static_cast<uint32_t>(i / 4 + 1);
        std::memcpy(&pixels[i], &p, 4);
    }
    return std::make_unique<CTextureNode>(w, h, std::move(pixels));
}

const SMDDPixelFormat ARGB = {32,         SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF,
                              0xFF000000u};

std::vector<uint32_t> Pixels(SMDDSurface *surface)
{
    SMDDSurfaceDesc desc;
    EXPECT_EQ(surface->Lock(nullptr, &desc, SMDDLOCK_WAIT), SMDD_OK);
    std::vector<uint32_t> out(static_cast<size_t>(desc.Width) * desc.Height);
    // Rows are found through the pitch, which may be larger than the width in bytes, and are
    // packed without gaps.
    for (uint32_t y = 0; y < desc.Height; ++y)
        std::memcpy(&out[y * desc.Width], static_cast<uint8_t *>(desc.Surface) + y * desc.Pitch,
                    desc.Width * 4);
    surface->Unlock(nullptr);
    return out;
}

// Writes a stale pattern into the whole surface, as memory that held
// another picture would.
void Stain(SMDDSurface *surface)
{
    SMDDSurfaceDesc desc;
    ASSERT_EQ(surface->Lock(nullptr, &desc, SMDDLOCK_WAIT), SMDD_OK);
    for (uint32_t y = 0; y < desc.Height; ++y)
        for (uint32_t x = 0; x < desc.Width; ++x)
            static_cast<uint32_t *>(desc.Surface)[y * desc.Width + x] = 0xDEADBEEFu;
    surface->Unlock(nullptr);
}

// Each side is rounded up on its own: 3 x 129 becomes 4 x 256, while sides that are powers of two
// already, 1 included, stay.
TEST(D3DTexture, SurfacesArePowersOfTwo)
{
    struct Case
    {
        uint32_t w, h;
        int32_t sw, sh;
        bool exact;
    };
    const Case cases[] = {{100, 60, 128, 64, false},
                          {64, 64, 64, 64, true},
                          {1, 1, 1, 1, true},
                          {3, 129, 4, 256, false},
                          {2048, 2, 2048, 2, true}};
    CRecordedD3D d3d;
    for (const Case &c : cases) {
        auto image = Image(c.w, c.h);
        auto *texture = new CD3DTexture(image.get(), d3d.directDraw, &ARGB, 0);
        // Without it the GetSurface call below would release the last reference, and the final
        // Release would use a destroyed object.
        texture->AddRef(); // the test's own, beside the image's
        EXPECT_EQ(texture->GetSurfaceWidth(), c.sw);
        EXPECT_EQ(texture->GetSurfaceHeight(), c.sh);
        EXPECT_EQ(texture->IsPowerOfTwo(), c.exact);
        const SMDDSurfaceDesc &d = texture->GetSurfaceDesc();
        EXPECT_EQ(d.Flags, 0x21007u);
        EXPECT_EQ(d.Caps, 0x401008u);
        EXPECT_EQ(d.Caps2, 8u);
        EXPECT_EQ(d.MipMapCount, 1u);
        EXPECT_EQ(d.PixelFormat.AlphaMask, 0xFF000000u);
        // Not uploaded yet: the image lets it go when asked.
        EXPECT_EQ(image->GetSurface(), nullptr);
        texture->Release();
    }
}

// An image of 100 x 60 in a surface of 128 x 64 leaves 28 columns and 4 rows uncovered. Both ways
// of uploading have to clear them.
TEST(D3DTexture, PaddingIsBlackOnBothUploadPaths)
{
    for (uint8_t direct : {0, 1}) {
        CRecordedD3D d3d;
        auto image = Image(100, 60);
        auto *texture = new CD3DTexture(image.get(), d3d.directDraw, &ARGB, direct);
        ASSERT_TRUE(texture->UpdateFromSource());
        EXPECT_TRUE(texture->IsValid());
        // Stale memory under the padding, then the image changes: the
        // second upload keeps the surface and must cover the stain.
        SMDDSurface *surface = texture->GetTextureSurface();
        Stain(surface);
        image->Touch();
        // Only the calls of the second upload are to be counted.
        d3d.recorder.Clear();
        ASSERT_TRUE(texture->UpdateFromSource());
        EXPECT_EQ(d3d.recorder.Count("DirectDraw.CreateSurface"), 0) << "the surface is kept";
        EXPECT_EQ(d3d.recorder.Count(direct ? "Surface.Lock 821" : "Surface.GetDC"), 1);
        const std::vector<uint32_t> px = Pixels(surface);
        ASSERT_EQ(px.size(), 128u * 64u);
        int32_t wrong = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 128; ++x) {
                // Pixel (99, 59) has to be 6000 with full alpha, and (100, 59) zero in all
                // channels, alpha included.
                const uint32_t want = x < 100 && y < 60 ? 0xFF000000u | (y * 100 + x + 1) : 0u;
                // Counting gives one message for the 8192 pixels and not one for each wrong pixel.
                wrong += px[y * 128 + x] != want;
            }
        EXPECT_EQ(wrong, 0) << (direct ? "direct copy" : "device context");
    }
}

TEST(D3DTexture, ExactSizesAreNotFilled)
{
    CRecordedD3D d3d;
    auto image = Image(64, 64);
    auto *texture = new CD3DTexture(image.get(), d3d.directDraw, &ARGB, 0);
    ASSERT_TRUE(texture->Rebuild());
    // The last pixel has the number 64 x 64 = 4096, so the image reaches the far corner.
    EXPECT_EQ(Pixels(texture->GetTextureSurface())[64 * 64 - 1], 0xFF000000u | 4096u);
}

// Fails the upload at three successive steps. Whatever an earlier step made has to be gone again,
// such as the surface when QueryTexture fails.
TEST(D3DTexture, FailuresLeaveNoSurfaceAndTheImageDropsTheHandle)
{
    for (const char *failing : {"DirectDraw.CreateSurface", "Surface.QueryTexture", "Surface.GetDC"}) {
        CRecordedD3D d3d;
        auto image = Image(10, 10);
        auto *texture = new CD3DTexture(image.get(), d3d.directDraw, &ARGB, 0);
        d3d.recorder.FailCall = failing;
        EXPECT_FALSE(texture->UpdateFromSource()) << failing;
        EXPECT_EQ(texture->GetTexture(), nullptr);
        EXPECT_EQ(texture->GetTextureSurface(), nullptr);
        // Comes last, because the texture may not be used after the image has dropped it.
        EXPECT_EQ(image->GetSurface(), nullptr) << "an image drops a handle that never uploaded";
        d3d.recorder.FailCall.clear();
    }
}

// ReleaseTextures takes the surfaces but leaves the texture objects, so the pointer from
// CreateTexture stays usable and can upload again.
TEST(D3DTexture, TheCacheDropsSurfacesAndMakesThemAgain)
{
    CRecordedD3D d3d;
    CD3DTextureCache cache;
    EXPECT_EQ(cache.CreateTexture(Image(4, 4).get()), nullptr) << "no DirectDraw yet";
    cache.SetDirectDraw(d3d.directDraw);
    cache.FTextureFormat = ARGB;
    auto image = Image(8, 8);
    CD3DTexture *texture = cache.CreateTexture(image.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->UpdateFromSource());
    ASSERT_NE(texture->GetTexture(), nullptr);
    cache.ReleaseTextures();
    EXPECT_EQ(texture->GetTexture(), nullptr);
    EXPECT_FALSE(texture->IsValid());
    // Marks the image as changed before the next upload is asked for.
    image->Touch();
    ASSERT_TRUE(texture->UpdateFromSource());
    EXPECT_NE(texture->GetTexture(), nullptr);
    // The upload reused the same texture object, and the attempt without DirectDraw left no entry.
    EXPECT_EQ(cache.GetTextureCount(), 1u);
}

} // namespace
