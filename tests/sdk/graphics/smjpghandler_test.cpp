/*
 * Checks the JPEG reader and writer on stored sample files, on pictures computed here and on
 * damaged copies of both. Bytes travel through memory streams: LoadBytes and SaveBytes wrap one
 * handler call apiece, while Segments and FirstScanDataOffset take the coded bytes apart to
 * inspect or cut them. The end of the first scan header is the border most damage tests use, since
 * a baseline picture cut before it must fail and one cut after it must load. Coding loses detail,
 * so colours are compared within a tolerance, while two ways to the same result are compared byte
 * for byte. Progress calls and reports go through global hooks, which the tests set and remove.
 */
#include "smjpghandler.h"

#include "smbitmap.h"
#include "smmemorystream.h"
#include "smprogress.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Fixture(const std::string &name)
{
    return SMReadWholeFile(SMFixturePath("graphics/" + name));
}

// Nothing rewinds the stream after the write; the tests hand it to the handler as it stands. An
// empty vector skips the write and leaves an empty stream.
void FillStream(SMMemoryStream &stream, const std::vector<uint8_t> &bytes)
{
    if (!bytes.empty())
        stream.Write(bytes.data(), int32_t(bytes.size()));
}

std::vector<uint8_t> StreamBytes(SMMemoryStream &stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Takes a new stream and a new handler for each call, so no state from a damaged picture can reach
// the next load.
int LoadBytes(const std::vector<uint8_t> &bytes, SMBitmap &bitmap)
{
    SMMemoryStream stream;
    FillStream(stream, bytes);
    SMJPGHandler handler;
    return handler.LoadFromStream(&stream, &bitmap);
}

// The offset just past the first scan header (the start of the scan data).
size_t FirstScanDataOffset(const std::vector<uint8_t> &jpeg)
{
    // The search starts behind the two-byte start mark. The length is big-endian and counts its
    // own two bytes, so a scan header at 600 with length 12 puts the data at 614. Without a scan
    // header the result is the size of the whole input.
    for (size_t at = 2; at + 3 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
            return at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    return jpeg.size();
}

// Returns whatever reached the stream, even when saving failed, so a caller who cares has to look
// at the result. The cast is needed because the handler takes a pointer to a non-const bitmap; a
// test below checks that the pixels and depth stay as they were.
std::vector<uint8_t> SaveBytes(const SMBitmap &bitmap, int quality, int *result = nullptr)
{
    SMMemoryStream stream;
    SMJPGHandler handler;
    const int code = handler.SaveToStream(&stream, const_cast<SMBitmap *>(&bitmap), quality);
    if (result)
        *result = code;
    return StreamBytes(stream);
}

// A smooth picture with some detail, as photographs have.
SMBitmap MakePicture(int width, int height, int bits)
{
    SMBitmap bitmap(width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Red grows from left to right and green from top to bottom, staying below 255: in a
            // picture 40 wide, the last column has 39 * 255 / 40 = 248. Blue alternates between 60
            // and 160 in squares of four pixels, which gives the coder some edges.
            const uint32_t r = uint32_t(x * 255 / width), g = uint32_t(y * 255 / height);
            const uint32_t b = uint32_t(((x / 4 + y / 4) % 2) * 100 + 60);
            bitmap.SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | b);
        }
    return bitmap;
}

// Compares blue, green and red in turn at shifts 0, 8 and 16 and ignores the alpha byte. One
// channel beyond the tolerance is enough to fail.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

// The segments of a JPEG up to the start of scan: marker and payload.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Segments(const std::vector<uint8_t> &jpeg)
{
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> segments;
    size_t at = 2;
    // Walks from segment to segment by their lengths and ends at the first byte that is not a
    // marker or at a segment that claims more than is left, keeping those found so far.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (at + 2 + length > jpeg.size())
            break;
        // The length counts its own two bytes but not the marker, so the payload runs from at + 4
        // to at + 2 + length: a length of 17 leaves 15 bytes.
        segments.emplace_back(
            marker, std::vector<uint8_t>(jpeg.begin() + long(at) + 4, jpeg.begin() + long(at + 2 + length)));
        // Coded data follow the scan header without a length, so the walk cannot go on past it.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

} // namespace

TEST(JPGHandler, DescribesItself)
{
    SMJPGHandler handler;
    EXPECT_EQ(handler.GetExtensionCount(), 3);
    EXPECT_STREQ(handler.GetExtension(0), ".jpg");
    EXPECT_STREQ(handler.GetExtension(1), ".jif");
    EXPECT_STREQ(handler.GetExtension(2), ".jpeg");
    EXPECT_STREQ(handler.GetDescription(), "JPEG - JFIF Compliant");
    EXPECT_EQ(handler.GetCapabilities(), 15u);
}

TEST(JPGHandler, LoadsImagesMadeByImageMagick)
{
    // Red, green and blue squares; memory order is blue, green, red.
    struct Case
    {
        const char *File;
        int PixelSize;
    };
    // The CMYK file is expected as three bytes per pixel too, so its four inks must have been
    // turned into colours by the load.
    for (const Case &c : {Case{"baseline.jpg", 3}, Case{"progressive.jpg", 3}, Case{"cmyk.jpg", 3}}) {
        SMBitmap bitmap;
        ASSERT_EQ(LoadBytes(Fixture(c.File), bitmap), SM_OK) << c.File;
        EXPECT_EQ(bitmap.GetWidth(), 48);
        EXPECT_EQ(bitmap.GetHeight(), 16);
        EXPECT_EQ(bitmap.GetPixelSize(), c.PixelSize);
        // The squares are 16 pixels wide; 8, 24 and 40 are their middles, away from the edges
        // where coding blurs the colours.
        EXPECT_TRUE(Near(bitmap.GetPixel(8, 8), 0xFF0000u, 12))
            << c.File << std::hex << bitmap.GetPixel(8, 8);
        EXPECT_TRUE(Near(bitmap.GetPixel(24, 8), 0x00FF00u, 12))
            << c.File << std::hex << bitmap.GetPixel(24, 8);
        EXPECT_TRUE(Near(bitmap.GetPixel(40, 8), 0x0000FFu, 12))
            << c.File << std::hex << bitmap.GetPixel(40, 8);
        const uint8_t *row = bitmap.GetScanLine(8);
        EXPECT_GT(row[40 * 3 + 0], 200) << "blue first in memory";
        EXPECT_LT(row[40 * 3 + 2], 50);
    }

    SMBitmap grey;
    ASSERT_EQ(LoadBytes(Fixture("grey.jpg"), grey), SM_OK);
    // A grey picture keeps one byte per pixel instead of widening to colour.
    EXPECT_EQ(grey.GetPixelSize(), 1);
    EXPECT_EQ(grey.GetWidth(), 48);
    EXPECT_LT(grey.GetPixel(10, 0) & 0xFF, 30u); // black at the top
    EXPECT_GT(grey.GetPixel(10, 15) & 0xFF, 225u);
}

TEST(JPGHandler, TruncatedAndForeignStreams)
{
    SMJPGHandler handler;
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
        // The two results are kept apart because a picture can be identified from its header and
        // still fail to load, as the oversized ones do.
        int Identify, Load;
    };
    const std::vector<uint8_t> baseline = Fixture("baseline.jpg");
    size_t scan = 2;
    while (scan + 1 < baseline.size() && !(baseline[scan] == 0xFF && baseline[scan + 1] == 0xDA))
        ++scan;
    std::vector<uint8_t> huge = baseline;
    // After the frame marker come two bytes of length and one of precision, then height at + 5 and
    // width at + 7, both big-endian. 65000 is 0xFDE8, so the high bytes become 0xFD and the low
    // ones 0xE8.
    for (size_t at = 2; at + 9 < huge.size(); ++at)
        if (huge[at] == 0xFF && huge[at + 1] == 0xC0) {
            huge[at + 5] = huge[at + 7] = 0xFD; // 65000 x 65000
            huge[at + 6] = huge[at + 8] = 0xE8;
            break;
        }
    // A progressive image keeps all its coefficients while it decodes, two
    // bytes per sample, allocated before any scan data are read.
    auto progressive = [](int width, int height) {
        std::vector<uint8_t> jpeg = Fixture("progressive.jpg");
        // 0xC2 marks a progressive frame, laid out like the baseline one. Just the claimed size
        // changes; the scan data stay those of the small sample.
        for (size_t at = 2; at + 9 < jpeg.size(); ++at)
            if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC2) {
                jpeg[at + 5] = uint8_t(height >> 8);
                jpeg[at + 6] = uint8_t(height);
                jpeg[at + 7] = uint8_t(width >> 8);
                jpeg[at + 8] = uint8_t(width);
                break;
            }
        return jpeg;
    };
    // The cuts below are set around this border: at it or eight bytes later the picture loads with
    // its missing rows filled, four bytes before it the scan header is incomplete and the load
    // fails.
    const size_t data = FirstScanDataOffset(baseline);
    auto cut = [&](size_t length) {
        return std::vector<uint8_t>(baseline.begin(), baseline.begin() + long(length));
    };
    // With three components at full size the coefficients take six bytes per pixel: 600 MB for
    // 10000 x 10000, but 36 MB for 3000 x 2000. The first must be refused while the second, an
    // ordinary photograph, must still load although its data end early.
    const Case cases[] = {
        {"claims 65000 x 65000 pixels", huge, SM_OK, SM_ERROR_OUT_OF_MEMORY},
        {"progressive, claims 10000 x 10000 pixels", progressive(10000, 10000), SM_OK,
         SM_ERROR_OUT_OF_MEMORY},
        {"progressive, claims 26000 x 26000 pixels", progressive(26000, 26000), SM_OK,
         SM_ERROR_OUT_OF_MEMORY},
        {"progressive photograph of 6 megapixels", progressive(3000, 2000), SM_OK, SM_OK},
        {"truncated in the scan", Fixture("truncated.jpg"), SM_OK, SM_OK},
        {"cut after the scan header", cut(data + 8), SM_OK, SM_OK},
        {"cut right at the scan data", cut(data), SM_OK, SM_OK},
        {"cut inside the scan header", cut(data - 4), SM_ERROR_INTERNAL, SM_ERROR_INTERNAL},
        {"cut inside the tables", cut(30), SM_ERROR_INTERNAL, SM_ERROR_INTERNAL},
        {"empty", {}, SM_ERROR_INTERNAL, SM_ERROR_INTERNAL},
        {"not a JPEG", {'B', 'M', 1, 2, 3, 4, 5, 6}, SM_ERROR_INTERNAL, SM_ERROR_INTERNAL},
        {"tables only", {0xFF, 0xD8, 0xFF, 0xD9}, SM_ERROR_INTERNAL, SM_ERROR_INTERNAL},
    };
    for (const Case &c : cases) {
        // LoadBytes fills a stream of its own, so the position in which identifying leaves this
        // one does not matter to the load.
        SMMemoryStream stream;
        FillStream(stream, c.Bytes);
        EXPECT_EQ(handler.IdentifyStream(&stream), c.Identify) << c.Name;
        SMBitmap bitmap;
        EXPECT_EQ(LoadBytes(c.Bytes, bitmap), c.Load) << c.Name;
    }
    SMMemoryStream good;
    FillStream(good, baseline);
    EXPECT_EQ(handler.IdentifyStream(&good), SM_OK);
}

