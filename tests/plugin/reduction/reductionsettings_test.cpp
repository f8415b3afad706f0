/*
 * Checks the reduction settings node on its own, without running a reduction. The stored defaults
 * come first, then how GetReductionJobValues turns the settings into the numbers for a job, where
 * a cleared switch zeroes its value whatever is stored. The last test writes a node tree into a
 * buffer and searches the raw bytes for the settings' tag.
 */
#include "reductionsettings.h"

#include "blockbuffer.h"
#include "chunkroot.h"
#include "chunkstream.h"

#include <gtest/gtest.h>

namespace {

TEST(ReductionSettings, DefaultsAndTag)
{
    CReductionSettings settings;
    EXPECT_EQ(settings.GetTag(), ChunkTag("REDR"));
    EXPECT_TRUE(settings.HasTag(ZMODEL_TAG_CONT));
    EXPECT_FALSE(settings.GetPersistent());
    EXPECT_EQ(settings.GetUseRatio(), 0);
    EXPECT_FLOAT_EQ(settings.GetRatio(), 0.5f);
    EXPECT_EQ(settings.GetOption(), 1);
    EXPECT_EQ(settings.GetUseLimit(), 1);
    EXPECT_FLOAT_EQ(settings.GetLimit(), 0.1f);
}

TEST(ReductionSettings, JobValues)
{
    const CReductionJobValues none = GetReductionJobValues(nullptr);
    EXPECT_EQ(none.Ratio, 0.0f);
    EXPECT_EQ(none.Limit, 0.0f);
    EXPECT_EQ(none.Option, 0);

    CReductionSettings settings;
    CReductionJobValues fresh = GetReductionJobValues(&settings);
    EXPECT_EQ(fresh.Ratio, 0.0f) << "a fresh node reduces nothing";
    // The default ratio of 0.5 is masked because its switch starts at 0, while the limit passes
    // through because its switch starts at 1.
    EXPECT_FLOAT_EQ(fresh.Limit, 0.1f);

    settings.SetUseRatio(1);
    CReductionJobValues on = GetReductionJobValues(&settings);
    EXPECT_FLOAT_EQ(on.Ratio, 0.5f);
    EXPECT_FLOAT_EQ(on.Limit, 0.1f);
    EXPECT_EQ(on.Option, 1);

    settings.SetUseLimit(0);
    settings.SetRatio(0.25f);
    settings.SetOption(0);
    CReductionJobValues noLimit = GetReductionJobValues(&settings);
    EXPECT_FLOAT_EQ(noLimit.Ratio, 0.25f);
    EXPECT_EQ(noLimit.Limit, 0.0f);
    EXPECT_EQ(noLimit.Option, 0);
}

TEST(ReductionSettings, NeverWritten)
{
    // A persistent carrier with the settings attached writes no "REDR".
    CChunkNode *carrier = new CChunkNode();
    carrier->SetPersistent(true);
    carrier->AddAttachment(new CReductionSettings());
    CChunkRoot root;
    root.AddChild(carrier);
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        ASSERT_TRUE(carrier->WriteTree(stream, false, false));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    // An empty vector's data() may be null, so ReadOut is called only when there are bytes.
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    // Built from the byte range, the string keeps zero bytes, so find searches the whole buffer.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("REDR"), std::string::npos);
}

} // namespace
