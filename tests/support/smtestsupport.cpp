/*
 * Gives tests temporary folders, scripted answers to reports, small files, shell commands, and
 * limits on time, file size and memory. The classes change something process-wide or start a
 * thread in the constructor and undo it in the destructor, so they belong on the stack and should
 * end in reverse order of creation. The functions mostly report failure through their result,
 * while a setup step that a test cannot do without aborts the process.
 */
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs parallel to the folder names below: the same index pairs a variable with its folder.
const char *const XdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
const char *const XdgFolders[] = {"config", "data", "cache", "runtime"};

} // namespace

SMTempFolder::SMTempFolder()
{
    // mkdtemp replaces the six X characters in the string's own buffer, so afterwards the pattern
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "smtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    FPath = pattern;
    // HOME is saved too, so that tests may point it elsewhere.
    SavedVariable home;
    home.Name = "HOME";
    if (const char *value = std::getenv("HOME")) {
        // Present tells a variable that was set to an empty value from one that was not set; the
        // destructor unsets only the latter.
        home.Present = true;
        home.Value = value;
    }
    FSaved.push_back(home);
    for (size_t i = 0; i < std::size(XdgVariables); ++i) {
        SavedVariable saved;
        saved.Name = XdgVariables[i];
        if (const char *value = std::getenv(XdgVariables[i])) {
            saved.Present = true;
            saved.Value = value;
        }
        FSaved.push_back(saved);
        std::filesystem::path folder = FPath / XdgFolders[i];
        std::filesystem::create_directories(folder);
        // The mode left by create_directories depends on the umask, whereas a runtime folder must
        // be open to its owner alone.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        setenv(XdgVariables[i], folder.c_str(), 1);
    }
}

