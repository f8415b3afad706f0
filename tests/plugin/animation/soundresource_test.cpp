/*
 * Tests sounds and their manager: opening by file kind, playing passes, notices, renaming, writing
 * into chunks and removal. Most playback tests replace the tick clock with CFakeTicks and advance
 * it by hand, then call Step on the manager, which is where the end of a pass reaches the sound.
 * Tests that play WAVE files run in a forked child, because the audio set-up is made once per
 * process. The manager tests further down use players and sounds that only log what is done to
 * them, so the order of stopping, closing and deleting can be compared.
 */
#include "chunkwalker.h"
#include "event.h"
#include "eventqueue.h"
#include "smtestsupport.h"
#include "soundplayer.h"
#include "soundresource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using CBytes = std::vector<uint8_t>;

// Puts itself in as the tick source and gives the former one back when destroyed, so time moves
// just when a test changes Tick. The tests declare it before the manager, which is therefore
// destroyed while this clock is still in place.
class CFakeTicks : public CTickSource
{
  public:
    CFakeTicks() : FOld(SetTickSource(this)) {}
    ~CFakeTicks() override { SetTickSource(FOld); }
    uint32_t Now() override { return Tick; }
    uint32_t Tick = 100;

  private:
    CTickSource *FOld;
};

// Low byte first, as RIFF files store their numbers; 0x0102 becomes 02 01.
void PutU16(CBytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(CBytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 16-bit mono samples that no shifted or repeated copy passes for.
std::vector<int16_t> TestSamples(int count)
{
    std::vector<int16_t> samples(static_cast<size_t>(count));
    // Setting the lowest bit makes each sample odd and therefore never zero, which the device test
    // relies on when it skips leading silence. The swing grows with the index from 2000 and stays
    // below 22000, within 16 bits.
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(std::sin(i * 0.07) * (2000 + i % 20000)) | 1);
    return samples;
}

void WriteWave(const std::string &path, const std::vector<int16_t> &samples, uint32_t rate)
{
    CBytes b{'R', 'I', 'F', 'F'};
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size counts what follows its first eight bytes: 36 bytes of headers plus the data.
    // For 4000 samples that is 8036, in a file of 8044 bytes.
    PutU32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(b, 16);
    PutU16(b, 1);
    PutU16(b, 1);
    PutU32(b, rate);
    // Bytes per second and, next, bytes per frame: one channel of 16 bits takes two bytes.
    PutU32(b, rate * 2);
    PutU16(b, 2);
    PutU16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutU32(b, dataBytes);
    for (int16_t s : samples)
        PutU16(b, static_cast<uint16_t>(s));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Format 0, 480 ticks a quarter: 480 ticks at 120 bpm, 480 more, then 960
// at 60 bpm: 3000 ms.
CBytes TestMidi()
{
    // The three stretches last 500, 500 and 2000 ms, so both the tempo change and its position
    // count towards the length.
    static const char bytes[] = "MThd\0\0\0\6\0\0\0\1\x01\xE0"
                                "MTrk\0\0\0\x1C"
                                "\x00\xFF\x51\x03\x07\xA1\x20"
                                "\x83\x60\x90\x3C\x40"
                                "\x83\x60\xFF\x51\x03\x0F\x42\x40"
                                "\x87\x40\x3C\x00"
                                "\x00\xFF\x2F\x00";
    // The size comes from the array, less the terminating zero the literal adds; the zero bytes
    // inside would stop a string function early.
    return CBytes(bytes, bytes + sizeof bytes - 1);
}

void WriteBytes(const std::string &path, const CBytes &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The audio server is set up once per process from the environment: each
// device set-up runs in a child; returns the number of failed checks.
int RunAudioChild(const std::vector<std::pair<std::string, std::string>> &environment,
                  const std::function<int()> &body)
{
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Set before the body runs, since the audio set-up reads the environment once and later
        // changes would come too late.
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        const int failures = body();
        // _exit skips the flushing and the exit handlers of a normal end, which keeps the child
        // from running the test program's own clean-up, so the messages are flushed by hand.
        std::fflush(nullptr);
        // An exit status keeps eight bits, so 256 failures would read as success; the cap also
        // leaves 100 free for a child that did not exit normally.
        _exit(std::min(failures, 99));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Expectations failing in the child would not reach the parent's test result, so a failed check is
// printed and counted. The macro needs a local variable named failures where it is used, and the
// body returns that count.
#define CHILD_CHECK(condition)                                                                               \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "child check failed: %s (line %d)\n", #condition, __LINE__);                \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

// With this environment the child's WAVE player reports that it is not audible, and its playback
// then follows the tick source, so the tests can move it by hand.
const std::vector<std::pair<std::string, std::string>> ZANIMATION_NO_SOUND_CARD = {
    {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf"},
    {"JACK_NO_START_SERVER", "1"},
    {"JACK_DEFAULT_SERVER", "sm-none"}};

} // namespace

TEST(SoundResource, KindsByExtension)
{
    struct SCase
    {
        const char *Path;
        uint8_t Kind;
    };
    // The extension decides regardless of case: 1 for a wave, 2 for a MIDI file and 0 for anything
    // else. The letters of an extension without a dot do not count.
    const SCase cases[] = {{"a.WAV", 1}, {"b.Mid", 2}, {"c.wav", 1}, {"d.mp3", 0}, {"av", 0}, {"", 0}};
    for (const SCase &c : cases) {
        CSoundResource sound(nullptr, c.Path);
        EXPECT_EQ(sound.GetKind(), c.Kind) << c.Path;
        EXPECT_STREQ(sound.GetFileName(), c.Path);
    }
    // A sound without a path is valid but empty: it does not open, and its position and length
    // read as zero.
    CSoundResource none(nullptr, nullptr);
    EXPECT_EQ(none.GetFileName(), nullptr);
    EXPECT_FALSE(none.Open());
    EXPECT_EQ(none.GetPosition(), 0u);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_TRUE(none.HasTag(ChunkTag("7403")));
    EXPECT_EQ(none.GetWritePriority(), 171);
}

TEST(SoundResource, MidiLengthFromTheTempoMap)
{
    uint32_t ms = 0;
    const CBytes midi = TestMidi();
    EXPECT_TRUE(ReadMidiLength(midi.data(), midi.size(), ms));
    EXPECT_EQ(ms, 3000u);
    // 25 frames of 40 ticks a second; running status for the second note.
    static const char smpteBytes[] = "MThd\0\0\0\6\0\1\0\1\xE7\x28"
                                     "MTrk\0\0\0\x0C"
                                     "\x00\x90\x3C\x40\x8F\x50\x3E\x40\x00\xFF\x2F\x00";
    const CBytes smpte(smpteBytes, smpteBytes + sizeof smpteBytes - 1);
    EXPECT_TRUE(ReadMidiLength(smpte.data(), smpte.size(), ms));
    // 25 frames of 40 ticks make 1000 ticks a second, so one tick is a millisecond whatever the
    // tempo.
    EXPECT_EQ(ms, 2000u);
    const CBytes badStatus = {'M', 'T', 'h', 'd', 0,   0,   0, 6, 0, 0, 0,    1,
                              0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, 2, 0x00, 0xF1};
    EXPECT_FALSE(ReadMidiLength(badStatus.data(), badStatus.size(), ms));
    // A MIDI header takes 14 bytes, so 13 are one too few to read even the division.
    EXPECT_FALSE(ReadMidiLength(midi.data(), 13, ms));
    CBytes noDivision = midi;
    // These two bytes are the division, by which the tick times are divided; zero has to be
    // refused.
    noDivision[12] = noDivision[13] = 0;
    EXPECT_FALSE(ReadMidiLength(noDivision.data(), noDivision.size(), ms));
    // Results are left open here, as some cuts may still give a length; each shortened copy just
    // has to be read without running past its end.
    for (size_t cut = 14; cut < midi.size(); ++cut)
        ReadMidiLength(midi.data(), cut, ms);
}

TEST(SoundResource, AliasesCountUpAndAMidiHasNoWaveFormat)
{
    SMTempFolder folder;
    const std::string midi = folder.File("tune.mid");
    WriteBytes(midi, TestMidi());
    CSoundManager manager;
    auto *first = new CSoundResource("One", midi.c_str());
    auto *second = new CSoundResource("Two", midi.c_str());
    auto *broken = new CSoundResource("Three", folder.File("missing.mid").c_str());
    manager.AddSound(first);
    manager.AddSound(second);
    manager.AddSound(broken);
    ASSERT_TRUE(first->Open());
    ASSERT_TRUE(second->Open());
    auto *one = static_cast<CMciSoundPlayer *>(first->GetHolder()->GetPlayer());
    auto *two = static_cast<CMciSoundPlayer *>(second->GetHolder()->GetPlayer());
    EXPECT_EQ(one->GetAlias(), "sws1");
    EXPECT_EQ(two->GetAlias(), "sws2");
    // The device number goes with the alias number, so 2 leads back to the second sound.
    EXPECT_EQ(manager.FindByDeviceId(2), second);
    EXPECT_FALSE(broken->Open());
    // The failed opening used up number 3, so the next alias is 4 although two players exist.
    EXPECT_EQ(manager.NextAlias(), 4u);
    EXPECT_EQ(first->GetLength(), 3000u);
    // Opening sets the end of the range to be played to the full length.
    EXPECT_EQ(first->GetTo(), 3000u);
    EXPECT_EQ(first->GetChannels(), 0);
    EXPECT_EQ(first->GetSampleRate(), 0u);
    EXPECT_EQ(first->GetBitsPerSample(), 0);
    EXPECT_EQ(manager.FindSound("oNE"), first);
    EXPECT_EQ(manager.FindSound("Four"), nullptr);
    EXPECT_EQ(first->GetPosition(), 0u);

    // The player's own completion handling: a pass left, then the last.
    first->SetLoopCount(2);
    // Called directly, in place of waiting for the clock. With two passes wanted, the first
    // completion counts one and leaves the sound unfinished; the second finishes it.
    one->OnPlaybackComplete();
    EXPECT_FALSE(first->IsFinished());
    EXPECT_EQ(first->GetPassesPlayed(), 1u);
    one->OnPlaybackComplete();
    EXPECT_TRUE(first->IsFinished());

    CNullSoundPlayer null(nullptr);
    EXPECT_EQ(null.GetChannels(), 1);
    EXPECT_FALSE(null.Play(0, 1));
}

TEST(SoundResource, LoopCountThreePlaysThreePasses)
{
    CFakeTicks ticks;
    SMTempFolder folder;
    const std::string midi = folder.File("tune.mid");
    WriteBytes(midi, TestMidi());
    CSoundManager manager;
    auto *sound = new CSoundResource("Tune", midi.c_str());
    manager.AddSound(sound);
    sound->SetLoopCount(3);
    ASSERT_TRUE(manager.Play(sound));
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        // Stops one millisecond short of the 3000 ms pass, so a pass that ends too early fails the
        // next check; the single tick after it completes the pass.
        ticks.Tick += 2999;
        manager.Step();
        EXPECT_TRUE(sound->IsPlaying());
        ticks.Tick += 1;
        manager.Step();
        // Finished becomes true with the third pass alone. After the first two the sound still
        // counts as playing, although its next pass starts at the following Step.
        EXPECT_EQ(sound->IsFinished(), pass == 3);
        EXPECT_EQ(sound->IsPlaying(), pass < 3);
        manager.Step(); // plays a queued pass again
    }
    // Taking the finish also clears it, so the second call gives false, and the count of passes is
    // back at zero for another playback.
    EXPECT_TRUE(sound->TakeFinished());
    EXPECT_FALSE(sound->TakeFinished());
    EXPECT_EQ(sound->GetPassesPlayed(), 0u);
}

TEST(SoundResource, WaveBesideMidiAndStopAbortsSilently)
{
    SMTempFolder folder;
    const std::string wave = folder.File("a.wav"), wave2 = folder.File("b.wav"), midi = folder.File("c.mid");
    // 8000 samples at 8000 a second last 1000 ms, the second file's 4000 last 500 ms.
    WriteWave(wave, TestSamples(8000), 8000);
    WriteWave(wave2, TestSamples(4000), 8000);
    WriteBytes(midi, TestMidi());
    const int failures = RunAudioChild(ZANIMATION_NO_SOUND_CARD, [&] {
        int failures = 0;
        CFakeTicks ticks;
        CSoundManager manager;
        auto *a = new CSoundResource("A", wave.c_str());
        auto *b = new CSoundResource("B", wave2.c_str());
        auto *c = new CSoundResource("C", midi.c_str());
        manager.AddSound(a);
        manager.AddSound(b);
        manager.AddSound(c);
        CHILD_CHECK(manager.Play(a));
        CHILD_CHECK(a->GetLength() == 1000 && a->GetChannels() == 1 && a->GetSampleRate() == 8000 &&
                    a->GetBitsPerSample() == 16);
        auto *player = static_cast<CMciSoundPlayer *>(a->GetHolder()->GetPlayer());
        CHILD_CHECK(!player->IsAudible());
        // A MIDI sound does not displace the WAVE; both go on playing, while a second WAVE further
        // down does displace the first.
        CHILD_CHECK(manager.Play(c));
        CHILD_CHECK(a->IsPlaying() && c->IsPlaying());
        ticks.Tick += 400;
        // The position is followed for a tracked sound, so this has to be set before
        // UpdatePositions can be expected to report the 400 ms.
        a->SetTracked(true);
        manager.UpdatePositions();
        CHILD_CHECK(a->GetPosition() == 400);
        // 400 + 599 is one millisecond before the end of the wave.
        ticks.Tick += 599;
        manager.Step();
        CHILD_CHECK(a->IsPlaying() && !a->IsFinished());
        ticks.Tick += 1;
        manager.Step();
        CHILD_CHECK(!a->IsPlaying() && a->TakeFinished());

        // A second WAVE stops the first; the first's playback is aborted.
        CHILD_CHECK(manager.Play(a));
        CHILD_CHECK(manager.Play(b));
        // The displaced sound learns of its end through this Step, and then reads as finished,
        // unlike a sound ended by Stop below.
        manager.Step();
        CHILD_CHECK(!a->IsPlaying() && a->TakeFinished() && b->IsPlaying() && c->IsPlaying());
        // Playing the same sound again supersedes its running playback.
        CSoundNoticeSink &sink = manager.GetNoticeSink();
        // Goes to the holder directly and reads the notice from the sink before the manager's Step
        // can consume it; the notice carries the device number of the playback that was replaced.
        b->GetHolder()->Play(0, 500);
        CSoundNotice notice;
        CHILD_CHECK(sink.Take(notice) && notice.Outcome == ZSOUND_NOTICE_SUPERSEDED &&
                    notice.DeviceId == b->GetDeviceId());
        // Stopping leaves an aborted notice, and the sound is neither playing nor finished, so
        // nothing that waits for a finish is set off.
        manager.Stop(b);
        CHILD_CHECK(sink.Take(notice) && notice.Outcome == ZSOUND_NOTICE_ABORTED);
        CHILD_CHECK(!b->IsPlaying() && !b->IsFinished());
        // A range that ends beyond the 500 ms of the wave is refused instead of being cut to fit.
        CHILD_CHECK(!b->GetHolder()->Play(0, 99999));
        return failures;
    });
    EXPECT_EQ(failures, 0);
}

TEST(SoundResource, RenamingChangesEventAndActionReferences)
{
    CEventRegistry world;
    CSoundManager manager(&world);
    auto *sound = new CSoundResource(nullptr, "x.wav");
    manager.AddSound(sound);
    CEvent *done = world.CreateEvent(ZANIMATION_EVENT_SOUND_DONE);
    done->AddSoundName("Old");
    // Two types refer to sounds and one does not. All the actions get the same text, so the test
    // can tell whether a rename looks at the type or merely at matching words.
    CActionType play("Play sound", 7), stop("Stop sound", 8), hide("Hide object", 21);
    CAction *playing = done->AddAction(&play);
    playing->AddParameter("Old", ZANIMATION_PARAM_TEXT, true);
    CAction *hiding = done->AddAction(&hide);
    hiding->AddParameter("Old", ZANIMATION_PARAM_TEXT, true);
    // The sound had no name until now, so there is nothing to replace and the references keep
    // their text.
    sound->SetName("Old");
    EXPECT_EQ(*done->GetSoundNames(), std::vector<std::string>{"Old"});
    sound->SetName("New");
    EXPECT_EQ(*done->GetSoundNames(), std::vector<std::string>{"New"});
    EXPECT_STREQ(playing->GetFirstParameter()->GetText(), "New");
    // The object to hide happens to share the sound's old name and must keep it.
    EXPECT_STREQ(hiding->GetFirstParameter()->GetText(), "Old");
    CAction *stopping = done->AddAction(&stop);
    stopping->AddParameter("New", ZANIMATION_PARAM_TEXT, true);
    sound->SetName("Newer");
    EXPECT_STREQ(stopping->GetFirstParameter()->GetText(), "Newer");
}

TEST(SoundResource, ChunksOfSounds)
{
    SMTempFolder folder;
    SMRecordingReportSink reports;
    const std::string midi = folder.File("tune.mid");
    WriteBytes(midi, TestMidi());
    CSoundManager manager;
    // A manager without sounds succeeds and writes no bytes at all, not even an empty chunk.
    EXPECT_EQ(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(manager.WriteSounds(s)); }).size(), 0u);

    auto *none = new CSoundResource("None", "x.ogg");
    auto *tune = new CSoundResource("Tune", midi.c_str());
    auto *lost = new CSoundResource("Lost", folder.File("gone.mid").c_str());
    for (CSoundResource *s : {none, tune, lost})
        manager.AddSound(s);

    // Written on its own, a sound of unknown kind still gives a valid record, an empty chunk and
    // the kind byte 0; the manager leaves such a sound out.
    const auto kindZero = WalkChunks(BytesWritten([&](CChunkStream &s) { none->Write(s); }));
    ASSERT_EQ(kindZero.size(), 2u);
    EXPECT_EQ(kindZero[0].Tag, "72PS");
    EXPECT_TRUE(kindZero[0].Payload.empty());
    EXPECT_EQ(kindZero[1].Tag, "7404");
    EXPECT_EQ(kindZero[1].Payload, CBytes{0});

    const auto chunks =
        WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(manager.WriteSounds(s)); }));
    // Three sounds were added but two chunks appear, in the order of adding, without the one of
    // kind 0.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "7402");
    EXPECT_EQ(chunks[1].Tag, "7402");
    const auto inner = WalkChunks(chunks[0].Payload);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(inner[1].Payload, CBytes{2});
    EXPECT_EQ(inner[2].Tag, "7499");
    // The copy holds the name, the path, the number of bytes and then the file itself, unchanged.
    CFieldReader copy(inner[2].Payload);
    EXPECT_EQ(copy.String(), "Tune");
    EXPECT_EQ(copy.String(), midi);
    EXPECT_EQ(copy.U32(), TestMidi().size());
    for (uint8_t byte : TestMidi())
        EXPECT_EQ(copy.U8(), byte);
    EXPECT_TRUE(copy.AtEnd());

    // A file that cannot be read does not fail the writing: the copy stays in place with a count
    // of 0, so a reader finds the same layout.
    const auto missing = WalkChunks(chunks[1].Payload);
    ASSERT_EQ(missing.size(), 3u);
    CFieldReader empty(missing[2].Payload);
    EXPECT_EQ(empty.String(), "Lost");
    empty.String();
    EXPECT_EQ(empty.U32(), 0u);
    EXPECT_TRUE(empty.AtEnd());
    // Counted from the start of the test, so this also shows that the two other sounds were
    // written without a report.
    ASSERT_EQ(reports.Messages.size(), 1u);
    EXPECT_NE(reports.Messages[0].Text.find("Lost"), std::string::npos);

    CBlockBuffer buffer;
    CChunkStream failing(&buffer, true);
    // The stream is aborted before anything is written, and both the sound and the manager have to
    // pass that failure on to their caller.
    failing.Abort();
    EXPECT_FALSE(tune->Write(failing));
    EXPECT_FALSE(manager.WriteSounds(failing));
}

