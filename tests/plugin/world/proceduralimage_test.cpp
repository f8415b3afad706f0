/*
 * Checks the generated images pixel by pixel, then their records, the replacement of generators
 * and the cloning of image nodes. A CProceduralImage owns one generator, picked by type number,
 * and Regenerate lets it fill the pixels and raises the change counter. Parameters are set on the
 * generator first, through GeneratorOf, and show in the pixels after the next Regenerate.
 * SubChunkAt takes a written record apart one piece at a time.
 */
#include "byteorder.h"
#include "chunkregistry.h"
#include "greyimage.h"
#include "imageclone.h"
#include "meshobject.h"
#include "proceduralimage.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Reads four bytes as little-endian, so the result is 0xAARRGGBB, with blue in the lowest byte.
uint32_t PixelOf(CTextureNode &image, uint32_t x, uint32_t y)
{
    return GetU32LE(image.GetPixels() + (static_cast<size_t>(y) * image.GetWidth() + x) * 4);
}

// The cast also works for a base class such as CColourGenerator, which lets a test treat linear
// and radial generators alike. EXPECT is used because gtest's ASSERT macros need a function that
// returns void.
template <typename T> T &GeneratorOf(CProceduralImage &image)
{
    auto *generator = dynamic_cast<T *>(image.GetGenerator());
    EXPECT_NE(generator, nullptr);
    return *generator;
}

// The sub-chunk at offset: its tag, and its payload.
std::pair<std::string, std::vector<uint8_t>> SubChunkAt(const std::vector<uint8_t> &bytes, size_t &offset)
{
    std::string tag(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 4);
    const uint32_t length = GetU32LE(&bytes[offset + 4]);
    std::vector<uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 8,
                                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + 8 + length));
    // Moves the caller's offset past the 8-byte header and the data, so repeated calls step
    // through neighbouring sub-chunks. When the last one is read, offset equals the size of the
    // record.
    offset += 8 + length;
    return {tag, payload};
}

} // namespace

TEST(ProceduralImage, DefaultLinearGradientRunsDownTheRows)
{
    CProceduralImage image("sky", 8, 32, ZWORLD_GENERATOR_LINEAR);
    const uint32_t before = image.GetChangeCounter();
    image.Regenerate();
    EXPECT_EQ(image.GetChangeCounter(), before + 1);
    for (uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(PixelOf(image, x, 0), 0xFF0000FFu) << x;
        // Blue 255 and 77 averaged and rounded down.
        EXPECT_EQ(PixelOf(image, x, 16), 0xFF0000A6u) << x;
    }
    // Row 31 is fifteen sixteenths of the way from the middle blue 166 to 77, which gives about 83
    // and so stays below 0x5A, or 90.
    EXPECT_LT(PixelOf(image, 0, 31) & 0xFF, 0x5Au);
    for (uint32_t y = 1; y < 32; ++y)
        EXPECT_LE(PixelOf(image, 3, y) & 0xFF, PixelOf(image, 3, y - 1) & 0xFF) << y;
}

TEST(ProceduralImage, CheckerCellsFollowTheCellSize)
{
    struct
    {
        // Cell is a fraction of the image's size. On 100 pixels 0.1 gives cells of 10, while 0.005
        // would give half a pixel and is raised to the minimum of 2.
        float Cell;
        uint32_t Pixels;
    } const cases[] = {{0.1f, 10}, {0.005f, 2}};
    for (const auto &c : cases) {
        CProceduralImage image("c", 100, 100, ZWORLD_GENERATOR_CHECKER);
        auto &checker = GeneratorOf<CCheckerGenerator>(image);
        checker.Cell[0] = checker.Cell[1] = c.Cell;
        image.Regenerate();
        // Along the first row (v fixed), the colour flips every cell.
        const uint32_t first = PixelOf(image, 0, 99);
        EXPECT_EQ(first >> 24, 0u);
        // The two colours differ in all bits of red and green, so the XOR turns one into the
        // other. With cells of 10, x = 25 is in cell 2, which is even and has the first colour; x
        // = 35 is in cell 3 and has the other.
        for (uint32_t x = 0; x < 40; ++x)
            EXPECT_EQ(PixelOf(image, x, 99), (x / c.Pixels) % 2 == 0 ? first : first ^ 0xFFFF00u)
                << c.Cell << " " << x;
    }
}

