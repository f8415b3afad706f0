/*
 * Reads and writes little-endian values, strings, tags and nested chunks over one backing: a file,
 * a block buffer, a byte array, an unpacker or a parent stream. A nested stream passes its raw
 * bytes up the chain of parents but counts only its own position, and its destructor adds that
 * count to the parent. It must therefore be destroyed before the parent is used again. Errors
 * stick: once FError is set, value and byte reads deliver zeros and writes do nothing. While
 * writing, the root stream's error and abort flag stop the whole family.
 */
#include "chunkstream.h"

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunkfile.h"
#include "packmethod.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {
// Sizes the scratch buffers on the stack, and is also the most WriteBytes writes between two looks
// at the abort flag.
constexpr int32_t ZMODEL_PIECE = 4096;
} // namespace

// Each constructor runs this first and then sets only what differs. FRoot starts as the stream
// itself, so WritesBlocked and NoteWritten can use it without a null test. A limit of INT32_MAX
// stands for no known end.
void CChunkStream::InitEmpty()
{
    FOwnsUnpacker = true;
    FTagPending = 0;
    FPendingTag = 0;
    FError = ZMODEL_ERROR_NONE;
    FPosition = 0;
    FBase = 0;
    FMode = ZMODEL_MODE_READ;
    FLimit = INT32_MAX;
    FWriteOffset = 0;
    FParent = nullptr;
    FRoot = this;
    FFile = nullptr;
    FBlockBuffer = nullptr;
    FBytes = nullptr;
    FBytesSize = 0;
    FBytesRead = 0;
    FUnpacker = nullptr;
    FRawParent = nullptr;
    FInnerStream = nullptr;
    FVersion = 0;
    FAbortFlag = nullptr;
}

// FPosition counts from where the file stands now, not from its start, which is why
// CChunkRoot::ReadFromFile adds its prefix back before comparing with the content length. With a
// null file the first value read fails with ZMODEL_ERROR_SHORT.
CChunkStream::CChunkStream(CChunkFile *file)
{
    InitEmpty();
    FFile = file;
    if (file) {
        FMode = file->GetMode() == 1 ? ZMODEL_MODE_WRITE : ZMODEL_MODE_READ;
        FVersion = file->GetVersion();
    }
}

CChunkStream::CChunkStream(CBlockBuffer *buffer, bool write)
{
    InitEmpty();
    FBlockBuffer = buffer;
    FMode = write ? ZMODEL_MODE_WRITE : ZMODEL_MODE_READ;
    FVersion = ZMODEL_VERSION_0300;
}

// The bytes are not copied and must outlive the stream. FLimit stays at INT32_MAX, so running off
// the array shows as ZMODEL_ERROR_SHORT, not ZMODEL_ERROR_END.
CChunkStream::CChunkStream(const uint8_t *bytes, int32_t size, uint32_t version)
{
    InitEmpty();
    FBytes = bytes;
    FBytesSize = bytes ? std::max(size, 0) : 0;
    FVersion = version;
}

// A tag the parent has read ahead is copied too, since its bytes have already left the backing and
// could not be read again here.
void CChunkStream::InheritFrom(CChunkStream *parent)
{
    FRawParent = parent;
    FParent = parent;
    FRoot = parent->FRoot;
    FMode = parent->FMode;
    FVersion = parent->FVersion;
    FError = FRoot->FError != ZMODEL_ERROR_NONE ? FRoot->FError : parent->FError;
    FTagPending = parent->FTagPending;
    FPendingTag = parent->FPendingTag;
    // Fixed at creation, so it holds only while the parent's own position stands still.
    FBase = parent->FBase + parent->FPosition;
}

// Methods 1 to 3 give a stream of unpacked bytes; any other value gives a plain window on what is
// left of the parent. A record of 25 bytes whose 5 header bytes are read leaves a window of 20.
CChunkStream::CChunkStream(CChunkStream *parent, int32_t method, int32_t maxUnpacked)
{
    InitEmpty();
    if (!parent)
        return;
    if (method >= 1 && method <= 3) {
        FVersion = parent->FVersion;
        // Counts unpacked bytes, so it caps what the packed data may expand to, whatever its own
        // size.
        FLimit = std::max(maxUnpacked, 0);
        if (method == 1) {
            FUnpacker = new CLzssPackMethod(parent);
        } else if (method == 2) {
            FUnpacker = new CWordRunPackMethod(parent);
        } else {
            // The run decoder asks its input only for what it delivers, so
            // the outer limit bounds the inner stream too.
            FInnerStream = new CChunkStream(parent, 1, INT32_MAX);
            FUnpacker = new CByteRunPackMethod(FInnerStream);
        }
        // InheritFrom is left out on purpose of the decoding case: FParent stays null, so the
        // destructor does not add a count of unpacked bytes to the parent's position.
        return;
    }
    InheritFrom(parent);
    FLimit = parent->GetRemaining();
}

