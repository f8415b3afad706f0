/*
 * Checks the conversions between pixels and 16-bit planes: lossy YIQ, a reversible transform, YIQ
 * with chroma at half resolution, and grey, along with the widening of pixels to four bytes.
 * Pixels are stored blue, green, red, and rows may carry padding bytes, while planes may be wider
 * and higher than the image and then repeat its last column and row. Most tests convert forward
 * and back or recompute the expected values with a plain formula, and marker bytes show whether
 * anything outside the pixels was written.
 */
#include "colourconversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

TEST(ColourConversion, YiqOfWhiteRedAndBlack)
{
    struct Case
    {
        uint8_t Pixel[3];
        int16_t Y, I, Q;
        uint8_t Back[3];
    };
    const Case cases[] = {
        {{255, 255, 255}, 127, 0, 0, {255, 255, 255}},
        {{0, 0, 255}, -52, 151, 53, {0, 0, 253}},
        {{0, 0, 0}, -128, 0, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The image is one pixel, but the planes are 2 x 2, so three of the four entries are
        // padding. Entry 3 is the corner, which depends on repetition in both directions.
        int16_t y[2 * 2], i[2 * 2], q[2 * 2];
        RgbToYiq(y, i, q, c.Pixel, 2, 1, 1, 1, 2);
        EXPECT_EQ(y[0], c.Y);
        EXPECT_EQ(i[0], c.I);
        EXPECT_EQ(q[0], c.Q);
        EXPECT_EQ(y[3], c.Y) << "padding repeats the pixel";
        uint8_t back[4];
        YiqToRgb(y, i, q, back, 2, 1, 1, 1, WAVELET_PLANE_OFFSET);
        EXPECT_EQ(back[0], c.Back[0]);
        EXPECT_EQ(back[1], c.Back[1]);
        EXPECT_EQ(back[2], c.Back[2]);
    }
}

TEST(ColourConversion, ReversibleTransformGivesBackEveryPixel)
{
    // All blue and red values against a spread of greens.
    const int32_t width = 256, height = 256;
    // A row is 768 bytes, already a multiple of four, which is why the conversions below get a
    // padding of 0.
    const int32_t row = width * 3;
    std::vector<uint8_t> pixels(size_t(row) * height), back(pixels.size());
    for (int32_t green : {0, 1, 127, 128, 200, 255}) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t *p = &pixels[size_t(y) * row + 3 * x];
                p[0] = static_cast<uint8_t>(x);
                // Blue follows the column and red the row, so the 65536 pixels hold each pair of
                // them once. Green varies with both: 200 at column 3 and row 100 gives 500 & 0xFF
                // = 244.
                p[1] = static_cast<uint8_t>((green + x * y) & 0xFF);
                p[2] = static_cast<uint8_t>(y);
            }
        std::vector<int16_t> planes(3 * size_t(width) * height);
        // The three planes lie one behind the other in a single buffer, each 256 * 256 entries
        // long.
        int16_t *p0 = planes.data(), *p1 = p0 + width * height, *p2 = p1 + width * height;
        RgbToReversible(p0, p1, p2, pixels.data(), width, width, height, 0, height);
        ReversibleToRgb(p0, p1, p2, back.data(), width, width, height, 0, WAVELET_PLANE_OFFSET);
        ASSERT_EQ(back, pixels) << green;
    }
}

TEST(ColourConversion, SubsampledChromaUsesBlockMeansAtOddEdges)
{
    // 5 x 3 pixels: blocks of 4, 2 (right column), 2 (bottom row) and 1 pixel.
    const int32_t width = 5, height = 3, padding = 1; // 15 bytes a row, padded to 16
    std::vector<uint8_t> pixels(16 * 3, 0);
    std::mt19937 random(4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width * 3; ++x)
            pixels[y * 16 + x] = static_cast<uint8_t>(random() & 0xFF);
    // Luma has 8 x 4 entries and chroma half of that in each direction. The chroma planes start at
    // 99, so an entry that is not written tends to show in the checks.
    std::vector<int16_t> y(8 * 4), i(4 * 2, 99), q(4 * 2, 99);
    RgbToYiqSubsampled(y.data(), i.data(), q.data(), pixels.data(), 8, width, height, padding, 4);
    auto expectBlock = [&](int32_t bx, int32_t by, std::vector<std::pair<int, int>> members) {
        int32_t sum[3] = {0, 0, 0};
        for (auto [px, py] : members)
            for (int c = 0; c < 3; ++c)
                sum[c] += pixels[py * 16 + 3 * px + c] - 128;
        // Blocks have 4, 2 or 1 pixels, so the mean is a shift by 2, 1 or 0. The shift rounds down
        // for negative sums too: -5 >> 2 is -2, where a division would give -1.
        const int32_t shift = members.size() == 4 ? 2 : members.size() == 2 ? 1 : 0;
        const int32_t b = sum[0] >> shift, g = sum[1] >> shift, r = sum[2] >> shift;
        EXPECT_EQ(i[by * 4 + bx], ((r - b) * 330 + (r - g) * 280) >> 10) << bx << "," << by;
        EXPECT_EQ(q[by * 4 + bx], ((b - g) * 320 + (r - g) * 216) >> 10) << bx << "," << by;
    };
    expectBlock(0, 0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    expectBlock(2, 0, {{4, 0}, {4, 1}});
    expectBlock(1, 1, {{2, 2}, {3, 2}});
    expectBlock(2, 1, {{4, 2}});
    // Five pixels make three chroma columns, so the fourth is padding. In luma, column 5 repeats
    // column 4, and row 3 repeats row 2.
    EXPECT_EQ(i[3], i[2]) << "chroma padding repeats the last block";
    EXPECT_EQ(y[5], y[4]);
    EXPECT_EQ(y[3 * 8 + 2], y[2 * 8 + 2]);
}

TEST(ColourConversion, GreyPlaneRoundTrip)
{
    std::vector<uint8_t> pixels(8 * 2); // 5 pixels a row padded to 8
    for (int i = 0; i < 5; ++i) {
        pixels[i] = static_cast<uint8_t>(i * 60);
        pixels[8 + i] = static_cast<uint8_t>(255 - i);
    }
    std::vector<int16_t> plane(8 * 4);
    // The plane is 8 x 4 for an image of 5 x 2 with 3 padding bytes a row. Grey 0 is stored as
    // -128, and the offset passed to PlaneToGrey undoes that shift.
    GreyToPlane(plane.data(), pixels.data(), 8, 5, 2, 3, 4);
    EXPECT_EQ(plane[0], -128);
    EXPECT_EQ(plane[7], plane[4]);
    EXPECT_EQ(plane[3 * 8 + 1], plane[8 + 1]);
    std::vector<uint8_t> back(pixels.size(), 0);
    PlaneToGrey(plane.data(), back.data(), 8, 5, 2, 3, WAVELET_PLANE_OFFSET);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back[i], pixels[i]);
        EXPECT_EQ(back[8 + i], pixels[8 + i]);
    }
}

