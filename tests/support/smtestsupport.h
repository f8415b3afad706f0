#pragma once
// Shared test helpers: a temporary folder that the XDG variables point into,
// a recording report sink, fixture paths and running third-party tools.

#include "smreport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fresh folder under the system's temporary folder, removed again with
// everything in it. While it lives, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR point to subfolders of it; they and
// HOME get their old values back at the end.
class SMTempFolder
{
  public:
    SMTempFolder();
    ~SMTempFolder();
    SMTempFolder(const SMTempFolder &) = delete;
    SMTempFolder &operator=(const SMTempFolder &) = delete;

    const std::filesystem::path &Path() const { return FPath; }
    // A path inside the folder (the file is not created).
    std::string File(const std::string &name) const;

  private:
    struct SavedVariable
    {
        std::string Name;
        bool Present = false;
        std::string Value;
    };
    std::filesystem::path FPath;
    std::vector<SavedVariable> FSaved;
};

// Records every message and answers from a queue of answers, else with the
// message's default answer. Installs itself for its lifetime.
class SMRecordingReportSink : public SMReportSink
{
  public:
    SMRecordingReportSink();
    ~SMRecordingReportSink() override;

    SMReportAnswer Report(const SMReportMessage &message) override;

    std::vector<SMReportMessage> Messages;
    std::deque<SMReportAnswer> Answers;

  private:
    SMReportSink *FPrevious;
};

// The path of a committed fixture under tests/fixtures.
std::string SMFixturePath(const std::string &name);

// Where a test puts a picture it drew for a person to look at: a folder
// under the system's temporary folder, made on first use, never the build's
// runnable folder.
std::string SMTestPicturePath(const std::string &name);

// Reads and writes whole files.
std::vector<unsigned char> SMReadWholeFile(const std::string &path);
bool SMWriteWholeFile(const std::string &path, const std::vector<unsigned char> &bytes);
// Writes 16-bit mono samples as a plain WAVE file.
bool SMWriteTestWave(const std::string &path, const std::vector<int16_t> &samples, int rate);

// Runs a command through the shell and returns its exit status (-1 when it
// could not run) and, when asked, its standard output.
int SMRunCommand(const std::string &command, std::string *output = nullptr);

// Quotes a text for the shell.
std::string SMShellQuote(const std::string &text);

// While it lives, no file of this process can grow beyond the given size:
// writes past it fail (EFBIG) as on a full disk. Tests simulate a full disk
// with it inside their own folder instead of writing to a device.
class SMFileSizeLimit
{
  public:
    explicit SMFileSizeLimit(unsigned long long bytes);
    ~SMFileSizeLimit();
    SMFileSizeLimit(const SMFileSizeLimit &) = delete;
    SMFileSizeLimit &operator=(const SMFileSizeLimit &) = delete;

  private:
    unsigned long long FOldLimit;
    void (*FOldHandler)(int);
};

// Makes a named pipe at path with nobody at either end; false when it
// cannot be made.
bool SMMakeNamedPipe(const std::string &path);
// Runs work, which opens the named pipe at pipe (for reading or writing),
// and tells whether it returned within limitSeconds, as code that refuses
// a pipe without waiting on it does at once. Should the work wait on the
// pipe instead, its other end is opened, and what the work writes drained,
// until the work returns: the test then fails rather than hangs.
bool SMReturnsWithoutWaitingOnPipe(const std::string &pipe, const std::function<void()> &work,
                                   int limitSeconds = 60);

// Runs the work in a forked child and returns by how many kilobytes the
// child's peak resident memory grew while it ran (-1 when the child could
// not run or died). The growth is the work's alone: the child starts at the
// parent's current size, not at its peak.
long SMPeakMemoryGrowthKB(const std::function<void()> &work);

// A backstop for work whose failure is a hang or a blow-up in time: when the
// guard still lives after the given number of seconds, the test program ends
// at once with a message that names the test and the work. The limit is
// generous, never a measurement.
class SMTimeLimit
{
  public:
    SMTimeLimit(std::string what, int seconds);
    ~SMTimeLimit();
    SMTimeLimit(const SMTimeLimit &) = delete;
    SMTimeLimit &operator=(const SMTimeLimit &) = delete;

  private:
    std::mutex FMutex;
    std::condition_variable FFinished;
    bool FDone = false;
    std::thread FWatch;
};
