#pragma once
// The five TB transform codecs behind the uniform codec interface: one
// table of entries, each with its bit rate, channel count, frame length and
// the seven operations, and the sound drivers that run a whole sound
// through one of them. A coded sound is a stream of 558-byte records, one
// per frame, without a header.

#include "codec.h"
#include "wavefile.h"

#include <cstdint>

struct AcCodecEntry
{
    int32_t Kbps;
    int32_t Channels;
    uint16_t (*GetFrameLength)();
    CodecStatus (*GetInfo)(CodecInfo *info);
    CodecStatus (*EncodeInit)(CodecHandle **handle);
    CodecStatus (*DecodeInit)(CodecHandle **handle);
    CodecStatus (*Encode)(CodecHandle *handle, CodecFrame *frame);
    CodecStatus (*Decode)(CodecHandle *handle, CodecFrame *frame);
    CodecStatus (*EncodeFree)(CodecHandle **handle);
    CodecStatus (*DecodeFree)(CodecHandle **handle);
};

constexpr int AC_CODEC_COUNT = 5;
// TBS48, TB24, TBS20, TB10, TB08.
extern const AcCodecEntry AC_CODEC_TABLE[AC_CODEC_COUNT];
extern const uint32_t AC_CODEC_KEYS[AC_CODEC_COUNT];

constexpr uint32_t AC_RECORD_BYTES = 558;

// Index of the variant a chunk tag ("7496" to "7492") names, or -1.
int AcCodecIndexOfTag(uint32_t tag);

// A whole sound from 16-bit (or widened 8-bit) PCM to records. After the
// last input frame two frames of silence are coded, so that the samples the
// coder still holds reach the stream. False for a tag that names no
// variant, a codec that fails, or a destination that refuses a write.
bool EncodeSoundAc(uint32_t tag, CWaveFile *source, CWaveFile *destination);
// Records back to PCM, N × channels samples per record. False as above.
bool DecodeSoundAc(uint32_t tag, CWaveFile *source, CWaveFile *destination);
