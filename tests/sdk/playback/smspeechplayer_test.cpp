/*
 * Checks the speech generator, the scripts made from it, the posing of a head, scene subdivision
 * and the speech player. The generator keeps its scheduled blinks, brow and nostril events and
 * last channel values in static state, so the Speech fixture resets that state around each test
 * and replaces the clock and random source with its own fields. Tests then set Clock or
 * RandomValue and can state exact results. Generated sounds feed the mouth channels, while the
 * clock drives the head's motion. Tests that depend on the machine's audio set-up run in a child
 * process with an environment of their own.
 */
#include "smspeechplayer.h"

#include "smaudiochild.h"
#include "smlist.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smprogress.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechscript.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float SP_DEGREE = 3.14159265358979f / 180.0f;

// A 16-bit mono sound at 1000 frames a second: silent for the first
// silentSeconds, then at full scale.
SMSound *MakeSound(float seconds, float silentSeconds = 0, int rate = 1000)
{
    // Rounded rather than cut off, so that a length such as 2.7 s, which a float cannot hold
    // exactly, does not lose a frame.
    int frames = static_cast<int>(std::lround(seconds * rate));
    SMSound *sound = new SMSound(1, 16, rate, frames * 2);
    // Neighbouring samples alternate in sign at full scale, so even a very short window in the
    // loud part finds the largest magnitude.
    for (int i = 0; i < frames; i++)
        sound->SetSample(i, i < silentSeconds * rate ? 0 : (i % 2 ? 32767 : -32767));
    sound->SetName("/tmp/speech/hello.wav");
    return sound;
}

// Every test starts from the program's state with a fixed clock and
// random source.
class Speech : public ::testing::Test
{
  protected:
    // Both lambdas read the fixture's fields through this, so a test changes time or chance by
    // assigning to Clock or RandomValue, even between two calls.
    void SetUp() override
    {
        SMSpeechGenerator::ResetState();
        SMSpeechGenerator::SetClock([this] { return Clock; });
        SMSpeechGenerator::SetRandom([this] { return RandomValue; });
    }
    // The lambdas must not outlive the fixture they point into. State scheduled on the false clock
    // is cleared as well, so that later tests do not inherit it.
    void TearDown() override
    {
        SMSpeechGenerator::SetClock(nullptr);
        SMSpeechGenerator::SetRandom(nullptr);
        SMSpeechGenerator::ResetState();
    }

    double Clock = 100.0;
    int RandomValue = 0;
};

TEST_F(Speech, ChannelNamesByIndex)
{
    EXPECT_STREQ(SMGetSpeechChannelName(0), "Phoneme_Eat");
    EXPECT_STREQ(SMGetSpeechChannelName(3), "Phoneme_Ox");
    EXPECT_STREQ(SMGetSpeechChannelName(21), "Bone_Head_Yaw");
    EXPECT_STREQ(SMGetSpeechChannelName(27), "Viseme_Nostrils_Flare");
    EXPECT_STREQ(SMGetSpeechChannelName(29), "Viseme_Smile");
    EXPECT_STREQ(SMGetSpeechChannelName(30), "");
    EXPECT_STREQ(SMGetSpeechChannelName(-1), "");
}

TEST_F(Speech, LoudnessIsTheLargestMagnitudeInTheWindow)
{
    // Frames 500 and 501 are two marks in the silent first second, with magnitudes 0.5 and 0.25 of
    // 32768.
    std::unique_ptr<SMSound> sound(MakeSound(2.0f, 1.0f));
    sound->SetSample(500, -16384);
    sound->SetSample(501, 8192);
    const struct
    {
        // The window is 0.01 s, ten frames. From 0.495 it covers both marks and the larger gives
        // 0.5; from 0.5015 it starts behind frame 500, which leaves 8192 / 32768 = 0.25. Times
        // before the start or after the end give 0 rather than an error.
        float Time;
        float Expected;
    } cases[] = {{0.0f, 0.0f}, {0.495f, 0.5f}, {0.5015f, 0.25f}, {1.5f, 32767.0f / 32768},
                 {2.5f, 0.0f}, {-1.0f, 0.0f}};
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(SMSpeechGenerator::GetAmplitude(sound.get(), c.Time, 0.01f), c.Expected) << c.Time;
    EXPECT_EQ(SMSpeechGenerator::GetAmplitude(nullptr, 1.0f, 0.01f), 0.0f);
}

