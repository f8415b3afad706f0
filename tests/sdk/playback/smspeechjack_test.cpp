#include "smaudiochild.h"
#include "smdummyjack.h"
#include "smjacklistener.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The speech alternates quiet and loud stretches of known samples, quiet
// first and last. Every sample has a level of its own, so that the listener
// knows which part of the speech each block it hears carries: the quiet
// stretches count down from 9600 to 1 (loudness at most 0.3), the loud ones
// count up to full scale (loudness at least 0.78), which normalising leaves
// as it is. Within a stretch the loudness over a window thus falls while
// quiet and rises while loud, and so does the mouth that follows it.
constexpr int SMSPEECH_RATE = 8000;
constexpr int SMSPEECH_STRETCH = 2400;
constexpr int SMSPEECH_STRETCHES = 7;
constexpr int SMSPEECH_QUIET_SAMPLES = (SMSPEECH_STRETCHES + 1) / 2 * SMSPEECH_STRETCH;
constexpr int SMSPEECH_LOUD_SAMPLES = SMSPEECH_STRETCHES / 2 * SMSPEECH_STRETCH;
constexpr int SMSPEECH_QUIETEST_LOUD = 32767 - SMSPEECH_LOUD_SAMPLES + 1;

bool SMIsLoud(int index)
{
    return index / SMSPEECH_STRETCH % 2 == 1;
}

int SMSpeechSample(int index)
{
    const int stretch = index / SMSPEECH_STRETCH;
    const int before = stretch / 2 * SMSPEECH_STRETCH + index % SMSPEECH_STRETCH;
    return SMIsLoud(index) ? SMSPEECH_QUIETEST_LOUD + before : SMSPEECH_QUIET_SAMPLES - before;
}

// Loudness as the player weighs a sample.
float SMLoudness(int level)
{
    return float(level) * (1.0f / 32768.0f);
}

// How far, in samples, the windows from the samples first .. last were from
// one the reading's verdict allows (one holding a loud sample, or one all
// quiet; the sound ends quiet). Negative when one of them is allowed: by how
// far the range could move either way before none would be.
double SMDistanceToWindow(bool loud, double first, double last, int window)
{
    double nearest = 1e9;
    for (int stretch = 0; stretch < SMSPEECH_STRETCHES; ++stretch) {
        const double start = stretch * SMSPEECH_STRETCH, end = start + SMSPEECH_STRETCH;
        if (loud != SMIsLoud(int(start)))
            continue;
        // Loud: a window starting from start - window + 1 to end - 1 holds
        // some of the stretch. Quiet: one starting from start to end - window
        // holds nothing else.
        const double from = loud ? start - window + 1 : start;
        const double to = loud ? end - 1 : stretch == SMSPEECH_STRETCHES - 1 ? 1e9 : end - window;
        nearest = std::min(nearest, std::max(from - last, first - to));
    }
    return nearest;
}

// One tick of the player's owner, between two readings of the server's clock
// (each beside JACK's microsecond time): the mouth's opening before and after
// the update, and the position the player reported after it.
struct SMMouthReading
{
    uint64_t TimeBefore;
    uint32_t ClockBefore;
    float OpeningBefore;
    float Opening;
    float Position;
    uint32_t ClockAfter;
    uint64_t TimeAfter;
};

} // namespace

