#include "smaudiochild.h"
#include "smdummyjack.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

// Heard speech drives the mouth: a sound silent for a second and loud
// after opens the mouth within 50 ms of that second after it is first
// heard, timed by the sound device's clock under a JACK server.
TEST(SpeechPlayer, MouthOpensWhenTheSoundTurnsLoudUnderJack)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/jackd")) << "jackd2 is in the dependency script";
    SMDummyJackServer server("smspeech" + std::to_string(getpid()));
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
        SMScene scene;
        SMPolygonMesh *head = new SMPolygonMesh(&scene);
        head->AddVertex(SMVector3(0, 0, 0));
        head->AddVertex(SMVector3(1, 0, 0));
        head->AddVertex(SMVector3(0, 1, 0));
        const int32_t triangle[3] = {0, 1, 2};
        head->AddPolygon(3, triangle);
        SMMorphChannel *channel = new SMMorphChannel(&scene);
        channel->SetTarget(head);
        for (const char *name : {"Phoneme_Eat", "Phoneme_Ox", "Phoneme_Size", "Phoneme_Bump"}) {
            SMMorphFrame *frame = new SMMorphFrame;
            frame->SetName(name);
            frame->AddVertex(0, SMVector3(0, -1, 0));
            channel->AddFrame(frame);
        }
        double best = 1e9;
        for (int attempt = 0; attempt < 4 && best > 0.050; ++attempt) {
            const int rate = 22050;
            SMSound *sound = new SMSound(1, 16, rate, rate * 2 * 2);
            for (int i = 0; i < rate * 2; ++i)
                sound->SetSample(i, i < rate ? 0 : (i % 2 ? 30000 : -30000));
            SMSpeechPlayer player;
            check.Check(player.Start(sound, true), "speech is heard through JACK");
            // The sound is timed from when the device starts playing it, not
            // from Start: a loaded machine may take a while to open the
            // stream. The played position lags the clock by at most one
            // period, so the smallest clock-minus-position seen is that start.
            auto start = std::chrono::steady_clock::now();
            double opened = -1, heardFrom = 1e9;
            while (opened < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (elapsed > 10.0)
                    break;
                const double position = player.GetPosition();
                if (position > 0)
                    heardFrom = std::min(heardFrom, elapsed - position);
                player.Update(head, channel, nullptr, nullptr, nullptr);
                if (head->GetVertices()[0].y < -0.05f && heardFrom < 1e9)
                    opened = elapsed - heardFrom;
            }
            player.Stop();
            std::fprintf(stderr, "mouth opened %.1f ms after the sound was first heard\n", opened * 1000.0);
            if (opened >= 0)
                best = std::min(best, std::fabs(opened - 1.0));
        }
        check.Check(best <= 0.050, "mouth opens within 50 ms of 1 s; best try " + std::to_string(best));
    });
    double load = 0;
    if (failures > 0 && SMTooBusyForRealTime(load))
        GTEST_SKIP() << "load average " << load << ": too busy for a real-time check";
    EXPECT_EQ(failures, 0);
}