TEST(JPGHandler, SavedFilesAreBaselineJFIFWithSubsampledChroma)
{
    for (int bits : {8, 24, 32}) {
        int result = 0;
        const std::vector<uint8_t> jpeg = SaveBytes(MakePicture(40, 30, bits), 80, &result);
        ASSERT_EQ(result, SM_OK);
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        const auto segments = Segments(jpeg);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments[0].first, 0xE0);
        // The length 5 is given because a string built from the literal alone would end before its
        // zero byte.
        EXPECT_EQ(std::string(segments[0].second.begin(), segments[0].second.begin() + 5),
                  std::string("JFIF\0", 5));
        bool sawFrame = false;
        for (const auto &[marker, payload] : segments) {
            // 0xC1 and 0xC2 are the extended and progressive frames; the saved file must use the
            // baseline 0xC0.
            EXPECT_NE(marker, 0xC1);
            EXPECT_NE(marker, 0xC2);
            if (marker != 0xC0)
                continue;
            sawFrame = true;
            // Six fixed bytes, then three for each of the three components: an 8-bit source is
            // saved as colour as well.
            ASSERT_EQ(payload.size(), 6u + 3 * 3);
            EXPECT_EQ(payload[0], 8);
            EXPECT_EQ(payload[1] << 8 | payload[2], 30);
            EXPECT_EQ(payload[3] << 8 | payload[4], 40);
            EXPECT_EQ(payload[5], 3);
            // Bytes 7, 10 and 13 hold the sampling factors of the components. 0x22 against 0x11
            // means the two chroma components have half the resolution in both directions.
            EXPECT_EQ(payload[7], 0x22);
            EXPECT_EQ(payload[10], 0x11);
            EXPECT_EQ(payload[13], 0x11);
        }
        // Without this check a file lacking a frame header would pass, since the loop would skip
        // its comparisons.
        EXPECT_TRUE(sawFrame) << bits;

        // Read back as colour of the same size, whatever the depth saved.
        SMBitmap loaded;
        ASSERT_EQ(LoadBytes(jpeg, loaded), SM_OK);
        EXPECT_EQ(loaded.GetPixelSize(), 3);
        EXPECT_EQ(loaded.GetWidth(), 40);
        EXPECT_EQ(loaded.GetHeight(), 30);
    }
}