TEST(SoundResource, NamedPipesAreNeitherPlayedNorCopied)
{
    SMTempFolder folder;
    SMRecordingReportSink reports;
    // A MIDI file is copied into the world as it is; a wave goes through the
    // world's sound coder, which a sound without a world does not reach.
    struct SCase
    {
        const char *Name;
        bool Copied;
    };
    for (const SCase &c : {SCase{"speech.wav", false}, SCase{"tune.mid", true}}) {
        SCOPED_TRACE(c.Name);
        const std::string pipe = folder.File(c.Name);
        ASSERT_TRUE(SMMakeNamedPipe(pipe));
        CSoundManager manager;
        CSoundResource *sound = nullptr;
        // Opening a pipe for reading waits until someone writes to it, so creating, opening and
        // writing the sound are each run under a check that they return.
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
            sound = new CSoundResource("Pipe", pipe.c_str());
            manager.AddSound(sound);
        }));
        EXPECT_NE(sound->GetKind(), ZSOUND_KIND_UNKNOWN) << "the extension names a kind that plays";
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] { EXPECT_FALSE(sound->Open()); }));
        // Drops reports from the earlier steps, so the count below covers the writing alone.
        reports.Messages.clear();
        std::vector<CWalkedChunk> chunks;
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(pipe, [&] {
            chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(manager.WriteSounds(s)); }));
        }));
        ASSERT_EQ(chunks.size(), 1u);
        const auto inner = WalkChunks(chunks[0].Payload);
        // The third inner chunk is the copy of the file, present for the MIDI sound and absent for
        // the wave.
        ASSERT_EQ(inner.size(), c.Copied ? 3u : 2u);
        if (!c.Copied)
            continue;
        CFieldReader copy(inner[2].Payload);
        EXPECT_EQ(copy.String(), "Pipe");
        copy.String();
        EXPECT_EQ(copy.U32(), 0u) << "written without data";
        EXPECT_EQ(reports.Messages.size(), 1u);
    }
}