TEST_F(Speech, RateLimitedChannelsMoveAtMostAFifthPerEvaluation)
{
    std::unique_ptr<SMSound> sound(MakeSound(2.0f));
    SMSpeechGenerator generator;
    generator.SetSound(sound.get());
    float previous[SMSPEECH_CHANNEL_COUNT] = {};
    float values[SMSPEECH_CHANNEL_COUNT];
    // At full loudness Ox climbs by 0.2 per call to 1.0. Eat and Bump climb at the same rate but
    // head for 0.5, so their third step is only 0.1.
    const float ox[5] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    const float eat[5] = {0.2f, 0.4f, 0.5f, 0.5f, 0.5f};
    for (int tick = 0; tick < 5; tick++) {
        generator.ComputeChannels(previous, values, 0.0f, 0.5f + tick * 0.02f);
        EXPECT_NEAR(values[SMSPEECH_PHONEME_OX], ox[tick], 1e-3f) << tick;
        EXPECT_NEAR(values[SMSPEECH_PHONEME_EAT], eat[tick], 1e-3f) << tick;
        EXPECT_NEAR(values[SMSPEECH_PHONEME_BUMP], eat[tick], 1e-3f) << tick;
        // The limit is measured from the values handed in, so the result has to be fed back for
        // the next tick to go further.
        std::copy(values, values + SMSPEECH_CHANNEL_COUNT, previous);
    }
    // Without previous values nothing is limited; undriven channels stay 0.
    generator.ComputeChannels(nullptr, values, 0.0f, 0.5f);
    EXPECT_NEAR(values[SMSPEECH_PHONEME_OX], 1.0f, 1e-3f);
    // These are the indexes left when the driven channels are taken out: 0, 3, 6, 11, 15 to 21, 26
    // and 27.
    for (int i : {1, 2, 4, 5, 7, 8, 9, 10, 12, 13, 14, 22, 23, 24, 25, 28, 29})
        EXPECT_EQ(values[i], 0.0f) << i;
}

TEST_F(Speech, BlinkIsATriangleScheduledAtRandom)
{
    // Random 0: the next blink starts 0.2 s after the call that schedules it.
    EXPECT_EQ(SMSpeechGenerator::GetBlink(10.0f), 0.0f);
    // The blink scheduled above starts at 10.2 and ends at 10.4, so its peak is at 10.3 and half
    // height falls at 10.25 and 10.35.
    const struct
    {
        float Clock, Expected;
    } cases[] = {{10.1f, 0.0f},  {10.2f, 0.0f}, {10.25f, 0.5f}, {10.3f, 1.0f},
                 {10.35f, 0.5f}, {10.4f, 0.0f}, {10.41f, 0.0f}};
    for (const auto &c : cases)
        EXPECT_NEAR(SMSpeechGenerator::GetBlink(c.Clock), c.Expected, 1e-3f) << c.Clock;
    // Cleared by the evaluation after its end: the next call schedules anew,
    // this time 3 s later with random at its top.
    RandomValue = 32767;
    // The start becomes 20 + 0.2 + 3 = 23.2, which is why 23.1 still gives 0 and the peak lies at
    // 23.3.
    EXPECT_EQ(SMSpeechGenerator::GetBlink(20.0f), 0.0f);
    EXPECT_EQ(SMSpeechGenerator::GetBlink(23.1f), 0.0f);
    EXPECT_NEAR(SMSpeechGenerator::GetBlink(23.3f), 1.0f, 1e-3f);
}

TEST_F(Speech, BrowAndNostrilEventsDrawDurationAndAmplitude)
{
    RandomValue = 32767;
    // The first call only schedules the event and returns 0, because its start lies ahead of the
    // clock passed in.
    EXPECT_EQ(SMSpeechGenerator::GetBrowRaise(0.0f), 0.0f);
    // Start 1.2, duration 0.7, amplitude 0.5: the peak is 0.5 at 1.55.
    EXPECT_NEAR(SMSpeechGenerator::GetBrowRaise(1.55f), 0.5f, 1e-3f);
    // The nostrils have a schedule separate from the brows, so the clock can begin at 0 again
    // here.
    EXPECT_EQ(SMSpeechGenerator::GetNostrilFlare(0.0f), 0.0f);
    // Start 5.2, duration 0.8, amplitude 0.55: the peak at 5.6.
    EXPECT_NEAR(SMSpeechGenerator::GetNostrilFlare(5.6f), 0.55f, 1e-3f);
}