TEST(JPGHandler, SavedColoursSurviveInBlueGreenRedOrder)
{
    SMBitmap bitmap(32, 16, 24);
    bitmap.Fill(0x00FF0000u); // red
    // The colours meet at x = 16, the edge of a 16-pixel block, so the reduced chroma does not mix
    // them and a small tolerance is enough.
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x)
            bitmap.SetPixel(x, y, 0x000000FFu); // blue
    SMBitmap loaded;
    ASSERT_EQ(LoadBytes(SaveBytes(bitmap, 95), loaded), SM_OK);
    EXPECT_TRUE(Near(loaded.GetPixel(4, 8), 0xFF0000u, 8)) << std::hex << loaded.GetPixel(4, 8);
    EXPECT_TRUE(Near(loaded.GetPixel(28, 8), 0x0000FFu, 8)) << std::hex << loaded.GetPixel(28, 8);

    // The caller's bitmap is not converted.
    SMBitmap alpha(8, 8, 32);
    alpha.Fill(0x80102030u);
    SaveBytes(alpha, 90);
    EXPECT_EQ(alpha.GetPixelSize(), 4);
    EXPECT_EQ(alpha.GetPixel(3, 3), 0x80102030u);

    // A bitmap that borrows its pixels is saved from them too.
    std::vector<uint8_t> pixels(8 * 8 * 4, 0x7F);
    SMBitmap borrowed;
    // The bitmap reads from the vector's memory, which therefore has to outlive it. The buffer is
    // exactly 8 x 8 x 4 bytes, with no padding between rows.
    borrowed.Create(pixels.data(), 8, 8, 0, 32);
    int result = 0;
    SaveBytes(borrowed, 90, &result);
    EXPECT_EQ(result, SM_OK);
}

