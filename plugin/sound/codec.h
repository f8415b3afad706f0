#pragma once
// The uniform interface of the speech and audio codecs: a table of seven
// operations, the information record, handles with magic and kind, the
// per-frame record that joins 16-bit samples with a ring of coded bits, and
// the 16-bit statuses.

#include <cstdint>

using CodecStatus = uint16_t;

constexpr CodecStatus CODEC_OK = 0;
constexpr CodecStatus CODEC_ERR_SETUP = 6000;
constexpr CodecStatus CODEC_ERR_HANDLE = 6100;
constexpr CodecStatus CODEC_ERR_KIND = 6105;
constexpr CodecStatus CODEC_ERR_NOT_ENCODER = 6110;
constexpr CodecStatus CODEC_ERR_NOT_DECODER = 6115;
constexpr CodecStatus CODEC_ERR_NO_SAMPLES = 6125;
constexpr CodecStatus CODEC_ERR_NO_BUFFER = 6130;
constexpr CodecStatus CODEC_ERR_READ_BIT = 6135;
constexpr CodecStatus CODEC_ERR_WRITE_BIT = 6140;
constexpr CodecStatus CODEC_ERR_READ_BYTE = 6145;
constexpr CodecStatus CODEC_ERR_WRITE_BYTE = 6150;
constexpr CodecStatus CODEC_ERR_TOO_FEW_FRAMES = 6155;
constexpr CodecStatus CODEC_ERR_TIME_SCALE = 6165;
constexpr CodecStatus CODEC_ERR_NULL = 6170;
constexpr CodecStatus CODEC_ERR_STREAM_1 = 6185;
constexpr CodecStatus CODEC_ERR_STREAM_2 = 6186;
constexpr CodecStatus CODEC_ERR_STREAM_3 = 6187;
constexpr CodecStatus CODEC_ERR_STREAM_4 = 6191;
constexpr CodecStatus CODEC_ERR_VARIANT = 6500;

constexpr uint32_t CODEC_HANDLE_MAGIC = 0xFACE;
constexpr uint8_t CODEC_KIND_ENCODER = 10;
constexpr uint8_t CODEC_KIND_DECODER = 11;

struct CodecInfo
{
    uint16_t RecordVersion;
    char Identifier[32];
    uint32_t EncoderVersion;
    uint32_t DecoderVersion;
    uint16_t SampleRate;
    uint16_t BitsPerSample;
    uint16_t FrameLength;
    uint16_t Channels;
    uint16_t BlockCount;
    uint32_t BitRate;
    uint32_t BitsPerFrame[3];
    uint16_t FrameDelay;
    uint16_t DelayRemainder;
};

// Header shared by every codec's handle; the codec's own state follows.
struct CodecHandle
{
    uint32_t Magic;
    uint32_t CodecId;
    uint32_t SecondId;
    uint8_t Kind;
};

struct CodecFrame
{
    int16_t *Samples;
    uint16_t SampleCount;
    uint8_t *BitBuffer;
    uint16_t BufferSize;
    uint16_t ReadByte;
    uint8_t ReadBit;
    uint16_t WriteByte;
    uint8_t WriteBit;
};

struct CodecFunctions
{
    CodecStatus (*GetInfo)(CodecInfo *info);
    CodecStatus (*Encode)(CodecHandle *handle, CodecFrame *frame);
    CodecStatus (*Decode)(CodecHandle *handle, CodecFrame *frame);
    CodecStatus (*EncodeInit)(CodecHandle **handle);
    CodecStatus (*DecodeInit)(CodecHandle **handle);
    CodecStatus (*EncodeFree)(CodecHandle **handle);
    CodecStatus (*DecodeFree)(CodecHandle **handle);
};

// The optional second table: seven operations with the same meaning in every
// codec that offers it, then slots a codec may use for its own operations.
struct CodecExtensions
{
    CodecStatus (*IsFrameConsumed)(CodecHandle *handle, uint8_t *consumed);
    CodecStatus (*SetTimeScale)(CodecHandle *handle, float scale);
    CodecStatus (*GetTimeScale)(CodecHandle *handle, float *scale);
    CodecStatus (*MarkFrameLost)(CodecHandle *handle);
    CodecStatus (*GetLevel)(CodecHandle *handle, uint16_t *level);
    CodecStatus (*CountFrames)(CodecHandle *handle, const CodecFrame *frame, uint16_t *count, uint16_t *byte,
                               uint8_t *bit);
    CodecStatus (*SkipFrames)(CodecHandle *handle, const CodecFrame *frame, uint16_t n, uint16_t *byte,
                              uint8_t *bit);
    void *CodecSlots[11];
};

struct CodecCapabilities
{
    uint8_t Flags;
    float MinTimeScale;
    float MaxTimeScale;
};

using CodecQuery = CodecStatus (*)(uint16_t query, uint32_t *value);