TEST(ProceduralImage, CornerGradientOfWidthOneUsesTheLastColumn)
{
    CProceduralImage image("w1", 1, 4, ZWORLD_GENERATOR_CORNERS);
    image.Regenerate();
    EXPECT_EQ(PixelOf(image, 0, 0), 0xFF00FF00u); // B
    // Last row blends from B toward E: three quarters of the way.
    EXPECT_EQ(PixelOf(image, 0, 3), 0xFFBFFFBFu);
}

TEST(ProceduralImage, EmptyImagesStayUntouched)
{
    for (uint16_t type = ZWORLD_GENERATOR_LINEAR; type <= ZWORLD_GENERATOR_CORNERS; ++type)
        for (auto [width, height] : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}, {0, 0}}) {
            CProceduralImage image("e", width, height, type);
            // The generator has to exist here, or the unchanged counter would prove nothing about
            // empty sizes. A width or height of 0 must also not lead to a division by zero.
            ASSERT_NE(image.GetGenerator(), nullptr);
            const uint32_t before = image.GetChangeCounter();
            image.Regenerate();
            EXPECT_EQ(image.GetChangeCounter(), before) << type << " " << width << "x" << height;
        }
}

TEST(ProceduralImage, ZeroLengthPartsTakeTheirStartColour)
{
    // Blue channel of the default colours: A 255, middle 166, B 77.
    struct
    {
        const char *Name;
        uint16_t Type;
        uint32_t Width, Height;
        float Ratio, Angle;
        uint32_t X, Y, Blue;
    } const cases[] = {
        // The first part has no length: from the start on, the second part.
        {"ratio 0, first row", ZWORLD_GENERATOR_LINEAR, 4, 4, 0.0f, 4.712389f, 0, 0, 255},
        {"ratio 0, second row", ZWORLD_GENERATOR_LINEAR, 4, 4, 0.0f, 4.712389f, 0, 1, 144},
        // An angle outside the tested quarters gives a gradient of length 0:
        // its start pixel is A, every other one the middle colour.
        {"length 0, start", ZWORLD_GENERATOR_LINEAR, 4, 4, 0.5f, -2.0f, 3, 0, 255},
        {"length 0, elsewhere", ZWORLD_GENERATOR_LINEAR, 4, 4, 0.5f, -2.0f, 0, 3, 166},
        {"radial of one pixel", ZWORLD_GENERATOR_RADIAL, 1, 1, 0.5f, 0, 0, 0, 255},
    };
    for (const auto &c : cases) {
        CProceduralImage image("z", c.Width, c.Height, c.Type);
        auto &ramp = GeneratorOf<CColourGenerator>(image);
        ramp.Ratio = c.Ratio;
        // A radial generator has no angle, so the cast gives null for it and the angle in the
        // table goes unused.
        if (auto *linear = dynamic_cast<CLinearGradientGenerator *>(&ramp))
            linear->Angle = c.Angle;
        image.Regenerate();
        EXPECT_EQ(PixelOf(image, c.X, c.Y), 0xFF000000u | c.Blue) << c.Name;
    }
}