TEST(JPGHandler, QualityIsClampedAndDefaultsTo100)
{
    const SMBitmap picture = MakePicture(24, 24, 24);
    // Whole files are compared: equal bytes show that 0 and -20 act as quality 1, and 250 as 100.
    EXPECT_EQ(SaveBytes(picture, 0), SaveBytes(picture, 1));
    EXPECT_EQ(SaveBytes(picture, -20), SaveBytes(picture, 1));
    EXPECT_EQ(SaveBytes(picture, 250), SaveBytes(picture, 100));
    SMMemoryStream stream;
    SMJPGHandler handler;
    // The quality argument is left out here to reach the default.
    ASSERT_EQ(handler.SaveToStream(&stream, const_cast<SMBitmap *>(&picture)), SM_OK);
    EXPECT_EQ(StreamBytes(stream), SaveBytes(picture, 100));
}

TEST(JPGHandler, ImageMagickReadsTheSizeAndQuality)
{
    SMTempFolder folder;
    const SMBitmap picture = MakePicture(64, 48, 24);
    for (int quality : {30, 55, 75, 90}) {
        std::string name = std::to_string(quality);
        name += ".jpg";
        const std::string path = folder.File(name);
        int result = 0;
        ASSERT_TRUE(SMWriteWholeFile(path, SaveBytes(picture, quality, &result)));
        ASSERT_EQ(result, SM_OK);
        std::string output;
        ASSERT_EQ(SMRunCommand("/usr/bin/identify -format '%w %h %Q' " + SMShellQuote(path), &output), 0)
            << "ImageMagick's identify is needed";
        std::istringstream fields(output);
        int width = 0, height = 0, estimated = 0;
        fields >> width >> height >> estimated;
        EXPECT_EQ(width, 64);
        EXPECT_EQ(height, 48);
        // A JPEG file does not store its quality; ImageMagick estimates it from the quantisation
        // tables, hence the margin of 2.
        EXPECT_NEAR(estimated, quality, 2) << output;
    }
}