TEST(SoundResource, FileDevicePlaysTheWavesSamples)
{
    SMTempFolder folder;
    const std::string wave = folder.File("speech.wav"), out = folder.File("out.raw"),
                      config = folder.File("alsa.conf");
    const std::vector<int16_t> samples = TestSamples(4000);
    WriteWave(wave, samples, 8000);
    // Makes the default playback device write raw samples to a file in front of a null device, so
    // what was played can be read back. Capture is pointed at /dev/null to give the default device
    // both directions without hardware.
    std::ofstream(config)
        << "pcm.!default {\n type asym\n playback.pcm \"test_out\"\n capture.pcm \"test_in\"\n}\n"
        << "pcm.test_out {\n type file\n slave.pcm \"null\"\n file \"" << out << "\"\n format \"raw\"\n}\n"
        << "pcm.test_in {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"/dev/null\"\n "
           "format \"raw\"\n}\n";
    // Both files are listed, the system's first, because the exclamation mark in the test's own
    // file replaces a default defined before it.
    const int failures =
        RunAudioChild({{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config},
                       {"JACK_NO_START_SERVER", "1"},
                       {"JACK_DEFAULT_SERVER", "sm-none"}},
                      [&] {
                          int failures = 0;
                          CSoundManager manager;
                          auto *sound = new CSoundResource("Speech", wave.c_str());
                          manager.AddSound(sound);
                          CHILD_CHECK(manager.Play(sound));
                          auto *player = static_cast<CMciSoundPlayer *>(sound->GetHolder()->GetPlayer());
                          CHILD_CHECK(player && player->IsAudible());
                          // The clock is real here, as an actual device plays. The sound lasts
                          // half a second; the limit turns a playback that never ends into a
                          // failed check instead of a hanging test.
                          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                          while (!sound->IsFinished() && std::chrono::steady_clock::now() < end) {
                              manager.Step();
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                          }
                          CHILD_CHECK(sound->IsFinished());
                          return failures;
                      });
    // Ends the test at once, since the file says nothing about the samples when the child had a
    // failure.
    ASSERT_EQ(failures, 0);
    std::string text;
    ASSERT_EQ(
        SMRunCommand("sox -t raw -r 8000 -e signed -b 16 -c 1 " + SMShellQuote(out) + " -t dat -", &text), 0);
    std::vector<int> played;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The text form starts with comment lines marked by a semicolon; the others hold a time
        // and a value for each sample.
        if (line.empty() || line[0] == ';')
            continue;
        double time = 0, value = 0;
        std::istringstream(line) >> time >> value;
        // The values are fractions of full scale, so multiplying by 32768 and rounding gives the
        // 16-bit number back: 0.5 becomes 16384.
        played.push_back(static_cast<int>(std::lround(value * 32768.0)));
    }
    // The device may pad with silence around the sound; the sound itself
    // comes through whole and in order.
    size_t start = 0;
    // Skipping zeros cannot swallow the beginning of the sound, because the test samples are all
    // odd.
    while (start < played.size() && played[start] == 0)
        ++start;
    // Also keeps the comparison below within the vector.
    ASSERT_GE(played.size(), start + samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(played[start + i], samples[i]) << i;
}

