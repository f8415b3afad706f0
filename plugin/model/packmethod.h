#pragma once
// The lossless payload coders of the world file. Encoders take a whole
// buffer; decoders sit behind an unpacking chunk stream and produce bytes on
// demand from their source stream.

#include <array>
#include <cstdint>
#include <vector>

class CChunkStream;

class CPackMethod
{
  public:
    // An encoder has no source; a decoder reads packed bytes from source.
    explicit CPackMethod(CChunkStream *source = nullptr) : FSource(source) {}
    virtual ~CPackMethod() = default;
    CPackMethod(const CPackMethod &) = delete;
    CPackMethod &operator=(const CPackMethod &) = delete;

    // Packs inSize bytes into out; the base copies them unchanged.
    virtual bool Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out);
    // Produces up to n unpacked bytes; the base reads them unchanged.
    virtual int32_t Decode(uint8_t *buffer, int32_t n);
    // True once the packed data ended inside what they announce (a group of
    // literals, a match, a counted run): the data were cut short, unlike
    // data that reach their own end.
    virtual bool IsTruncated() const { return FTruncated; }

  protected:
    // One packed byte from the source; false when the source has ended.
    bool ReadSourceByte(uint8_t &value);

    CChunkStream *FSource;
    bool FTruncated = false;

  private:
    // Packed bytes are taken from the source in pieces; a decoder reads a
    // chunk of its own, so reading ahead within it loses nothing.
    std::array<uint8_t, 256> FInput{};
    int32_t FInputPosition = 0;
    int32_t FInputCount = 0;
};

// Method 1: a sliding-window dictionary coder over a 4096-byte window with
// matches of 2 to 17 bytes, those a binary search tree of the window's keys
// gives (found without the tree, see packmethod.cpp).
class CLzssPackMethod : public CPackMethod
{
  public:
    explicit CLzssPackMethod(CChunkStream *source = nullptr);