TEST_F(Speech, HeadWobbleInterpolatesTheTables)
{
    const float *A = SMSpeechGenerator::SMSPEECH_TABLE_A;
    EXPECT_EQ(SMSpeechGenerator::GetHeadMotion(30, A, 0.0f), 0.0f);
    EXPECT_NEAR(SMSpeechGenerator::GetHeadMotion(30, A, 0.25f), 1 * SP_DEGREE, 1e-5f);
    // Pins the unit as radians with a written number, independently of SP_DEGREE.
    EXPECT_NEAR(SMSpeechGenerator::GetHeadMotion(30, A, 0.25f), 0.01745f, 1e-5f);
    // The table repeats every 14.5 s; a negative clock stays inside it.
    EXPECT_NEAR(SMSpeechGenerator::GetHeadMotion(30, A, 14.75f), 1 * SP_DEGREE, 1e-4f);
    float negative = SMSpeechGenerator::GetHeadMotion(30, A, -0.25f);
    // Requires only a finite number, without fixing which table entry a negative clock selects.
    EXPECT_TRUE(std::isfinite(negative));
    EXPECT_NEAR(SMSpeechGenerator::GetHeadMotion(24, SMSpeechGenerator::SMSPEECH_TABLE_C, 1.25f),
                -1.5f * SP_DEGREE, 1e-5f);
    SMSpeechGenerator generator;
    float values[SMSPEECH_CHANNEL_COUNT];
    generator.ComputeChannels(nullptr, values, 0.25f, 0.0f);
    // The yaw channel is not table A's value alone: at the same clock the table gives 1 degree and
    // the channel 2/3.
    EXPECT_NEAR(values[SMSPEECH_HEAD_YAW], 2.0f / 3.0f * SP_DEGREE, 1e-5f);
}

TEST_F(Speech, ScriptsCoverTheWholeSoundIncludingItsLastFraction)
{
    const struct
    {
        // Values is the length times 30 frames a second: 2.7 s gives 81 and 0.5 s gives 15. A
        // Longest of 0 sets no limit, 1.0 cuts 2.7 s down to 30 values, and 5.0 does not stretch a
        // sound of 1 s.
        const char *Name;
        float Seconds, Silent, Longest;
        int Values;
        bool Mouth;
    } cases[] = {
        {"2.7 s", 2.7f, 0.0f, 0, 81, true},
        {"under a second", 0.5f, 0.0f, 0, 15, true},
        {"longest cuts", 2.7f, 0.0f, 1.0f, 30, true},
        {"longest beyond the sound", 1.0f, 0.0f, 5.0f, 30, true},
        {"silent", 2.0f, 2.0f, 0, 60, false},
    };
    for (const auto &c : cases) {
        std::unique_ptr<SMSound> sound(MakeSound(c.Seconds, c.Silent));
        SMSpeechGenerator generator;
        generator.SetSound(sound.get());
        std::unique_ptr<SMSpeechScript> script(generator.CreateSpeechScript(30, c.Longest));
        EXPECT_EQ(script->GetFrameRate(), 30) << c.Name;
        EXPECT_EQ(script->GetScene(), nullptr) << c.Name;
        bool mouth = false;
        for (int i = 0; i < script->GetTrackCount(); i++) {
            SMSpeechTrack *track = script->GetTrack(i);
            EXPECT_EQ(track->GetCount(), c.Values) << c.Name;
            // A channel that stays at 0 throughout gets no track. The silent sound therefore has
            // no mouth tracks, though the head's motion still gives it others.
            EXPECT_FALSE(track->IsSilent()) << c.Name;
            int channel = track->GetChannel();
            mouth |= channel == 0 || channel == 3 || channel == 6 || channel == 11;
            // Only the channels the generator drives.
            EXPECT_TRUE(channel == 0 || channel == 3 || channel == 6 || channel == 11 ||
                        (channel >= 15 && channel <= 21) || channel == 26 || channel == 27)
                << channel;
        }
        EXPECT_EQ(mouth, c.Mouth) << c.Name;
        EXPECT_GT(script->GetTrackCount(), 0) << c.Name;
    }
    SMSpeechGenerator none;
    std::unique_ptr<SMSpeechScript> empty(none.CreateSpeechScript(30, 0));
    // Without a sound the generator still returns a script, one with no tracks, so callers get an
    // object and not null.
    EXPECT_EQ(empty->GetTrackCount(), 0);
}

