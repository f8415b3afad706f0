/*
 * Checks the state that belongs to one export: its object numbers, its speech node and the clip
 * from which the speech sound is read. A context owns the node passed to SetSpeech, while a world
 * it hangs in merely links to it, so replacing the node or ending the context must also unlink it.
 * The sound is handed out as a description that points into the clip's own sample data.
 */
#include "exportcontext.h"

#include "speechnode.h"
#include "worldcontainer.h"

#include "smscene.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

bool HasChild(const CChunkNode &parent, const CChunkNode *child)
{
    for (CChunkNode *n = parent.GetFirstChild(); n; n = n->GetNextSibling())
        if (n == child)
            return true;
    return false;
}

int32_t ChildCount(const CChunkNode &parent)
{
    int32_t count = 0;
    for (CChunkNode *n = parent.GetFirstChild(); n; n = n->GetNextSibling())
        ++count;
    return count;
}

TEST(ExportContext, EveryExportStartsEmptyAndNumbersFromOne)
{
    CExportContext first;
    EXPECT_EQ(first.GetSpeechNode(), nullptr);
    EXPECT_EQ(first.GetSpeechClip(), nullptr);
    EXPECT_EQ(first.GetSkeleton(), nullptr);
    EXPECT_FLOAT_EQ(first.GetCameraFieldOfView(), -1.0f) << "the camera keeps its own";
    CExportSpeechSound sound;
    // Without a clip there is nothing to describe, and the call says so by its result.
    EXPECT_FALSE(first.GetSpeechSound(sound));
    EXPECT_EQ(first.TakeObjectNumber(), 1u);
    EXPECT_EQ(first.TakeObjectNumber(), 2u);

    // A second export running beside the first sees nothing of it.
    CExportContext second;
    EXPECT_EQ(second.TakeObjectNumber(), 1u);
    EXPECT_EQ(first.TakeObjectNumber(), 3u);
}

TEST(ExportContext, OwnsItsSpeechNodeAndTakesItOutOfTheWorld)
{
    // The writer hangs the speech node into the world while it writes; a
    // node replaced or left there at the end must leave the world whole.
    CWorldContainer world;
    // The count is taken beforehand because a new container may have children of its own; the
    // checks compare with it and not with zero.
    const int32_t children = ChildCount(world);
    {
        CExportContext job;
        auto first = std::make_unique<CSpeechNode>(1);
        // The world gets a plain pointer while ownership moves on to the context. If the node
        // stayed linked when the context deletes it, the world would keep a dangling child.
        world.AddChild(first.get());
        job.SetSpeech(std::move(first), nullptr);
        job.SetSpeech(std::make_unique<CSpeechNode>(2), nullptr);
        EXPECT_EQ(ChildCount(world), children) << "the replaced node left the world";
        ASSERT_NE(job.GetSpeechNode(), nullptr);
        EXPECT_EQ(job.GetSpeechNode()->GetTrackCount(), 2);
        world.AddChild(job.GetSpeechNode());
        EXPECT_TRUE(HasChild(world, job.GetSpeechNode()));
    }
    EXPECT_EQ(ChildCount(world), children) << "the last node left the world with its export";
}

TEST(ExportContext, HandsTheClipsSamplesOverUncopied)
{
    SMScene scene;
    struct
    {
        int Channels, Bits, Rate;
    } const formats[] = {{1, 16, 8000}, {2, 8, 11025}};
    for (const auto &format : formats) {
        auto *clip = new SMAudioClip(&scene);
        clip->SetSound(new SMSound(format.Channels, format.Bits, format.Rate, 64));
        CExportContext job;
        job.SetSpeech(std::make_unique<CSpeechNode>(1), clip);
        CExportSpeechSound sound;
        ASSERT_TRUE(job.GetSpeechSound(sound));
        EXPECT_EQ(sound.Channels, format.Channels);
        // The size is that of one sample of one channel: the 8-bit stereo sound gives 1, not 2.
        EXPECT_EQ(sound.BytesPerSample, format.Bits / 8);
        EXPECT_EQ(sound.SampleRate, static_cast<uint32_t>(format.Rate));
        EXPECT_EQ(sound.Data, clip->GetSound()->GetData()) << "the model's own bytes";
        EXPECT_EQ(sound.Size, static_cast<uint32_t>(clip->GetSound()->GetDataSize()));
    }
}

} // namespace