    bool Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out) override;
    int32_t Decode(uint8_t *buffer, int32_t n) override;
    // True when packing the size bytes at data surely gives at least bound
    // bytes; false when it may give fewer.
    static bool PacksToAtLeast(const uint8_t *data, int32_t size, int64_t bound);
    // Data that differ from data coded before only by one byte put in front
    // sort their keys alike: the first coding records, per input byte, the
    // node after that byte's key in key order (at least inSize entries), and
    // the second starts each key's search from the next node of that (its
    // inSize - 1 entries). A recorded place is only where a search starts:
    // the packed bytes are those of a coding without it. Null: none.
    void RecordPlaces(int16_t *places) { FRecordPlaces = places; }
    void FollowPlaces(const int16_t *places) { FFollowPlaces = places; }

    static constexpr int32_t ZMODEL_LZSS_WINDOW = 4096;
    static constexpr int32_t ZMODEL_LZSS_MAX_MATCH = 17;

  private:
    // The index past the window's nodes, which ends the key list.
    static constexpr int32_t ZMODEL_LZSS_LIST_END = ZMODEL_LZSS_WINDOW;
    static constexpr int16_t ZMODEL_LZSS_NONE = -1;
    // Matches from this length on lead the next key's search.
    static constexpr int32_t ZMODEL_LZSS_FINGER_LENGTH = 3;
    // Steps along the key list from a remembered node before the next way
    // of finding a key's neighbours is tried.
    static constexpr int32_t ZMODEL_LZSS_FINGER_STEPS = 6;
    static constexpr int32_t ZMODEL_LZSS_RECENT_STEPS = 2;
    // The window is followed by a copy of its first bytes, so that the
    // look-ahead of any position reads on without wrapping.
    static constexpr int32_t ZMODEL_LZSS_WINDOW_COPY = ZMODEL_LZSS_MAX_MATCH - 1;

    // Encoder.
    static constexpr int32_t ZMODEL_LZSS_RECORD_PLACES = 1;
    static constexpr int32_t ZMODEL_LZSS_FOLLOW_PLACES = 2;
    template <int32_t Places>
    bool EncodeWith(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out);
    void PutBits(uint64_t value, int32_t count);
    void FlushLiterals();
    void StoreWindowByte(int32_t position, uint8_t value);
    int32_t InsertNode(int32_t position, int16_t place);
    [[gnu::noinline]] int32_t InsertFromHints(int32_t position);
    int32_t InsertFirstOfPrefix(int32_t position);
    int32_t FingerInsert(int32_t position, int16_t start, int32_t steps);
    void Link(int16_t node, int16_t before);
    int32_t Settle(int32_t position, int16_t lower, int32_t lowerEqual, int16_t upper, int32_t upperEqual);
    void DeleteNode(int32_t position);

    std::array<uint8_t, ZMODEL_LZSS_WINDOW + ZMODEL_LZSS_WINDOW_COPY> FWindow{};
    // A key of the window: the first eight bytes of its look-ahead as a
    // big-endian number, which orders like the bytes, its rank (0 while it
    // is not in the key list) and its neighbours in the list. A key's bytes
    // do not change while it is listed, and one load brings what it is
    // compared, settled and walked by.
    struct KeyNode
    {
        uint64_t Prefix;
        uint32_t Rank;
        int16_t Previous;
        int16_t Next;
    };
    // Filled when encoding begins: a decoder, made for every packed
    // payload read, does not pay for clearing it.
    std::array<KeyNode, ZMODEL_LZSS_WINDOW + 1> FNode;
    uint32_t FRank = 0;
    // The keys in key order, found through their first two bytes; set only
    // while encoding.
    struct SortedIndex;
    SortedIndex *FIndex = nullptr;
    uint64_t FBitAccumulator = 0;
    // Where the encoder writes its next byte.
    uint8_t *FPut = nullptr;
    int32_t FBitCount = 0;
    int32_t FMatchPosition = 0;
    int32_t FMatchLength = 0;
    // Where the next key's neighbours are looked for first: the node after
    // the last match, or none.
    int16_t FFinger = ZMODEL_LZSS_NONE;
    int16_t *FRecordPlaces = nullptr;
    const int16_t *FFollowPlaces = nullptr;
    std::array<uint8_t, 8> FLiterals{};
    int32_t FLiteralCount = 0;

    // Decoder. Packed bytes are read ahead from the source in pieces; the
    // slack behind them lets any field be loaded with one 8-byte read.
    static constexpr int32_t ZMODEL_LZSS_INPUT = 4096;
    bool RefillPacked();
    std::array<uint8_t, ZMODEL_LZSS_INPUT + 8> FPacked{};
    int32_t FPackedCount = 0;
    // The bit of FPacked where the next field begins.
    int32_t FPackedBit = 0;
    int32_t FDecodePosition = 1;
    int32_t FPendingCopy = 0;
    int32_t FPendingLiterals = 0;
    bool FEnded = false;
};

// Method 2: runs of equal 32-bit words.
class CWordRunPackMethod : public CPackMethod
{
  public:
    explicit CWordRunPackMethod(CChunkStream *source = nullptr) : CPackMethod(source) {}

    bool Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out) override;
    int32_t Decode(uint8_t *buffer, int32_t n) override;

  private:
    bool FStarted = false;
    uint32_t FRemaining = 0;
    std::array<uint8_t, 4> FWord{};
    int32_t FByteIndex = 4;
    int32_t FGroupWords = 0;
    bool FGroupIsRun = false;
};

// Method 3: runs of equal bytes behind a rarely used escape byte; its packed
// form is the method-1 coding of the run coding.
class CByteRunPackMethod : public CPackMethod
{
  public:
    explicit CByteRunPackMethod(CChunkStream *source = nullptr) : CPackMethod(source) {}

    bool Encode(const uint8_t *inData, int32_t inSize, std::vector<uint8_t> &out) override;
    int32_t Decode(uint8_t *buffer, int32_t n) override;
    // Also when the method-1 data it reads were cut short.
    bool IsTruncated() const override;

  private:
    bool Refill();

    uint8_t FEscape = 0;
    bool FEscapePending = true;
    std::array<uint8_t, 512> FRing{};
    uint32_t FWriteCount = 0;
    uint32_t FReadCount = 0;
    bool FEnded = false;
};