TEST_F(Speech, ScriptMouthFollowsTheLoudness)
{
    std::unique_ptr<SMSound> sound(MakeSound(2.0f, 1.0f));
    SMSpeechGenerator generator;
    generator.SetSound(sound.get());
    std::unique_ptr<SMSpeechScript> script(generator.CreateSpeechScript(30, 0));
    SMSpeechTrack *ox = nullptr;
    for (int i = 0; i < script->GetTrackCount(); i++)
        if (script->GetTrack(i)->GetChannel() == SMSPEECH_PHONEME_OX)
            ox = script->GetTrack(i);
    ASSERT_NE(ox, nullptr);
    ASSERT_EQ(ox->GetCount(), 60);
    // The sound turns loud at 1.0 s, which is frame 30. Frame 29 stands at 0.967 s and must still
    // be 0, so the loudness window may not reach across that gap.
    for (int f = 0; f < 30; f++)
        EXPECT_EQ(ox->GetValue(f), 0.0f) << f;
    // The step limit applies between script frames too: 0.2 at frame 30, then 0.2 more each frame
    // until 1.0 at frame 34.
    EXPECT_NEAR(ox->GetValue(30), 0.2f, 1e-3f);
    EXPECT_NEAR(ox->GetValue(34), 1.0f, 1e-3f);
    EXPECT_NEAR(ox->GetValue(59), 1.0f, 1e-3f);
}

// A mesh of count vertices in a line with one morph frame "Phoneme_Ox"
// that lifts vertex 0 by 1.
struct PoseMesh
{
    // The mesh is allocated on the scene, while the channel is a member built on it. Declare a
    // PoseMesh after its SMScene, as the tests do, so that it is destroyed first.
    explicit PoseMesh(SMScene *scene, int count) : Mesh(new SMPolygonMesh(scene)), Channel(scene)
    {
        for (int i = 0; i < count; i++)
            Mesh->AddVertex(SMVector3(float(i % 7), float(i % 5), 0));
        SMMorphFrame *frame = new SMMorphFrame;
        frame->SetName("Phoneme_Ox");
        frame->AddVertex(0, SMVector3(0, 1, 0));
        Channel.AddFrame(frame);
    }
    SMPolygonMesh *Mesh;
    SMMorphChannel Channel;
};

TEST_F(Speech, PosingMovesTheMouthAndTurnsTheHeadWithinTheMeshesVertices)
{
    // A loud sound, no rate limit reached after 5 ticks; the clock at 0.25
    // turns the head by 2/3 degree about x only when the other tables are 0.
    std::unique_ptr<SMSound> sound(MakeSound(2.0f));
    // The sizes lie around the neck ring, 461 to 492: a tiny mesh, one that ends just before the
    // ring, one that ends inside it and one that reaches past it. Posing must stay within the
    // vertices each mesh really has.
    for (int count : {3, 460, 470, 520}) {
        SMScene scene;
        PoseMesh head(&scene, count);
        SMPolygonMesh second(nullptr), attached(nullptr);
        second.AddVertex(SMVector3(50, 0, 0));
        attached.AddVertex(SMVector3(0, 0, 1));
        SMList list;
        list.Add(&attached);
        // Without the reset the mouth values of the previous size would carry over, and the five
        // steps below would not start from 0.
        SMSpeechGenerator::ResetState();
        SMSpeechGenerator generator;
        generator.SetSound(sound.get());
        generator.SetTime(0.5f);
        // Time stands still at 0 while the mouth opens, so the head's turn does not blur the check
        // on vertex 0. Five calls at 0.2 each bring the frame's weight to 1.0.
        Clock = 0;
        for (int tick = 0; tick < 5; tick++)
            generator.Apply(head.Mesh, &head.Channel, nullptr, nullptr, &list);
        EXPECT_NEAR(head.Channel.GetFrame(0)->FWeight, 1.0f, 1e-3f) << count;
        EXPECT_NEAR(head.Mesh->GetVertex(0).y, 1.0f, 1e-4f) << count;
        EXPECT_NEAR(SMSpeechGenerator::GetPreviousValues()[SMSPEECH_PHONEME_OX], 1.0f, 1e-3f);
        Clock = 0.25;
        generator.Apply(head.Mesh, &head.Channel, &second, nullptr, &list);
        // The attached mesh is reset and turned about the head's centre.
        EXPECT_NE(attached.GetVertex(0).x, 0.0f) << count;
        // The second mesh's vertex starts on the x axis and the attached one on the z axis; a z or
        // an x that is no longer 0 therefore shows a turn.
        EXPECT_NE(second.GetVertex(0).z, 0.0f) << count;
        // The neck ring, 461 to 492, never turns.
        if (count > 470) {
            EXPECT_EQ(head.Mesh->GetVertex(465), head.Mesh->GetOriginalVertex(465)) << count;
        }
    }
}

