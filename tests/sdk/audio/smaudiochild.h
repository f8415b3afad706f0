#pragma once
// The audio server is initialised once per process and reads its device
// set-up from the environment, so each device set-up runs in a child
// process of its own.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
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
