#pragma once
// A read-only stream over zlib data that inflates as it is read, a window
// at a time, so that a block whose declared size is far larger than what
// its reader uses never inflates beyond what was read plus one window.

#include "smstream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct z_stream_s;

class SMInflatingStream : public SMStream
{
  public:
    // The compressed bytes stay the caller's and must outlive the stream;
    // declaredSize is the size the block claims once inflated.
    SMInflatingStream(const uint8_t *data, size_t size, int32_t declaredSize);
    SMInflatingStream(const SMInflatingStream &) = delete;
    SMInflatingStream &operator=(const SMInflatingStream &) = delete;
    ~SMInflatingStream() override;

    // Reads stop at the end of the data, at the declared size or at damage.
    int32_t Read(void *buffer, int32_t count) override;
    int32_t GetPosition() override { return static_cast<int32_t>(FPosition); }
    int32_t GetSize() override { return FDeclaredSize; }

    // False when the inflater could not start (no memory).
    bool IsValid() const { return FValid; }
    // True once the data proved not to be zlib data.
    bool IsDamaged() const { return FDamaged; }
    // The bytes inflated so far, read or waiting in the window.
    int64_t GetInflatedSize() const { return FInflated; }

    static constexpr size_t SMINFLATING_WINDOW = 1 << 16;

  private:
    bool Refill();

    std::unique_ptr<z_stream_s> FZip;
    std::unique_ptr<uint8_t[]> FWindow;
    size_t FWindowStart = 0;
    size_t FWindowEnd = 0;
    int64_t FPosition = 0;
    int64_t FInflated = 0;
    int32_t FDeclaredSize;
    bool FValid = false;
    bool FDamaged = false;
    bool FEnded = false;
};