SMTempFolder::~SMTempFolder()
{
    for (const SavedVariable &saved : FSaved) {
        if (saved.Present)
            setenv(saved.Name.c_str(), saved.Value.c_str(), 1);
        else
            unsetenv(saved.Name.c_str());
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
}

std::string SMTempFolder::File(const std::string &name) const
{
    return (FPath / name).string();
}

SMRecordingReportSink::SMRecordingReportSink() : FPrevious(SMSetReportSink(this)) {}

SMRecordingReportSink::~SMRecordingReportSink()
{
    SMSetReportSink(FPrevious);
}

// Each message is recorded, then the oldest queued answer is used up. With one answer queued, the
// first report gets it and the second gets its own default.
SMReportAnswer SMRecordingReportSink::Report(const SMReportMessage &message)
{
    Messages.push_back(message);
    if (Answers.empty())
        return message.DefaultAnswer;
    SMReportAnswer answer = Answers.front();
    Answers.pop_front();
    return answer;
}

std::string SMFixturePath(const std::string &name)
{
    return std::string(SM_TEST_FIXTURES) + "/" + name;
}

// The folder is shared by all callers and is not removed here, so equal names overwrite one
// another.
std::string SMTestPicturePath(const std::string &name)
{
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path(error) / "smorvanta-test-pictures";
    std::filesystem::create_directories(folder, error);
    return (folder / name).string();
}

// A file that cannot be opened gives an empty result, just as an empty file does.
std::vector<unsigned char> SMReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SMWriteWholeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Writes a mono 16-bit PCM file with a 44-byte header. Three samples at 8000 Hz give 6 data bytes,
// a RIFF size of 42, 16000 bytes per second and a file of 50 bytes.
bool SMWriteTestWave(const std::string &path, const std::vector<int16_t> &samples, int rate)
{
    std::vector<unsigned char> bytes;
    // Bytes go out low first whatever the host's order, as RIFF requires; -2 is stored as FE FF.
    auto u16 = [&](uint32_t v) {
        bytes.push_back(static_cast<unsigned char>(v));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tag = [&](const char *text) { bytes.insert(bytes.end(), text, text + 4); };
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36.
    u32(36 + dataSize);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(dataSize);
    for (int16_t sample : samples)
        u16(static_cast<uint16_t>(sample));
    return SMWriteWholeFile(path, bytes);
}

// Returns the exit code, or -1 if the command could not be started or was ended by a signal. Only
// standard output is captured, and it is appended to what the string already holds.
int SMRunCommand(const std::string &command, std::string *output)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::array<char, 4096> buffer;
    size_t count;
    // The pipe is drained even when no output is wanted, or a talkative command would block once
    // it is full.
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        if (output != nullptr)
            output->append(buffer.data(), count);
    int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string SMShellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

SMFileSizeLimit::SMFileSizeLimit(unsigned long long bytes)
{
    // Without this the kernel ends the process at the limit instead of
    // failing the write.
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
    FOldLimit = limit.rlim_cur;
    // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges. The limit holds for every file the process writes
    // meanwhile.
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::abort();
}

SMFileSizeLimit::~SMFileSizeLimit()
{
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = FOldLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, FOldHandler);
}

bool SMMakeNamedPipe(const std::string &path)
{
    return mkfifo(path.c_str(), 0600) == 0;
}

// Runs the work on its own thread and returns whether it ended within the limit. A thread cannot
// be killed, so late work is released by serving the other end of the pipe until it finishes; work
// that hangs on something else would keep this function waiting.
bool SMReturnsWithoutWaitingOnPipe(const std::string &pipe, const std::function<void()> &work,
                                   int limitSeconds)
{
    // A writer freed below may find its reader gone.
    void (*oldHandler)(int) = signal(SIGPIPE, SIG_IGN);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::seconds(limitSeconds)) == std::future_status::ready;
    // A reader waiting in its open sees a writer come and go, and reads the
    // end of the file; a writer finds a reader that takes what it writes.
    int reader = -1;
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // Without blocking, opening for writing fails at once when no reader is there, so this
        // cannot get stuck itself.
        const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
        // The reader stays open between rounds, so that a writer does not lose its reader halfway.
        if (reader < 0)
            reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char drained[4096];
        while (reader >= 0 && read(reader, drained, sizeof drained) > 0) {
        }
    }
    if (reader >= 0)
        close(reader);
    worker.join();
    signal(SIGPIPE, oldHandler);
    return inTime;
}

// Measures in a forked child, because the peak never falls and an earlier, larger one in this
// process would hide the growth. Changes the work makes to memory, failed assertions included, do
// not reach the parent.
long SMPeakMemoryGrowthKB(const std::function<void()> &work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (child == 0) {
        close(channel[0]);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        work();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        const ssize_t written = write(channel[1], &growth, sizeof growth);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(written == sizeof growth ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early gives end of file here instead
    // of an endless wait.
    close(channel[1]);
    long growth = -1;
    if (read(channel[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

SMTimeLimit::SMTimeLimit(std::string what, int seconds)
{
    // The name is taken now, on the test's own thread; outside a test there is no current test and
    // it stays empty.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
    FWatch = std::thread([this, what = std::move(what), name = std::move(name), seconds] {
        std::unique_lock<std::mutex> lock(FMutex);
        // The predicate covers both a false wake-up and a destructor that set FDone before this
        // thread began to wait.
        if (FFinished.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; }))
            return;
        std::fprintf(stderr, "%s: %s is still running after its time limit of %d s\n", name.c_str(),
                     what.c_str(), seconds);
        std::fflush(stderr);
        // Ends the whole process without running destructors, since the stuck thread cannot be
        // stopped.
        std::_Exit(1);
    });
}

SMTimeLimit::~SMTimeLimit()
{
    {
        // The lock must be released before the join, because the watching thread needs the mutex
        // to wake and return.
        std::lock_guard<std::mutex> lock(FMutex);
        FDone = true;
    }
    FFinished.notify_all();
    FWatch.join();
}