TEST(JPGHandler, WriteFailureIsAResultNotAnExit)
{
    // A stream that takes a few bytes and then reports a full disk.
    class FullStream : public SMStream
    {
      public:
        // Takes what still fits and reports that count, dropping the bytes themselves. With room
        // for 100, a write of 4096 returns 100 and the next one 0.
        int32_t Write(const void *, int32_t count) override
        {
            const int32_t taken = std::min(count, FRoom);
            FRoom -= taken;
            return taken;
        }
        int32_t FRoom = 0;
    };
    const SMBitmap picture = MakePicture(200, 200, 24);
    // Room 0 refuses the first byte, while the other sizes take part of the file before they fail.
    // The picture must code to more than 5000 bytes for the last one to run out.
    for (int32_t room : {0, 100, 4096, 5000}) {
        FullStream stream;
        stream.FRoom = room;
        SMJPGHandler handler;
        EXPECT_EQ(handler.SaveToStream(&stream, const_cast<SMBitmap *>(&picture), 90), SM_ERROR_WRITE)
            << room;
    }
    // An image the coder cannot take is refused the same way.
    SMBitmap empty;
    SMMemoryStream stream;
    SMJPGHandler handler;
    EXPECT_EQ(handler.SaveToStream(&stream, &empty, 90), SM_ERROR_WRITE);
}

TEST(JPGHandler, FilesThroughTheHandler)
{
    SMTempFolder folder;
    const std::string path = folder.File("picture.jpg");
    const SMBitmap picture = MakePicture(20, 10, 24);
    SMJPGHandler handler;
    ASSERT_EQ(handler.SaveToFile(path.c_str(), const_cast<SMBitmap *>(&picture)), SM_OK);
    EXPECT_EQ(handler.IdentifyFile(path.c_str()), SM_OK);
    SMBitmap loaded;
    ASSERT_EQ(handler.LoadFromFile(path.c_str(), &loaded), SM_OK);
    EXPECT_EQ(loaded.GetWidth(), 20);
    EXPECT_EQ(handler.LoadFromFile(folder.File("missing.jpg").c_str(), &loaded), SM_ERROR_OPEN);

    // A full disk fails the save and leaves the old file as it was.
    const std::vector<uint8_t> old = SMReadWholeFile(path);
    const SMBitmap large = MakePicture(400, 300, 24);
    int full;
    {
        SMFileSizeLimit limit(1000);
        // The result is kept outside the block so that the checks, and the reading of the old
        // file, happen once the limit has ended.
        full = handler.SaveToFile(path.c_str(), const_cast<SMBitmap *>(&large));
    }
    EXPECT_EQ(full, SM_ERROR_WRITE) << "a full disk";
    EXPECT_EQ(SMReadWholeFile(path), old);
}

