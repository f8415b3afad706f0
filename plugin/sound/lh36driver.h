#pragma once
// Sound drivers of LH36: a whole 8000 Hz 16-bit (or widened 8-bit) mono
// sound through the layered speech codec and back. The coded stream is the
// frames' whole bytes back to back (8 bytes a frame for one layer, 16 for
// two), without a header.

#include "pv24driver.h"
#include "wavefile.h"

#include <cstdint>

constexpr uint32_t LH36_SOUND_TAG = MakeSoundTag("7490");

// Modes: 0 one layer (3200 bit/s), 1 two layers (6400 bit/s), 2 two-layer
// codec that alternates between both layers and the base layer every 20
// frames. False for another tag or mode, a codec failure or a failed write.
bool EncodeSoundLH36(uint32_t tag, CWaveFile *source, CWaveFile *sink, uint8_t mode);
// Decodes every complete frame of the source (mode 0: the 3200 decoder,
// which skips enhancement layers). False for another tag or mode, a corrupt
// stream, a codec failure or a failed write.
bool DecodeSoundLH36(uint32_t tag, CWaveFile *source, CWaveFile *sink, uint8_t mode);