namespace {

// What the manager does to its sounds' players and to the sounds.
struct CSoundLog
{
    std::vector<std::string> Stops;
    std::vector<std::string> Closed;
    std::vector<std::string> Deleted;
};

// A player without a device: playing succeeds, the position stays 0, and stopping or destroying it
// leaves its name in the log. The log is held by reference, so it has to outlive the sounds; the
// tests declare it before the manager.
class CLoggedPlayer : public CSoundPlayer
{
  public:
    CLoggedPlayer(std::string name, CSoundLog &log) : CSoundPlayer(nullptr), FName(std::move(name)), FLog(log)
    {
    }
    ~CLoggedPlayer() override { FLog.Closed.push_back(FName); }
    uint32_t GetLength() const override { return 1000; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return true; }
    void Stop() override { FLog.Stops.push_back(FName); }

  private:
    std::string FName;
    CSoundLog &FLog;
};

// A sound without a file that still can be played, because it brings its own logged player. The
// kind is set by hand, as there is no extension to tell it, and decides which sounds may play side
// by side.
class CLoggedSound : public CSoundResource
{
  public:
    CLoggedSound(const char *name, uint8_t kind, CSoundLog &log) : CSoundResource(name, nullptr), FLog(log)
    {
        SetKind(kind);
        OpenWith(std::make_unique<CLoggedPlayer>(name, log));
    }
    // The name can still be read here, since the base part is destroyed after this body.
    ~CLoggedSound() override { FLog.Deleted.push_back(GetName()); }

