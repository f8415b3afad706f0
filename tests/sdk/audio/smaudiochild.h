#pragma once
// The audio server is initialised once per process and reads its device
// set-up from the environment, so each device set-up runs in a child
// process of its own.

#include "smtestsupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Counts failed checks inside a child and prints what failed.
class SMChildChecks
{
  public:
    void Check(bool condition, const std::string &what)
    {
        if (!condition) {
            std::fprintf(stderr, "child check failed: %s\n", what.c_str());
            ++FFailures;
        }
    }
    int Failures() const { return FFailures; }

  private:
    int FFailures = 0;
};

// Runs body in a child with the given environment variables set; returns
// the number of failed checks (or 100 + signal when it died).
inline int SMRunAudioChild(const std::vector<std::pair<std::string, std::string>> &environment,
                           const std::function<void(SMChildChecks &)> &body)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        SMChildChecks checks;
        body(checks);
        std::fflush(nullptr);
        _exit(std::min(checks.Failures(), 99));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

using SMAudioEnvironment = std::vector<std::pair<std::string, std::string>>;

// The machine's own cards only (CI machines have none) and no JACK server.
inline SMAudioEnvironment SMNoSoundCard()
{
    return {{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf"},
            {"JACK_NO_START_SERVER", "1"},
            {"JACK_DEFAULT_SERVER", "sm-none"}};
}

// ALSA's file device: playback lands in out, capture reads in. It runs
// unpaced, as fast as the callbacks take the data.
inline SMAudioEnvironment SMFileDevice(const SMTempFolder &folder, const std::string &out,
                                       const std::string &in)
{
    std::string config = folder.File("file-alsa.conf");
    std::ofstream(config)
        << "pcm.!default {\n type asym\n playback.pcm \"test_out\"\n capture.pcm \"test_in\"\n}\n"
        << "pcm.test_out {\n type file\n slave.pcm \"null\"\n file \"" << out << "\"\n format \"raw\"\n}\n"
        << "pcm.test_in {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" << in
        << "\"\n format \"raw\"\n}\n";
    return {{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + config},
            {"JACK_NO_START_SERVER", "1"},
            {"JACK_DEFAULT_SERVER", "sm-none"}};
}

// Samples of a raw 16-bit mono file as sox reads them.
inline std::vector<int> SMSoxSamples(const std::string &raw, int rate)
{
    std::string text;
    int status = SMRunCommand("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 1 " +
                                  SMShellQuote(raw) + " -t dat -",
                              &text);
    std::vector<int> samples;
    if (status != 0)
        return samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ';')
            continue;
        double time = 0, value = 0;
        std::istringstream(line) >> time >> value;
        samples.push_back(int(std::lround(value * 32768.0)));
    }
    return samples;
}

// Polls done every 5 ms; false when it is still not done after seconds.
inline bool SMWaitFor(const std::function<bool()> &done, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