TEST(JPGHandler, TruncatedAndFlippedImagesNeverCrash)
{
    SMJPGHandler handler;
    for (const char *name : {"baseline.jpg", "progressive.jpg", "grey.jpg", "cmyk.jpg"}) {
        const std::vector<uint8_t> jpeg = Fixture(name);
        // Cut inside the header, a picture cannot load; cut in the scans, it
        // loads with the missing rows filled (a progressive one may also
        // stop inside the tables of a later scan).
        const size_t data = FirstScanDataOffset(jpeg);
        const bool progressive = std::string(name) == "progressive.jpg";
        for (size_t length = 0; length < jpeg.size(); length += 7) {
            SMBitmap bitmap;
            const int result =
                LoadBytes(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(length)), bitmap);
            if (length < data)
                EXPECT_NE(result, SM_OK) << name << " cut at " << length;
            else if (progressive)
                EXPECT_TRUE(result == SM_OK || result == SM_ERROR_INTERNAL) << name << " cut at " << length;
            else
                EXPECT_EQ(result, SM_OK) << name << " cut at " << length;
        }
        // The fixed seed repeats the same flips on each run, so a failing round can be reproduced.
        uint32_t seed = 12345;
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> flipped = jpeg;
            for (int i = 0; i < 3; ++i) {
                seed = seed * 1103515245u + 12345u;
                // Higher bits of the seed choose the byte and bits 4 to 6 the bit within it. The
                // flips are made with exclusive or, so two that hit the same bit cancel out.
                flipped[(seed >> 8) % flipped.size()] ^= uint8_t(1u << ((seed >> 4) & 7));
            }
            SMBitmap bitmap;
            const int result = LoadBytes(flipped, bitmap);
            // A flipped picture may load or fail in one of these ways; what counts is that the
            // call returns with a known code.
            EXPECT_TRUE(result == SM_OK || result == SM_ERROR_INTERNAL || result == SM_ERROR_UNSUPPORTED ||
                        result == SM_ERROR_NOT_RECOGNISED || result == SM_ERROR_OUT_OF_MEMORY)
                << result;
            SMMemoryStream stream;
            FillStream(stream, flipped);
            handler.IdentifyStream(&stream);
        }
    }
}

namespace {

// Kept at file level because the callback is a plain function without an argument for the test's
// own data. A test clears it before recording.
std::vector<std::pair<std::string, int>> ProgressCalls;

void RecordProgress(const char *message, int percent)
{
    // A null message is stored as an empty string, since std::string cannot be built from null.
    // The closing call is thus expected as an empty text with -1.
    ProgressCalls.emplace_back(message ? message : "", percent);
}

} // namespace

TEST(JPGHandler, ReportsProgressAndResetsAtTheEnd)
{
    ProgressCalls.clear();
    SMGlobalProgress.SetCallback(RecordProgress);
    SMBitmap bitmap;
    const int loaded = LoadBytes(Fixture("baseline.jpg"), bitmap);
    // The calls are copied and the list cleared after each step, so loading, saving and the early
    // end are judged separately.
    const auto afterLoad = ProgressCalls;
    ProgressCalls.clear();
    SaveBytes(bitmap, 75);
    const auto afterSave = ProgressCalls;
    ProgressCalls.clear();
    LoadBytes(Fixture("truncated.jpg"), bitmap);
    const auto afterEarlyEnd = ProgressCalls;
    // The callback is removed before the first assertion, because a failing ASSERT leaves the test
    // at once and would keep it set for the tests that follow.
    SMGlobalProgress.SetCallback(nullptr);

    ASSERT_EQ(loaded, SM_OK);
    ASSERT_GE(afterLoad.size(), 2u);
    EXPECT_EQ(afterLoad.front(), std::make_pair(std::string("Decompressing Image"), 0));
    EXPECT_EQ(afterLoad.back(), std::make_pair(std::string(), -1));
    ASSERT_GE(afterSave.size(), 2u);
    EXPECT_EQ(afterSave.front(), std::make_pair(std::string("Compressing Image"), 0));
    EXPECT_EQ(afterSave.back(), std::make_pair(std::string(), -1));
    ASSERT_FALSE(afterEarlyEnd.empty());
    EXPECT_EQ(afterEarlyEnd.back(), std::make_pair(std::string(), -1))
        << "a picture that ends early leaves no progress showing";
}

