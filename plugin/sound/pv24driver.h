#pragma once
// Sound drivers of PV24: a whole sound through the speech codec, from a
// source CWaveFile into a sink CWaveFile. The chunk header before the coded
// data is the caller's.

#include "wavefile.h"

#include <cstdint>

// A four-character chunk tag as the u32 whose little-endian bytes are the
// characters in order.
constexpr uint32_t MakeSoundTag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

constexpr uint32_t PV24_SOUND_TAG = MakeSoundTag("7491");

// Pending bits of the PV24 stream between frames.
struct Pv24BitWriter
{
    uint8_t Pending = 0;
    int Count = 0;
};

// Codes the whole source (down-mixed and resampled to 8000 Hz mono when it
// is not) and writes the 54-bit frames back to back. False for another tag,
// a source to convert whose rate lies outside 1000 to 384000 Hz, a codec
// failure or a failed write.
bool EncodeSoundPV24(uint32_t tag, CWaveFile *source, CWaveFile *sink);
// Decodes every whole 54-bit frame of the source into 16-bit 8000 Hz
// samples. False for another tag, a codec failure or a failed write.
bool DecodeSoundPV24(uint32_t tag, CWaveFile *source, CWaveFile *sink);
// Appends count bits of a frame buffer to the stream; with last, the partial
// byte is completed with zero bits. False when the sink refused a byte.
bool WriteStreamBits(Pv24BitWriter &writer, const uint8_t *bits, CWaveFile *sink, uint32_t count, bool last);
// Windowed-sinc conversion of 16-bit mono samples between rates.
void ResampleMono(const int16_t *in, size_t count, uint32_t fromRate, uint32_t toRate,
                  std::vector<int16_t> &out);