TEST(ColourConversion, YiqRowsFollowThePixelFormulaAndLeaveThePaddingAlone)
{
    // Rows of every length around the wide steps, values over the whole
    // 16-bit range (damaged streams give any), padding and the bytes after
    // the last row marked.
    std::mt19937 random(9);
    std::uniform_int_distribution<int32_t> value(-32768, 32767), small(-300, 300);
    for (int32_t width : {1, 2, 15, 16, 17, 18, 19, 33, 34, 35, 50, 67, 130})
        for (bool wide : {false, true}) {
            SCOPED_TRACE(::testing::Message() << width << (wide ? " wide" : " near"));
            // The padding fills a row up to a multiple of four bytes: 15 pixels take 45 bytes and
            // get 3 more, 16 pixels take 48 and get none. The planes are five entries wider than
            // the image, so mixing up the two widths shows from the second row on.
            const int32_t height = 3, planeWidth = width + 5, padding = (4 - width * 3 % 4) % 4;
            const size_t row = size_t(width) * 3 + padding;
            std::vector<int16_t> y(size_t(planeWidth) * height), i(y.size()), q(y.size());
            for (std::vector<int16_t> *plane : {&y, &i, &q})
                for (int16_t &v : *plane)
                    v = static_cast<int16_t>(wide ? value(random) : small(random));
            std::vector<uint8_t> pixels(row * height + 8, 0xA5);
            YiqToRgb(y.data(), i.data(), q.data(), pixels.data(), planeWidth, width, height, padding,
                     WAVELET_PLANE_OFFSET);
            for (int32_t r = 0; r < height; ++r) {
                for (int32_t x = 0; x < width; ++x) {
                    const size_t at = size_t(r) * planeWidth + x;
                    uint8_t expected[3];
                    YiqPixel(y[at] + WAVELET_PLANE_OFFSET, i[at], q[at], expected[0], expected[1],
                             expected[2]);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(pixels[r * row + 3 * x + c], expected[c])
                            << x << "," << r << " channel " << c;
                }
                for (int32_t k = 0; k < padding; ++k)
                    EXPECT_EQ(pixels[r * row + 3 * width + k], 0xA5) << "padding of row " << r;
            }
            for (size_t k = row * height; k < pixels.size(); ++k)
                EXPECT_EQ(pixels[k], 0xA5) << "after the last row";
        }
}

TEST(ColourConversion, FourBytePixelsAreOpaqueExceptBlackAtEveryRowLength)
{
    std::mt19937 random(7);
    for (int32_t width = 1; width <= 40; ++width) {
        std::vector<uint8_t> pixels(size_t(width) * 3);
        for (uint8_t &byte : pixels)
            byte = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        // Black pixels, and pixels with a single byte set, at both ends and
        // inside the vector steps.
        for (int32_t x : {0, width / 2, width - 1})
            std::fill(pixels.begin() + 3 * x, pixels.begin() + 3 * x + 3, uint8_t(0));
        // Pixel 5 starts at byte 15 and exists from a width of 6. Its single set byte is the
        // third, so a test for black that looked at fewer than all three bytes would make it
        // transparent.
        if (width > 5) {
            const uint8_t redOnly[3] = {0, 0, 1};
            std::copy(redOnly, redOnly + 3, pixels.begin() + 15);
        }
        // One byte past the row, which must stay as it is.
        std::vector<uint8_t> out(size_t(width) * 4 + 1, 0xAB);
        PixelsToOpaqueExceptBlack(pixels.data(), out.data(), width);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = &pixels[3 * size_t(x)];
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            // The expected vector stands in parentheses because the preprocessor would otherwise
            // split its braces at the commas and see too many macro arguments.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4 * x, out.begin() + 4 * x + 4),
                      (std::vector<uint8_t>{p[0], p[1], p[2], uint8_t(black ? 0 : 255)}))
                << "width " << width << ", pixel " << x;
        }
        EXPECT_EQ(out.back(), 0xAB) << width;
    }
}
