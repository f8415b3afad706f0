/*
 * Stores and reads the bit fields of the geometry coder's blocks. The writer puts a block header
 * into a byte buffer, collects bits in a 64-bit word and moves every full byte to the buffer;
 * Finish flushes the rest. The reader keeps only a bit position over bytes it does not own, so
 * these must outlive it. Its inline fast path loads eight bytes at once, and the functions here
 * take over near the end and for fields wider than 32 bits.
 */
#include "tcbitstream.h"

#include <cstring>

namespace {

constexpr uint8_t TC_SIGNATURE[5] = {'T', 'C', 'B', 'i', 'n'};

} // namespace

// The capacity is counted here, apart from the vector's own, so that it stays a multiple of the
// step.
void TCByteBuffer::Grow(uint32_t steps)
{
    FCapacity += size_t(steps) * TC_BUFFER_STEP;
    FBytes.reserve(FCapacity);
}

void TCByteBuffer::Append(const uint8_t *bytes, size_t n)
{
    if (FBytes.size() + n > FCapacity) {
        // With 16000 bytes held, a capacity of 16384 and 40000 more to come, the excess is 39616,
        // which makes 2 + 1 = 3 steps and a capacity of 65536.
        const size_t excess = FBytes.size() + n - FCapacity;
        Grow(static_cast<uint32_t>(excess / TC_BUFFER_STEP + 1));
    }
    FBytes.insert(FBytes.end(), bytes, bytes + n);
}

void TCByteBuffer::AppendByte(uint8_t byte)
{
    if (FBytes.size() + 1 > FCapacity)
        Grow(1);
    FBytes.push_back(byte);
}

// Gives fewer bytes than asked for at the end, and 0 once all are read; the destination is then
// left alone.
size_t TCByteBuffer::Read(uint8_t *destination, size_t n)
{
    const size_t available = FBytes.size() - FReadPosition;
    const size_t count = n < available ? n : available;
    if (count > 0)
        std::memcpy(destination, FBytes.data() + FReadPosition, count);
    FReadPosition += count;
    return count;
}

void TCWriteBlockHeader(TCByteBuffer &buffer, uint8_t type, uint8_t parameter)
{
    for (uint8_t c : TC_SIGNATURE)
        buffer.AppendByte(c);
    buffer.AppendByte(TC_BLOCK_VERSION);
    buffer.AppendByte(type);
    buffer.AppendByte(parameter);
}

// The signature takes bytes 0 to 4. The version is handed out without being compared, so judging
// it is up to the caller. On false the outputs keep their values.
bool TCReadBlockHeader(const uint8_t *bytes, size_t length, uint8_t &version, uint8_t &type,
                       uint8_t &parameter)
{
    if (bytes == nullptr || length < TC_BLOCK_HEADER_SIZE)
        return false;
    if (std::memcmp(bytes, TC_SIGNATURE, sizeof(TC_SIGNATURE)) != 0)
        return false;
    version = bytes[5];
    type = bytes[6];
    parameter = bytes[7];
    return true;
}

uint32_t TCGetBlockType(const uint8_t *bytes, size_t length, uint32_t &type)
{
    uint8_t version = 0, t = 0, parameter = 0;
    if (!TCReadBlockHeader(bytes, length, version, t, parameter))
        return TC_ERR;
    type = t;
    return TC_OK;
}

uint32_t TCGetBlockParam(const uint8_t *bytes, size_t length, uint32_t &parameter)
{
    uint8_t version = 0, type = 0, p = 0;
    if (!TCReadBlockHeader(bytes, length, version, type, p))
        return TC_ERR;
    parameter = p;
    return TC_OK;
}

// The fresh buffer drops whatever an earlier block left, so one writer can serve several blocks in
// turn.
void TCBitWriter::Open(uint8_t type, uint8_t parameter)
{
    FBuffer = TCByteBuffer();
    FPending = 0;
    FPendingBits = 0;
    TCWriteBlockHeader(FBuffer, type, parameter);
}

void TCBitWriter::PutBit(uint32_t bit)
{
    PutBits(bit & 1u, 1);
}

