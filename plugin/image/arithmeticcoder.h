// Multi-symbol adaptive arithmetic coder with integer range arithmetic and a
// cumulative-frequency model kept sorted by a move-to-front swap. Every coded
// band, byte plane and pyramid level of a wavelet stream is one segment of
// it, and the sample compressor codes its signed-byte planes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CArithmeticCoder
{
  public:
    static constexpr int32_t WAVELET_MAX_SYMBOLS = 16383;

    CArithmeticCoder();
    ~CArithmeticCoder();
    CArithmeticCoder(const CArithmeticCoder &) = delete;
    CArithmeticCoder &operator=(const CArithmeticCoder &) = delete;

    // Whole segments. Encoders append to `output` (it grows as needed) and
    // fail only for an alphabet outside 1..WAVELET_MAX_SYMBOLS or a value outside it.
    // Decoders read from `input` of `size` bytes starting at `position` and
    // leave `position` behind what they consumed (a read past the end yields
    // zero bits, and the position may then lie a few bytes beyond `size`);
    // they stop at the end symbol and fail when more than `capacity` values
    // arrive or the segment runs on well past the end of the input.
    bool EncodeValues(std::vector<uint8_t> &output, const int8_t *values, size_t count, int32_t symbols);
    bool DecodeValues(const uint8_t *input, size_t size, size_t &position, int8_t *output, size_t capacity,
                      size_t &count, int32_t symbols);
    bool EncodeWords(std::vector<uint8_t> &output, const int16_t *values, size_t count, int32_t symbols);
    bool DecodeWords(const uint8_t *input, size_t size, size_t &position, int16_t *output, size_t capacity,
                     size_t &count, int32_t symbols);
    bool EncodeBytes(std::vector<uint8_t> &output, const uint8_t *values, size_t count, int32_t symbols);
    bool DecodeBytes(const uint8_t *input, size_t size, size_t &position, uint8_t *output, size_t capacity,
                     size_t &count, int32_t symbols);
    bool EncodeValuesStatic(std::vector<uint8_t> &output, const int8_t *values, size_t count,
                            int32_t symbols);
    bool DecodeValuesStatic(const uint8_t *input, size_t size, size_t &position, int8_t *output,
                            size_t capacity, size_t &count, int32_t symbols);

    // Model and range set-up, exposed for the segment forms above and tests.
    void SetAlphabet(int32_t symbols, uint32_t codeBits);
    void ResetModel();
    void UpdateModel(uint32_t index);
    void CountModel(const int32_t *values, size_t count, int32_t offset);
    uint32_t ModelTotal() const { return FCumulative[0]; }
    uint32_t Frequency(uint32_t index) const { return FFrequency[index]; }
    uint32_t SymbolToIndex(uint32_t symbol) const { return FSymbolToIndex[symbol]; }
    uint32_t IndexToSymbol(uint32_t index) const { return FIndexToSymbol[index]; }

    // One symbol at a time, for callers that drive the decoder themselves:
    // SetAlphabet, a model, StartInput, StartDecoding, then DecodeSymbol
    // (and UpdateModel for an adaptive model) until it returns EndIndex().
    // The arithmetic is that of the segment decoders, taken bit by bit.
    void StartInput(const uint8_t *input, size_t size, size_t position);
    void StartDecoding();
    uint32_t DecodeSymbol();
    uint32_t InputBit();
    size_t InputPosition() const;
    uint32_t EndIndex() const { return FEndIndex; }

    // Offset q of signed values: A = 2q + 1 or 2q + 2.
    static int32_t SignedOffset(int32_t symbols) { return symbols % 2 ? symbols / 2 : symbols / 2 - 1; }

  private:
    template <typename T>
    bool EncodeSegment(std::vector<uint8_t> &output, const T *values, size_t count, int32_t symbols,
                       uint32_t codeBits, int32_t offset, bool staticModel);
    template <typename T>
    bool DecodeSegment(const uint8_t *input, size_t size, size_t &position, T *output, size_t capacity,
                       size_t &count, int32_t symbols, uint32_t codeBits, int32_t offset, bool staticModel);

    void Halve();
    void RebuildCumulative();
    void WriteModel();
    bool ReadModel();

    void StartInput();
    uint32_t InputBits(uint32_t count);

    void StartEncoding();

    // Bounded cursor: output appends to FOutput; input reads FInput[FPosition]
    // while FPosition < FSize, zero bits beyond. Input bits are taken from a
    // reservoir that holds them first bit foremost; FConsumed counts the bits
    // the code has used, which places the cursor where a bit-by-bit reader
    // would be.
    std::vector<uint8_t> *FOutput = nullptr;
    const uint8_t *FInput = nullptr;
    size_t FSize = 0;
    size_t FPosition = 0;
    size_t FInputStart = 0;
    uint64_t FReservoir = 0;
    uint32_t FReservoirBits = 0;
    uint64_t FConsumed = 0;

    int32_t FSymbolCount = WAVELET_MAX_SYMBOLS;
    uint32_t FEndIndex = WAVELET_MAX_SYMBOLS + 1;
    int32_t FHighestIndex = WAVELET_MAX_SYMBOLS + 1;
    std::unique_ptr<uint32_t[]> FSymbolToIndex;
    std::unique_ptr<uint32_t[]> FIndexToSymbol;
    std::unique_ptr<uint16_t[]> FFrequency;
    std::unique_ptr<uint32_t[]> FCumulative;
    uint32_t FLow = 0, FHigh = 0, FValue = 0;
    uint32_t FBitsToFollow = 0;
    int32_t FFrequencyLimit = 8192;
    uint32_t FIncrement = 10;
    uint32_t FCodeBits = 16;
    uint32_t FTopValue = 65535, FFirstQuarter = 16384, FHalf = 32768, FThirdQuarter = 49152;
};
