// Byte buffer, bit writer and bit reader of the geometry coder, and the 8-byte
// header that starts every block. Bits fill each byte from the top down and a
// field is written most significant bit first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Result codes of the geometry coder (0 = success).
enum TCResult : uint32_t
{
    TC_OK = 0,
    TC_EMPTYBITSTREAM = 1,
    TC_EMPTYLIST = 2,
    TC_EMPTYMODEL = 3,
    TC_ERR = 4,
    TCERR_OUTOFMEMORY = 5,
    TCERR_INVALIDPARAMETER = 6,
    TCERR_INVALIDGEOMETRY = 7,
    TCERR_INVALIDMODEL = 8,
    TCERR_VERSIONMISMATCH = 9,
};

constexpr uint8_t TC_BLOCK_VERSION = 13;
constexpr uint32_t TC_BLOCK_HEADER_SIZE = 8;
constexpr uint32_t TC_BUFFER_STEP = 16384;

// Smallest w with 2^w >= x (w(1) = 0, w(2) = 1, w(5) = 3): the width of a
// field that holds 0 .. x - 1.
inline uint32_t TCBitWidth(uint64_t x)
{
    uint32_t w = 0;
    while (w < 64 && (uint64_t(1) << w) < x)
        ++w;
    return w;
}

// Growable byte buffer; grows in whole steps of TC_BUFFER_STEP bytes.
class TCByteBuffer
{
  public:
    void Append(const uint8_t *bytes, size_t n);
    void AppendByte(uint8_t byte);
    void Grow(uint32_t steps);
    void Rewind() { FReadPosition = 0; }
    size_t Read(uint8_t *destination, size_t n);

    size_t GetLength() const { return FBytes.size(); }
    size_t GetCapacity() const { return FCapacity; }
    const uint8_t *GetData() const { return FBytes.data(); }
    std::vector<uint8_t> &Bytes() { return FBytes; }

  private:
    std::vector<uint8_t> FBytes;
    size_t FCapacity = 0;
    size_t FReadPosition = 0;
};

// Appends the signature "TCBin", the version, the type and the parameter byte.
void TCWriteBlockHeader(TCByteBuffer &buffer, uint8_t type, uint8_t parameter);

// Reads the header of a block of `length` bytes; false when it is shorter
// than a header or the signature differs.
bool TCReadBlockHeader(const uint8_t *bytes, size_t length, uint8_t &version, uint8_t &type,
                       uint8_t &parameter);
uint32_t TCGetBlockType(const uint8_t *bytes, size_t length, uint32_t &type);
uint32_t TCGetBlockParam(const uint8_t *bytes, size_t length, uint32_t &parameter);

// Writes fields of up to 32 bits into a fresh block.
class TCBitWriter
{
  public:
    // Starts a block: its header goes into the buffer first.
    void Open(uint8_t type, uint8_t parameter);
    void PutBit(uint32_t bit);
    void PutBits(uint32_t value, uint32_t n);
    void PutU32(uint32_t value) { PutBits(value, 32); }
    void PutFloat(float value);
    // Pads the last byte with zero bits; called once, after the last field.
    void Finish();

    TCByteBuffer &Buffer() { return FBuffer; }
    std::vector<uint8_t> TakeBytes() { return std::move(FBuffer.Bytes()); }

  private:
    TCByteBuffer FBuffer;
    uint64_t FPending = 0; // bits not yet appended, in the low FPendingBits bits
    uint32_t FPendingBits = 0;
};

// Reads fields back. Past the end of the bytes it gives zero bits and counts
// them, so that a decoder can tell a damaged block from a good one.
class TCBitReader
{
  public:
    // Attaches to a whole block and reads its header; false (after consuming
    // nothing useful) when the signature differs or the block is too short.
    bool Open(const uint8_t *bytes, size_t length, uint8_t &version, uint8_t &type, uint8_t &parameter);
    // Attaches to raw bits without a header.
    void Attach(const uint8_t *bytes, size_t length);

    uint32_t GetBit() { return GetBits(1); }
    uint32_t GetBits(uint32_t n)
    {
        if (n > 32)
            return GetWideBits(n);
        const uint32_t value = PeekBits(n);
        FPosition += n;
        return value;
    }
    uint32_t GetU32() { return GetBits(32); }
    float GetFloat();
    // The next n (at most 32) bits without consuming them. Inline because the
    // entropy decoder asks for a few bits per symbol.
    uint32_t PeekBits(uint32_t n) const
    {
        if (n == 0 || FPosition >= FFastEnd)
            return PeekBitsNearEnd(n);
        const uint64_t byteIndex = FPosition >> 3;
        // One unaligned 8-byte load, turned so the first byte is on top.
        uint64_t window;
        std::memcpy(&window, FBytes + byteIndex, sizeof(window));
        if constexpr (std::endian::native == std::endian::little)
            window = __builtin_bswap64(window);
        return static_cast<uint32_t>((window << (FPosition & 7)) >> (64 - n));
    }
    void Skip(uint32_t n) { FPosition += n; }
    // For a decoder's own inner loop, which keeps the position in a register:
    // the position, moving to one, and the bits from `position` on at the
    // top of a word, of which 64 - (position & 7) are real (false where an
    // 8-byte load would pass the end).
    uint64_t Position() const { return FPosition; }
    void Seek(uint64_t position) { FPosition = position; }
    bool Window(uint64_t position, uint64_t &window) const
    {
        if (position >= FFastEnd)
            return false;
        std::memcpy(&window, FBytes + (position >> 3), sizeof(window));
        if constexpr (std::endian::native == std::endian::little)
            window = __builtin_bswap64(window);
        window <<= position & 7;
        return true;
    }

    uint64_t RemainingBits() const { return FPosition >= FLengthBits ? 0 : FLengthBits - FPosition; }
    bool Overrun() const { return FPosition > FLengthBits; }

  private:
    uint32_t PeekBitsNearEnd(uint32_t n) const;
    uint32_t GetWideBits(uint32_t n);

    const uint8_t *FBytes = nullptr;
    uint64_t FLengthBits = 0;
    uint64_t FPosition = 0;
    // First position whose 8-byte window would pass the end (0: every one would).
    uint64_t FFastEnd = 0;
};
