/*
 * Gathers small little-endian fields into large writes and reads them back with few calls on the
 * source. On output the numeric writers end in Put, which fills the buffer, and Send, which alone
 * writes to the target and records failure. On input the constructor settles one of three modes:
 * in place over a memory stream, through a window over an inflating stream, or straight through to
 * the source. In the first two, the unread bytes are those of FData from FPosition up to FSize.
 * Numeric readers go through Get, while Read serves bulk data and may return fewer bytes than
 * asked.
 */
#include "smbufferedstream.h"

#include "sminflatingstream.h"
#include "smmemorystream.h"
#include "smstring.h"

#include <algorithm>
#include <cstring>
#include <new>

// If the allocation fails the buffer stays null, and Put then sends each field directly.
SMBufferedOutput::SMBufferedOutput(SMStream *target)
    : FTarget(target), FBuffer(new (std::nothrow) uint8_t[SMBUFFERED_OUTPUT_CAPACITY])
{
}

// The target must outlive this object. The result of this last flush is lost, so a caller that
// needs it has to call Flush itself first.
SMBufferedOutput::~SMBufferedOutput()
{
    Flush();
}

// Reports the full count even if the target refused the bytes; only Flush and Failed show that.
int32_t SMBufferedOutput::Write(const void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    Put(buffer, static_cast<size_t>(count));
    return count;
}

// Counts bytes not yet sent: a target at 100 with 20 bytes buffered gives 120.
int32_t SMBufferedOutput::GetPosition()
{
    return FTarget ? FTarget->GetPosition() + static_cast<int32_t>(FUsed) : static_cast<int32_t>(FUsed);
}

void SMBufferedOutput::Put(const void *data, size_t count)
{
    if (!FBuffer) {
        Send(data, count);
        return;
    }
    // With 65530 bytes used, 10 more do not fit in 65536, so the buffer is sent and the 10 start a
    // new one. Flushing before a direct Send keeps the bytes in order.
    if (FUsed + count > SMBUFFERED_OUTPUT_CAPACITY) {
        Flush();
        if (count > SMBUFFERED_OUTPUT_CAPACITY) {
            Send(data, count);
            return;
        }
    }
    std::memcpy(FBuffer.get() + FUsed, data, count);
    FUsed += count;
}

void SMBufferedOutput::U8(uint8_t value)
{
    Put(&value, 1);
}

void SMBufferedOutput::I16(int16_t value)
{
    uint16_t v = static_cast<uint16_t>(value);
    uint8_t bytes[2] = {uint8_t(v), uint8_t(v >> 8)};
    Put(bytes, 2);
}

void SMBufferedOutput::U32(uint32_t value)
{
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Put(bytes, 4);
}

void SMBufferedOutput::I32(int32_t value)
{
    U32(static_cast<uint32_t>(value));
}

void SMBufferedOutput::F32(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    U32(bits);
}

void SMBufferedOutput::String(const SMString &text)
{
    text.SaveToStream(this);
}

bool SMBufferedOutput::Flush()
{
    if (FUsed > 0) {
        Send(FBuffer.get(), FUsed);
        // Emptied even when Send failed: those bytes are dropped, not retried, and FFailed stays
        // set.
        FUsed = 0;
    }
    return !FFailed;
}

