#pragma once
// Reads fuzz input as little-endian fields; past the end every field is 0.

#include <cstddef>
#include <cstdint>
#include <cstring>

class CByteReader
{
  public:
    CByteReader(const uint8_t *data, size_t size) : FData(data), FSize(size) {}
    uint8_t U8() { return FPos < FSize ? FData[FPos++] : 0; }
    float F32()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= static_cast<uint32_t>(U8()) << (8 * i);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    bool Empty() const { return FPos >= FSize; }

  private:
    const uint8_t *FData;
    size_t FSize;
    size_t FPos = 0;
};
