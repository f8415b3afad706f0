/*
 * Inflates zlib data on demand through one fixed window. Read copies from the window and calls
 * Refill once it is empty; Refill inflates the next piece until the declared size, the stream's
 * end or damage stops it.
 */
#include "sminflatingstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

SMInflatingStream::SMInflatingStream(const uint8_t *data, size_t size, int32_t declaredSize)
    : FZip(new (std::nothrow) z_stream_s()), FWindow(new (std::nothrow) uint8_t[SMINFLATING_WINDOW]),
      FDeclaredSize(declaredSize > 0 ? declaredSize : 0)
{
    if (!FZip || !FWindow)
        return;
    // The empty parentheses at the allocation zero the structure, which makes zlib use its default
    // allocators.
    FZip->next_in = const_cast<Bytef *>(data);
    FZip->avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
    FValid = inflateInit(FZip.get()) == Z_OK;
    // Dropping the structure keeps the destructor from ending an inflater that never started.
    if (!FValid)
        FZip.reset();
}

SMInflatingStream::~SMInflatingStream()
{
    if (FZip)
        inflateEnd(FZip.get());
}

bool SMInflatingStream::Refill()
{
    // Refill overwrites the window, so it may run only when all of it has been read. A declared
    // size of 100000 is served as 65536 bytes and then 34464.
    if (!FValid || FEnded || FDamaged || FInflated >= FDeclaredSize)
        return false;
    // Never past the declared size: whatever follows is not the block's.
    const int64_t wanted = std::min<int64_t>(SMINFLATING_WINDOW, FDeclaredSize - FInflated);
    FZip->next_out = FWindow.get();
    FZip->avail_out = static_cast<uInt>(wanted);
    int status = Z_OK;
    while (FZip->avail_out > 0 && status == Z_OK)
        status = inflate(FZip.get(), Z_NO_FLUSH);
    if (status == Z_STREAM_END)
        FEnded = true;
    else if (status != Z_OK && status != Z_BUF_ERROR)
        FDamaged = true;
    else if (status == Z_BUF_ERROR && FZip->avail_in == 0 && FZip->avail_out > 0)
        FEnded = true; // the data stop before the stream's end
    const size_t produced = static_cast<size_t>(wanted) - FZip->avail_out;
    FWindowStart = 0;
    FWindowEnd = produced;
    FInflated += static_cast<int64_t>(produced);
    return produced > 0;
}

int32_t SMInflatingStream::Read(void *buffer, int32_t count)
{
    if (count <= 0 || !buffer)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < static_cast<size_t>(count)) {
        // One read may span several windows. If nothing more comes, the bytes copied so far are
        // returned as a short count.
        if (FWindowStart == FWindowEnd && !Refill())
            break;
        const size_t n = std::min(static_cast<size_t>(count) - done, FWindowEnd - FWindowStart);
        std::memcpy(out + done, FWindow.get() + FWindowStart, n);
        FWindowStart += n;
        done += n;
    }
    FPosition += static_cast<int64_t>(done);
    return static_cast<int32_t>(done);
}
