/*
 * Supplies the do-nothing stream base and the helpers that turn numbers into little-endian bytes
 * and back. The typed helpers go through two templates, which build on WriteBytes and ReadBytes
 * and so on the virtual Write and Read. A derived class thus gets all field formats by overriding
 * those two.
 */
#include "smstream.h"

#include <cstring>

SMStream::~SMStream() = default;

int32_t SMStream::Write(const void *, int32_t)
{
    return 0;
}

int32_t SMStream::Read(void *, int32_t)
{
    return 0;
}

int32_t SMStream::GetPosition()
{
    return 0;
}

bool SMStream::SetPosition(int32_t position)
{
    // This and the two relative seeks end in the virtual Seek, so overriding Seek serves them all.
    // A Seek that itself calls SetPosition, as in SMMemoryStream, needs its own SetPosition, or
    // the two would call each other without end.
    return Seek(position, SM_SEEK_SET);
}

bool SMStream::Seek(int32_t, int32_t)
{
    return false;
}

bool SMStream::SeekCurrent(int32_t offset)
{
    return Seek(offset, SM_SEEK_CURRENT);
}

bool SMStream::SeekEnd(int32_t offset)
{
    return Seek(offset, SM_SEEK_END);
}

bool SMStream::IsMemory()
{
    return false;
}

int32_t SMStream::GetSize()
{
    return 0;
}

bool SMStream::SetSize(int32_t)
{
    return false;
}

namespace {

template <int N> bool WriteLittleEndian(SMStream *stream, uint64_t value)
{
    uint8_t bytes[N];
    // Shifting makes the order independent of the host: 0x1234 in two bytes goes out as 34 12.
    for (int i = 0; i < N; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return WriteBytes(stream, bytes, N);
}

template <int N> bool ReadLittleEndian(SMStream *stream, uint64_t &value)
{
    uint8_t bytes[N];
    if (!ReadBytes(stream, bytes, N))
        return false;
    // Assigned only after all bytes have arrived; the typed readers rely on the result and leave
    // their own output alone on failure.
    value = 0;
    for (int i = 0; i < N; ++i)
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return true;
}

} // namespace

bool WriteBytes(SMStream *stream, const void *buffer, int32_t count)
{
    // Zero bytes succeed even with a null stream or buffer, so empty contents need no special case
    // in callers.
    if (count == 0)
        return true;
    return stream != nullptr && buffer != nullptr && count > 0 && stream->Write(buffer, count) == count;
}

bool WriteU8(SMStream *stream, uint8_t value)
{
    return WriteLittleEndian<1>(stream, value);
}

bool WriteI16(SMStream *stream, int16_t value)
{
    // Negative values travel as two's complement: -2 becomes 0xFFFE and is stored as FE FF.
    return WriteLittleEndian<2>(stream, static_cast<uint16_t>(value));
}

bool WriteU16(SMStream *stream, uint16_t value)
{
    return WriteLittleEndian<2>(stream, value);
}

bool WriteI32(SMStream *stream, int32_t value)
{
    return WriteLittleEndian<4>(stream, static_cast<uint32_t>(value));
}

bool WriteU32(SMStream *stream, uint32_t value)
{
    return WriteLittleEndian<4>(stream, value);
}

bool WriteF32(SMStream *stream, float value)
{
    uint32_t bits;
    // Copies the bit pattern, where a cast would convert the value and lose the fraction. 1.0f is
    // 0x3F800000 and goes out as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return WriteLittleEndian<4>(stream, bits);
}

bool WriteF64(SMStream *stream, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return WriteLittleEndian<8>(stream, bits);
}

bool ReadBytes(SMStream *stream, void *buffer, int32_t count)
{
    if (count == 0)
        return true;
    return stream != nullptr && buffer != nullptr && count > 0 && stream->Read(buffer, count) == count;
}

bool ReadU8(SMStream *stream, uint8_t &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<1>(stream, bits))
        return false;
    value = static_cast<uint8_t>(bits);
    return true;
}

bool ReadI16(SMStream *stream, int16_t &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<2>(stream, bits))
        return false;
    // Narrowed to 16 bits first so that the sign returns: FE FF reads as 0xFFFE and becomes -2.
    value = static_cast<int16_t>(static_cast<uint16_t>(bits));
    return true;
}

bool ReadU16(SMStream *stream, uint16_t &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<2>(stream, bits))
        return false;
    value = static_cast<uint16_t>(bits);
    return true;
}

bool ReadI32(SMStream *stream, int32_t &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<4>(stream, bits))
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

bool ReadU32(SMStream *stream, uint32_t &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<4>(stream, bits))
        return false;
    value = static_cast<uint32_t>(bits);
    return true;
}

bool ReadF32(SMStream *stream, float &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<4>(stream, bits))
        return false;
    // Cut to 32 bits before the copy; the first four bytes of the 64-bit value would be the wrong
    // half on a big-endian host.
    uint32_t narrow = static_cast<uint32_t>(bits);
    std::memcpy(&value, &narrow, sizeof value);
    return true;
}

bool ReadF64(SMStream *stream, double &value)
{
    uint64_t bits;
    if (!ReadLittleEndian<8>(stream, bits))
        return false;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

int64_t SMRemainingBytes(SMStream *stream)
{
    if (stream == nullptr)
        return 0;
    int64_t size = stream->GetSize();
    int64_t position = stream->GetPosition();
    // A size of 0 is also what the base class reports, so an empty stream counts as unknown too.
    // With size 100 and position 40 the answer is 60.
    if (size <= 0 || position < 0)
        return -1;
    return position >= size ? 0 : size - position;
}