// Opens a chunk. When reading, the length is taken through the parent, so those 4 bytes count in
// the parent's position and FBase has to be worked out again after them.
CChunkStream::CChunkStream(CChunkStream *parent)
{
    InitEmpty();
    if (!parent)
        return;
    InheritFrom(parent);
    if (IsReading()) {
        uint32_t length = 0;
        parent->ReadULong(length);
        // With the parent at base 0 and position 12 before the length, the content starts at 16.
        FBase = parent->FBase + parent->FPosition;
        // A chunk never reaches past the chunk that holds it.
        FLimit =
            static_cast<int32_t>(std::min<uint32_t>(length, static_cast<uint32_t>(parent->GetRemaining())));
        // A length that could not be read arrives as 0, giving an empty chunk; the error is taken
        // over so that this is not mistaken for a valid one.
        if (parent->FError != ZMODEL_ERROR_NONE && FError == ZMODEL_ERROR_NONE)
            FError = parent->FError;
    } else {
        FLimit = 4;
    }
}

// Settles the accounts with the parent. When reading, the unread rest is consumed first, so the
// parent continues exactly after the chunk however little its reader took: with a limit of 100 and
// a position of 30, 70 bytes are skipped.
CChunkStream::~CChunkStream()
{
    if (FOwnsUnpacker)
        delete FUnpacker;
    // Deleted after the unpacker, which was built on this stream.
    delete FInnerStream;
    if (!FParent)
        return;
    if (IsReading()) {
        if (FError == ZMODEL_ERROR_NONE || FError == ZMODEL_ERROR_END) {
            std::array<uint8_t, ZMODEL_PIECE> scrap;
            int32_t rest = GetRemaining();
            while (rest > 0) {
                int32_t piece = std::min(rest, ZMODEL_PIECE);
                int32_t got = FRawParent ? FRawParent->ReadRaw(scrap.data(), piece) : 0;
                FPosition += got;
                rest -= got;
                if (got < piece) {
                    FError = ZMODEL_ERROR_SHORT;
                    break;
                }
            }
        }
        // A tag read ahead inside the chunk is no tag of the parent's: the
        // parent goes on after the chunk.
        FParent->FTagPending = 0;
    }
    // Raw reads and writes passed through the parent without moving its position; this one
    // addition makes up for them.
    FParent->FPosition += FPosition;
    // ZMODEL_ERROR_END stays here: asking for more than the chunk held is no damage to the parent,
    // which can go on with the next chunk. Other errors are passed up.
    if (FError != ZMODEL_ERROR_NONE && FError != ZMODEL_ERROR_END)
        FParent->FError = FError;
}

bool CChunkStream::IsTruncated() const
{
    return FUnpacker && FUnpacker->IsTruncated();
}

// Compares before subtracting because ExpectTag can set the position one past the limit, where the
// difference would be negative.
int32_t CChunkStream::GetRemaining() const
{
    return FPosition >= FLimit ? 0 : FLimit - FPosition;
}

// Moves bytes only. It checks no limit and changes neither FPosition nor FError, so each caller
// has to do both for the stream it was called on.
int32_t CChunkStream::ReadRaw(void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    // A stream has one backing; a nested record's reads pass up a chain of
    // parents, so that way is tried first.
    if (FRawParent)
        return FRawParent->ReadRaw(buffer, count);
    if (FFile)
        return FFile->Read(buffer, 1, count);
    if (FBlockBuffer)
        return FBlockBuffer->Read(buffer, count);
    if (FUnpacker)
        return FUnpacker->Decode(static_cast<uint8_t *>(buffer), count);
    if (FBytes)
        return ReadFromBytes(buffer, count);
    return 0;
}