  private:
    CSoundLog &FLog;
};

// A world's part as the sounds' owner: the node tree the sounds hang in and
// the update brackets.
class CSoundOwner : public CEventRegistry
{
  public:
    // The base declares this const but returns a node that can be changed, hence the cast.
    CChunkNode *GetNodeContainer() const override { return const_cast<CChunkNode *>(&Container); }
    // Counting both ends lets a test see whether each opened bracket was closed again, however
    // many an operation uses.
    void BeginSoundUpdate() override { ++Begins; }
    void EndSoundUpdate() override { ++Ends; }
    CChunkNode Container;
    int Begins = 0;
    int Ends = 0;
};

// Counts the direct children, which is enough here because the sounds hang directly under the
// container.
int Children(const CChunkNode &node)
{
    int n = 0;
    for (CChunkNode *child = node.GetFirstChild(); child; child = child->GetNextSibling())
        ++n;
    return n;
}

// Follows the manager's own list, which is linked separately from the node tree, so a sound
// missing from one of the two shows up as a differing count.
size_t CountSounds(const CSoundManager &manager)
{
    size_t n = 0;
    for (CSoundResource *s = manager.GetFirstSound(); s; s = s->GetNext())
        ++n;
    return n;
}

} // namespace

// Deleting a sound stops it when it plays, closes its player and takes it
// out of the list and the node tree; the other sounds play on.
TEST(SoundManager, DeleteSoundStopsClosesAndRemovesOnlyThatSound)
{
    CSoundLog log;
    CSoundOwner owner;
    {
        // The inner block ends the manager before the log is read for the last time.
        CSoundManager manager(&owner);
        auto *wave = new CLoggedSound("wave", 1, log);
        auto *midi = new CLoggedSound("midi", 2, log);
        auto *idle = new CLoggedSound("idle", 1, log);
        manager.AddSound(wave);
        manager.AddSound(midi);
        manager.AddSound(idle);
        ASSERT_TRUE(manager.Play(wave));
        ASSERT_TRUE(manager.Play(midi));
        ASSERT_EQ(Children(owner.Container), 3);

        // Deleting null is accepted and leaves the log empty, as the comparisons after the next
        // call show.
        manager.DeleteSound(nullptr);
        manager.DeleteSound(wave);
        EXPECT_EQ(log.Stops, std::vector<std::string>{"wave"});
        EXPECT_EQ(log.Closed, std::vector<std::string>{"wave"});
        EXPECT_EQ(log.Deleted, std::vector<std::string>{"wave"});
        EXPECT_EQ(manager.FindSound("wave"), nullptr);
        EXPECT_EQ(CountSounds(manager), 2u);
        EXPECT_EQ(Children(owner.Container), 2);
        // The kinds differ, so both were playing; the MIDI has to stay in the list of playing
        // sounds as well as keep its own state.
        EXPECT_NE(manager.FindPlaying(midi), nullptr);
        EXPECT_TRUE(midi->IsPlaying());
        EXPECT_EQ(owner.Begins, owner.Ends);

        // A sound that is not playing is only closed and removed.
        manager.DeleteSound(idle);
        EXPECT_EQ(log.Stops, std::vector<std::string>{"wave"});
        EXPECT_EQ(log.Deleted, (std::vector<std::string>{"wave", "idle"}));
        EXPECT_EQ(CountSounds(manager), 1u);

        // A sound the manager does not hold stays its owner's.
        CSoundManager other;
        auto *stranger = new CLoggedSound("stranger", 1, log);
        // Listed by another manager, so the first must neither delete it nor take it out of the
        // other's list.
        other.AddSound(stranger);
        manager.DeleteSound(stranger);
        EXPECT_EQ(other.FindSound("stranger"), stranger);
        EXPECT_EQ(std::count(log.Deleted.begin(), log.Deleted.end(), "stranger"), 0);
        other.RemoveSound(stranger);
    }
    // The manager's end closes what is left.
    EXPECT_EQ(std::count(log.Closed.begin(), log.Closed.end(), "midi"), 1);
}

