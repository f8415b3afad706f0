// The wavelet image's readers decode the stream as it arrives: a world file's
// image is painted coarse first and sharpens with every refresh, is
// announced once, ends as the whole decode, and keeps its preview when the
// stream is cut after one was shown.
#include "chunkfile.h"
#include "containers.h"
#include "progressivedecoder.h"
#include "smtestsupport.h"
#include "texturenodes.h"
#include "waveletdecoder.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t PHOTO_WIDTH = 128;
constexpr uint32_t PHOTO_HEIGHT = 96;
constexpr uint32_t PHOTO_QUALITY = 90;

// A gradient with fine grain, so that every level of the stream carries
// detail and the stream spans many 500-byte pieces.
const std::vector<uint8_t> &Photo()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p = TestPixels(PHOTO_WIDTH, PHOTO_HEIGHT, false);
        uint32_t seed = 12345;
        for (size_t i = 0; i < p.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            if (i % 4 != 3)
                p[i] = static_cast<uint8_t>(p[i] / 2 + 32 + ((seed >> 16) & 63));
        }
        return p;
    }();
    return pixels;
}

// Colour bytes 0 to 2 of every pixel; empty without a picture.
std::vector<uint8_t> Colours(const CTextureNode &image)
{
    std::vector<uint8_t> out;
    const uint8_t *pixels = image.GetPixels();
    if (!pixels)
        return out;
    for (size_t i = 0; i < size_t(image.GetWidth()) * image.GetHeight(); ++i)
        out.insert(out.end(), pixels + 4 * i, pixels + 4 * i + 3);
    return out;
}

// The coded stream decoded at once.
std::vector<uint8_t> WholeDecode(const std::vector<uint8_t> &coded)
{
    std::vector<uint8_t> rgb;
    int32_t width = 0, height = 0;
    EXPECT_EQ(DecodeRgbImage(coded.data(), coded.size(), width, height, rgb), WAVELET_OK);
    return rgb;
}

uint64_t SquaredError(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    EXPECT_EQ(a.size(), b.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int64_t d = int64_t(a[i]) - int64_t(b[i]);
        sum += uint64_t(d * d);
    }
    return sum;
}

// Counts the announcements of wavelet images and keeps what was shown then.
class CAnnouncementProbe : public CChunkNode
{
  public:
    explicit CAnnouncementProbe(CChunkRoot *world)
    {
        SetRoot(world);
        Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_WAVELET_IMAGE);
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_WAVELET_IMAGE);
    }
    uint32_t OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender) override
    {
        if (msg == ZMODEL_MSG_NODE_READ)
            ++Reads;
        if (msg == ZMODEL_MSG_CONTENT_CHANGED)
            if (auto *image = dynamic_cast<CTextureNode *>(sender)) {
                ++Announcements;
                Shown = Colours(*image);
                Image = image;
            }
        return 0;
    }
    int Announcements = 0;
    int Reads = 0; // images that finished reading their payload
    const CTextureNode *Image = nullptr;
    std::vector<uint8_t> Shown;
};

// A record source that looks at the image whenever its reader asks for more
// bytes, as a window would draw between pieces of a download: a new change
// count is a refresh, whose picture it keeps.
class CWatchedRecord : public CChunkStream
{
  public:
    struct CRefresh
    {
        int32_t PayloadBytes; // payload bytes the reader had taken
        std::vector<uint8_t> Picture;
    };

    CWatchedRecord(const std::vector<uint8_t> &payload, size_t keep, const CTextureNode &image)
        : CChunkStream(&FBuffer, false), FImage(image), FSeen(image.GetChangeCounter())
    {
        uint8_t length[4];
        PutU32LE(length, static_cast<uint32_t>(keep));
        FBuffer.Write(length, 4);
        FBuffer.Write(payload.data(), static_cast<int32_t>(keep));
    }
    int32_t ReadRaw(void *buffer, int32_t count) override
    {
        Look();
        const int32_t got = CChunkStream::ReadRaw(buffer, count);
        FDelivered += std::max(got, 0);
        return got;
    }
    void Look()
    {
        if (FImage.GetChangeCounter() == FSeen)
            return;
        FSeen = FImage.GetChangeCounter();
        Refreshes.push_back({std::max(FDelivered - 4, 0), Colours(FImage)});
    }
    std::vector<CRefresh> Refreshes;