// Kept out of ReadRaw, which reads through a chain of parents for every
// value a nested record reads.
int32_t CChunkStream::ReadFromBytes(void *buffer, int32_t count)
{
    // FBytesRead is kept apart from FPosition because nested streams draw bytes from here long
    // before their count reaches FPosition. With 10 bytes, 8 of them read, a request for 4 gets 2.
    const int32_t part = std::min(count, FBytesSize - FBytesRead);
    std::memcpy(buffer, FBytes + FBytesRead, static_cast<size_t>(part));
    FBytesRead += part;
    return part;
}

// A byte array or an unpacker takes no writes; the 0 returned becomes ZMODEL_ERROR_SHORT in
// NoteWritten.
int32_t CChunkStream::WriteRaw(const void *buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    if (FFile)
        return FFile->Write(buffer, 1, count);
    if (FBlockBuffer)
        return FBlockBuffer->Write(buffer, count);
    if (FRawParent)
        return FRawParent->WriteRaw(buffer, count);
    return 0;
}

// Delivers k whole bytes or k zeros and answers 1 or 0, not a byte count. The typed readers rely
// on the zeros, as they assemble their value without looking at the result.
int32_t CChunkStream::ReadValue(uint8_t *bytes, int32_t k)
{
    std::memset(bytes, 0, static_cast<size_t>(k));
    if (FError != ZMODEL_ERROR_NONE)
        return 0;
    int32_t remaining = GetRemaining();
    if (remaining < k) {
        FError = ZMODEL_ERROR_END;
        // The tail is still consumed, leaving the position at the limit. With 3 bytes left, a
        // 4-byte read moves by 3, yields 0 and sets ZMODEL_ERROR_END.
        if (remaining > 0)
            FPosition += ReadRaw(bytes, remaining);
        std::memset(bytes, 0, static_cast<size_t>(k));
        return 0;
    }
    int32_t got = ReadRaw(bytes, k);
    FPosition += got;
    if (got < k) {
        FError = ZMODEL_ERROR_SHORT;
        std::memset(bytes, 0, static_cast<size_t>(k));
        return 0;
    }
    return 1;
}

int32_t CChunkStream::ReadUChar(uint8_t &value)
{
    return ReadValue(&value, 1);
}

int32_t CChunkStream::ReadChar(int8_t &value)
{
    uint8_t byte;
    int32_t result = ReadValue(&byte, 1);
    value = static_cast<int8_t>(byte);
    return result;
}

int32_t CChunkStream::ReadUShort(uint16_t &value)
{
    uint8_t bytes[2];
    int32_t result = ReadValue(bytes, 2);
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return result;
}

int32_t CChunkStream::ReadShort(int16_t &value)
{
    uint16_t raw;
    int32_t result = ReadUShort(raw);
    value = static_cast<int16_t>(raw);
    return result;
}

int32_t CChunkStream::ReadULong(uint32_t &value)
{
    uint8_t bytes[4];
    int32_t result = ReadValue(bytes, 4);
    value = GetU32LE(bytes);
    return result;
}

int32_t CChunkStream::ReadLong(int32_t &value)
{
    uint32_t raw;
    int32_t result = ReadULong(raw);
    value = static_cast<int32_t>(raw);
    return result;
}

int32_t CChunkStream::ReadFloat(float &value)
{
    uint32_t raw;
    int32_t result = ReadULong(raw);
    std::memcpy(&value, &raw, sizeof value);
    return result;
}

// Unlike ReadValue, this keeps a partial result: asking for 10 bytes with 6 left returns 6, zeroes
// the other 4 and sets ZMODEL_ERROR_END.
int32_t CChunkStream::ReadBytes(void *buffer, int32_t n)
{
    if (n <= 0)
        return 0;
    auto *bytes = static_cast<uint8_t *>(buffer);
    int32_t got = 0;
    if (FError == ZMODEL_ERROR_NONE) {
        int32_t want = n;
        int32_t remaining = GetRemaining();
        if (want > remaining) {
            FError = ZMODEL_ERROR_END;
            want = remaining;
        }
        if (want > 0) {
            got = std::max(0, ReadRaw(bytes, want));
            if (got < want)
                FError = ZMODEL_ERROR_SHORT;
            FPosition += got;
        }
    }
    if (got < n)
        std::memset(bytes + got, 0, static_cast<size_t>(n - got));
    return got;
}

