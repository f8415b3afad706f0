#pragma once
// A benchmark's own folder for the files it writes, with the per-user folders
// pointed there so that it leaves the user's own alone, and the program's
// messages answered with their default, unseen.

#include "smreport.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

class CSilentSink : public SMReportSink
{
  public:
    SMReportAnswer Report(const SMReportMessage &message) override { return message.DefaultAnswer; }
};

struct CBenchFolder
{
    // pattern: a mkdtemp pattern, "/tmp/<name>XXXXXX".
    explicit CBenchFolder(std::string pattern)
    {
        Path = mkdtemp(pattern.data());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            setenv(name, Path.c_str(), 1);
        SMSetReportSink(&Sink);
    }
    ~CBenchFolder()
    {
        SMSetReportSink(nullptr);
        std::filesystem::remove_all(Path);
    }
    CBenchFolder(const CBenchFolder &) = delete;
    CBenchFolder &operator=(const CBenchFolder &) = delete;
    std::string Path;
    CSilentSink Sink;
};
