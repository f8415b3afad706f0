#pragma once
// The plug-in's one set of little-endian helpers. Every integer of the world
// file, the coders' streams and the WAVE headers is little-endian and is
// written byte by byte, whatever the machine's own order. The readers take a
// pointer the caller has already checked against its bounds.

#include <cstdint>
#include <vector>

inline void PutU16LE(uint8_t *out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutU32LE(uint8_t *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t GetU16LE(const uint8_t *in)
{
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t GetU32LE(const uint8_t *in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline void AppendU8(std::vector<uint8_t> &out, uint8_t value)
{
    out.push_back(value);
}

inline void AppendU16LE(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void AppendU32LE(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