// Removing all stops every playing sound, closes every player and deletes
// every sound; the manager takes sounds again afterwards.
TEST(SoundManager, RemoveAllStopsClosesAndDeletesEverySound)
{
    CSoundLog log;
    CSoundOwner owner;
    CSoundManager manager(&owner);
    // Has to work with nothing to remove too.
    manager.RemoveAll();
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        auto *sound = new CLoggedSound(names[i], static_cast<uint8_t>(i + 1), log);
        manager.AddSound(sound);
        // The third sound is never played, so its name is missing from the stops but present among
        // the closed and deleted.
        if (i < 2) {
            ASSERT_TRUE(manager.Play(sound));
        }
    }
    manager.RemoveAll();
    // Names appear in the order of adding, so the removal is expected to run from the front of the
    // list.
    EXPECT_EQ(log.Stops, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.Closed, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log.Deleted, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manager.GetFirstSound(), nullptr);
    // No trace of a deleted sound may stay among the playing ones, or the next playback of that
    // kind would reach for freed memory.
    EXPECT_EQ(manager.FindPlayingOfKind(1), nullptr);
    EXPECT_EQ(Children(owner.Container), 0);
    EXPECT_EQ(owner.Begins, owner.Ends);

    auto *again = new CLoggedSound("again", 1, log);
    manager.AddSound(again);
    EXPECT_TRUE(manager.Play(again));
    // The lookup ignores case, as it did for the sounds opened from files.
    EXPECT_EQ(manager.FindSound("AGAIN"), again);
}