TEST(ProceduralImage, WritesNameSizeAndParameters)
{
    CProceduralImage image("grad", 64, 32, ZWORLD_GENERATOR_LINEAR);
    const std::vector<uint8_t> bytes = PayloadOf(image);
    size_t offset = 0;
    auto [tag, payload] = SubChunkAt(bytes, offset);
    EXPECT_EQ(tag, "CIPR");
    std::vector<uint8_t> expected;
    // A string is written as a 4-byte length and its characters, so this payload is 4 + 4 + 4 + 4
    // = 16 bytes, and the next sub-chunk starts at offset 24.
    PutString(expected, "grad");
    PutU32(expected, 64);
    PutU32(expected, 32);
    EXPECT_EQ(payload, expected);
    auto [outer, inner] = SubChunkAt(bytes, offset);
    EXPECT_EQ(outer, "7478");
    EXPECT_EQ(offset, bytes.size());
    size_t innerOffset = 0;
    // The parameters are nested one level deeper, so a second offset, counted from the start of
    // the outer payload, is needed.
    auto [paramsTag, params] = SubChunkAt(inner, innerOffset);
    EXPECT_EQ(paramsTag, "7475");
    ASSERT_EQ(params.size(), 21u);
    EXPECT_EQ(GetU32LE(&params[0]), 0x0000FFu);
    EXPECT_EQ(GetU32LE(&params[4]), 0x00004Du);
    EXPECT_EQ(GetU32LE(&params[8]), 0x000026u);
    EXPECT_EQ(params[20], 0);

    const struct
    {
        uint16_t Type;
        const char *Tag;
        size_t Size;
    } types[] = {{ZWORLD_GENERATOR_RADIAL, "7479", 25},
                 {ZWORLD_GENERATOR_CHECKER, "7480", 20},
                 {ZWORLD_GENERATOR_CORNERS, "7481", 16}};
    for (const auto &t : types) {
        CProceduralImage other("o", 2, 2, t.Type);
        const std::vector<uint8_t> out = PayloadOf(other);
        size_t at = 0;
        SubChunkAt(out, at);
        auto [generatorTag, body] = SubChunkAt(out, at);
        EXPECT_EQ(generatorTag, t.Tag);
        // The 8 is the header of the nested sub-chunk, which Size leaves out: a radial body is 8 +
        // 25 = 33 bytes.
        EXPECT_EQ(body.size(), 8 + t.Size) << t.Tag;
    }
}

TEST(ProceduralImage, GeneratorTypesOutsideTheRange)
{
    for (uint16_t type : {4, 9}) {
        CProceduralImage image("x", 2, 2, type);
        EXPECT_EQ(image.GetGenerator(), nullptr);
        image.Regenerate();
        // Without a generator the record ends after the first sub-chunk: 8 for its header, 4 for
        // the name's length, 1 for "x" and 8 for width and height, 21 bytes in all.
        EXPECT_EQ(PayloadOf(image).size(), 8 + 4 + 1 + 8u);
        EXPECT_EQ(CreateImageGenerator(type), nullptr);
    }
    std::unique_ptr<CImageGenerator> linear(CreateImageGenerator(ZWORLD_GENERATOR_LINEAR));
    // The same type or an unknown one gives back the generator passed in, so linear still owns it
    // after both calls.
    EXPECT_EQ(ReplaceImageGenerator(linear.get(), ZWORLD_GENERATOR_LINEAR), linear.get());
    EXPECT_EQ(ReplaceImageGenerator(linear.get(), 9), linear.get());
    // A new type gives a different object. The release leaves the old generator to the call, so
    // linear does not delete it as well, and radial owns the result.
    std::unique_ptr<CImageGenerator> radial(ReplaceImageGenerator(linear.release(), ZWORLD_GENERATOR_RADIAL));
    EXPECT_EQ(radial->GetType(), ZWORLD_GENERATOR_RADIAL);
    EXPECT_EQ(radial->GetOwner(), nullptr);
}

