#pragma once
// The plug-in's deflate engine (raw RFC 1951 streams) with its buffer layer
// and container: method byte 8, a flags byte, the raw stream, then the
// CRC-32 and the length of the uncompressed data. Input and output go
// through in-memory file handles. Buffers are allocated once; one engine
// serves one run at a time (the front end in deflatecontainer.h holds the
// lock around a whole run).

#include <cstdint>
#include <memory>

// Results of Inflate and of the container operations.
constexpr int32_t DEFLATE_OK = 0;
constexpr int32_t DEFLATE_BAD_CODE = 1;       // invalid code set, code, distance or stored length
constexpr int32_t DEFLATE_BAD_BLOCK_TYPE = 2; // a block of the reserved type 3
constexpr int32_t DEFLATE_NO_MEMORY = 3;
constexpr int32_t DEFLATE_TRUNCATED = 4;    // the input ended before the stream did
constexpr int32_t DEFLATE_BAD_TRAILER = 5;  // CRC-32 or length differs from what was decoded
constexpr int32_t DEFLATE_WRITE_FAILED = 6; // the output handle refused bytes
constexpr int32_t DEFLATE_BAD_METHOD = 7;   // the container's method is not 8

constexpr uint8_t DEFLATE_METHOD = 8;
constexpr int DEFLATE_LEVEL = 6;

class CDeflateEngine
{
  public:
    CDeflateEngine();
    ~CDeflateEngine();
    CDeflateEngine(const CDeflateEngine &) = delete;
    CDeflateEngine &operator=(const CDeflateEngine &) = delete;

    // Buffer layer and container.
    // Null resets the register; returns the CRC-32 of the bytes run so far.
    uint32_t UpdateCrc32(const uint8_t *bytes, uint32_t n);
    void ClearBuffers();
    // One container from everything the input handle gives. DEFLATE_OK or
    // DEFLATE_WRITE_FAILED.
    int32_t DeflateToContainer(int32_t input, int32_t output, int level = DEFLATE_LEVEL);
    // Takes the method byte and skips the flags byte; the method, or -1
    // when the input holds fewer than two bytes.
    int32_t ReadContainerHeader(int32_t input);
    // Decodes the stream after the header and checks the trailer against
    // what was decoded. DEFLATE_OK or the first failure.
    int32_t InflateContainer(int32_t input, int32_t output);

    // Engine.
    void InitBits();
    void InitTrees();
    // Level 0..9; flags gets the container's flags byte.
    void InitMatcher(int level, uint8_t *flags);
    // Compresses the whole input; the compressed length in bytes.
    uint32_t DeflateStream();
    // One raw stream from the input handle to the output handle.
    int32_t Inflate();
    // One raw stream from memory straight into the caller's buffer, with no
    // checksum. DEFLATE_WRITE_FAILED when the output does not fit in
    // capacity; *written gets the bytes decoded either way.
    int32_t InflateRaw(const uint8_t *input, uint32_t size, uint8_t *output, uint32_t capacity,
                       uint32_t *written);

    // Decoding table entry (defined with the decoder).
    struct TableEntry;

  private:
    struct Tree;

    // Buffer layer.
    int32_t FillInputBuffer();
    void FlushOutputBuffer();
    void FlushWindow();
    void WriteBuffer(int32_t handle, const uint8_t *bytes, uint32_t n);
    int32_t ReadInput(uint8_t *bytes, uint32_t n);
    void PutByte(uint8_t value);
    void PutU16(uint16_t value);
    void PutU32(uint32_t value);

    // Compressor.
    void FillWindow();
    uint32_t LongestMatch(uint32_t chainHead);
    bool Tally(uint32_t distance, uint32_t literalOrLength);
    void FlushBlock(const uint8_t *data, int64_t storedLength, bool last);
    void InitBlock();
    void BuildTree(Tree &tree);
    void ScanTree(Tree &tree, int maxCode);
    void SendTree(Tree &tree, int maxCode);
    int BuildBitLengthTree();
    void SendAllTrees(int literalCodes, int distanceCodes, int bitLengthCodes);
    void CompressBlock(const uint16_t *literalCodes, const uint8_t *literalLengths,
                       const uint16_t *distanceCodes, const uint8_t *distanceLengths);
    void SendBits(uint32_t value, uint32_t length);
    void AlignBits();

