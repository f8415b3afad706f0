#include "smaudiochild.h"
#include "smdummyjack.h"
#include "smsound.h"
#include "smsounddevice.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

TEST(SoundDevice, PositionFollowsTheWallClockUnderJack)
{
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/jackd")) << "jackd2 is in the dependency script";
    SMDummyJackServer server("smtest" + std::to_string(getpid()));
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
        // 22050 Hz is not the server's rate: the channel converts it.
        SMSound sound(1, 16, 22050, 22050 * 2 * 4);
        for (int i = 0; i < sound.GetSampleCount(); ++i)
            sound.SetSample(i, int32_t(std::lround(std::sin(i * 0.05) * 8000)));
        SMWaveSoundDevice device;
        SMSoundChannel *channel = device.CreateChannel(&sound);
        check.Check(channel->GetState() == SMCHANNEL_READY, "a JACK device exists");
        // The dummy driver runs without real-time priority: on a busy machine
        // it may miss cycles, which really delays the sound. A few tries
        // give it a quiet moment.
        double best = 1e9;
        for (int attempt = 0; attempt < 4 && best > 0.030; ++attempt) {
            check.Check(channel->Play(), "play");
            auto start = std::chrono::steady_clock::now();
            double worst = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (elapsed > 3.0)
                    break;
                double heard = channel->GetPosition() / (22050.0 * 2);
                worst = std::max(worst, std::fabs(heard - elapsed));
            }
            std::fprintf(stderr, "worst distance from the wall clock: %.1f ms\n", worst * 1000.0);
            best = std::min(best, worst);
            check.Check(channel->Stop(), "stop");
        }
        check.Check(best <= 0.030,
                    "position within 30 ms of the wall clock; best try " + std::to_string(best));
    });
    // A machine busier than the cores we may use starves the non-real-time
    // driver, so the check says nothing there.
    double load = 0;
    if (failures > 0 && SMTooBusyForRealTime(load))
        GTEST_SKIP() << "load average " << load << ": too busy for a real-time check";
    EXPECT_EQ(failures, 0);
}