// Answers the number of values read, whereas WriteLongs answers bytes. Values after a failure are
// set to 0.
int32_t CChunkStream::ReadLongs(uint32_t *values, int32_t n)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        count += ReadULong(values[i]);
    return count;
}

int32_t CChunkStream::ReadString(std::string &out)
{
    out.clear();
    if (FVersion == ZMODEL_VERSION_0100) {
        uint8_t byte;
        // The limit or an error also ends the string, and the characters read up to then are kept.
        while (ReadUChar(byte) && byte != 0)
            out.push_back(static_cast<char>(byte));
        return static_cast<int32_t>(out.size());
    }
    uint32_t length = 0;
    if (!ReadULong(length) || length == 0)
        return 0;
    // Rejects an impossible length before anything is read for it; the check also keeps the size
    // within the int32_t returned.
    if (length > static_cast<uint32_t>(GetRemaining())) {
        FError = ZMODEL_ERROR_END;
        return 0;
    }
    // Grows with the bytes that really arrive, whatever the length claims.
    std::array<char, ZMODEL_PIECE> piece;
    uint32_t left = length;
    while (left > 0 && FError == ZMODEL_ERROR_NONE) {
        int32_t want = static_cast<int32_t>(std::min<uint32_t>(left, ZMODEL_PIECE));
        int32_t got = ReadBytes(piece.data(), want);
        out.append(piece.data(), static_cast<size_t>(got));
        // Subtracting what was asked for is enough: a short piece sets FError, which ends the
        // loop, and the text is then dropped. A length of 5000 goes in pieces of 4096 and 904.
        left -= static_cast<uint32_t>(want);
    }
    if (FError != ZMODEL_ERROR_NONE) {
        out.clear();
        return 0;
    }
    return static_cast<int32_t>(out.size());
}

// Run before each raw write. An abort seen on the root is stored as the root's error, so it stays
// in force for later streams of the family even if the flag is cleared.
bool CChunkStream::WritesBlocked()
{
    if (FAbortFlag && FAbortFlag->load(std::memory_order_relaxed))
        FError = ZMODEL_ERROR_ABORTED;
    if (FRoot->FAbortFlag && FRoot->FAbortFlag->load(std::memory_order_relaxed))
        FRoot->FError = ZMODEL_ERROR_ABORTED;
    if (FRoot->FError != ZMODEL_ERROR_NONE && FError == ZMODEL_ERROR_NONE)
        FError = FRoot->FError;
    return FError != ZMODEL_ERROR_NONE;
}

void CChunkStream::NoteWritten(int32_t asked, int32_t written)
{
    if (written < asked) {
        FError = ZMODEL_ERROR_SHORT;
        // The whole family stops at its first failed write.
        if (FRoot->FError == ZMODEL_ERROR_NONE)
            FRoot->FError = ZMODEL_ERROR_SHORT;
    }
    FPosition += written;
    // The parent's position lags until this stream is destroyed, so the offset is built from
    // FBase: a chunk based at 8 that has written 4 bytes gives 12.
    FRoot->FWriteOffset = FBase + FPosition;
}

// Answers the bytes written, unlike ReadValue's 1 or 0.
int32_t CChunkStream::WriteValue(const uint8_t *bytes, int32_t k)
{
    if (WritesBlocked())
        return 0;
    int32_t written = std::max(0, WriteRaw(bytes, k));
    NoteWritten(k, written);
    return written;
}

int32_t CChunkStream::WriteUChar(uint8_t value)
{
    return WriteValue(&value, 1);
}

int32_t CChunkStream::WriteChar(int8_t value)
{
    return WriteUChar(static_cast<uint8_t>(value));
}

int32_t CChunkStream::WriteUShort(uint16_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return WriteValue(bytes, 2);
}

int32_t CChunkStream::WriteShort(int16_t value)
{
    return WriteUShort(static_cast<uint16_t>(value));
}

int32_t CChunkStream::WriteULong(uint32_t value)
{
    uint8_t bytes[4];
    PutU32LE(bytes, value);
    return WriteValue(bytes, 4);
}

int32_t CChunkStream::WriteLong(int32_t value)
{
    return WriteULong(static_cast<uint32_t>(value));
}

int32_t CChunkStream::WriteFloat(float value)
{
    uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    return WriteULong(raw);
}

