// The export's sound node: its sub-chunks, the sample file it codes from,
// and sounds in other formats than 8 kHz 16-bit mono.

#include "chunkwalker.h"
#include "exportsound.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(ExportSound, FormatsAreDescribedAndConvertedToWholeFrames)
{
    SMTempFolder folder;
    struct Case
    {
        uint16_t Channels;
        uint16_t BytesPerSample;
        uint32_t Rate;
        uint32_t Seconds10; // tenths of a second
    };
    // 8-bit samples, stereo and other rates are all coded as 16-bit 8000 Hz mono.
    const Case cases[] = {
        {1, 2, 8000, 10},  {1, 1, 8000, 10},  {2, 2, 8000, 5},
        {1, 2, 22050, 10}, {1, 2, 11025, 37}, {2, 2, 22050, 12},
    };
    for (const Case &c : cases) {
        const uint32_t frames = c.Rate * c.Seconds10 / 10;
        std::vector<uint8_t> samples(static_cast<size_t>(frames) * c.Channels * c.BytesPerSample);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>(i * 37);
        CExportSpeechSound sound{c.Channels, c.BytesPerSample, c.Rate, samples.data(),
                                 static_cast<uint32_t>(samples.size())};
        ASSERT_TRUE(CExportSoundNode::IsUsable(sound));
        CExportSoundNode node(sound);
        EXPECT_EQ(std::string(node.GetName()), "Solmarinth Sound");
        EXPECT_EQ(node.GetSampleCount(), frames);
        const std::vector<uint8_t> bytes =
            BytesWritten([&](CChunkStream &out) { EXPECT_TRUE(node.Write(out)); });
        const auto chunks = WalkChunks(bytes);
        ASSERT_EQ(chunks.size(), 3u) << c.Rate;
        EXPECT_EQ(node.GetKind(), 1);
        ASSERT_EQ(chunks[2].Tag, "7491");
        CFieldReader header(chunks[2].Payload);
        header.String();
        header.String();
        // The header describes what was coded, so that the frames last as
        // long at the declared rate as the sound did.
        EXPECT_EQ(header.U8() | header.U8() << 8, 16) << c.Rate << " Hz";
        EXPECT_EQ(header.U8() | header.U8() << 8, 1) << c.Rate << " Hz";
        const uint32_t rate = header.U32();
        EXPECT_EQ(rate, 8000u) << c.Rate << " Hz";
        const size_t coded = chunks[2].Payload.size() - (4 + 16 + 4 + 14 + 8);
        const size_t whole = coded * 8 / 54;
        const double seconds = c.Seconds10 / 10.0;
        EXPECT_NEAR(static_cast<double>(whole) * 180 / rate, seconds, 180.0 / 8000) << c.Rate << " Hz";
    }
    // Every sample file was deleted again.
    const std::filesystem::path cache = folder.Path() / "cache" / "smorvanta";
    ASSERT_TRUE(std::filesystem::exists(cache));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST(ExportSound, SamplesGoToTheFileInPieces)
{
    SMTempFolder folder;
    std::vector<uint8_t> samples(150000, 0);
    CExportSpeechSound sound{1, 2, 8000, samples.data(), 150000};
    CExportSoundNode node(sound);
    BytesWritten([&](CChunkStream &out) { node.Write(out); });
    EXPECT_EQ(node.GetLastPieces(), (std::vector<uint32_t>{64000, 64000, 22000}));
}

TEST(ExportSound, WithoutACacheFolderTheWriteFailsWithItsReason)
{
    SMTempFolder folder;
    // A plain file where the cache folder should be made.
    const std::string blocker = folder.File("no-cache");
    std::FILE *file = std::fopen(blocker.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    std::vector<uint8_t> samples(3600, 0);
    CExportSoundNode node(CExportSpeechSound{1, 2, 8000, samples.data(), 3600});
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &out) { EXPECT_FALSE(node.Write(out)); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "72PS");
    EXPECT_EQ(chunks[1].Tag, "7404");
    EXPECT_NE(node.GetFailure().find("no cache folder"), std::string::npos) << node.GetFailure();
    EXPECT_FALSE(node.Code());
    EXPECT_FALSE(CExportSoundNode::IsUsable(CExportSpeechSound{0, 2, 8000, samples.data(), 3600}));
    EXPECT_FALSE(CExportSoundNode::IsUsable(CExportSpeechSound{1, 0, 8000, samples.data(), 3600}));
}