// A short write counts as a failure, as does a null target.
void SMBufferedOutput::Send(const void *data, size_t count)
{
    if (!FTarget || FTarget->Write(data, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        FFailed = true;
}

SMBufferedInput::SMBufferedInput(SMStream *source) : FSource(source)
{
    // From here until the destructor the memory stream's own position is out of date; this object
    // keeps the current one.
    FMemory = dynamic_cast<SMMemoryStream *>(source);
    if (FMemory) {
        FData = FMemory->GetData();
        FSize = static_cast<size_t>(FMemory->GetSize());
        FPosition = static_cast<size_t>(FMemory->GetPosition());
        if (FPosition > FSize)
            FPosition = FSize;
    } else if (dynamic_cast<SMInflatingStream *>(source)) {
        // If this allocation fails, FAhead stays null and reads go straight to the source.
        FAhead.reset(new (std::nothrow) uint8_t[SMBUFFERED_INPUT_WINDOW]);
        FData = FAhead.get();
    }
}

// Called from Get only when fewer bytes are left than a request that fits the window, so there is
// room to read into. The kept bytes may overlap their new place, hence memmove.
bool SMBufferedInput::Refill()
{
    const size_t left = FSize - FPosition;
    std::memmove(FAhead.get(), FAhead.get() + FPosition, left);
    FPosition = 0;
    FSize = left;
    const int32_t got =
        FSource->Read(FAhead.get() + left, static_cast<int32_t>(SMBUFFERED_INPUT_WINDOW - left));
    if (got > 0)
        FSize += static_cast<size_t>(got);
    return got > 0;
}

// Hands the position back to the memory stream. Bytes read ahead from an inflating source are not
// returned to it.
SMBufferedInput::~SMBufferedInput()
{
    if (FMemory)
        FMemory->FPosition = static_cast<int32_t>(FPosition);
}

int32_t SMBufferedInput::Read(void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    if (!FMemory && !FAhead)
        return FSource ? FSource->Read(buffer, count) : 0;
    // With 10 bytes left in the window and 1000 asked for, 10 are copied and 990 read directly.
    // The window is then empty, so GetPosition still adds up.
    size_t available = FSize - FPosition;
    size_t n = static_cast<size_t>(count) < available ? static_cast<size_t>(count) : available;
    if (n > 0)
        std::memcpy(buffer, FData + FPosition, n);
    FPosition += n;
    // Large reads (pixels, samples) go past the window straight to the source.
    if (FAhead && n < static_cast<size_t>(count))
        n += static_cast<size_t>(
            std::max(0, FSource->Read(static_cast<uint8_t *>(buffer) + n, count - static_cast<int32_t>(n))));
    return static_cast<int32_t>(n);
}

int32_t SMBufferedInput::GetPosition()
{
    if (FMemory)
        return static_cast<int32_t>(FPosition);
    // The source is ahead by the unread part of the window: at 65536 with 65000 unread, the answer
    // is 536.
    if (FAhead)
        return FSource->GetPosition() - static_cast<int32_t>(FSize - FPosition);
    return FSource ? FSource->GetPosition() : 0;
}

int32_t SMBufferedInput::GetSize()
{
    if (FMemory)
        return static_cast<int32_t>(FSize);
    return FSource ? FSource->GetSize() : 0;
}

bool SMBufferedInput::Get(void *out, size_t count)
{
    if (FAhead && FSize - FPosition < count && count <= SMBUFFERED_INPUT_WINDOW) {
        // Loops because the source may deliver less than asked in one read.
        while (FSize - FPosition < count)
            if (!Refill())
                return false;
    }
    if (FMemory || (FAhead && count <= SMBUFFERED_INPUT_WINDOW)) {
        // Nothing is consumed when a memory stream holds too few bytes.
        if (FSize - FPosition < count)
            return false;
        std::memcpy(out, FData + FPosition, count);
        FPosition += count;
        return true;
    }
    if (FAhead)
        return Read(out, static_cast<int32_t>(count)) == static_cast<int32_t>(count);
    return ReadBytes(FSource, out, static_cast<int32_t>(count));
}

bool SMBufferedInput::U8(uint8_t &value)
{
    return Get(&value, 1);
}

bool SMBufferedInput::Flag(bool &value)
{
    uint8_t byte;
    if (!U8(byte))
        return false;
    value = byte != 0;
    return true;
}

bool SMBufferedInput::I16(int16_t &value)
{
    uint8_t b[2];
    if (!Get(b, 2))
        return false;
    value = static_cast<int16_t>(uint16_t(b[0] | (b[1] << 8)));
    return true;
}

bool SMBufferedInput::U32(uint32_t &value)
{
    uint8_t b[4];
    if (!Get(b, 4))
        return false;
    // Each byte is widened before the shift, so a high top byte does not reach a signed int's sign
    // bit.
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

bool SMBufferedInput::I32(int32_t &value)
{
    uint32_t v;
    if (!U32(v))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool SMBufferedInput::F32(float &value)
{
    uint32_t v;
    if (!U32(v))
        return false;
    std::memcpy(&value, &v, 4);
    return true;
}

bool SMBufferedInput::String(SMString &text)
{
    return text.LoadFromStream(this);
}

// Divides instead of multiplying, so a huge count cannot overflow: with 100 bytes left and items
// of 8, 12 items pass and 13 do not. The item size must not be 0.
bool SMBufferedInput::Holds(uint64_t count, uint64_t each)
{
    int64_t remaining = FMemory ? static_cast<int64_t>(FSize - FPosition) : SMRemainingBytes(FSource);
    // Bytes in the window have already left the source but are still to be read.
    if (FAhead && remaining >= 0)
        remaining += static_cast<int64_t>(FSize - FPosition);
    if (remaining < 0)
        return count <= SMBUFFERED_UNKNOWN_SIZE_LIMIT / each;
    return count <= static_cast<uint64_t>(remaining) / each;
}

bool SMBufferedInput::KnowsSize()
{
    return FMemory || SMRemainingBytes(FSource) >= 0;
}