// Heard speech drives the mouth: while the sound that is heard is loud the
// mouth opens, while it is quiet the mouth closes, following the sound the
// JACK server plays by the server's latency and on its clock, neither ahead
// with what was handed over nor behind. Judged by a listening client of the
// test's own, with the server's clock as the judge, so that a busy machine
// whose server misses cycles (and so really delays the sound) does not fail
// it.
TEST(SpeechPlayer, MouthOpensWhenTheSoundTurnsLoudUnderJack)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/jackd")) << "jackd2 is in the dependency script";
    // Periods of 1024 frames: a non-real-time server on a busy machine misses
    // few of its 47 cycles a second.
    SMDummyJackServer server("smspeech" + std::to_string(getpid()), 1024);
    // Clients may connect only once the server runs its driver.
    ASSERT_EQ(
        SMRunCommand("JACK_DEFAULT_SERVER=" + server.Name() + " /usr/bin/jack_wait -w -t 20 >/dev/null 2>&1"),
        0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Running());
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf"},
        {"JACK_DEFAULT_SERVER", server.Name()},
        {"JACK_NO_START_SERVER", "1"}};
    int failures = SMRunAudioChild(environment, [](SMChildChecks &check) {
        // The mouth's last opening, which limits its next step, starts at 0.
        SMSpeechGenerator::ResetState();
        SMScene scene;
        SMPolygonMesh *head = new SMPolygonMesh(&scene);
        head->AddVertex(SMVector3(0, 0, 0));
        head->AddVertex(SMVector3(1, 0, 0));
        head->AddVertex(SMVector3(0, 1, 0));
        const int32_t triangle[3] = {0, 1, 2};
        head->AddPolygon(3, triangle);
        SMMorphChannel *channel = new SMMorphChannel(&scene);
        channel->SetTarget(head);
        // The mouth's opening is the weight the player gives its frame: the
        // head's vertices also turn with the idle motion.
        SMMorphFrame *mouth = new SMMorphFrame;
        mouth->SetName("Phoneme_Ox");
        mouth->AddVertex(0, SMVector3(0, -1, 0));
        channel->AddFrame(mouth);

        // 8000 Hz is not the server's rate: the channel converts it.
        SMSound *speech = new SMSound(1, 16, SMSPEECH_RATE, SMSPEECH_STRETCHES * SMSPEECH_STRETCH * 2);
        for (int i = 0; i < speech->GetSampleCount(); ++i)
            speech->SetSample(i, SMSpeechSample(i));
        SMJackListener listener(*speech);
        check.Check(listener.IsReady(), "the listening client runs");
        if (!listener.IsReady()) {
            delete speech;
            return;
        }
        jack_port_t *playback = jack_port_by_name(listener.Client(), "system:playback_1");
        check.Check(playback != nullptr, "the server has a playback port");
        jack_latency_range_t latency = {0, 0};
        if (playback)
            jack_port_get_latency_range(playback, JackPlaybackLatency, &latency);
        const double rate = jack_get_sample_rate(listener.Client());
        const double period = jack_get_buffer_size(listener.Client());
        const double samplesPerFrame = SMSPEECH_RATE / rate;
        // The player weighs the loudness over a window from its position.
        const int window = int(SMSpeechGenerator().GetWindow() * SMSPEECH_RATE);

        SMSpeechPlayer player;
        check.Check(player.Start(speech, true), "speech is heard through JACK");
        const std::string listening = listener.ListenToPlayback();
        check.Check(listening.empty(), "listening to the speech: " + listening);
        std::vector<SMMouthReading> readings;
        // A guard only: the speech lasts 2.1 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        float opening = 0;
        while (player.IsAudible() && !player.HasEnded() && std::chrono::steady_clock::now() < deadline) {
            // The owner's timer ticks.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            SMMouthReading reading;
            reading.TimeBefore = SMJackListener::Now();
            reading.ClockBefore = listener.Clock();
            reading.OpeningBefore = opening;
            player.Update(head, channel, nullptr, nullptr, nullptr);
            reading.Opening = opening = mouth->FWeight;
            reading.Position = player.GetPosition();
            reading.ClockAfter = listener.Clock();
            reading.TimeAfter = SMJackListener::Now();
            readings.push_back(reading);
        }
        check.Check(player.HasEnded(), "the speech is heard to its end");
        player.Stop();
        listener.Stop();

        // The mouth moves toward the loudness at the position by a limited
        // step: one that did not close heeded a loudness of at least its
        // opening, one that did not open at most. A loudness above the quiet
        // stretches' means the window held loud sound; one below the loud
        // stretches', that it held none.
        const float quietest = SMLoudness(SMSPEECH_QUIETEST_LOUD);
        const float loudestQuiet = SMLoudness(SMSPEECH_QUIET_SAMPLES);
        // Half a period either way for the clock readings around the stream's.
        const double allowed = period / 2 / rate * 1000.0;
        std::vector<SMClockObservation> observations;
        for (const SMMouthReading &reading : readings) {
            observations.push_back({reading.TimeBefore, reading.ClockBefore});
            observations.push_back({reading.TimeAfter, reading.ClockAfter});
        }
        // A step of the clock disturbs the blocks the range draws on, up to
        // the latency and two periods back.
        const SMClockSteps steps(listener, observations, rate, period / 2);
        const double margin = (latency.max + 2 * period) / rate * 1e6;
        double open = -HUGE_VAL, closed = -HUGE_VAL, behind = -HUGE_VAL, ahead = -HUGE_VAL;
        int judged = 0, stepped = 0, opened = 0, shut = 0;
        for (const SMMouthReading &reading : readings) {
            const SMHeardRange range = SMRangeAt(listener, reading.ClockBefore, reading.ClockAfter,
                                                 latency.max, period, samplesPerFrame);
            // Nothing surely heard yet, or handed over before the listener was
            // connected.
            if (range.Lowest < 0 || range.Lowest <= range.Unwitnessed)
                continue;
            if (range.ClockStepped || steps.Near(reading.TimeBefore, reading.TimeAfter, margin)) {
                ++stepped;
                continue;
            }
            ++judged;
            const float atLeast = reading.Opening >= reading.OpeningBefore ? reading.Opening : 0.0f;
            const float atMost = reading.Opening <= reading.OpeningBefore ? reading.Opening : 1.0f;
            const double toMs = 1000.0 / SMSPEECH_RATE;
            if (atLeast > loudestQuiet) {
                ++opened;
                open = std::max(open, SMDistanceToWindow(true, range.Lowest, range.Highest, window) * toMs);
            }
            if (atMost < quietest) {
                ++shut;
                closed =
                    std::max(closed, SMDistanceToWindow(false, range.Lowest, range.Highest, window) * toMs);
            }
            // The listener never sees the speech's last block whole, silence
            // following it there.
            const double position = double(reading.Position) * SMSPEECH_RATE;
            if (position + period * samplesPerFrame >= SMSPEECH_STRETCHES * SMSPEECH_STRETCH)
                continue;
            behind = std::max(behind, (range.Lowest - position) * toMs);
            ahead = std::max(ahead, (position - range.Highest) * toMs);
        }
        std::fprintf(
            stderr,
            "%d of %zu readings judged (%d beside one of %d steps back of the server's clock); the mouth "
            "open %d "
            "times, at worst %.1f ms from loud sound heard, and closed %d times, at worst %.1f ms from "
            "quiet sound heard (allowed %.1f ms); the player's position at worst %.1f ms behind the "
            "sound surely heard and %.1f ms ahead of the sound possibly heard; the server reported %d "
            "overruns\n",
            judged, readings.size(), stepped, steps.Count(), opened, open, shut, closed, allowed, behind,
            ahead, listener.XRuns());
        check.Check(judged >= 20, "readings judged: " + std::to_string(judged));
        check.Check(opened > 0, "the mouth never opened for loud sound");
        check.Check(shut > 0, "the mouth never closed for quiet sound");
        check.Check(open <= allowed,
                    "the mouth opened " + std::to_string(open) + " ms from loud sound heard");
        check.Check(closed <= allowed,
                    "the mouth closed " + std::to_string(closed) + " ms from quiet sound heard");
    });
    EXPECT_EQ(failures, 0);
}
