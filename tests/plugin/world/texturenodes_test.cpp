/*
 * Checks that texture nodes survive being written and read back, refuse damaged data, and keep
 * render surfaces and backgrounds in step with their images. The format tests build a node from
 * 4-byte pixels, take its payload, and read it into an empty node, some also through the
 * progressive reader. For the plain 24-bit and 32-bit kinds the stored bytes are spelled out,
 * which pins the file format. The later tests follow state over time: a surface is rebuilt only
 * when its texture was touched, and a background picks up its child images when the world ticks.
 */
#include "byteorder.h"
#include "containers.h"
#include "greyimage.h"
#include "texturenodes.h"
#include "waveletdecoder.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

std::vector<uint8_t> Pixels(std::initializer_list<uint8_t> bytes)
{
    return std::vector<uint8_t>(bytes);
}

// Peak signal-to-noise ratio in decibels over the three colour bytes of each pixel; alpha is left
// out. Equal images would divide by zero, so they give 99 instead. A result above 30 means a mean
// squared error below about 65, or roughly 8 levels of 255. The second image must be at least as
// long as the first.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int k = 0; k < 3; ++k, ++n) {
            const double d = static_cast<double>(a[i + k]) - b[i + k];
            sum += d * d;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// Counts its rebuilds in itself but its deletions through a pointer, because the object is gone by
// the time the test looks. The counter must outlive the surface.
class CTestSurface : public CRenderSurface
{
  public:
    explicit CTestSurface(CTextureNode *source, int *deleted) : CRenderSurface(source), FDeleted(deleted) {}
    ~CTestSurface() override { ++*FDeleted; }
    bool Rebuild() override
    {
        FValid = 0;
        ++Rebuilds;
        FValid = Succeed ? 1 : 0;
        return Succeed;
    }
    void FreeResources() override { FValid = 0; }
    int Rebuilds = 0;
    bool Succeed = true;

  private:
    int *FDeleted;
};

} // namespace

TEST(ImageNodes, Rgb24StoresRowDifferences)
{
    const std::vector<uint8_t> pixels = Pixels({10, 20, 30, 255, 15, 5, 30, 255});
    CRgbImageNode node("a", 1, 2, pixels.data());
    const std::vector<uint8_t> bytes = PayloadOf(node);
    std::vector<uint8_t> expected;
    PutString(expected, "a");
    PutU32(expected, 1);
    PutU32(expected, 2);
    // The first row is stored as it is and the second as differences from the row above, modulo
    // 256: 15 - 10 = 5, 5 - 20 = -15 = 241, 30 - 30 = 0. Alpha is not stored; the reader fills in
    // 255.
    expected.insert(expected.end(), {10, 20, 30, 5, 241, 0});
    EXPECT_EQ(bytes, expected);

    CRgbImageNode copy;
    ASSERT_TRUE(ReadPayload(copy, bytes));
    ASSERT_NE(copy.GetPixels(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy.GetPixels(), copy.GetPixels() + 8), pixels);
    EXPECT_EQ(copy.GetName(), "a");
}