    // Decompressor.
    int32_t RunInflate();
    int32_t InflateBlocks();
    int32_t InflateStored();
    int32_t InflateDynamic();
    int32_t InflateCodes(const TableEntry *literals, const TableEntry *distances);
    void NeedBits(uint32_t n);
    void RefillBits();
    int32_t TakeTrailerByte();

    // Process-wide buffers, allocated once.
    std::unique_ptr<uint8_t[]> FInput; // 32768
    uint32_t FInputSize = 0;
    uint32_t FInputPosition = 0;
    std::unique_ptr<uint8_t[]> FOutput; // 16384
    uint32_t FOutputCount = 0;
    std::unique_ptr<uint8_t[]> FWindow; // 262144 and slack
    uint32_t FBytesIn = 0;
    uint32_t FBytesOut = 0;
    uint32_t FCrc = 0xFFFFFFFFu;
    int32_t FInputHandle = -1;
    int32_t FOutputHandle = -1;
    int32_t FMethod = DEFLATE_METHOD;
    bool FWriteFailed = false;

    // Compressor state.
    std::unique_ptr<uint16_t[]> FHead;
    std::unique_ptr<uint16_t[]> FPrev;
    std::unique_ptr<uint8_t[]> FSymbols;
    std::unique_ptr<uint16_t[]> FDistances;
    std::unique_ptr<uint8_t[]> FFlagBuffer;
    std::unique_ptr<Tree> FLiteralTree;
    std::unique_ptr<Tree> FDistanceTree;
    std::unique_ptr<Tree> FBitLengthTree;
    uint64_t FBitBuffer = 0;
    uint32_t FBitCount = 0;
    uint32_t FStart = 0;
    uint32_t FLookahead = 0;
    int64_t FBlockStart = 0;
    uint32_t FMatchStart = 0;
    uint32_t FPrevLength = 0;
    uint32_t FHash = 0;
    bool FEndOfInput = false;
    uint32_t FGoodLength = 0, FLazyLimit = 0, FNiceLength = 0, FChainLimit = 0;
    int FLevel = DEFLATE_LEVEL;
    uint32_t FLastLiteral = 0, FLastDistance = 0, FLastFlags = 0;
    uint8_t FFlags = 0, FFlagBit = 1;
    uint64_t FOptimalLength = 0, FStaticLength = 0;
    uint64_t FCompressedLength = 0;

    // Decompressor state.
    uint64_t FHold = 0;
    uint32_t FHoldBits = 0;
    uint32_t FPadBits = 0; // zero bits standing in for input that ended
    bool FInputEnded = false;
    // The inflater's output lies in the window behind up to 32 KiB of what
    // was already written out: FDecoded bytes came before the window's
    // start, and FFlushStart is where the bytes not yet written out begin.
    uint64_t FDecoded = 0;
    uint32_t FFlushStart = 0;
    std::unique_ptr<TableEntry[]> FLiteralTable;
    std::unique_ptr<TableEntry[]> FDistanceTable;
    // Where the inflater reads and writes: the input buffer and the window,
    // or the caller's memory for InflateRaw. Decoding never writes at or
    // past FOutEnd (the window's slack aside); the fast loop starts a
    // symbol only below FFastEnd, and the window is written out from
    // FFlushAt on.
    const uint8_t *FIn = nullptr;
    uint8_t *FOut = nullptr;
    uint32_t FOutEnd = 0;
    uint32_t FFastEnd = 0;
    uint32_t FFlushAt = 0;
    bool FDirect = false;
};

// CRC-32 (reflected polynomial 0xEDB88320) of n bytes, continuing from crc.
uint32_t Crc32(const uint8_t *bytes, size_t n, uint32_t crc = 0);