  private:
    CBlockBuffer FBuffer;
    const CTextureNode &FImage;
    uint32_t FSeen;
    int32_t FDelivered = 0;
};

using CReader = std::function<bool(CWaveletImageNode &, CChunkStream &)>;

struct ReaderCase
{
    const char *Name;
    CReader Read;
};

// The whole-payload reader that the world file reader calls, and the
// progressive reader fed in pieces as the payload arrives.
const ReaderCase READERS[] = {
    {"whole payload", [](CWaveletImageNode &node, CChunkStream &payload) { return node.Read(payload); }},
    {"progressive",
     [](CWaveletImageNode &node, CChunkStream &payload) { return node.CChunkNode::Read(payload); }},
};

struct ReadResult
{
    bool Ok = false;
    int Announcements = 0;
    std::vector<CWatchedRecord::CRefresh> Refreshes;
    std::vector<uint8_t> Final;
    std::vector<uint8_t> Coded;
};

// Reads the first `keep` bytes of the payload into a fresh image of a world.
ReadResult ReadWatched(const ReaderCase &reader, const std::vector<uint8_t> &payload, size_t keep)
{
    CWorldContainer world;
    auto *image = new CWaveletImageNode;
    world.AddTexture(image);
    CAnnouncementProbe probe(&world);
    CWatchedRecord record(payload, keep, *image);
    ReadResult result;
    {
        CChunkStream chunk(&record);
        result.Ok = reader.Read(*image, chunk);
    }
    record.Look();
    result.Announcements = probe.Announcements;
    result.Refreshes = record.Refreshes;
    result.Final = Colours(*image);
    result.Coded = image->GetCoded();
    return result;
}

CWaveletImageNode &Source()
{
    static CWaveletImageNode source("photo", PHOTO_WIDTH, PHOTO_HEIGHT, Photo().data(), PHOTO_QUALITY);
    return source;
}

// Bytes of the payload before the coded stream: name, width, height, size.
size_t PayloadHeader()
{
    return 4 + Source().GetName().size() + 12;
}

// The first preview the decoder paints on its own, and the fewest coded
// bytes it needs for it.
struct FirstPreview
{
    size_t Bytes = 0;
    std::vector<uint8_t> Picture;
};

const FirstPreview &TheFirstPreview()
{
    static const FirstPreview first = [] {
        const std::vector<uint8_t> &coded = Source().GetCoded();
        FirstPreview result;
        for (size_t n = 1; n <= coded.size() && result.Picture.empty(); ++n) {
            // Only the bytes present, so that a look past them is caught.
            const std::vector<uint8_t> present(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(n));
            std::vector<uint32_t> pixels(size_t(PHOTO_WIDTH) * PHOTO_HEIGHT);
            CWaveletDecoder decoder(present.data(), pixels.data());
            decoder.SetAvailable(static_cast<uint32_t>(n));
            const int32_t code = decoder.Decode();
            if (code != WAVELET_MORE_LEVELS && code != WAVELET_OK)
                continue;
            result.Bytes = n;
            for (uint32_t pixel : pixels)
                result.Picture.insert(result.Picture.end(),
                                      {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                                       static_cast<uint8_t>(pixel >> 16)});
        }
        return result;
    }();
    return first;
}

// An image whose record ends `keep` bytes into its coded stream while its
// size field still announces the whole stream.
class CCutWaveletImage : public CWaveletImageNode
{
  public:
    explicit CCutWaveletImage(size_t keep) : FKeep(keep) {}
    bool Write(CChunkStream &stream) override
    {
        const CWaveletImageNode &source = Source();
        stream.WriteString(source.GetName());
        stream.WriteULong(source.GetWidth());
        stream.WriteULong(source.GetHeight());
        stream.WriteULong(static_cast<uint32_t>(source.GetCoded().size()));
        stream.WriteBytes(source.GetCoded().data(), static_cast<int32_t>(FKeep));
        return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
    }

