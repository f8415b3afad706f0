#pragma once
// The program of the "Spline" keyframe codec: the cubic pieces of a node's
// seven channels written in a progressive order, so that a reader rebuilds
// an approximate motion early and refines it as more records arrive.
//
// The encoder writes into a typed temporary stream (one type byte, then the
// value, little-endian). The decoder reads plain 4-byte values: a header of
// 15 words, then the piece records.
//
// Ownership: the stream owns its open file; the path stays registered with
// whoever was told of it (the world deletes its temporary files).

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CChunkStream;
class CKeyTrack;
class CNamedNode;

// Header words: three position piece counts, three last positions, four
// rotation piece counts, four last quaternion components, the node id.
constexpr int32_t ZANIMATION_SPLINE_HEADER_WORDS = 15;
using CSplineHeader = std::array<uint32_t, ZANIMATION_SPLINE_HEADER_WORDS>;
// Bit 31 of a record's first word: the short form.
constexpr uint32_t ZANIMATION_SPLINE_SHORT_RECORD = 0x80000000u;
constexpr uint8_t ZANIMATION_SPLINE_END_MARK = 0x80;

// Type bytes of the typed stream.
constexpr uint8_t ZANIMATION_TYPED_LONG = 1;
constexpr uint8_t ZANIMATION_TYPED_SHORT = 2;
constexpr uint8_t ZANIMATION_TYPED_FLOAT = 3;
constexpr uint8_t ZANIMATION_TYPED_BYTE = 4;
constexpr uint8_t ZANIMATION_TYPED_FLAG = 5;

// Called with the path of each temporary file made, so that its owner (the
// world's temporary-file list) deletes it in the end.
using CTempFileRegistrar = std::function<void(const char *path)>;

class CSplineTempStream
{
  public:
    CSplineTempStream() = default;
    ~CSplineTempStream();
    CSplineTempStream(const CSplineTempStream &) = delete;
    CSplineTempStream &operator=(const CSplineTempStream &) = delete;

    // A new file "mxpXXXXXX" in the user's cache folder (or in folder when
    // given), opened for writing and handed to registrar; false when it
    // cannot be made.
    bool Open(const CTempFileRegistrar &registrar, const std::string &folder = {});
    // Flushes and closes; false when a write or the close failed.
    bool Close();
    bool IsOpen() const { return FFile != nullptr; }
    const std::string &GetPath() const { return FPath; }
    // Bytes of values written, type bytes not counted.
    uint32_t GetByteCount() const { return FByteCount; }
    bool Failed() const { return FFailed; }

    void WriteTypedLong(uint32_t value);
    void WriteTypedShort(uint16_t value);
    void WriteTypedFloat(float value);
    void WriteTypedByte(uint8_t value);
    void WriteTypedFlag(uint8_t value);
    // One byte without a type.
    void WriteRawByte(uint8_t value);

  private:
    void Put(const uint8_t *bytes, size_t n);

    std::FILE *FFile = nullptr;
    std::string FPath;
    uint32_t FByteCount = 0;
    bool FFailed = false;
};

// A permutation of 0 .. n-1: the identity below 5, else every other pair of
// halving strides first, the rest ascending (5 gives 1, 2, 3, 4, 0).
std::vector<int32_t> ProgressiveOrder(int32_t n);

class CCubicPiece;

// One record of a piece: short (start | bit 31, value at start) when the
// next piece starts one index later, else start, start value, a and b.
void WritePieceRecord(CSplineTempStream &stream, const CCubicPiece &piece);

// Fits the seven channels of the track and writes the program for the node
// id: header, records in progressive passes, end mark. False when the
// stream is not open or a write failed.
bool EncodeSpline(const CKeyTrack *track, uint32_t nodeId, CSplineTempStream &stream);

// The world's lock around changes of its tracks; without one nothing is
// locked.
class CSplineWorldLock
{
  public:
    virtual ~CSplineWorldLock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

enum class CSplineDecodeResult
{
    Done,
    // No movable node of the header's id with a key track under the root.
    NoNode,
    // Piece counts that the node's keys or the remaining records cannot hold.
    BadHeader,
    // A record short or out of order; the keys committed before it stay.
    BadRecord
};

// Rebuilds the keys of the first key track of the node the header names
// (found under root) from the records of stream: key i's matrix is replaced
// once all seven channels cover i. The track keeps its key count and frames.
CSplineDecodeResult DecodeSpline(const CSplineHeader &header, CChunkStream &stream, CNamedNode *root,
                                 CSplineWorldLock *lock = nullptr);
