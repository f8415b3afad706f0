/*
 * Checks the ownership and null handling of audio clips, speech tracks and the scripts that group
 * them. Clips and scripts register with the scene given to their constructors; a script holds its
 * tracks but merely points to its clip.
 */
#include "smscene.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <gtest/gtest.h>

TEST(AudioClip, AlwaysOwnsOneSound)
{
    SMScene scene;
    auto *clip = new SMAudioClip(&scene);
    SMSound *first = clip->GetSound();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetDataSize(), 0);
    EXPECT_FALSE(clip->SetSound(nullptr));
    EXPECT_EQ(clip->GetSound(), first);
    auto *second = new SMSound;
    EXPECT_TRUE(clip->SetSound(second));
    EXPECT_EQ(clip->GetSound(), second);
    // Setting the sound already held must leave it in place; releasing the old one first would
    // destroy the new one too.
    EXPECT_TRUE(clip->SetSound(second));
    EXPECT_EQ(clip->GetSound(), second);
}

TEST(SpeechTrack, SilentOnlyWhenEveryValueIsZero)
{
    struct Case
    {
        int count;
        int setAt;
        float value;
        // A setAt of -1 leaves the values at their initial zero. Index 4 is the last of five, so
        // the whole track must be scanned, and an empty track counts as silent.
        bool silent;
    } cases[] = {{5, -1, 0, true}, {5, 4, 0.001f, false}, {5, 0, -0.5f, false}, {0, -1, 0, true}};
    for (const auto &c : cases) {
        SMSpeechTrack track(3, c.count);
        if (c.setAt >= 0)
            track.SetValue(c.setAt, c.value);
        EXPECT_EQ(track.IsSilent(), c.silent);
        EXPECT_EQ(track.GetChannel(), 3);
        EXPECT_EQ(track.GetCount(), c.count);
    }
    SMSpeechTrack negative(1, -4);
    EXPECT_EQ(negative.GetCount(), 0);
    EXPECT_TRUE(negative.IsSilent());
    SMSpeechTrack track(2, 3);
    EXPECT_EQ(track.GetValue(2), 0.0f);
    track.Free();
    EXPECT_EQ(track.GetCount(), 0);
    EXPECT_TRUE(track.IsSilent());
}

TEST(SpeechScript, OwnsTracksAndRefersToItsClip)
{
    SMScene scene;
    auto *clip = new SMAudioClip(&scene);
    auto *script = new SMSpeechScript(&scene);
    EXPECT_EQ(script->GetFrameRate(), 30);
    EXPECT_EQ(script->GetAudioClip(), nullptr);
    EXPECT_EQ(script->GetTrackCount(), 0);
    script->SetAudioClip(clip);
    script->SetFrameRate(25);
    script->AddTrack(new SMSpeechTrack(0, 10));
    // The null track takes no slot, so channel 7 ends up at index 1.
    script->AddTrack(nullptr);
    script->AddTrack(new SMSpeechTrack(7, 10));
    ASSERT_EQ(script->GetTrackCount(), 2);
    EXPECT_EQ(script->GetTrack(1)->GetChannel(), 7);
    script->ClearTracks();
    EXPECT_EQ(script->GetTrackCount(), 0);
    EXPECT_EQ(script->GetAudioClip(), clip);
    EXPECT_EQ(scene.GetExtensionCount(), 2);
}