TEST_F(Speech, PosingThroughAHeadBoneTurnsOnlyItsVertices)
{
    std::unique_ptr<SMSound> sound(MakeSound(1.0f));
    SMScene scene;
    PoseMesh head(&scene, 10);
    // Apply is not handed the skeleton, so it has to find it from the head, which SetMesh ties to
    // it.
    SMSkeleton *skeleton = new SMSkeleton(&scene);
    skeleton->SetMesh(head.Mesh);
    SMBone *bone = new SMBone(skeleton);
    bone->SetName("Bone_Head");
    skeleton->SetRoot(bone);
    bone->AddIndex(6);
    SMSpeechGenerator generator;
    generator.SetSound(sound.get());
    Clock = 0.25;
    generator.Apply(head.Mesh, &head.Channel, nullptr, nullptr, nullptr);
    // Vertex 6 is the only index given to the bone. Vertex 5 belongs to no bone and keeps its
    // original place.
    EXPECT_NE(head.Mesh->GetVertex(6), head.Mesh->GetOriginalVertex(6));
    EXPECT_EQ(head.Mesh->GetVertex(5), head.Mesh->GetOriginalVertex(5));
    // A skeleton without a head bone leaves the mesh unturned.
    bone->SetName("Jaw");
    // Vertex 6 was turned by the call before, so finding it at its original place shows that each
    // pose starts from the original vertices and not from the last pose.
    generator.Apply(head.Mesh, &head.Channel, nullptr, nullptr, nullptr);
    EXPECT_EQ(head.Mesh->GetVertex(6), head.Mesh->GetOriginalVertex(6));
}

// At namespace scope because the callback receives a message and a percentage but nothing that
// could lead it to a test's own list.
std::vector<std::string> SPProgress;
void RecordProgress(const char *message, int percent)
{
    // A report of 0 percent marks the start of a stage, so later reports of the same stage add no
    // entries.
    if (percent == 0)
        SPProgress.push_back(message);
}

TEST_F(Speech, SubdividingASceneDoesFramesThenMeshes)
{
    SMScene scene;
    SMPolygonMesh *mesh = new SMPolygonMesh(&scene);
    for (int i = 0; i < 4; i++)
        mesh->AddVertex(SMVector3(float(i & 1), float(i >> 1), 0));
    // The vertices are numbered row by row, so the order 0, 1, 3, 2 walks round the square; 0, 1,
    // 2, 3 would cross it.
    mesh->AddQuad(0, 1, 3, 2);
    SMMorphChannel *channel = new SMMorphChannel(&scene);
    channel->SetTarget(mesh);
    SMMorphFrame *frame = new SMMorphFrame;
    frame->SetName("Phoneme_Ox");
    frame->AddVertex(3, SMVector3(1, 1, 1));
    channel->AddFrame(frame);
    SPProgress.clear();
    SMGlobalProgress.SetCallback(RecordProgress);
    SMSubdivideScene(&scene, 0);
    // Level 0 leaves the mesh as it was and reports no progress.
    EXPECT_EQ(mesh->GetPolygonCount(), 1);
    EXPECT_TRUE(SPProgress.empty());
    SMSubdivideScene(&scene, 1);
    // Removed before the checks, since a failed ASSERT leaves the test at once and would leave the
    // callback installed.
    SMGlobalProgress.SetCallback(nullptr);
    // One level splits the single quad into four.
    EXPECT_EQ(mesh->GetPolygonCount(), 4);
    ASSERT_GE(SPProgress.size(), 2u);
    EXPECT_EQ(SPProgress.front(), "Creating Morph Targets");
    EXPECT_EQ(SPProgress.back(), "Creating Meshes");
    // The frame now moves vertices of the subdivided mesh.
    ASSERT_GT(frame->GetVertexCount(), 1);
    for (int i = 0; i < frame->GetVertexCount(); i++)
        EXPECT_LT(frame->GetVertex(i)->Index, mesh->GetVertexCount());
}

