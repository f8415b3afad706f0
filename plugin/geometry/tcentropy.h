// Entropy coders of the geometry coder: coded-value arrays (a canonical
// Huffman code for deltas, carried with the array, plus raw absolutes), their
// zero-run form, plain integer arrays, bit arrays and small-integer arrays.
// No field carries a byte length: each reader stops where its writer stopped.
// Decoders bound every count by what the caller expects and by the bits that
// remain, and return false on damaged input.
#pragma once

#include "tcbitstream.h"

#include <cstdint>
#include <vector>

constexpr uint8_t TC_DELTA = 0;
constexpr uint8_t TC_ABSOLUTE = 1;

struct TCCodedValue
{
    int32_t Value = 0;
    uint8_t Kind = TC_DELTA;
    uint8_t Width = 0; // bit width of an absolute value, 0 for deltas
};

// Writes the absolutes raw and the deltas with a Huffman code over the symbols
// that cover `percent` percent of them (the rest escape). Returns
// TCERR_INVALIDGEOMETRY when the deltas span 2^31 values or more.
uint32_t TCEncodeValues(TCBitWriter &writer, const std::vector<TCCodedValue> &values, uint32_t percent);
// The caller presets every record's kind and width; the values are filled in.
bool TCDecodeValues(TCBitReader &reader, std::vector<TCCodedValue> &values);

// Deltas only: runs of at least `threshold` zeros become one escape value.
uint32_t TCEncodeValuesZeroRuns(TCBitWriter &writer, const std::vector<int32_t> &values, uint32_t threshold,
                                uint32_t percent);
// `values` comes sized to the count the caller expects.
bool TCDecodeValuesZeroRuns(TCBitReader &reader, std::vector<int32_t> &values);

// Non-negative integers in one common width.
void TCWriteIntArray(TCBitWriter &writer, const std::vector<int32_t> &values);
bool TCReadIntArray(TCBitReader &reader, std::vector<int32_t> &values, size_t maxCount);

// Arrays of 0/1 bytes as runs and literals.
void TCEncodeBitArray(TCBitWriter &writer, const std::vector<uint8_t> &bits);
bool TCDecodeBitArray(TCBitReader &reader, std::vector<uint8_t> &bits, size_t maxCount);

// Non-negative integers as runs of equal values and literals.
void TCEncodeSmallInts(TCBitWriter &writer, const std::vector<int32_t> &values);
bool TCDecodeSmallInts(TCBitReader &reader, std::vector<int32_t> &values, size_t maxCount);

// Code lengths of a Huffman code over the weights (exposed for tests). A lone
// leaf gets length 1 so that both sides can hold it in a tree.
std::vector<uint32_t> TCHuffmanLengths(const std::vector<uint64_t> &weights);