void TCBitWriter::PutBits(uint32_t value, uint32_t n)
{
    // Fields wider than the value carry zero high bits.
    while (n > 32) {
        const uint32_t zeros = n - 32 > 32 ? 32 : n - 32;
        PutBits(0, zeros);
        n -= zeros;
    }
    if (n == 0)
        return;
    // Bits of the value above n are cut off, so they cannot spill into fields already pending.
    const uint64_t masked = n >= 32 ? uint64_t(value) : uint64_t(value) & ((uint64_t(1) << n) - 1);
    // At most 7 bits are left from before, so 39 is the most the word holds. After 101, the field
    // 111111 makes 101111111: the byte 10111111 goes out and a single 1 stays pending.
    FPending = (FPending << n) | masked;
    FPendingBits += n;
    while (FPendingBits >= 8) {
        FPendingBits -= 8;
        FBuffer.AppendByte(static_cast<uint8_t>(FPending >> FPendingBits));
    }
    FPending &= (uint64_t(1) << FPendingBits) - 1;
}

void TCBitWriter::PutFloat(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutBits(bits, 32);
}

void TCBitWriter::Finish()
{
    if (FPendingBits > 0) {
        // Pending bits move to the top of the byte: 101 becomes 10100000.
        FBuffer.AppendByte(static_cast<uint8_t>(FPending << (8 - FPendingBits)));
        FPending = 0;
        FPendingBits = 0;
    }
}

bool TCBitReader::Open(const uint8_t *bytes, size_t length, uint8_t &version, uint8_t &type,
                       uint8_t &parameter)
{
    Attach(bytes, length);
    if (!TCReadBlockHeader(bytes, length, version, type, parameter)) {
        // The reader stays attached, just behind where the signature would end. With fewer than
        // five bytes, Overrun is then already true.
        FPosition = 5 * 8;
        return false;
    }
    FPosition = TC_BLOCK_HEADER_SIZE * 8;
    return true;
}

void TCBitReader::Attach(const uint8_t *bytes, size_t length)
{
    FBytes = bytes;
    FLengthBits = bytes == nullptr ? 0 : uint64_t(length) * 8;
    FPosition = 0;
    const uint64_t lengthBytes = FLengthBits >> 3;
    // For 10 bytes this is bit 24: a load from byte 2 still ends at byte 9, one from byte 3 would
    // not. Below 8 bytes it is 0 and every read takes the slow path.
    FFastEnd = lengthBytes >= 8 ? (lengthBytes - 7) * 8 : 0;
}

uint32_t TCBitReader::PeekBitsNearEnd(uint32_t n) const
{
    // Without this the last shift would be by 64, which is undefined.
    if (n == 0)
        return 0;
    // Gather the bytes that hold the n bits into a 64-bit window; bytes past
    // the end read as zero.
    uint64_t byteIndex = FPosition >> 3;
    const uint32_t offset = static_cast<uint32_t>(FPosition & 7);
    const uint64_t lengthBytes = FLengthBits >> 3;
    uint64_t window = 0;
    for (int i = 0; i < 8; ++i, ++byteIndex)
        window = (window << 8) | (byteIndex < lengthBytes ? FBytes[byteIndex] : 0);
    // The offset of at most 7 plus 32 bits fits the window. With AB CD as the last bytes, offset 4
    // and n = 8, the result is BC.
    return static_cast<uint32_t>((window << offset) >> (64 - n));
}

uint32_t TCBitReader::GetWideBits(uint32_t n)
{
    // A field wider than 32 bits gives its low 32 bits, or all ones when its
    // high bits are not zero, so that range checks reject it.
    bool high = false;
    while (n > 32) {
        const uint32_t extra = n - 32 > 32 ? 32 : n - 32;
        high = high || PeekBits(extra) != 0;
        FPosition += extra;
        n -= extra;
    }
    uint32_t value = PeekBits(n);
    if (high)
        value = UINT32_MAX;
    // The full width is consumed even when the value is rejected, so the next field starts at its
    // proper bit.
    FPosition += n;
    return value;
}

float TCBitReader::GetFloat()
{
    const uint32_t bits = GetBits(32);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