TEST(ImageNodes, Rgba32StoresPlanes)
{
    const std::vector<uint8_t> pixels = Pixels({1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 9});
    CRgbaImageNode node("", 2, 2, pixels.data());
    const std::vector<uint8_t> bytes = PayloadOf(node);
    std::vector<uint8_t> expected;
    PutString(expected, "");
    PutU32(expected, 2);
    PutU32(expected, 2);
    // Within a row the bytes are grouped by channel: 1, 5, then 2, 6, then 3, 7, then 4, 8. The
    // second row is one higher everywhere, so its differences are all 1.
    expected.insert(expected.end(), {1, 5, 2, 6, 3, 7, 4, 8, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(bytes, expected);

    // The 32-bit reader takes its payload piece by piece.
    CRgbaImageNode copy;
    ASSERT_TRUE(ReadPayload(copy, bytes));
    ASSERT_NE(copy.GetPixels(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy.GetPixels(), copy.GetPixels() + 16), pixels);
}

TEST(ImageNodes, ProgressiveReadersMatchWholeReaders)
{
    // Larger than one 500-byte piece, so rows arrive over several calls.
    const std::vector<uint8_t> pixels = TestPixels(37, 23, true);
    for (const bool alpha : {false, true}) {
        std::unique_ptr<CTextureNode> node;
        std::unique_ptr<CTextureNode> copy;
        if (alpha) {
            node = std::make_unique<CRgbaImageNode>("p", 37, 23, pixels.data());
            copy = std::make_unique<CRgbaImageNode>();
        } else {
            node = std::make_unique<CRgbImageNode>("p", 37, 23, pixels.data());
            copy = std::make_unique<CRgbImageNode>();
        }
        const std::vector<uint8_t> bytes = PayloadOf(*node);
        CBlockBuffer buffer;
        uint8_t length[4];
        // The payload goes behind its own length, which the inner chunk stream takes first. The
        // outer stream is opened with false because no length precedes it.
        PutU32LE(length, static_cast<uint32_t>(bytes.size()));
        buffer.Write(length, 4);
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        CChunkStream raw(&buffer, false);
        CChunkStream payload(&raw);
        // The qualified name calls the base class's Read directly, even where the node's class
        // overrides it, so the data takes the piecewise route.
        ASSERT_TRUE(copy->CChunkNode::Read(payload));
        ASSERT_NE(copy->GetPixels(), nullptr) << alpha;
        // A 24-bit image has no alpha to restore, so every fourth byte is expected to be 255
        // there.
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(copy->GetPixels()[i], (i % 4 == 3 && !alpha) ? 255 : pixels[i]) << alpha << " at " << i;
    }
}

TEST(ImageNodes, DamagedSizesAreRefused)
{
    struct Case
    {
        const char *Name;
        uint32_t Width, Height;
        size_t Bytes; // stored bytes that follow the header
        bool Expected;
    };
    // A side of 131071 passes as a side, but two of them multiply to about 17 thousand million
    // pixels, more than 32 bits hold. The byte counts are for 3 bytes a pixel, so 48 bytes
    // complete a 4 by 4 image and 36 leave out its last row.
    const Case cases[] = {
        {"zero width", 0, 4, 0, false},
        {"side too large", 131072, 1, 0, false},
        {"huge product, little data", 131071, 131071, 12, false},
        {"rows missing", 4, 4, 3 * 4 * 3, false},
        {"complete", 4, 4, 3 * 4 * 4, true},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        PutString(bytes, "x");
        PutU32(bytes, c.Width);
        PutU32(bytes, c.Height);
        bytes.resize(bytes.size() + c.Bytes, 7);
        CRgbImageNode rgb;
        EXPECT_EQ(ReadPayload(rgb, bytes), c.Expected) << c.Name;
        EXPECT_EQ(rgb.GetPixels() != nullptr, c.Expected) << c.Name;
        CRgbaImageNode rgba;
        // Even the complete case is short here: 4 by 4 pixels need 64 bytes and only 48 follow.
        ReadPayload(rgba, bytes);
        EXPECT_EQ(rgba.GetPixels(), nullptr) << c.Name; // 32-bit rows are 4 bytes a pixel

        std::vector<uint8_t> palette;
        PutString(palette, "x");
        PutU32(palette, c.Width);
        PutU32(palette, c.Height);
        // 768 bytes of palette, then one index byte a pixel: 48 / 3 = 16 is complete for 4 by 4,
        // 36 / 3 = 12 is not.
        palette.resize(palette.size() + 768 + c.Bytes / 3, 1);
        CPaletteImageNode indexed;
        EXPECT_EQ(ReadPayload(indexed, palette), c.Expected) << c.Name;

        std::vector<uint8_t> wavelet;
        PutString(wavelet, "x");
        PutU32(wavelet, c.Width);
        PutU32(wavelet, c.Height);
        // Claims almost 4 GB of coded data with none behind it, so reading must fail even when the
        // image size is valid.
        PutU32(wavelet, 0xFFFFFFF0u);
        CWaveletImageNode coded;
        EXPECT_FALSE(ReadPayload(coded, wavelet)) << c.Name;
        EXPECT_EQ(coded.GetPixels(), nullptr);
    }
}

TEST(ImageNodes, PaletteKeepsTheColourBytesInPlace)
{
    // The palette holds bytes 2, 1, 0 of each colour: the assembled word
    // puts them back where the other image kinds keep them (within the
    // quantiser's 64 levels a channel).
    const std::vector<uint8_t> pixels =
        Pixels({10, 100, 240, 255, 200, 120, 40, 255, 10, 100, 240, 255, 90, 30, 160, 0});
    CPaletteImageNode node("pal", 2, 2, pixels.data());
    ASSERT_NE(node.GetPixels(), nullptr);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(node.GetPixels()[i + k], pixels[i + k], 4) << i + k;
        // Alpha comes out as 0 for every pixel, whatever the input held.
        EXPECT_EQ(node.GetPixels()[i + 3], 0);
    }
    CPaletteImageNode copy;
    ASSERT_TRUE(ReadPayload(copy, PayloadOf(node)));
    ASSERT_NE(copy.GetPixels(), nullptr);
    // Compared with the node's own pixels, not the input: the loss happened when the palette was
    // made, and storing must add none.
    EXPECT_EQ(std::vector<uint8_t>(copy.GetPixels(), copy.GetPixels() + 16),
              std::vector<uint8_t>(node.GetPixels(), node.GetPixels() + 16));
    EXPECT_EQ(copy.GetPalette(), node.GetPalette());
}

TEST(ImageNodes, WaveletRoundTripWithinCoderQuality)
{
    const std::vector<uint8_t> pixels = TestPixels(32, 24, false);
    CWaveletImageNode node("w", 32, 24, pixels.data(), 90);
    ASSERT_FALSE(node.GetCoded().empty());
    ASSERT_EQ(std::string(node.GetCoded().begin(), node.GetCoded().begin() + 7), "CIS3.0\n");
    ASSERT_NE(node.GetPixels(), nullptr);
    EXPECT_GT(Psnr(pixels, std::vector<uint8_t>(node.GetPixels(), node.GetPixels() + pixels.size())), 30.0);

    CWaveletImageNode copy;
    ASSERT_TRUE(ReadPayload(copy, PayloadOf(node)));
    ASSERT_NE(copy.GetPixels(), nullptr);
    // Reading must decode to exactly the colours the first node already shows, so an image looks
    // the same before and after it is stored.
    for (size_t i = 0; i < pixels.size(); i += 4)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(copy.GetPixels()[i + k], node.GetPixels()[i + k]);
    EXPECT_EQ(copy.GetCoded(), node.GetCoded());

    // The progressive reader: the whole payload in one piece, decoded at the end.
    CWaveletImageNode progressive;
    const std::vector<uint8_t> small = PayloadOf(node);
    CBlockBuffer buffer;
    buffer.Write(small.data(), static_cast<int32_t>(small.size()));
    CChunkStream reader(&buffer, false);
    // Passes the total size, the same size as the amount available, and true for the last piece.
    // As only the payload was written, the stream is opened without a length.
    progressive.ReadProgressive(reader, static_cast<int32_t>(small.size()),
                                static_cast<int32_t>(small.size()), true);
    ASSERT_NE(progressive.GetPixels(), nullptr);
    EXPECT_EQ(progressive.GetPixels()[5], copy.GetPixels()[5]);
    // Clone returns a raw pointer that the caller has to delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<CWaveletImageNode> clone(node.Clone());
    EXPECT_EQ(clone->GetCoded(), node.GetCoded());
    EXPECT_EQ(clone->GetQuality(), 90u);
    EXPECT_EQ(clone->GetName(), "w");
}

TEST(TextureNode, PixelAccessAndOpacity)
{
    std::vector<uint8_t> pixels(64 * 64 * 4);
    // Each pixel holds its own index, so a returned value tells which pixel was read.
    for (size_t i = 0; i < 64 * 64; ++i)
        PutU32LE(&pixels[i * 4], static_cast<uint32_t>(i));
    CTextureNode node(64, 64, pixels);
    // Coordinates wrap round the image: x 65 becomes 1 and y -1 becomes 63, giving 63 * 64 + 1 =
    // 4033.
    EXPECT_EQ(node.GetPixel(65, -1), 63u * 64u + 1u);
    // Fractions scale with the size: 0.5 * 64 = 32 and 0.25 * 64 = 16, so the index is 16 * 64 +
    // 32 = 1056.
    EXPECT_EQ(node.GetPixelAt(0.5f, 0.25f), 16u * 64u + 32u);
    EXPECT_EQ(CTextureNode().GetPixel(0, 0), 0u);

    std::vector<uint8_t> two = Pixels({0, 0, 0, 0, 48, 32, 16, 0});
    CTextureNode keyed(2, 1, two);
    // The pixel of colour 0 keeps alpha 0 and the other becomes 255.
    keyed.MakeOpaqueExcept(0);
    EXPECT_EQ(keyed.GetPixels()[3], 0);
    EXPECT_EQ(keyed.GetPixels()[7], 255);

    const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> rgba(8), back(6);
    CTextureNode::ConvertRgbToRgba(2, 1, rgb.data(), rgba.data());
    EXPECT_EQ(rgba, Pixels({1, 2, 3, 255, 4, 5, 6, 255}));
    CTextureNode::ConvertRgbaToRgb(2, 1, rgba.data(), back.data());
    EXPECT_EQ(back, rgb);
}

TEST(TextureNode, SurfaceIsForgottenWhenInvalid)
{
    // Declared before the node, so the counter still exists if a surface is deleted along with the
    // node.
    int deleted = 0;
    CTextureNode node(1, 1, {1, 2, 3, 4});
    auto *surface = new CTestSurface(&node, &deleted);
    node.SetSurface(surface);
    // Setting the same surface again must not delete it; the count below would otherwise not be 1.
    node.SetSurface(surface);
    // GetSurface does more than read: a surface that is not valid is deleted and null returned, so
    // the pointer held above must not be used afterwards.
    EXPECT_EQ(node.GetSurface(), nullptr); // never rebuilt: not valid
    EXPECT_EQ(deleted, 1);

    auto *second = new CTestSurface(&node, &deleted);
    node.SetSurface(second);
    // The surface has to be built before GetSurface is called, which would otherwise delete it
    // like the first one. The second update finds the texture unchanged and does not rebuild.
    EXPECT_TRUE(second->UpdateFromSource());
    EXPECT_TRUE(second->UpdateFromSource());
    EXPECT_EQ(second->Rebuilds, 1);
    // Marks the texture as changed, so the next update has to rebuild.
    node.Touch();
    EXPECT_TRUE(second->UpdateFromSource());
    EXPECT_EQ(second->Rebuilds, 2);
    EXPECT_EQ(node.GetSurface(), second);
    second->FreeResources();
    EXPECT_EQ(node.GetSurface(), nullptr);
    EXPECT_EQ(deleted, 2);
}

TEST(BackgroundNode, TakesOnlyItsOwnChildImages)
{
    CWorldContainer world;
    auto *background = new CBackgroundNode(0x123456u);
    world.SetBackground(background);
    EXPECT_TRUE(background->TakeChanged());
    // TakeChanged clears the flag as it reports it, so one change is seen once.
    EXPECT_FALSE(background->TakeChanged());
    auto *stranger = new CRgbImageNode("s", 1, 1, Pixels({1, 1, 1, 1}).data());
    world.AddTexture(stranger);
    // The stranger announces itself but is not a child of the background, so neither the image nor
    // the changed flag may react.
    stranger->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
    EXPECT_EQ(background->GetImage(), nullptr);
    EXPECT_FALSE(background->TakeChanged());

    auto *own = new CRgbImageNode("o", 1, 1, Pixels({2, 2, 2, 2}).data());
    background->AddChild(own);
    world.Tick(); // every texture announces itself on a tick
    EXPECT_EQ(background->GetImage(), own);
    EXPECT_EQ(background->GetGreyImage(), nullptr);
    // A grey image child is kept apart from the picture.
    auto *mask = new CGreyImageNode("g", 1, 1, Pixels({9, 9, 9, 255}).data());
    background->AddChild(mask);
    world.Tick();
    EXPECT_EQ(background->GetGreyImage(), mask);
    EXPECT_EQ(background->GetImage(), own);
    // The flag was not taken since the picture arrived, so this one call covers both images.
    EXPECT_TRUE(background->TakeChanged());
    // Setting the mode it already has is no change; only the switch to 1 raises the flag.
    background->SetImageMode(0);
    EXPECT_FALSE(background->TakeChanged());
    background->SetImageMode(1);
    EXPECT_TRUE(background->TakeChanged());

    CBackgroundNode copy;
    ASSERT_TRUE(ReadPayload(copy, PayloadOf(*background)));
    EXPECT_EQ(copy.GetColour(), 0x123456u);
    EXPECT_EQ(copy.GetImageMode(), 1u);
    // Image mode first, then the colour, each as four little-endian bytes. The two child images
    // add nothing to this payload.
    EXPECT_EQ(PayloadOf(*background), (std::vector<uint8_t>{1, 0, 0, 0, 0x56, 0x34, 0x12, 0}));
}