TEST(ProceduralImage, CloneKeepsTheParameters)
{
    CProceduralImage image("corners", 5, 4, ZWORLD_GENERATOR_CORNERS);
    auto &corners = GeneratorOf<CCornerGradientGenerator>(image);
    // One component each of D and E is changed, so a clone that merely built a new generator with
    // default values would be noticed.
    corners.D[0] = 0.25f;
    corners.E[2] = 0.5f;
    image.Regenerate();
    std::unique_ptr<CProceduralImage> copy(image.Clone());
    auto &copied = GeneratorOf<CCornerGradientGenerator>(*copy);
    EXPECT_EQ(copied.D[0], 0.25f);
    EXPECT_EQ(copied.E[2], 0.5f);
    // The copied generator must point to the copy; still naming the source as owner, it would
    // outlive its owner once the source is deleted.
    EXPECT_EQ(copied.GetOwner(), copy.get());
    EXPECT_EQ(copy->GetName(), "corners");
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(PixelOf(*copy, x, y), PixelOf(image, x, y));
}

TEST(ProceduralImage, RegisteredForItsTag)
{
    ASSERT_TRUE(RegisterWorldClasses());
    std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(ZWORLD_TAG_PROCEDURAL_IMAGE));
    auto *image = dynamic_cast<CProceduralImage *>(node.get());
    ASSERT_NE(image, nullptr);
    // A node made from its tag alone has no generator and no size until a record is read into it,
    // so callers must expect a null generator.
    EXPECT_EQ(image->GetGenerator(), nullptr);
    EXPECT_EQ(image->GetWidth(), 0u);
}

TEST(ImageClone, CopiesEveryImageKind)
{
    const std::vector<uint8_t> pixels = TestPixels(6, 4, true);
    std::vector<std::unique_ptr<CTextureNode>> sources;
    sources.emplace_back(new CGreyImageNode("grey", 6, 4, pixels.data()));
    sources.emplace_back(new CRgbImageNode("rgb", 6, 4, pixels.data()));
    sources.emplace_back(new CRgbaImageNode("rgba", 6, 4, pixels.data()));
    sources.emplace_back(new CPaletteImageNode("palette", 6, 4, pixels.data()));
    sources.emplace_back(new CWaveletImageNode("wavelet", 6, 4, pixels.data(), 90));
    auto *procedural = new CProceduralImage("procedural", 6, 4, ZWORLD_GENERATOR_RADIAL);
    // The other kinds are given their pixels when built, but this one has to be generated first,
    // or there would be no image to compare.
    procedural->Regenerate();
    sources.emplace_back(procedural);
    for (auto &source : sources) {
        std::unique_ptr<CTextureNode> copy(CloneImageNode(source.get()));
        ASSERT_NE(copy, nullptr) << source->GetName();
        EXPECT_NE(copy.get(), source.get());
        EXPECT_EQ(copy->GetTag(), source->GetTag()) << source->GetName();
        EXPECT_EQ(copy->GetName(), source->GetName());
        EXPECT_EQ(copy->GetParent(), nullptr);
        ASSERT_NE(copy->GetPixels(), nullptr) << source->GetName();
        // 6 by 4 pixels of four bytes make 96. The copy is compared with the source's own pixels,
        // not with the input, since a kind such as grey need not keep the input colours.
        EXPECT_EQ(std::vector<uint8_t>(copy->GetPixels(), copy->GetPixels() + 96),
                  std::vector<uint8_t>(source->GetPixels(), source->GetPixels() + 96))
            << source->GetName();
        EXPECT_EQ(PayloadOf(*copy), PayloadOf(*source)) << source->GetName();
    }
}

TEST(ImageClone, OtherNodesGiveNone)
{
    CMeshObject mesh;
    EXPECT_EQ(CloneImageNode(&mesh), nullptr);
    EXPECT_EQ(CloneImageNode(nullptr), nullptr);
    // Being a texture is not enough: the plain base class is none of the cloneable kinds and gives
    // null, just as a mesh and a null pointer do.
    CTextureNode plain;
    EXPECT_EQ(CloneImageNode(&plain), nullptr);
}