TEST_F(Speech, SilentPlayerRunsOnItsStopwatchToTheSoundsEnd)
{
    SMSpeechPlayer player;
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetPosition(), 0.0f);
    EXPECT_EQ(player.GetDuration(), 0.0f);
    EXPECT_TRUE(player.SetVolume(1.0f));
    // The result says whether the speech can be heard, not whether it runs: it is false here
    // although the player is playing.
    EXPECT_FALSE(player.Start(MakeSound(0.05f), false));
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.IsAudible());
    EXPECT_NEAR(player.GetDuration(), 0.05f, 1e-6f);
    // More than twice the sound's 0.05 s, so the stopwatch is surely past the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    // Past the end: held at the sound's end, not wrapped into it. A sound
    // started without audio is one being recorded into, which never ends.
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_NEAR(player.GetPosition(), 0.05f, 1e-6f);
    EXPECT_FALSE(player.HasEnded());
    // Volume without a channel is stored and accepted.
    EXPECT_TRUE(player.SetVolume(0.5f));
    EXPECT_EQ(player.GetVolume(), 0.5f);
    player.SetSoundOn(false);
    EXPECT_FALSE(player.GetSoundOn());
    SMScene scene;
    PoseMesh head(&scene, 5);
    player.Update(head.Mesh, &head.Channel, nullptr, nullptr, nullptr);
    SMSound *held = player.GetSound();
    EXPECT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetPosition(), 0.0f);
    // Stopping rewinds the position to 0 but keeps the sound, so GetSound still returns the same
    // pointer.
    EXPECT_EQ(player.GetSound(), held);
    // The sound is normalised when the play starts.
    SMSound *quiet = MakeSound(0.1f);
    for (int i = 0; i < quiet->GetSampleCount(); i++)
        quiet->SetSample(i, i % 2 ? 1000 : -1000);
    player.Start(quiet, false);
    // Start rewrites the samples in the caller's own sound: a peak of 1000 is scaled up to more
    // than 30000.
    EXPECT_GT(std::abs(quiet->GetSample(1)), 30000);
}

TEST(SpeechPlayer, WithoutASoundCardPlaysSilently)
{
    int failures = SMRunAudioChild(SMNoSoundCard(), [](SMChildChecks &check) {
        SMSpeechPlayer player;
        // With no device Play returns false yet still starts, so callers must not take false to
        // mean that nothing is running.
        check.Check(!player.Play(MakeSound(0.5f)), "play reports silence");
        check.Check(player.IsPlaying(), "playing");
        check.Check(!player.IsAudible(), "no channel");
        check.Check(player.SetVolume(0.3f), "volume stored");
    });
    EXPECT_EQ(failures, 0);
}

TEST(SpeechPlayer, OnASoundCardPlaysAudiblyAndFollowsThePlayedBytes)
{
    SMTempFolder folder;
    std::string config = folder.File("file-alsa.conf");
    // An ALSA default device that writes what it is given to a file, with the null device behind
    // it. The player finds a working output and needs no hardware.
    std::ofstream(config) << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \""
                          << folder.File("played.raw") << "\"\n format \"raw\"\n}\n";
    int failures = SMRunAudioChild(
        {{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config},
         {"JACK_NO_START_SERVER", "1"},
         {"JACK_DEFAULT_SERVER", "sm-none"}},
        [](SMChildChecks &check) {
            SMSpeechPlayer player;
            player.SetSoundOn(false);
            check.Check(player.Play(MakeSound(1.0f, 0, 8000)), "play is audible");
            check.Check(player.IsAudible(), "a channel plays");
            // Setting the volume it already has and setting a new one while muted must both report
            // success.
            check.Check(player.SetVolume(1.0f), "same volume");
            check.Check(player.SetVolume(0.5f), "new volume while muted");
            // Wait for the device to take the first bytes; a
            // loaded machine can take long to start it.
            float position = player.GetPosition();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The loop ends as soon as the device has taken some bytes. The 20 s are only a guard,
            // so that a device which does not start fails the check below instead of hanging the
            // test.
            while (position <= 0.0f && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                position = player.GetPosition();
            }
            // The position is in seconds and the sound lasts 1 s, so 1.0 is the highest value
            // allowed.
            check.Check(position > 0.0f && position <= 1.0f, "position " + std::to_string(position));
            check.Check(player.Stop() && !player.IsPlaying(), "stopped");
        });
    EXPECT_EQ(failures, 0);
}

} // namespace
