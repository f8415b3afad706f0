#pragma once
// Test-side writer of TB frames: fields of a decoder's field lists packed
// least significant bit first, from given or random values.

#include "acdecoder.h"

#include <cstdint>
#include <random>
#include <vector>

class AcTestBitWriter
{
  public:
    void Write(uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            if (Bit == 0)
                Bytes.push_back(0);
            if ((value >> i) & 1)
                Bytes.back() = static_cast<uint8_t>(Bytes.back() | (1u << Bit));
            Bit = (Bit + 1) & 7;
            ++Count;
        }
    }
    std::vector<uint8_t> Bytes;
    int Bit = 0;
    uint32_t Count = 0;
};

// Appends a frame of the given window type whose other fields are random.
inline void WriteRandomAcFrame(const AcDecoder &state, int type, std::mt19937 &random,
                               AcTestBitWriter *writer)
{
    writer->Write(static_cast<uint32_t>(type), 4);
    if (type == AC_MISSING_FRAME)
        return;
    int cls = AcClassOfType(type);
    for (int f = 1; f < state.Fields.Count[cls]; ++f) {
        int width = state.Fields.Widths[cls][f];
        writer->Write(static_cast<uint32_t>(random()) & ((1u << width) - 1), width);
    }
}
