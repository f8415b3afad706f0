/*
 * Checks a grey image node from both ends: built from four-byte colour pixels, or read from a
 * payload. A payload is a name, a width, a height and then one grey byte per pixel, and writing a
 * node must give back the bytes it was read from. GetPixels expands the stored grey to 32-bit
 * pixels. A read that fails for its size must leave the node without grey or pixels.
 */
#include "byteorder.h"
#include "chunkregistry.h"
#include "greyimage.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct CGreyCase
{
    const char *Name;
    uint8_t Red, Green, Blue;
    uint8_t Grey;
};

// The three single colours add up to 45 + 130 + 79 = 254 while white gives 255, so the weighted
// sum has to be formed before its fraction is dropped; rounding down each channel first would lose
// one.
const CGreyCase ZWORLD_GREY_CASES[] = {
    {"red", 255, 0, 0, 45},        {"green", 0, 255, 0, 130}, {"blue", 0, 0, 255, 79},
    {"white", 255, 255, 255, 255}, {"black", 0, 0, 0, 0},
};

// The number of grey bytes is given apart from width and height, so that a payload can promise
// more pixels than it holds.
std::vector<uint8_t> GreyPayload(uint32_t width, uint32_t height, size_t greyBytes)
{
    std::vector<uint8_t> bytes;
    PutString(bytes, "g");
    PutU32(bytes, width);
    PutU32(bytes, height);
    bytes.resize(bytes.size() + greyBytes, 7);
    return bytes;
}

} // namespace

TEST(GreyImage, WeightsTheColourBytes)
{
    for (const CGreyCase &c : ZWORLD_GREY_CASES) {
        // Pixels are 0xAARRGGBB: blue first in memory.
        const uint8_t pixel[4] = {c.Blue, c.Green, c.Red, 200};
        CGreyImageNode node("g", 1, 1, pixel);
        ASSERT_EQ(node.GetGrey().size(), 1u) << c.Name;
        EXPECT_EQ(node.GetGrey()[0], c.Grey) << c.Name;
        const uint8_t *out = node.GetPixels();
        ASSERT_NE(out, nullptr) << c.Name;
        // The multiplication repeats the grey in three bytes: 45 is 0x2D and becomes 0x002D2D2D.
        EXPECT_EQ(GetU32LE(out), c.Grey * 0x010101u) << c.Name; // grey with alpha 0
    }
}

TEST(GreyImage, WritesAndReadsRawBytes)
{
    const std::vector<uint8_t> pixels = TestPixels(5, 3, true);
    CGreyImageNode node("picture", 5, 3, pixels.data());
    const std::vector<uint8_t> bytes = PayloadOf(node);
    std::vector<uint8_t> expected;
    PutString(expected, "picture");
    PutU32(expected, 5);
    PutU32(expected, 3);
    expected.insert(expected.end(), node.GetGrey().begin(), node.GetGrey().end());
    EXPECT_EQ(bytes, expected);

    CGreyImageNode read;
    ASSERT_TRUE(ReadPayload(read, bytes));
    EXPECT_EQ(read.GetName(), "picture");
    EXPECT_EQ(read.GetGrey(), node.GetGrey());
    ASSERT_NE(read.GetPixels(), nullptr);
    // Pixel 14 is the last of 5 * 3 = 15, so the expansion has to reach the end of the image.
    EXPECT_EQ(GetU32LE(read.GetPixels() + 4 * 14), node.GetGrey()[14] * 0x010101u);
    EXPECT_EQ(PayloadOf(read), bytes);
}

TEST(GreyImage, NodeWithoutPixelsHasClearedGrey)
{
    CGreyImageNode node("blank", 4, 2, nullptr);
    EXPECT_EQ(node.GetGrey(), std::vector<uint8_t>(8, 0));
    // A 4-byte length, the 5 letters of the name, two 4-byte sizes and 4 * 2 grey bytes: 25 in
    // all.
    EXPECT_EQ(PayloadOf(node).size(), 4 + 5 + 8 + 8u);
}

TEST(GreyImage, ZeroWidthReadsAndWritesAnEmptyField)
{
    CGreyImageNode node;
    ASSERT_TRUE(ReadPayload(node, GreyPayload(0, 9, 0)));
    EXPECT_TRUE(node.GetGrey().empty());
    EXPECT_EQ(node.GetPixels(), nullptr);
    // The height of 9 must survive although there are no pixels, or the written bytes would
    // differ.
    EXPECT_EQ(PayloadOf(node), GreyPayload(0, 9, 0));
}

TEST(GreyImage, RefusesSizesThePayloadCannotHold)
{
    // The size check needs a product wider than 32 bits: 0xFFFFFFFF squared wraps to 1 there,
    // which the 16 bytes present would satisfy.
    struct
    {
        const char *Name;
        uint32_t Width, Height;
        size_t Bytes;
    } const cases[] = {
        {"product overflows 32 bits", 0x10000, 0x10001, 16},
        {"product near 2^64", 0xFFFFFFFF, 0xFFFFFFFF, 16},
        {"more than the bytes left", 100, 100, 9999},
        {"one byte short", 3, 3, 8},
    };
    for (const auto &c : cases) {
        CGreyImageNode node;
        EXPECT_FALSE(ReadPayload(node, GreyPayload(c.Width, c.Height, c.Bytes))) << c.Name;
        EXPECT_TRUE(node.GetGrey().empty()) << c.Name;
        EXPECT_EQ(node.GetPixels(), nullptr) << c.Name;
    }
    // The counterpart of the last case: nine bytes for 3 by 3 pixels are just enough, so the limit
    // itself is accepted.
    CGreyImageNode exact;
    EXPECT_TRUE(ReadPayload(exact, GreyPayload(3, 3, 9)));
    EXPECT_EQ(exact.GetGrey().size(), 9u);
}

TEST(GreyImage, TruncatedPayloadsFailCleanly)
{
    const std::vector<uint8_t> pixels = TestPixels(4, 4, false);
    CGreyImageNode node("t", 4, 4, pixels.data());
    const std::vector<uint8_t> bytes = PayloadOf(node);
    // The whole payload is 4 + 1 + 8 + 16 = 29 bytes. Each shorter length is tried, so the cut
    // falls in the name, the sizes and the grey bytes in turn, and a new node keeps one attempt
    // from affecting the next.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CGreyImageNode read;
        EXPECT_FALSE(ReadPayload(read, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut))) << cut;
    }
}

TEST(GreyImage, RegisteredForItsTag)
{
    // Registration comes first, since Create finds the class by its tag. The pointer it returns is
    // owned here.
    ASSERT_TRUE(RegisterWorldClasses());
    std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(ZWORLD_TAG_GREY_IMAGE));
    ASSERT_NE(node, nullptr);
    EXPECT_NE(dynamic_cast<CGreyImageNode *>(node.get()), nullptr);
}