  private:
    size_t FKeep;
};

CWaveletImageNode *FindImage(const CWorldContainer &world)
{
    CChunkNode *textures = world.GetTextureContainer();
    return textures ? dynamic_cast<CWaveletImageNode *>(textures->GetFirstChild()) : nullptr;
}

// The records of a world file as its reader takes them, after the file's
// tag and version.
std::vector<uint8_t> WorldFileRecords(const std::string &path)
{
    CChunkFile file(path, "rb", 8);
    std::vector<uint8_t> records;
    uint8_t prefix[8];
    if (!file.IsOpen() || file.Read(prefix, 1, 8) != 8)
        return records;
    uint8_t piece[4096];
    for (int32_t got; (got = file.Read(piece, 1, sizeof piece)) > 0;)
        records.insert(records.end(), piece, piece + got);
    return records;
}

// Where the payload of the first record with the tag starts in the records
// (after its parent id and flags).
size_t RecordPayload(const std::vector<uint8_t> &records, const char (&tag)[5])
{
    for (size_t at = 0; at + 8 <= records.size(); at += 8 + GetU32LE(&records[at + 4]))
        if (std::equal(tag, tag + 4, records.begin() + static_cast<std::ptrdiff_t>(at)))
            return at + 8 + 5;
    return 0;
}

// Where the payload of the first record with the tag ends in the records.
size_t RecordEnd(const std::vector<uint8_t> &records, const char (&tag)[5])
{
    for (size_t at = 0; at + 8 <= records.size(); at += 8 + GetU32LE(&records[at + 4]))
        if (std::equal(tag, tag + 4, records.begin() + static_cast<std::ptrdiff_t>(at)))
            return at + 8 + GetU32LE(&records[at + 4]);
    return 0;
}

// A world file's records handed to the world's reader as it asks for them,
// as a download would: before each piece it looks at the first wavelet image
// announced, and keeps the picture of every refresh with the bytes the
// reader had taken by then.
class CWatchedWorldFile : public CChunkStream
{
  public:
    CWatchedWorldFile(const std::vector<uint8_t> &records, const CAnnouncementProbe &probe)
        : CChunkStream(&FBuffer, false), FProbe(probe)
    {
        SetVersion(ZWORLD_FILE_VERSION);
        FBuffer.Write(records.data(), static_cast<int32_t>(records.size()));
    }
    int32_t ReadRaw(void *buffer, int32_t count) override
    {
        Look();
        const int32_t got = CChunkStream::ReadRaw(buffer, count);
        FDelivered += static_cast<size_t>(std::max(got, 0));
        return got;
    }
    void Look()
    {
        const CTextureNode *image = FProbe.Image;
        if (!image || image->GetChangeCounter() == FSeen)
            return;
        FSeen = image->GetChangeCounter();
        Refreshes.push_back({FDelivered, Colours(*image)});
    }
    struct CRefresh
    {
        size_t Delivered;
        std::vector<uint8_t> Picture;
    };
    std::vector<CRefresh> Refreshes;

  private:
    CBlockBuffer FBuffer;
    const CAnnouncementProbe &FProbe;
    uint32_t FSeen = 0;
    size_t FDelivered = 0;
};

} // namespace

TEST(WaveletImageNode, AWorldFileImageIsAnnouncedOnceWithItsFirstPreview)
{
    SMTempFolder folder;
    const std::string path = folder.File("photo.zo");
    {
        CWorldContainer world;
        world.AddTexture(
            new CWaveletImageNode("photo", PHOTO_WIDTH, PHOTO_HEIGHT, Photo().data(), PHOTO_QUALITY));
        ASSERT_TRUE(world.SaveWorld(path));
    }
    CWorldContainer copy;
    CAnnouncementProbe probe(&copy);
    ASSERT_TRUE(copy.LoadWorld(path));
    CWaveletImageNode *image = FindImage(copy);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> final = Colours(*image);
    EXPECT_EQ(final, WholeDecode(image->GetCoded()));
    EXPECT_EQ(final, Colours(Source()));
    EXPECT_EQ(probe.Announcements, 1);
    // The message went out with the first preview, not the finished image.
    EXPECT_GT(SquaredError(probe.Shown, final), 0u);
    EXPECT_GE(image->GetChangeCounter(), 2u) << "refreshed at least twice";
}