// A sound is in one list and one tree at a time. Added again to the manager
// that lists it, it stays where it is: the list keeps its count and order.
// A sound in another world's tree that no manager lists (added as a reader
// adds one) leaves that tree as the manager takes it.
TEST(SoundManager, AddingASoundItListsChangesNothingAndASoundOfAnotherTreeLeavesIt)
{
    CSoundLog log;
    CSoundOwner first;
    CSoundOwner second;
    CSoundManager manager(&second);
    const char *names[] = {"a", "b", "c"};
    CSoundResource *sounds[3];
    for (int i = 0; i < 3; ++i) {
        sounds[i] = new CLoggedSound(names[i], 1, log);
        manager.AddSound(sounds[i]);
    }
    // Writes the list and then the tree as one text, so a single comparison covers membership,
    // count and order of both. The cast holds because nothing but sounds is put into this
    // container.
    const auto order = [&] {
        std::string text;
        for (CSoundResource *s = manager.GetFirstSound(); s; s = s->GetNext())
            text += s->GetName();
        text += '/';
        for (CChunkNode *node = second.Container.GetFirstChild(); node; node = node->GetNextSibling())
            text += static_cast<CSoundResource *>(node)->GetName();
        return text;
    };
    ASSERT_EQ(order(), "abc/abc");
    // Each position is tried, first, middle and last, since taking a sound out and adding it again
    // would move the first two to the end.
    for (CSoundResource *sound : sounds) {
        manager.AddSound(sound);
        EXPECT_EQ(order(), "abc/abc");
        EXPECT_EQ(CountSounds(manager), 3u);
    }
    EXPECT_EQ(second.Begins, second.Ends);

    auto *read = new CLoggedSound("read", 1, log);
    // Hangs the sound into the other owner's tree without any manager knowing of it.
    first.Container.AddChild(read);
    ASSERT_EQ(Children(first.Container), 1);
    manager.AddSound(read);
    // A node has one parent, so the move must empty the first tree; the sound then stands last in
    // both the list and the second tree.
    EXPECT_EQ(Children(first.Container), 0);
    EXPECT_EQ(read->GetParent(), &second.Container);
    EXPECT_EQ(read->GetManager(), &manager);
    EXPECT_EQ(order(), "abcread/abcread");
}