int32_t CChunkStream::WriteLongLong(uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return WriteValue(bytes, 8);
}

// Goes piece by piece so that an abort takes effect within a large block: 10000 bytes are written
// as 4096, 4096 and 1808. A result below n means an error or an abort.
int32_t CChunkStream::WriteBytes(const void *buffer, int32_t n)
{
    if (n <= 0 || !buffer)
        return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    int32_t total = 0;
    while (total < n) {
        if (WritesBlocked())
            break;
        int32_t piece = std::min(n - total, ZMODEL_PIECE);
        int32_t written = std::max(0, WriteRaw(bytes + total, piece));
        NoteWritten(piece, written);
        total += written;
        if (written < piece)
            break;
    }
    return total;
}

int32_t CChunkStream::WriteLongs(const uint32_t *values, int32_t n)
{
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i)
        total += WriteULong(values[i]);
    return total;
}

int32_t CChunkStream::WriteString(const char *text)
{
    // A null text is stored just like an empty one, so a reader cannot tell them apart.
    if (!text)
        return WriteULong(0);
    size_t length = std::strlen(text);
    // Leaves room for the 4 length bytes in the int32_t total. A longer text writes nothing, not
    // even its length.
    if (length > static_cast<size_t>(INT32_MAX - 4)) {
        FError = ZMODEL_ERROR_SHORT;
        return 0;
    }
    int32_t total = WriteULong(static_cast<uint32_t>(length));
    return total + WriteBytes(text, static_cast<int32_t>(length));
}

int32_t CChunkStream::WriteString(const std::string &text)
{
    if (text.size() > static_cast<size_t>(INT32_MAX - 4)) {
        FError = ZMODEL_ERROR_SHORT;
        return 0;
    }
    int32_t total = WriteULong(static_cast<uint32_t>(text.size()));
    return total + WriteBytes(text.data(), static_cast<int32_t>(text.size()));
}

// The tag leaves the backing and counts in FPosition at once, then waits until TakeTag or
// ExpectTag accepts it. When no tag can be read the answer is ZMODEL_TAG_END with the position
// unmoved; CChunkRoot::ReadRecords tells a real end tag by that difference.
uint32_t CChunkStream::PeekTag()
{
    if (FTagPending)
        return FPendingTag;
    if (GetRemaining() < 4)
        return ZMODEL_TAG_END;
    uint8_t bytes[4];
    if (ReadRaw(bytes, 4) < 4)
        return ZMODEL_TAG_END;
    FPosition += 4;
    FPendingTag = GetU32LE(bytes);
    FTagPending = 1;
    return FPendingTag;
}

// A tag that does not match stays pending, so a caller can try several tags in turn.
int32_t CChunkStream::ExpectTag(uint32_t tag)
{
    if (!FTagPending) {
        if (GetRemaining() < 4)
            return 0;
        uint8_t bytes[4];
        if (ReadRaw(bytes, 4) < 4) {
            // Leaves GetRemaining at 0 without setting FError. INT32_MAX is kept as it is because
            // adding 1 would overflow.
            FPosition = FLimit == INT32_MAX ? FLimit : FLimit + 1;
            return 0;
        }
        FPosition += 4;
        FPendingTag = GetU32LE(bytes);
        FTagPending = 1;
    }
    if (FPendingTag != tag)
        return 0;
    FTagPending = 0;
    return 1;
}

// Reads nothing itself, so PeekTag has to come first; otherwise the answer is an earlier tag, or 0
// on a fresh stream.
uint32_t CChunkStream::TakeTag()
{
    FTagPending = 0;
    return FPendingTag;
}

// Expects the chunk's tag to have been read already, with the length next in the data. A length of
// 0 or below skips nothing further.
void CChunkStream::SkipChunk()
{
    FTagPending = 0;
    int32_t length = 0;
    if (!ReadLong(length) || length <= 0)
        return;
    // Keeps the skip inside this stream when the chunk claims more than is left.
    length = std::min(length, GetRemaining());
    std::array<uint8_t, ZMODEL_PIECE> scrap;
    while (length > 0) {
        int32_t piece = std::min(length, ZMODEL_PIECE);
        int32_t got = ReadRaw(scrap.data(), piece);
        FPosition += got;
        length -= got;
        if (got < piece) {
            FError = ZMODEL_ERROR_SHORT;
            break;
        }
    }
}