TEST(WaveletImageNode, BothReadersSharpenThePictureWithEveryRefresh)
{
    const std::vector<uint8_t> payload = PayloadOf(Source());
    const std::vector<uint8_t> whole = WholeDecode(Source().GetCoded());
    ASSERT_GT(Source().GetCoded().size(), 4000u) << "a stream of many pieces";
    for (const ReaderCase &reader : READERS) {
        SCOPED_TRACE(reader.Name);
        const ReadResult result = ReadWatched(reader, payload, payload.size());
        EXPECT_TRUE(result.Ok);
        EXPECT_EQ(result.Announcements, 1);
        EXPECT_EQ(result.Final, whole);
        EXPECT_EQ(result.Coded, Source().GetCoded());
        ASSERT_GE(result.Refreshes.size(), 2u);
        EXPECT_LT(result.Refreshes.front().PayloadBytes, static_cast<int32_t>(payload.size()))
            << "the first preview is painted while the stream still arrives";
        uint64_t previous = UINT64_MAX;
        for (const CWatchedRecord::CRefresh &refresh : result.Refreshes) {
            const uint64_t error = SquaredError(refresh.Picture, whole);
            EXPECT_LT(error, previous) << "after " << refresh.PayloadBytes << " bytes";
            previous = error;
        }
        EXPECT_EQ(previous, 0u);
    }
}

TEST(WaveletImageNode, ACutStreamKeepsAShownPreviewAndFailsCleanlyBeforeOne)
{
    const std::vector<uint8_t> payload = PayloadOf(Source());
    const FirstPreview &first = TheFirstPreview();
    ASSERT_FALSE(first.Picture.empty());
    ASSERT_LT(first.Bytes, Source().GetCoded().size() / 4);
    for (const ReaderCase &reader : READERS) {
        SCOPED_TRACE(reader.Name);
        const ReadResult after = ReadWatched(reader, payload, PayloadHeader() + first.Bytes);
        EXPECT_TRUE(after.Ok);
        EXPECT_EQ(after.Announcements, 1);
        EXPECT_EQ(after.Final, first.Picture) << "the preview stays";
        EXPECT_EQ(after.Coded.size(), first.Bytes) << "what arrived is kept";

        // Coded bytes arrived, but too few for a preview.
        const ReadResult before = ReadWatched(reader, payload, PayloadHeader() + first.Bytes - 1);
        EXPECT_EQ(before.Announcements, 0);
        EXPECT_TRUE(before.Final.empty()) << "no picture";
        EXPECT_TRUE(before.Coded.empty());
        if (std::string(reader.Name) == "whole payload") {
            EXPECT_FALSE(before.Ok);
        }
    }
}