TEST(JPGHandler, PictureCutInTheScanLoadsWithTheMissingRowsFilled)
{
    // 64 x 64 pixels are four rows of 16-pixel blocks; the cut leaves the
    // first of them whole.
    const SMBitmap picture = MakePicture(64, 64, 24);
    const std::vector<uint8_t> whole = SaveBytes(picture, 90);
    const size_t data = FirstScanDataOffset(whole);
    // Multiplies before dividing to keep the precision: with 2000 bytes of scan data the cut lies
    // 1200 bytes behind the header.
    const size_t cutAt = data + (whole.size() - data) * 6 / 10;
    SMBitmap full, cut;
    ASSERT_EQ(LoadBytes(whole, full), SM_OK);
    // Set up after the whole picture has loaded, so what it holds comes from the cut one.
    SMRecordingReportSink sink;
    ASSERT_EQ(LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cutAt)), cut), SM_OK);
    ASSERT_EQ(cut.GetWidth(), 64);
    ASSERT_EQ(cut.GetHeight(), 64);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(cut.GetPixel(x, y), full.GetPixel(x, y)) << x << "," << y;
    // The last rows were never in the data: filled flat, unlike the picture.
    int differing = 0;
    for (int x = 0; x < 64; ++x)
        differing += cut.GetPixel(x, 63) != full.GetPixel(x, 63) ? 1 : 0;
    // More than half of the 64 pixels must differ; some may match the flat filling by chance.
    EXPECT_GT(differing, 32);
    ASSERT_EQ(sink.Messages.size(), 1u) << "one warning per picture";
    EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Warning);
    EXPECT_NE(sink.Messages[0].Text.find("ends early"), std::string::npos);

    // A whole picture and one cut inside its header report nothing.
    sink.Messages.clear();
    EXPECT_EQ(LoadBytes(whole, full), SM_OK);
    EXPECT_EQ(LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + long(data) - 2), cut),
              SM_ERROR_INTERNAL);
    EXPECT_TRUE(sink.Messages.empty());
}

TEST(JPGHandler, PicturesBeyondOneHundredMegapixelsAreRefusedWithAText)
{
    // A few hundred bytes may claim any size: only the header is read.
    auto claiming = [](int width, int height) {
        std::vector<uint8_t> jpeg = Fixture("baseline.jpg");
        for (size_t at = 2; at + 9 < jpeg.size(); ++at)
            if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
                jpeg[at + 5] = uint8_t(height >> 8);
                jpeg[at + 6] = uint8_t(height);
                jpeg[at + 7] = uint8_t(width >> 8);
                jpeg[at + 8] = uint8_t(width);
                break;
            }
        // Leaves 16 bytes of scan data, so a large growth in memory could come only from the
        // claimed size.
        jpeg.resize(FirstScanDataOffset(jpeg) + 16);
        return jpeg;
    };
    struct Case
    {
        int Width, Height;
        int Expected;
    };
    // 26000 x 26000 is 676 megapixels, 10001 x 10000 lies just past the limit at 100.01, and 65000
    // x 1540 passes it at 100.1 with one long side.
    const Case cases[] = {
        {26000, 26000, SM_ERROR_OUT_OF_MEMORY},
        {10001, 10000, SM_ERROR_OUT_OF_MEMORY},
        {65000, 1540, SM_ERROR_OUT_OF_MEMORY},
    };
    for (const Case &c : cases) {
        SMRecordingReportSink sink;
        SMBitmap bitmap;
        // The same bytes are loaded twice, here for the memory and below for the result code; one
        // message is expected in the sink after both.
        const long growthKB = SMPeakMemoryGrowthKB([&] { LoadBytes(claiming(c.Width, c.Height), bitmap); });
        std::printf("%d x %d: peak memory grew by %ld KB\n", c.Width, c.Height, growthKB);
        const int result = LoadBytes(claiming(c.Width, c.Height), bitmap);
        EXPECT_EQ(result, c.Expected) << c.Width << " x " << c.Height;
        EXPECT_EQ(bitmap.GetWidth(), 0);
        EXPECT_GE(growthKB, 0);
        // At three bytes per pixel the smallest of these pictures needs about 300 MB, so staying
        // below 64 MB shows that the refusal comes before the pixels are allocated.
        EXPECT_LT(growthKB, 64 * 1024) << c.Width << " x " << c.Height;
        ASSERT_EQ(sink.Messages.size(), 1u);
        EXPECT_NE(sink.Messages[0].Text.find(std::to_string(c.Width) + " x " + std::to_string(c.Height)),
                  std::string::npos)
            << sink.Messages[0].Text;
        EXPECT_NE(sink.Messages[0].Text.find("100 megapixels"), std::string::npos);
    }
}

