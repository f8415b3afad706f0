#pragma once
// A stream over a buffered standard-library file, open either for reading
// or for writing. Only a plain file or a device opens (SMOpenFile): a named
// pipe, a socket or a folder is refused without waiting.

#include "smstream.h"

#include <cstdio>

class SMFile : public SMStream
{
  public:
    SMFile();
    SMFile(const SMFile &) = delete;
    SMFile &operator=(const SMFile &) = delete;
    ~SMFile() override;

    // A mode text beginning with "r" opens for reading, any other for
    // writing; the text goes to the runtime unchanged ("rb", "wb").
    bool Open(const char *fileName, const char *mode);
    bool OpenRead(const char *fileName, const char *mode);
    bool OpenWrite(const char *fileName, const char *mode);
    // False when written data could not all reach the file.
    bool Close();
    FILE *GetHandle() const { return FFile; }

    int32_t Write(const void *buffer, int32_t count) override;
    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override;
    bool Seek(int32_t offset, int32_t origin) override;
    bool IsMemory() override;
    int32_t GetSize() override;
    bool SetSize(int32_t size) override;

    // 0 closed, 1 reading, 2 writing.
    int32_t FMode = 0;
    FILE *FFile = nullptr;
    int32_t FSize = 0;

  private:
    bool OpenAs(const char *fileName, const char *mode, int32_t openMode);
    int32_t MeasureSize();
};
