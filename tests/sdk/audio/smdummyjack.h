#pragma once
// A JACK server on its dummy driver for tests that time sound: no sound
// card, but callbacks paced in real time.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A JACK server on its dummy driver: no sound card, but callbacks paced in
// real time, at 48 kHz in periods of the given number of frames. It runs
// under a name of its own and ends with the object.
class SMDummyJackServer
{
  public:
    explicit SMDummyJackServer(const std::string &name, int period = 256) : FName(name)
    {
        const std::string frames = std::to_string(period);
        std::fflush(nullptr);
        FPid = fork();
        if (FPid == 0) {
            setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl("/usr/bin/jackd", "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                  frames.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~SMDummyJackServer()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
    }
    bool Running() const { return FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == 0; }
    const std::string &Name() const { return FName; }

  private:
    std::string FName;
    pid_t FPid = -1;
};