TEST(JPGHandler, ThirtyTwoBitRowsCodeAsTheirTwentyFourBitCopy)
{
    // Odd sizes leave partial blocks at the right and the bottom; the
    // borrowed case has rows wider than the picture.
    for (const auto &[width, height] : {std::pair{40, 30}, std::pair{37, 19}, std::pair{1, 1}}) {
        SMBitmap wide = MakePicture(width, height, 32);
        // Varies the alpha from pixel to pixel, so that alpha leaking into the colours would
        // change the coded bytes.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                wide.SetPixelAlpha(x, y, uint8_t(x * 7 + y));
        // Converts a copy, because the 32-bit original is saved and read again below.
        SMBitmap narrow(wide);
        ASSERT_TRUE(narrow.SetBitsPerPixel(24));
        const std::vector<uint8_t> expected = SaveBytes(narrow, 100);
        EXPECT_EQ(SaveBytes(wide, 100), expected) << width << "x" << height;

        // Twelve spare bytes end each row: a width of 37 gives 148 + 12 = 160. They hold 0xEE, so
        // a coder stepping by the width instead of the pitch would read filler and give other
        // bytes.
        const int pitch = width * 4 + 12;
        std::vector<uint8_t> pixels(size_t(pitch) * size_t(height), 0xEE);
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[size_t(y) * size_t(pitch)], wide.GetScanLine(y), size_t(width) * 4);
        SMBitmap borrowed;
        borrowed.Create(pixels.data(), width, height, pitch, 32);
        EXPECT_EQ(SaveBytes(borrowed, 100), expected) << width << "x" << height;
    }
}

// The ordinary load followed by widening sets the expected result, and the direct way must agree
// with it in the return code as well as in the pixels. The cases cover colour, grey, CMYK and
// progressive pictures, one that ends early and three that fail.
TEST(JPGHandler, LoadingAs32BitsMatchesLoadingAndWidening)
{
    const std::vector<uint8_t> colour = SaveBytes(MakePicture(37, 21, 24), 100);
    const size_t data = FirstScanDataOffset(colour);
    struct Case
    {
        const char *Name;
        std::vector<uint8_t> Bytes;
    };
    const Case cases[] = {
        {"colour", colour},
        {"cut in the scan", std::vector<uint8_t>(colour.begin(), colour.begin() + long(data + 40))},
        {"progressive", Fixture("progressive.jpg")},
        {"cmyk", Fixture("cmyk.jpg")},
        {"grey", Fixture("grey.jpg")},
        {"cut in the header", std::vector<uint8_t>(colour.begin(), colour.begin() + long(data) - 2)},
        {"empty", {}},
        {"not a jpeg", {'B', 'M', 0, 0, 0, 0}},
    };
    SMRecordingReportSink sink;
    for (const Case &c : cases) {
        SMBitmap expected;
        const int expectedResult = LoadBytes(c.Bytes, expected);
        if (expectedResult == SM_OK) {
            ASSERT_TRUE(expected.SetBitsPerPixel(32)) << c.Name;
        }
        SMMemoryStream stream;
        FillStream(stream, c.Bytes);
        SMJPGHandler handler;
        SMBitmap loaded;
        ASSERT_EQ(handler.LoadAs32Bits(&stream, &loaded), expectedResult) << c.Name;
        // A failed load leaves no pixels to compare; the matching code is the whole check.
        if (expectedResult != SM_OK)
            continue;
        ASSERT_EQ(loaded.GetPixelSize(), 4) << c.Name;
        ASSERT_EQ(loaded.GetWidth(), expected.GetWidth()) << c.Name;
        ASSERT_EQ(loaded.GetHeight(), expected.GetHeight()) << c.Name;
        // Compares width x 4 bytes per row, alpha included, and leaves out any padding behind the
        // row, whose content means nothing.
        for (int y = 0; y < loaded.GetHeight(); ++y)
            ASSERT_EQ(
                std::memcmp(loaded.GetScanLine(y), expected.GetScanLine(y), size_t(loaded.GetWidth()) * 4), 0)
                << c.Name << " row " << y;
    }
}
