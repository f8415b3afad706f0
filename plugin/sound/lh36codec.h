#pragma once
// LH36 bound to the codec interface: the 3200 bit/s (one 64-bit layer a
// frame) and 6400 bit/s (a base and an enhancement layer) variants, their
// handles, the extension table with the layered-stream operations, and the
// layer helpers. Each layer's top bit says whether another layer of the same
// frame follows, so streams can be thinned and assembled layer by layer.

#include "codec.h"

#include <cstdint>

constexpr uint32_t LH36_ENCODER_VERSION_3200 = 0x03000003;
constexpr uint32_t LH36_ENCODER_VERSION_6400 = 0x03000006;
constexpr uint32_t LH36_DECODER_VERSION = 0x03010003;

struct LH36ExtensionTable
{
    CodecStatus (*IsFrameConsumed)(CodecHandle *, uint8_t *);
    CodecStatus (*SetTimeScale)(CodecHandle *, float);
    CodecStatus (*GetTimeScale)(CodecHandle *, float *);
    CodecStatus (*DeclareFrameLost)(CodecHandle *);
    CodecStatus (*GetEnergyLevel)(CodecHandle *, uint16_t *);
    CodecStatus (*CountFrames)(CodecHandle *, const CodecFrame *, uint16_t *, uint16_t *, uint8_t *);
    CodecStatus (*SkipFrames)(CodecHandle *, const CodecFrame *, uint16_t, uint16_t *, uint8_t *);
    CodecStatus (*SetResetRequest)(CodecHandle *, uint32_t);
    CodecStatus (*MarkSkipped)(CodecHandle *);
    CodecStatus (*StripLayers)(CodecHandle *, const CodecFrame *, CodecFrame *, uint32_t);
    CodecStatus (*MergeLayers)(CodecHandle *, const CodecFrame *, const CodecFrame *, CodecFrame *, uint32_t,
                               uint32_t);
    CodecStatus (*LayersPresent)(CodecHandle *, const CodecFrame *, uint32_t *);
    CodecStatus (*SetEncoderLayers)(CodecHandle *, uint32_t);
    CodecStatus (*GetEncoderLayers)(CodecHandle *, uint32_t *);
    CodecStatus (*GetCapabilities)(CodecHandle *, uint32_t *);
    CodecStatus (*BitRateForLayers)(CodecHandle *, uint32_t, uint16_t *);
    CodecStatus (*LayersForBitRate)(CodecHandle *, uint16_t, uint32_t *);
    const uint16_t *LayerTable; // null: the built-in table 8, 8
};

// 0, or 1 when memory runs out; the caller frees the record with delete.
int BuildLH36Functions3200(CodecFunctions **functions);
int BuildLH36Functions6400(CodecFunctions **functions);

CodecStatus LH36GetInfo3200(CodecInfo *info);
CodecStatus LH36GetInfo6400(CodecInfo *info);
CodecStatus LH36Encode(CodecHandle *handle, CodecFrame *frame);
CodecStatus LH36Decode(CodecHandle *handle, CodecFrame *frame);
CodecStatus LH36EncodeInit3200(CodecHandle **handle);
CodecStatus LH36EncodeInit6400(CodecHandle **handle);
CodecStatus LH36DecodeInit3200(CodecHandle **handle);
CodecStatus LH36DecodeInit6400(CodecHandle **handle);
CodecStatus LH36EncodeFree(CodecHandle **handle);
CodecStatus LH36DecodeFree(CodecHandle **handle);

CodecStatus CreateLH36Extensions(CodecHandle *handle);
CodecStatus FreeLH36Extensions(CodecHandle *handle);
LH36ExtensionTable *GetLH36Extensions(CodecHandle *handle);

CodecStatus LH36IsFrameConsumed(CodecHandle *handle, uint8_t *consumed);
CodecStatus LH36SetTimeScale(CodecHandle *handle, float scale);
CodecStatus LH36GetTimeScale(CodecHandle *handle, float *scale);
CodecStatus LH36DeclareFrameLost(CodecHandle *handle);
CodecStatus LH36GetEnergyLevel(CodecHandle *handle, uint16_t *level);
CodecStatus LH36CountFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t *count, uint16_t *byte,
                            uint8_t *bit);
CodecStatus LH36SkipFrames(CodecHandle *handle, const CodecFrame *frame, uint16_t count, uint16_t *byte,
                           uint8_t *bit);
CodecStatus LH36SetResetRequest(CodecHandle *handle, uint32_t value);
CodecStatus LH36MarkSkipped(CodecHandle *handle);
CodecStatus LH36StripLayers(CodecHandle *handle, const CodecFrame *source, CodecFrame *destination,
                            uint32_t mask);
CodecStatus LH36MergeLayers(CodecHandle *handle, const CodecFrame *a, const CodecFrame *b,
                            CodecFrame *destination, uint32_t maskA, uint32_t maskB);
CodecStatus LH36LayersPresent(CodecHandle *handle, const CodecFrame *frame, uint32_t *mask);
CodecStatus LH36SetEncoderLayers(CodecHandle *handle, uint32_t mask);
CodecStatus LH36GetEncoderLayers(CodecHandle *handle, uint32_t *mask);
CodecStatus LH36GetCapabilityMask(CodecHandle *handle, uint32_t *mask);
CodecStatus LH36BitRateForLayers(CodecHandle *handle, uint32_t mask, uint16_t *rate);
CodecStatus LH36LayersForBitRate(CodecHandle *handle, uint16_t rate, uint32_t *mask);

CodecStatus LH36Capabilities(CodecCapabilities *capabilities);
CodecStatus LH36VersionQuery3200(CodecQuery *query);
CodecStatus LH36VersionQuery6400(CodecQuery *query);

// Layer helpers over a table of u16 sizes ended by 0 (null: 8, 8).
bool IsValidLayerMask(uint32_t mask, const uint16_t *table);
bool IsSingleLayer(uint32_t mask);
uint32_t LayerBytes(uint32_t mask, const uint16_t *table);
uint32_t LayersForBytes(uint32_t bytes, const uint16_t *table);
// Position after frames complete frames from start, -1 when the data up to
// limit holds fewer, -2 when a layer chain runs past the table.
int32_t FindFrameEnd(const uint8_t *buffer, uint32_t start, uint32_t limit, uint32_t capacity,
                     uint32_t frames, const uint16_t *table);