TEST(WaveletImageNode, AWorldFileWithACutImageKeepsItsPreviewOrIsRefused)
{
    const FirstPreview &first = TheFirstPreview();
    ASSERT_FALSE(first.Picture.empty());
    struct Case
    {
        const char *Name;
        size_t Keep;
        bool Loads;
    };
    const Case cases[] = {{"cut after the first preview", first.Bytes, true},
                          {"cut before the first preview", first.Bytes - 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        SMTempFolder folder;
        const std::string path = folder.File("cut.zo");
        {
            CWorldContainer world;
            world.AddTexture(new CCutWaveletImage(c.Keep));
            ASSERT_TRUE(world.SaveWorld(path));
        }
        CWorldContainer copy;
        CAnnouncementProbe probe(&copy);
        EXPECT_EQ(copy.LoadWorld(path), c.Loads);
        CWaveletImageNode *image = FindImage(copy);
        if (!c.Loads) {
            EXPECT_EQ(image, nullptr) << "a refused file leaves the world empty";
            EXPECT_EQ(copy.GetFirstNode(), nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Colours(*image), first.Picture);
        EXPECT_EQ(probe.Announcements, 1);
        // The world goes on: a tick announces the image again.
        copy.Tick();
        EXPECT_EQ(probe.Announcements, 2);
    }
}

TEST(WaveletImageNode, AnImageAMasterCarriesIsShownWhileTheWorldFileArrives)
{
    SMTempFolder folder;
    const std::string path = folder.File("carried.zo");
    CPaletteImageNode second("second", 40, 30, TestPixels(40, 30, false).data());
    {
        CWorldContainer world;
        world.AddTexture(
            new CWaveletImageNode("photo", PHOTO_WIDTH, PHOTO_HEIGHT, Photo().data(), PHOTO_QUALITY));
        world.AddTexture(new CPaletteImageNode("second", 40, 30, TestPixels(40, 30, false).data()));
        world.GetTextureContainer()->SetStreamCount(2);
        ASSERT_TRUE(world.SaveWorld(path));
    }
    const std::vector<uint8_t> records = WorldFileRecords(path);
    const size_t masterEnd = RecordEnd(records, "MSTR");
    ASSERT_GT(masterEnd, Source().GetCoded().size()) << "the textures travel inside a master";

    CWorldContainer copy;
    CAnnouncementProbe probe(&copy);
    CWatchedWorldFile file(records, probe);
    ASSERT_TRUE(copy.ReadRecords(file));
    file.Look();

    const std::vector<uint8_t> whole = WholeDecode(Source().GetCoded());
    EXPECT_EQ(probe.Announcements, 1);
    ASSERT_NE(probe.Image, nullptr);
    EXPECT_EQ(Colours(*probe.Image), whole);
    EXPECT_EQ(Colours(*probe.Image), Colours(Source()));
    size_t whileArriving = 0;
    uint64_t previous = UINT64_MAX;
    for (const CWatchedWorldFile::CRefresh &refresh : file.Refreshes) {
        if (refresh.Delivered < masterEnd)
            ++whileArriving;
        const uint64_t error = SquaredError(refresh.Picture, whole);
        EXPECT_LT(error, previous) << "after " << refresh.Delivered << " bytes";
        previous = error;
    }
    EXPECT_GE(whileArriving, 2u) << "shown at least twice before the master's payload ended";

    // Both images sit in the texture container beside the master that
    // carried them; the palette image, which takes no pieces, was read whole
    // once the master's payload had been read.
    const CChunkNode *textures = probe.Image->GetParent();
    ASSERT_NE(textures, nullptr);
    EXPECT_EQ(textures->GetTag(), ZWORLD_TAG_TEXTURES);
    const CPaletteImageNode *palette = nullptr;
    for (CChunkNode *node = textures->GetFirstChild(); node; node = node->GetNextSibling())
        if (auto *image = dynamic_cast<CPaletteImageNode *>(node))
            palette = image;
    ASSERT_NE(palette, nullptr);
    ASSERT_NE(palette->GetPixels(), nullptr);
    const size_t bytes = size_t(40) * 30 * 4;
    EXPECT_EQ(std::vector<uint8_t>(palette->GetPixels(), palette->GetPixels() + bytes),
              std::vector<uint8_t>(second.GetPixels(), second.GetPixels() + bytes));
}

TEST(WaveletImageNode, AnUnwatchedReadEndsAsTheWholeDecode)
{
    // Nobody looks at the pixels while the image is read, so no preview is
    // painted: the finished picture alone must come out right, for streams
    // decoded by level and for those decoded whole (tiny images).
    struct Case
    {
        uint32_t Width, Height, Quality;
    };
    const Case cases[] = {{128, 96, 90}, {37, 29, 30}, {200, 8, 60}, {6, 5, 75}, {64, 64, 100}};
    for (const Case &c : cases) {
        CWaveletImageNode source("picture", c.Width, c.Height, TestPixels(c.Width, c.Height, false).data(),
                                 c.Quality);
        ASSERT_FALSE(source.GetCoded().empty());
        const std::vector<uint8_t> whole = WholeDecode(source.GetCoded());
        std::vector<uint8_t> expected;
        for (size_t i = 0; i + 2 < whole.size(); i += 3) {
            const bool black = whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 0;
            expected.insert(expected.end(), {whole[i], whole[i + 1], whole[i + 2], uint8_t(black ? 0 : 255)});
        }
        const std::vector<uint8_t> payload = PayloadOf(source);
        for (const ReaderCase &reader : READERS) {
            SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " q" +
                         std::to_string(c.Quality) + " " + reader.Name);
            CWorldContainer world;
            auto *image = new CWaveletImageNode;
            world.AddTexture(image);
            CBlockBuffer buffer;
            uint8_t length[4];
            PutU32LE(length, static_cast<uint32_t>(payload.size()));
            buffer.Write(length, 4);
            buffer.Write(payload.data(), static_cast<int32_t>(payload.size()));
            {
                CChunkStream raw(&buffer, false);
                CChunkStream chunk(&raw);
                EXPECT_TRUE(reader.Read(*image, chunk));
            }
            ASSERT_NE(image->GetPixels(), nullptr);
            EXPECT_EQ(std::vector<uint8_t>(image->GetPixels(), image->GetPixels() + expected.size()),
                      expected);
        }
    }
}

TEST(WaveletImageNode, AnImageWhoseMasterIsCutKeepsWhatArrivedAndEndsItsRead)
{
    // The file ends inside the master's payload, after the image's first
    // preview but before the packet that ends its slot: the image still
    // ends its read with what arrived.
    SMTempFolder folder;
    const std::string path = folder.File("cut.zo");
    {
        CWorldContainer world;
        world.AddTexture(
            new CWaveletImageNode("photo", PHOTO_WIDTH, PHOTO_HEIGHT, Photo().data(), PHOTO_QUALITY));
        world.GetTextureContainer()->SetStreamCount(1);
        ASSERT_TRUE(world.SaveWorld(path));
    }
    std::vector<uint8_t> records = WorldFileRecords(path);
    const size_t master = RecordPayload(records, "MSTR");
    ASSERT_GT(master, 0u);
    // The count, the packet with the record header, then packets of up to
    // 2048 payload bytes.
    const size_t wanted = PayloadHeader() + TheFirstPreview().Bytes + 10;
    const size_t cut = master + 4 + (8 + 13) + (wanted / 2048) * (8 + 2048) + 8 + wanted % 2048;
    ASSERT_LT(cut, RecordEnd(records, "MSTR"));
    records.resize(cut);

    CWorldContainer copy;
    CAnnouncementProbe probe(&copy);
    CWatchedWorldFile file(records, probe);
    EXPECT_FALSE(copy.ReadRecords(file)) << "the file is cut";
    ASSERT_NE(probe.Image, nullptr);
    EXPECT_EQ(probe.Announcements, 1);
    EXPECT_EQ(probe.Reads, 1) << "the image ended its read";
    const auto *image = dynamic_cast<const CWaveletImageNode *>(probe.Image);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> &arrived = image->GetCoded();
    EXPECT_EQ(arrived.size(), wanted - PayloadHeader());
    // The picture is what the decoder shows for the bytes that arrived.
    std::vector<uint32_t> pixels(size_t(PHOTO_WIDTH) * PHOTO_HEIGHT);
    CWaveletDecoder decoder(arrived.data(), pixels.data());
    decoder.SetAvailable(static_cast<uint32_t>(arrived.size()));
    while (decoder.Decode() == WAVELET_MORE_LEVELS) {
    }
    std::vector<uint8_t> shown;
    for (uint32_t pixel : pixels)
        shown.insert(shown.end(), {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                                   static_cast<uint8_t>(pixel >> 16)});
    EXPECT_EQ(Colours(*image), shown);
    EXPECT_GT(SquaredError(shown, WholeDecode(Source().GetCoded())), 0u) << "a preview, not the image";
}
